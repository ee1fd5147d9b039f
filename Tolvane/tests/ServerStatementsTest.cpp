// What the server-database creator sends, recorded instead of run: the statement lists for
// SQL Server and Oracle against their golden files, the keep-data path, the connection string
// of the new database, and what the log may hold.
//
// VELMORA_UPDATE_GOLDEN=1 rewrites the golden files from the current code.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Tolvane/ServerDatabase.h"
#include "Tolvane/tests/SetupTestSupport.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADOException.h"

namespace {

// A server that records every call as lines of text.
class RecordingServer : public ISetupServer {
 public:
  class Connection : public ISetupConnection {
   public:
    explicit Connection(RecordingServer& server) : server_(server) {}
    void Execute(const SetupStatement& statement) override {
      server_.Record(statement);
      if (!server_.failOn.empty() && statement.sql.find(server_.failOn) != std::u16string::npos)
        throw CADOException(-1, u"refused by the test");
    }
    long long Count(const SetupStatement& statement) override {
      server_.Record(statement);
      if (statement.sql.find(u"FROM Settings") != std::u16string::npos) {
        if (!server_.schemaPresent) throw CADOException(-1, u"no such table");
        return 20;
      }
      return server_.databaseExists ? 1 : 0;
    }
    void ExecuteScript(const std::u16string& name, const std::vector<std::u16string>& pieces,
                       std::u16string& current) override {
      server_.lines.push_back("[script " + WideToUtf8(name) + ": " + std::to_string(pieces.size()) + " statements]");
      current = pieces.empty() ? u"" : pieces.back();
    }
    void BeginTransaction() override { server_.lines.push_back("[begin]"); }
    void CommitTransaction() override { server_.lines.push_back("[commit]"); }
    void RollbackTransaction() override { server_.lines.push_back("[rollback]"); }
    ~Connection() override { server_.lines.push_back("[close]"); }

   private:
    RecordingServer& server_;
  };

  std::unique_ptr<ISetupConnection> Connect(const std::u16string& connectionString) override {
    lines.push_back("[connect " + WideToUtf8(ADOHidePassword(connectionString)) + "]");
    return std::make_unique<Connection>(*this);
  }
  void Pause(int milliseconds) override { lines.push_back("[pause " + std::to_string(milliseconds) + " ms]"); }

