// A site whose database goes away and comes back (PostgreSQL stopped, MariaDB killed) while a
// job is sent, or one of whose cache reloads fails by itself: once the database serves again,
// every print server the site knows gets its jobs answered with their entries within 20 s,
// and the administrator gets in. Each test stops a database server of its own, started by the
// project's service script in a folder of its own, so the other tests' servers stay up.
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"
#include "Kestrum/service/tests/site/ScriptSiteTestSupport.h"
#include "dataaccess/RunProcess.h"

#include <stdlib.h>

#include <fstream>
#include <map>

namespace scriptsite {
namespace {

// A database server of the test's own: the service script's cluster (PostgreSQL) or server
// (MariaDB) in a temporary folder, with the schema made in its test database.
class PrivateDbServer {
 public:
  PrivateDbServer() = default;
  PrivateDbServer(const PrivateDbServer&) = delete;
  PrivateDbServer& operator=(const PrivateDbServer&) = delete;
  ~PrivateDbServer() { Stop(); }

  // Empty when the server runs with the schema made, else why not.
  std::string Start(const EngineServer& server, const std::filesystem::path& folder) {
    server_ = server;
    folder_ = folder;
    std::filesystem::create_directories(folder_);
    if (!Script("start")) return std::string("scripts/services/") + server.service + ".sh could not start a server";
    started_ = true;
    values_ = ReadServiceDetails(folder_ / (std::string(server.service) + ".env"));
    setenv("ODBCSYSINI", values_["ODBCSYSINI"].c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    conn_ = Utf8ToWide(values_[std::string(server.prefix) + "_ODBC"]);
    if (conn_.empty()) return "the server's details name no connection";
    CADODatabase db;
    if (!db.Open(conn_)) return "no connection to the server: " + WideToUtf8NoThrow(db.GetLastErrorDescription());
    for (const std::string& statement : SplitScriptStatements(ReadSchemaScript(server.script)))
      if (!db.Execute(Utf8ToWide(statement))) return "the schema statement failed: " + statement;
    return {};
  }
  // PostgreSQL is stopped (fast shutdown), MariaDB killed (SIGKILL).
  bool Down() { return Script(server_.prefix == std::string("VELMORA_PG") ? "down" : "kill"); }
  bool Up() { return Script("up"); }
  void Stop() {
    if (started_) Script("stop");
    started_ = false;
  }
  const std::u16string& ConnectionString() const { return conn_; }
  bool Execute(const std::u16string& sql) {
    CADODatabase db;
    return db.Open(conn_) && db.Execute(sql);
  }

 private:
  bool Script(const char* command) {
    const std::string script = std::string(VELMORA_SOURCE_DIR) + "/scripts/services/" + server_.service + ".sh";
    // From the root: the test's current folder may be gone.
    return RunProcessAndWait(u"/usr/bin/env",
                             {u"env", u"--chdir=/", Utf8ToWide("VELMORA_TEST_SERVICES_DIR=" + folder_.string()), u"bash",
                              Utf8ToWide(script), Utf8ToWide(command)},
                             true) == 0;
  }

  EngineServer server_{};
  std::filesystem::path folder_;
  bool started_ = false;
  std::map<std::string, std::string> values_;
  std::u16string conn_;
};

// How the database fails the site.
enum class Outage { kServerDown, kReloadFails };

struct OutageCase {
  EngineServer server;
  Outage outage;
};

void PrintTo(const OutageCase& c, std::ostream* os) {
  *os << c.server.service << (c.outage == Outage::kServerDown ? " down" : " reload fails");
}

std::string OutageCaseName(const ::testing::TestParamInfo<OutageCase>& info) {
  return std::string(info.param.server.service) + (info.param.outage == Outage::kServerDown ? "Down" : "ReloadFails");
}

class DatabaseOutageSiteTest : public ScriptSiteTest, public ::testing::WithParamInterface<OutageCase> {
 protected:
  static constexpr int kPrintServers = 4;
  static constexpr auto kComeBack = std::chrono::seconds(20);

  void SetUp() override {
    ScriptSiteTest::SetUp();
    const std::string failure = database_.Start(GetParam().server, env_ / "services");
    if (!failure.empty()) {
      if (ADOTestUnderCI()) FAIL() << failure << " (CI=true: services must run)";
      GTEST_SKIP() << failure;
    }
    SetValue(u"DBType", GetParam().server.dbType);
    SetValue(u"DBConnString", database_.ConnectionString());
  }
  void TearDown() override {
    ScriptSiteTest::TearDown();
    database_.Stop();
  }

