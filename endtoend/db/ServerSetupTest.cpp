// The unattended install on PostgreSQL and MariaDB: the program makes a database of this test's
// own on the test service, the server opens it and lets the seeded administrator in, and a
// second run keeps the data.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QLineEdit>
#include <random>

#include "testsupport/KestrumTestSupport.h"
#include "Tolvane/OptionsWizard.h"
#include "Tolvane/ServerDatabase.h"
#include "Tolvane/WizardPages.h"
#include "Tolvane/tests/SetupTestSupport.h"
#include "common/StringUtil.h"
#include "common/Md5.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/IniFile.h"
#include "dataaccess/tests/db/ADOTestServices.h"
#include "deskutil/qt/MessageBoxes.h"

// Fontconfig, which Qt loads for its fonts, keeps allocations for the life of the process that
// the leak checker would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace {

constexpr int kServerBoundMs = 30000;

struct ServiceCase {
  std::string service;
  std::string prefix;
  std::string dbtype;
};
void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.service; }

class ServerSetupTest : public ::testing::TestWithParam<ServiceCase> {
 protected:
  void SetUp() override {
    svc_ = ADOLoadTestService(GetParam().service);
    VELMORA_REQUIRE_SERVICE(svc_);
    serverString_ = svc_.Get(GetParam().prefix + "_ODBC");
    // A name the process sweep recognises, so a crashed run leaves nothing behind.
    database_ = WideToUtf8NoThrow(ADOUniqueTableName("setup"));
    for (char& c : database_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  void TearDown() override {
    if (database_.empty() || serverString_.empty()) return;
    CADODatabase admin;
    if (admin.Open(Utf8ToWide(serverString_)))
      ADODropTestDatabase(admin, Utf8ToWide(database_), GetParam().service == "postgres");
  }

  // Runs the program on a parameters file of this test; its exit code and output.
  SetupRunResult RunWizard(const std::vector<std::string>& extra) {
    std::vector<std::string> lines = {"express_setup=1", "express_dbtype=" + GetParam().dbtype,
                                      "express_connstring=" + serverString_, "database_name=" + database_,
                                      "detail_log=1"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    dir_.Write("setup/db_params.ini", ParamsText(lines));
    dir_.Write("registry/.keep", "");
    return RunBounded({BuiltTolvaneFolder() + "/Tolvane", "--params", dir_.Path("setup/db_params.ini")},
                      {"VELMORA_REGISTRY_DIR=" + dir_.Path("registry")});
  }
  std::u16string ResultConnection() {
    CIniFile ini(Utf8ToWide(dir_.Path("setup/db_params.ini")).c_str());
    return ini.GetString(u"params", u"dbconnstring", u"");
  }
  std::string Value(const std::u16string& sql) {
    CADODatabase db;
    db.Open(ResultConnection());
    CADORecordset rs(&db);
    if (!rs.Open(sql, CADORecordset::openQuery) || rs.IsEof()) return "(no row)";
    std::u16string value;
    rs.GetFieldValue(0, value);
    return WideToUtf8(value);
  }

  ADOTestService svc_;
  std::string serverString_;
  std::string database_;
  TempFolder dir_;
};

TEST_P(ServerSetupTest, AnUnattendedRunMakesADatabaseTheServerOpens) {
  const std::string password = "Pw-" + std::to_string(std::random_device{}());
  SetupRunResult run = RunWizard({"install_connector=1", "computer_name=ps-1", "admin_name=admin",
                                  "admin_pass=" + password, "server_pass=conn-" + password,
                                  "quota_user_account=it's 5"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find(password));
  EXPECT_EQ(std::string::npos, SetupReadFile(dir_.Path("setup/setup_log.txt")).find(password));
  EXPECT_EQ(std::string::npos, SetupReadFile(dir_.Path("setup/setup_log.txt")).find(svc_.Get(GetParam().prefix + "_PASSWORD")));
  EXPECT_EQ(0600u, SetupFileMode(dir_.Path("setup/db_params.ini")));
  EXPECT_NE(std::u16string::npos, ResultConnection().find(Utf8ToWide("Database=" + database_ + ";")));

  EXPECT_EQ(WideToUtf8(PasswordMd5Hex(Utf8ToWide(password))), Value(u"SELECT Pass FROM AccessUsers WHERE ID = 1"));
  EXPECT_EQ("PS-1", Value(u"SELECT Name FROM Computers WHERE ID = 1"));
  EXPECT_EQ("it's 5", Value(u"SELECT SValue FROM Settings WHERE SName = 'DefUserQuotaAccount'"));
  EXPECT_EQ("3", Value(u"SELECT COUNT(*) FROM Groups"));

  // The server on that database lets the administrator in.
  {
    TempFolder server;
    std::string program = InstallProgramCopy(server, "program");
    std::string cs = WideToUtf8(ResultConnection());
    std::string escaped;
    for (char c : cs) {
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    WriteProductKey(server, "\"DBType\"=\"" + GetParam().dbtype + "\"\n\"DBConnString\"=\"" + escaped + "\"\n");
    KestrumChild child(program, {"-console"},
                       LoopbackServerEnvironment(server.Path("registry"), server.Path("run")));
    ASSERT_TRUE(child.WaitForOutput("to stop.", kServerBoundMs)) << child.output;
    const std::string basic = Base64Encode("admin:" + password);
    const std::string post = "POST /test_connection HTTP/1.0\r\nHost: localhost\r\nAuthorization: Basic " + basic +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nx=1";
    RawClient plain(child.PrintedPort("http", "(plain)"));
    ASSERT_TRUE(plain.Send(post));
    std::string reply = plain.ReadAll();
    EXPECT_NE(std::string::npos, reply.find("<velmo30><result>OK</result></velmo30>")) << reply;
    EXPECT_EQ(0, child.StopWith(SIGTERM, kServerBoundMs));
  }

  // A second run keeps what the database holds and refreshes the password.
  {
    CADODatabase db;
    ASSERT_TRUE(db.Open(ResultConnection()));
    db.Execute(u"INSERT INTO Users (ID, Name, GroupID, QuotaID, RestrictionID, Enabled, Removed) VALUES (9, 'kept', 1, 4, 4, 1, 0)");
  }
  run = RunWizard({"install_connector=1", "admin_name=admin", "admin_pass=second"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ("kept", Value(u"SELECT Name FROM Users WHERE ID = 9"));
  EXPECT_EQ(WideToUtf8(PasswordMd5Hex(u"second")), Value(u"SELECT Pass FROM AccessUsers WHERE ID = 1"));
}

TEST_P(ServerSetupTest, AFailedRunLeavesNoDatabase) {
  // A script that breaks half-way, beside a copy of the program.
  TempFolder program;
  std::filesystem::copy_file(BuiltTolvaneFolder() + "/Tolvane", program.Path("Tolvane"));
  const char* script = GetParam().dbtype == "postgresql" ? "PostgreSQLCreate.sql" : "MySQLCreate.sql";
  program.Write(script, "CREATE TABLE Settings (SName varchar(50), SValue varchar(50));\r\nCREATE TABLE (;\r\n");
  dir_.Write("setup/db_params.ini",
             ParamsText({"express_setup=1", "express_dbtype=" + GetParam().dbtype, "express_connstring=" + serverString_,
                         "database_name=" + database_, "admin_pass=x"}));
  SetupRunResult run = RunBounded({program.Path("Tolvane"), "--params", dir_.Path("setup/db_params.ini")});
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Database Execute Error")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find(svc_.Get(GetParam().prefix + "_PASSWORD"))) << run.output;

  CADODatabase admin;
  ASSERT_TRUE(admin.Open(Utf8ToWide(serverString_)));
  CADORecordset rs(&admin);
  const std::string query = GetParam().dbtype == "postgresql"
                                ? "SELECT COUNT(*) FROM pg_database WHERE datname = '" + database_ + "'"
                                : "SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" + database_ + "'";
  ASSERT_TRUE(rs.Open(Utf8ToWide(query), CADORecordset::openQuery));
  std::u16string count;
  rs.GetFieldValue(0, count);
  EXPECT_EQ(u"0", count);
  EXPECT_EQ(std::string::npos, SetupReadFile(dir_.Path("setup/db_params.ini")).find("\ndbtype="));
}

TEST_P(ServerSetupTest, TheConnectionTestGivesItsVerdict) {
  std::u16string verdict;
  EXPECT_EQ(1, TestConnection(Utf8ToWide(serverString_), verdict));
  EXPECT_EQ(u"Connection to the database is ok.", verdict);

  const std::string password = svc_.Get(GetParam().prefix + "_PASSWORD");
  ASSERT_FALSE(password.empty());
  std::u16string wrong = Utf8ToWide(serverString_);
  const std::u16string wrongPassword = ADOWrongPassword();
  ReplaceAll(wrong, Utf8ToWide(password), wrongPassword);
  EXPECT_EQ(0, TestConnection(wrong, verdict));
  EXPECT_EQ(0u, verdict.rfind(u"Database connection fails. \n", 0)) << WideToUtf8(verdict);
  EXPECT_EQ(std::u16string::npos, verdict.find(wrongPassword)) << WideToUtf8(verdict);
}

// The wizard's engine page on the service, offscreen: the test passes, Finish makes and seeds
// the database and records it.
TEST_P(ServerSetupTest, TheWizardTestsTheConnectionAndMakesTheDatabase) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tolvane_db_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  dir_.Write("registry/.keep", "");
  setenv("VELMORA_REGISTRY_DIR", dir_.Path("registry").c_str(), 1);
  dir_.Write("setup/db_params.ini", ParamsText({"database_name=" + database_, "admin_name=wizard-admin"}));
  const std::string script = GetParam().dbtype == "mysql" ? "MySQLCreate.sql" : "PostgreSQLCreate.sql";
  std::filesystem::copy_file(BuiltTolvaneFolder() + "/" + script, dir_.Path("setup/" + script));

  struct Boxes : IMessageBoxes {
    MessageResult Show(QWidget*, const std::u16string& text, const std::u16string&, MessageIcon,
                       MessageButtons) override {
      shown.push_back(text);
      return MessageResult::Ok;
    }
    std::vector<std::u16string> shown;
  } boxes;
  CWizardEngine engine;
  SetupExitCode = 1;
  COptionsWizard wizard(Utf8ToWide(dir_.Path("setup")), u"", engine, boxes);
  wizard.show();
  wizard.IntroPage()->DbTypeCombo()->setCurrentIndex(GetParam().dbtype == "mysql" ? 4 : 1);
  wizard.next();
  wizard.EnginePage()->ConnectionStringEdit()->setPlainText(QString::fromStdString(serverString_));
  wizard.EnginePage()->TestButton()->click();
  EXPECT_EQ(std::vector<std::u16string>{u"Connection to the database is ok"}, boxes.shown);
  wizard.button(QWizard::FinishButton)->click();
  unsetenv("VELMORA_REGISTRY_DIR");
  EXPECT_EQ(1u, boxes.shown.size()) << WideToUtf8(boxes.shown.back());
  EXPECT_EQ(0, SetupExitCode);
  EXPECT_FALSE(wizard.isVisible());
  EXPECT_EQ("wizard-admin", Value(u"SELECT Name FROM Users WHERE ID = 1"));
}

// The page's own string, only the server, port, user and password typed in: its driver is one the
// machine registers, and the connection test passes.
TEST_P(ServerSetupTest, TheDefaultStringNamesARegisteredDriverAndItsTestPasses) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tolvane_db_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  dir_.Write("registry/.keep", "");
  setenv("VELMORA_REGISTRY_DIR", dir_.Path("registry").c_str(), 1);
  dir_.Write("setup/db_params.ini", ParamsText({"database_name=" + database_}));
  struct Boxes : IMessageBoxes {
    MessageResult Show(QWidget*, const std::u16string& text, const std::u16string&, MessageIcon,
                       MessageButtons) override {
      shown.push_back(text);
      return MessageResult::Ok;
    }
    std::vector<std::u16string> shown;
  } boxes;
  CWizardEngine engine;
  COptionsWizard wizard(Utf8ToWide(dir_.Path("setup")), u"", engine, boxes);
  wizard.show();
  const bool mysql = GetParam().dbtype == "mysql";
  wizard.IntroPage()->DbTypeCombo()->setCurrentIndex(mysql ? 4 : 1);
  wizard.next();
  CWizEnginePage* page = wizard.EnginePage();
  const std::string prefix = GetParam().prefix;
  page->Field(mysql ? IDC_SERVER : IDC_PG_SERVER)->setText(QString::fromStdString(svc_.Get(prefix + "_HOST")));
  page->Field(IDC_PORT)->setText(QString::fromStdString(svc_.Get(prefix + "_PORT")));
  page->Field(IDC_USER)->setText(QString::fromStdString(svc_.Get(prefix + "_USER")));
  page->Field(IDC_PASSWORD)->setText(QString::fromStdString(svc_.Get(prefix + "_PASSWORD")));
  const std::string connection = page->ConnectionStringEdit()->toPlainText().toStdString();

  SetupRunResult drivers = RunBounded({"odbcinst", "-q", "-d"});
  ASSERT_EQ(0, drivers.exitCode) << drivers.output;
  ASSERT_EQ(0u, connection.rfind("Driver={", 0)) << connection;
  const std::string driver = connection.substr(8, connection.find('}') - 8);
  EXPECT_NE(std::string::npos, drivers.output.find("[" + driver + "]")) << driver << " not in\n" << drivers.output;

  page->TestButton()->click();
  unsetenv("VELMORA_REGISTRY_DIR");
  EXPECT_EQ(std::vector<std::u16string>{u"Connection to the database is ok"}, boxes.shown) << connection;
}

INSTANTIATE_TEST_SUITE_P(Services, ServerSetupTest,
                         ::testing::Values(ServiceCase{"postgres", "VELMORA_PG", "postgresql"},
                                           ServiceCase{"mariadb", "VELMORA_MARIADB", "mysql"}),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) {
                           return info.param.service == "postgres" ? std::string("PostgreSQL") : std::string("MariaDB");
                         });

}  // namespace