  void Record(const SetupStatement& statement) {
    lines.push_back(WideToUtf8(statement.sql));
    for (const std::u16string& value : statement.values) lines.push_back("  ? = " + WideToUtf8(value));
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;
  bool databaseExists = false;
  bool schemaPresent = false;
  std::u16string failOn;
};

class ServerStatementsTest : public ::testing::Test {
 protected:
  CSetupParams Params(const std::vector<std::string>& lines) {
    dir.Write("db_params.ini", ParamsText(lines));
    CSetupParams params;
    std::u16string error;
    EXPECT_TRUE(ReadSetupParams(Utf8ToWide(dir.Path("db_params.ini")), Utf8ToWide(BuiltTolvaneFolder()), params, error));
    return params;
  }
  TempFolder dir;
};

const std::vector<std::string> kGoldenParams = {
    "install_connector=1", "computer_name=\\\\PrintServer", "admin_name=Admin", "admin_pass=Console-Pw1",
    "server_pass=Connector-Pw1", "quota_user_account=10.00"};

TEST_F(ServerStatementsTest, StatementListsMatchTheGoldenFiles) {
  struct Case {
    SetupEngine engine;
    const char* golden;
    const char16_t* connection;
  } cases[] = {
      {SetupEngine::SqlServer, "SqlServerSetup.txt", u"Driver={SQL Server};Server=db1;UID=sa;PWD=Secret"},
      {SetupEngine::Oracle, "OracleSetup.txt", u"Driver={Oracle in OraDB19Home1};DBQ=ORCL;UID=velmora;PWD=Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    CSetupParams params = Params(kGoldenParams);
    CSetupLog log(params.LogPath(), false, false);
    RecordingServer server;
    CServerDatabaseCreator creator(params, log, server);
    ASSERT_EQ(1, creator.Create(c.engine, c.connection)) << WideToUtf8(creator.LastError());
    const std::string path = std::string(VELMORA_SOURCE_DIR) + "/Tolvane/tests/golden/" + c.golden;
    const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") std::ofstream(path, std::ios::binary) << server.Text();
    EXPECT_EQ(SetupReadFile(path), server.Text());
    EXPECT_EQ(std::string::npos, server.Text().find("Console-Pw1"));
    EXPECT_EQ(std::string::npos, server.Text().find("Secret"));
    const std::string result = SetupReadFile(dir.Path("db_params.ini"));
    EXPECT_NE(std::string::npos, result.find("dbtype=" + WideToUtf8(SetupEngineName(c.engine))));
  }
}

TEST_F(ServerStatementsTest, AnExistingDatabaseIsKeptUnlessDroppingIsAskedFor) {
  CSetupParams params = Params({"admin_name=Admin", "admin_pass=pw"});
  CSetupLog log(params.LogPath(), false, false);
  RecordingServer server;
  server.databaseExists = true;
  server.schemaPresent = true;
  CServerDatabaseCreator creator(params, log, server);
  ASSERT_EQ(1, creator.Create(SetupEngine::PostgreSql, u"Driver={PostgreSQL Unicode};Server=h;UID=u;PWD=p"));
  const std::string kept = server.Text();
  EXPECT_EQ(std::string::npos, kept.find("DROP")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("CREATE DATABASE")) << kept;
  EXPECT_EQ(std::string::npos, kept.find("insert into")) << kept;
  EXPECT_NE(std::string::npos, kept.find("UPDATE accessusers set Pass=?")) << kept;

  CSetupParams dropping = Params({"admin_pass=pw", "drop_existing_database=1"});
  RecordingServer again;
  again.databaseExists = true;
  again.schemaPresent = true;
  CServerDatabaseCreator creator2(dropping, log, again);
  ASSERT_EQ(1, creator2.Create(SetupEngine::PostgreSql, u"Driver={PostgreSQL Unicode};Server=h;UID=u;PWD=p"));
  const std::string text = again.Text();
  EXPECT_NE(std::string::npos, text.find("DROP DATABASE velmora4\nCREATE DATABASE velmora4 WITH ENCODING 'UTF8'\n[close]\n[pause 1000 ms]")) << text;
  EXPECT_NE(std::string::npos, text.find("[begin]\n[script PostgreSQLCreate.sql")) << text;
}

TEST_F(ServerStatementsTest, AFailedRunRemovesTheDatabaseItMadeAndWritesNoResult) {
  CSetupParams params = Params({"admin_pass=pw"});
  CSetupLog log(params.LogPath(), false, false);
  RecordingServer server;
  server.failOn = u"insert into users";
  CServerDatabaseCreator creator(params, log, server);
  EXPECT_EQ(0, creator.Create(SetupEngine::MySql, u"Driver={MariaDB Unicode};Server=h;UID=u;PWD=p;"));
  const std::string text = server.Text();
  EXPECT_NE(std::string::npos, text.find("DROP DATABASE `velmora4`")) << text;
  EXPECT_NE(std::string::npos, WideToUtf8(creator.LastError()).find("Query: 'insert into users")) << text;
  EXPECT_EQ(std::string::npos, SetupReadFile(dir.Path("db_params.ini")).find("dbtype"));
}

TEST_F(ServerStatementsTest, TheWorkingConnectionStringNamesTheDatabaseOnce) {
  struct Case {
    std::u16string server, expected;
  } cases[] = {
      {u"  Driver={X};Server=h;PWD=p\r\n", u"Driver={X};Server=h;PWD=p;Database=velmora4;"},
      {u"Driver={X};Option=3;", u"Driver={X};Option=3;Database=velmora4;"},
      {u"Driver={X};Database=other;PWD={a;b}", u"Driver=X;PWD={a;b};Database=velmora4;"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, WorkingConnectionString(c.server, u"velmora4"));
}

}  // namespace