  // Print server 0 is the site's PRINTSRV; the others are PS1, PS2, ... each with its printer.
  static std::string ServerName(int server) { return server == 0 ? "PRINTSRV" : "PS" + std::to_string(server); }
  static std::string Secret(int server) { return server == 0 ? "secret-a" : "secret-" + std::to_string(server); }
  void AddPrintServers() {
    CDbEngine db;
    db.LoadSettings();
    for (int server = 1; server < kPrintServers; ++server) {
      const uint32_t id = db.AddNewComputer(0, 0, 0, u"\\\\" + Utf8ToWide(ServerName(server)), 1);
      ASSERT_NE(id, 0u);
      ASSERT_TRUE(db.AddNewAccessServers(id, PasswordMd5Hex(Utf8ToWide(Secret(server))), 1, 2));
      ASSERT_NE(db.AddNewPrinter(0, id, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25,
                                 CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1),
                0u);
    }
  }

  // The reply to job n of the print server, over a connection of its own from its address.
  std::string SendJob(int server, int n, const std::u16string& user = u"alice") {
    KeptLink link(server_->TlsPort(), "127.0.0." + std::to_string(10 + server));
    std::string body;
    link.Exchange(JobRequest(n, user, u"job ", Utf8ToWide(ServerName(server)), u"Laser1", Secret(server)), body);
    return body;
  }
  static bool ConnectionTested(const std::string& reply) { return reply.find("<result>OK</result>") != std::string::npos; }
  // The job was decided "ok" and logged.
  static bool Served(const std::string& reply) {
    return reply.find(">ok</result>") != std::string::npos && reply.find(" pid=\"") != std::string::npos &&
           reply.find(" pid=\"0\"") == std::string::npos;
  }

  void CheckTheSiteComesBack() {
    ASSERT_NO_FATAL_FAILURE(AddPrintServers());
    ASSERT_NO_FATAL_FAILURE(StartSite(u""));
    int n = 1;
    for (int server = 0; server < kPrintServers; ++server) {
      const std::string reply = SendJob(server, n++);
      ASSERT_TRUE(Served(reply)) << ServerName(server) << ": " << reply;
    }
    const std::string tested = Console("/test_connection", "x=1");
    ASSERT_TRUE(ConnectionTested(tested)) << tested;

    // A job of a user the site has not met yet: its look-ups, or the reloads it sets off, fail.
    if (GetParam().outage == Outage::kServerDown) {
      ASSERT_TRUE(database_.Down());
      const std::string reply = SendJob(0, n++, u"newcomer");
      EXPECT_NE(reply.find("The job was not logged"), std::string::npos) << reply;
      ASSERT_TRUE(database_.Up());
    } else {
      const std::u16string away =
          GetParam().server.prefix == std::string("VELMORA_PG") ? u"ALTER TABLE AccessUsers RENAME TO AccessUsersAway"
                                                                : u"RENAME TABLE AccessUsers TO AccessUsersAway";
      ASSERT_TRUE(database_.Execute(away));
      const std::string reply = SendJob(0, n++, u"newcomer");
      EXPECT_TRUE(Served(reply)) << reply;
      const std::u16string back =
          GetParam().server.prefix == std::string("VELMORA_PG") ? u"ALTER TABLE AccessUsersAway RENAME TO AccessUsers"
                                                                : u"RENAME TABLE AccessUsersAway TO AccessUsers";
      ASSERT_TRUE(database_.Execute(back));
    }

    // From here on the site serves again: each print server is asked until its job is served.
    const auto deadline = Clock::now() + kComeBack;
    std::vector<std::string> last(kPrintServers);
    std::vector<bool> served(kPrintServers, false);
    bool connectionTested = false, loggedIn = false;
    std::string lastTest, lastLogin;
    for (;;) {
      for (int server = 0; server < kPrintServers; ++server) {
        if (served[server]) continue;
        last[server] = SendJob(server, n++);
        served[server] = Served(last[server]);
      }
      if (!connectionTested) {
        lastTest = Console("/test_connection", "x=1");
        connectionTested = ConnectionTested(lastTest);
      }
      if (!loggedIn) {
        lastLogin = Console("/queryservers", "rows=20");
        loggedIn = lastLogin.find("<velmo30") != std::string::npos;
      }
      const bool all = connectionTested && loggedIn && std::count(served.begin(), served.end(), true) == kPrintServers;
      if (all || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(200ms);
    }
    for (int server = 0; server < kPrintServers; ++server)
      EXPECT_TRUE(served[server]) << ServerName(server) << " not served within 20 s: " << last[server];
    EXPECT_TRUE(connectionTested) << "/test_connection: " << lastTest;
    EXPECT_TRUE(loggedIn) << "the administrator's login: " << lastLogin;
  }

  PrivateDbServer database_;
};

TEST_P(DatabaseOutageSiteTest, EveryKnownPrintServerIsServedOnceTheDatabaseIsBack) { CheckTheSiteComesBack(); }

INSTANTIATE_TEST_SUITE_P(Servers, DatabaseOutageSiteTest,
                         ::testing::Values(OutageCase{kPostgresServer, Outage::kServerDown},
                                           OutageCase{kPostgresServer, Outage::kReloadFails},
                                           OutageCase{kMariaDbServer, Outage::kServerDown},
                                           OutageCase{kMariaDbServer, Outage::kReloadFails}),
                         OutageCaseName);

}  // namespace
}  // namespace scriptsite
