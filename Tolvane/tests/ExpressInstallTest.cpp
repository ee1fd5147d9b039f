// The unattended install on the internal database: the parameters file, the seed, the keep-data
// and re-seed paths, a database made anew, and the program run as a child.

#include <gtest/gtest.h>

#include "Tolvane/InternalDatabase.h"
#include "Tolvane/SeedData.h"
#include "Tolvane/ServerDatabase.h"
#include "Tolvane/SetupParams.h"
#include "Tolvane/tests/SetupTestSupport.h"
#include "common/Md5.h"
#include "dataaccess/sqlite3x.h"

namespace {

class ExpressInstallTest : public ::testing::Test {
 protected:
  // Parameters read from a file of this test's own; the shipped database copied beside it
  // unless `fresh` (then the run makes it from the script).
  CSetupParams Params(const std::vector<std::string>& lines, bool fresh = false) {
    dir.Write("db_params.ini", ParamsText(lines));
    std::filesystem::create_directories(dir.Path("data"));
    if (!fresh && !std::filesystem::exists(dir.Path("data/velmora4.s3db")))
      std::filesystem::copy_file(BuiltTolvaneFolder() + "/Log/velmora4.s3db", dir.Path("data/velmora4.s3db"));
    CSetupParams params;
    std::u16string error;
    EXPECT_TRUE(ReadSetupParams(Utf8ToWide(dir.Path("db_params.ini")), Utf8ToWide(BuiltTolvaneFolder()), params, error))
        << WideToUtf8(error);
    params.sqliteFolder = Utf8ToWide(dir.Path("data"));
    return params;
  }
  int Run(const CSetupParams& params) {
    CSetupLog log(params.LogPath(), params.detailLog == 1, false);
    return CreateInternalDatabase(params, log, true);
  }
  std::u16string Text(const std::u16string& sql) {
    sqlite3x::sqlite3_connection db(Utf8ToWide(dir.Path("data/velmora4.s3db")));
    return db.executestring(sql);
  }
  int Number(const std::u16string& sql) {
    sqlite3x::sqlite3_connection db(Utf8ToWide(dir.Path("data/velmora4.s3db")));
    return db.executeint(sql);
  }
  TempFolder dir;
};

TEST_F(ExpressInstallTest, AMissingFileGivesTheDefaults) {
  CSetupParams params;
  std::u16string error;
  ASSERT_TRUE(ReadSetupParams(Utf8ToWide(dir.Path("none.ini")), u"/opt/x", params, error));
  EXPECT_EQ(0u, params.expressSetup);
  EXPECT_EQ(0u, params.detailLog);
  EXPECT_EQ(SetupEngine::SQLite, params.engine);
  EXPECT_EQ(u"velmora4", params.databaseName);
  const std::vector<std::u16string> expected = {u"0", u"1", u"0", u"1", u"50.00", u"50.00",
                                                u"1", u"1", u"0", u"1", u"200.00", u"200.00",
                                                u"1", u"1", u"0", u"1", u"50.00", u"50.00"};
  EXPECT_EQ(expected, std::vector<std::u16string>(params.quotaValues.begin(), params.quotaValues.end()));
  EXPECT_EQ(u"/opt/x/Log/velmora4.s3db", params.SqlitePath());
}

TEST_F(ExpressInstallTest, KeysAreReadAsTheInstallerWritesThem) {
  struct Case {
    std::string line;
    unsigned express;
    std::u16string computer;
    std::u16string userAccount;
  } cases[] = {
      {"express_setup= 1 ", 1, u"", u"50.00"},
      {"express_setup=yes", 0, u"", u"50.00"},
      {"express_setup=1x", 1, u"", u"50.00"},
      {"computer_name=\\\\Server-01", 0, u"SERVER-01", u"50.00"},
      {"quota_user_account=", 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CSetupParams params = Params({c.line});
    EXPECT_EQ(c.express, params.expressSetup);
    EXPECT_EQ(c.computer, params.computerName);
    EXPECT_EQ(c.userAccount, params.QuotaValue(u"DefUserQuotaAccount"));
  }
  for (const char* bad : {"express_dbtype=access", "database_name=velmora4; DROP", "database_name=4x"}) {
    dir.Write("bad.ini", ParamsText({bad}));
    CSetupParams params;
    std::u16string error;
    EXPECT_FALSE(ReadSetupParams(Utf8ToWide(dir.Path("bad.ini")), u"/opt/x", params, error)) << bad;
  }
}

TEST_F(ExpressInstallTest, DefaultGroupNamesFollowTheLanguageCodeExactly) {
  EXPECT_EQ(GetDefaultGroupNames(u"zh").users, GetDefaultGroupNames(u"zh-CN").users);
  EXPECT_EQ(u"\u7528\u6236", GetDefaultGroupNames(u"zh-TW").users);
  for (const char16_t* english : {u"ZH-CN", u"de-DE", u"pl", u"en"}) {
    EXPECT_EQ(u"Users", GetDefaultGroupNames(english).users);
    EXPECT_EQ(u"Computers", GetDefaultGroupNames(english).computers);
  }
  EXPECT_EQ(u"Drucker", GetDefaultGroupNames(u"de").printers);
  EXPECT_EQ(u"Computers", GetDefaultGroupNames(u"de").computers);
  EXPECT_EQ(u"Printers", GetDefaultGroupNames(u"nl").printers);
  EXPECT_EQ(u"Des ordinateurs", GetDefaultGroupNames(u"fr").computers);
}

TEST_F(ExpressInstallTest, TheSeedWritesTheRowsOfItsMode) {
  struct Case {
    const char* connector;
    int quotas, computers, userQuota, servers;
  } cases[] = {{"install_connector=1", 5, 1, 5, 1}, {"install_connector=0", 4, 0, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connector);
    std::filesystem::remove(dir.Path("data/velmora4.s3db"));
    CSetupParams params = Params({c.connector, "admin_name=Admin", "admin_pass=s3cret", "server_pass=conn",
                                  "computer_name=\\\\ps-01", "quota_mode=0", "quota_printer_account=12.50"});
    ASSERT_EQ(1, Run(params));
    EXPECT_EQ(c.quotas, Number(u"SELECT COUNT(*) FROM Quotas"));
    EXPECT_EQ(c.quotas, Number(u"SELECT COUNT(*) FROM Restrictions"));
    EXPECT_EQ(3, Number(u"SELECT COUNT(*) FROM Groups"));
    EXPECT_EQ(c.computers, Number(u"SELECT COUNT(*) FROM Computers WHERE Name = 'PS-01' AND GroupID = 3"));
    EXPECT_EQ(c.userQuota, Number(u"SELECT QuotaID FROM Users WHERE ID = 1 AND Name = 'Admin'"));
    EXPECT_EQ(c.servers, Number(u"SELECT COUNT(*) FROM AccessServers"));
    // The console password in the form the server checks.
    EXPECT_EQ(PasswordMd5Hex(u"s3cret"), Text(u"SELECT Pass FROM AccessUsers WHERE ID = 1 AND Level = 1"));
    EXPECT_EQ(AccessUserInfo(SetupEngine::SQLite, false), Text(u"SELECT Info FROM AccessUsers WHERE ID = 1"));
    EXPECT_EQ(u"12.50", Text(u"SELECT SValue FROM Settings WHERE SName = 'DefPrinterQuotaAccount'"));
    EXPECT_EQ(u"0", Text(u"SELECT SValue FROM Settings WHERE SName = 'DefGroupQuotaAccountType'"));
    EXPECT_EQ(u"1", Text(u"SELECT SValue FROM Settings WHERE SName = 'DefPrinterQuotaAccountType'"));
    EXPECT_EQ(u"2", Text(u"SELECT SValue FROM Settings WHERE SName = 'DefPrinterGroupID'"));
    EXPECT_NE(std::string::npos, SetupReadFile(dir.Path("db_params.ini")).find("dbtype=sqlite"));
    EXPECT_EQ(0600u, SetupFileMode(dir.Path("db_params.ini")));
    // It holds password digests: no one else reads it, whatever the umask.
    EXPECT_EQ(0600u, SetupFileMode(dir.Path("data/velmora4.s3db")));
  }
}

// A second run: with sqlitedb_exist=1 the data stays and only names and passwords change;
// without it the directory rows are seeded again, as often as it runs.
TEST_F(ExpressInstallTest, ASecondRunKeepsTheDataOrReseedsWhole) {
  ASSERT_EQ(1, Run(Params({"admin_name=first", "admin_pass=one"})));
  {
    sqlite3x::sqlite3_connection db(Utf8ToWide(dir.Path("data/velmora4.s3db")));
    db.execute(u"INSERT INTO Users (ID, Name) VALUES (7, 'kept')");
    db.execute(u"INSERT INTO Printers (ID, Name) VALUES (4, 'laser')");
  }
  ASSERT_EQ(1, Run(Params({"sqlitedb_exist=1", "admin_name=second", "admin_pass=two"})));
  EXPECT_EQ(1, Number(u"SELECT COUNT(*) FROM Users WHERE Name = 'kept'"));
  EXPECT_EQ(u"second", Text(u"SELECT Name FROM Users WHERE ID = 1"));
  EXPECT_EQ(PasswordMd5Hex(u"two"), Text(u"SELECT Pass FROM AccessUsers WHERE ID = 1"));

  // Without sqlitedb_exist the rows are kept all the same: a rerun does not wipe the site's data.
  ASSERT_EQ(1, Run(Params({"admin_name=fourth", "admin_pass=four"})));
  EXPECT_EQ(1, Number(u"SELECT COUNT(*) FROM Users WHERE Name = 'kept'"));
  EXPECT_EQ(u"fourth", Text(u"SELECT Name FROM Users WHERE ID = 1"));
  EXPECT_EQ(PasswordMd5Hex(u"four"), Text(u"SELECT Pass FROM AccessUsers WHERE ID = 1"));

  // The re-seed is asked for by name.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(1, Run(Params({"drop_existing_database=1", "admin_name=third", "admin_pass=three"})));
    EXPECT_EQ(0, Number(u"SELECT COUNT(*) FROM Users WHERE Name = 'kept'"));
    EXPECT_EQ(3, Number(u"SELECT COUNT(*) FROM Groups"));
    EXPECT_EQ(1, Number(u"SELECT COUNT(*) FROM Printers"));
  }
}

TEST_F(ExpressInstallTest, HostileValuesAreStoredAsTextAndNoPasswordIsLogged) {
  const std::string name = "x', 1, 0); DROP TABLE Users; --";
  const std::string quota = "0' Where 1=1; DELETE FROM Settings; --";
  const std::string password = "pa'ss\"word-Zq7";
  CSetupParams params = Params({"detail_log=1", "install_connector=1", "admin_name=" + name, "admin_pass=" + password,
                                "server_pass=" + password, "computer_name=" + name, "quota_user_account=" + quota});
  ASSERT_EQ(1, Run(params));
  EXPECT_EQ(Utf8ToWide(name), Text(u"SELECT Name FROM Users WHERE ID = 1"));
  EXPECT_EQ(Utf8ToWide(quota), Text(u"SELECT SValue FROM Settings WHERE SName = 'DefUserQuotaAccount'"));
  EXPECT_LT(20, Number(u"SELECT COUNT(*) FROM Settings"));
  const std::string log = SetupReadFile(dir.Path("setup_log.txt"));
  EXPECT_NE(std::string::npos, log.find("Tolvane InstallExpress\r\nTry to open\r\n"));
  EXPECT_NE(std::string::npos, log.find("insert into accessusers"));
  EXPECT_EQ(std::string::npos, log.find("pa'ss"));
  EXPECT_EQ(std::string::npos, log.find(WideToUtf8(PasswordMd5Hex(Utf8ToWide(password)))));
}

// A run that fails leaves no database behind, and writes no result.
TEST_F(ExpressInstallTest, AFailedRunLeavesNoHalfMadeDatabase) {
  TempFolder program;
  program.Write("SQLiteCreate.sql", SetupReadFile(BuiltTolvaneFolder() + "/SQLiteCreate.sql") +
                                        "CREATE TABLE Broken (;\r\n");
  CSetupParams params = Params({"admin_pass=x"}, true);
  params.programFolder = Utf8ToWide(program.Root());
  EXPECT_EQ(0, Run(params));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("data")));
  EXPECT_EQ(std::string::npos, SetupReadFile(dir.Path("db_params.ini")).find("dbtype"));

  // A seed that cannot finish leaves an existing database as it was.
  params = Params({"admin_pass=x", "drop_existing_database=1"});
  ASSERT_EQ(1, Run(params));
  {
    sqlite3x::sqlite3_connection db(Utf8ToWide(dir.Path("data/velmora4.s3db")));
    db.execute(u"CREATE TRIGGER NoUsers BEFORE INSERT ON Users BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_EQ(0, Run(params));
  EXPECT_EQ(1, Number(u"SELECT COUNT(*) FROM Users"));
  EXPECT_EQ(3, Number(u"SELECT COUNT(*) FROM Groups"));
}

TEST_F(ExpressInstallTest, AFailedWriteOfTheParametersFileIsAFailure) {
  CSetupParams params = Params({"admin_pass=x"});
  params.paramsPath = Utf8ToWide(dir.Path("no-such-folder/db_params.ini"));
  EXPECT_EQ(0, Run(params));
}

TEST_F(ExpressInstallTest, ScriptsSplitTheSameWithLfOrCrLf) {
  const std::u16string crlf = u"CREATE TABLE A (x int);\r\nCREATE TABLE B (y int);\r\n\r\n";
  const std::u16string lf = u"CREATE TABLE A (x int);\nCREATE TABLE B (y int);\n\n";
  const std::vector<std::u16string> expected = {u"CREATE TABLE A (x int)", u"CREATE TABLE B (y int)"};
  EXPECT_EQ(expected, ScriptStatements(crlf));
  EXPECT_EQ(expected, ScriptStatements(lf));
  // Without any separator there is no statement: the seed then fails on the missing tables.
  EXPECT_TRUE(ScriptStatements(u"no separator at all").empty());
}

// One byte a character; what does not fit one byte becomes "?", and every line keeps its end.
TEST_F(ExpressInstallTest, TheLogTakesOneByteACharacterAndEndsEveryLine) {
  const std::u16string path = Utf8ToWide(dir.Path("setup_log.txt"));
  WriteSetupLog(path, u"\u041F\u0440\u0438 caf\u00e9");
  WriteSetupLog(path, u"next");
  EXPECT_EQ("??? caf\xe9\r\nnext\r\n", SetupReadFile(dir.Path("setup_log.txt")));
}

// The program itself, as an installer starts it.
TEST_F(ExpressInstallTest, TheProgramRunsUnattendedFromItsParametersFile) {
  std::filesystem::create_directories(dir.Path("data"));
  dir.Write("registry/.keep", "");
  dir.Write("db_params.ini", ParamsText({"express_setup=1", "detail_log=1", "admin_name=admin", "admin_pass=Secret-1",
                                         "sqlite_folder=" + dir.Path("data")}));
  const std::string program = BuiltTolvaneFolder() + "/Tolvane";
  const std::vector<std::string> env = {"VELMORA_REGISTRY_DIR=" + dir.Path("registry")};
  SetupRunResult run = RunBounded({program, "--params", dir.Path("db_params.ini")}, env);
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Secret-1"));
  EXPECT_EQ(PasswordMd5Hex(u"Secret-1"), Text(u"SELECT Pass FROM AccessUsers WHERE ID = 1"));
  EXPECT_EQ(std::string::npos, SetupReadFile(dir.Path("setup_log.txt")).find("Secret-1"));

  // Not unattended: the wizard, which cannot open without a display. The run says so and
  // ends with 1, having done nothing.
  dir.Write("other.ini", ParamsText({"express_setup=2", "sqlite_folder=" + dir.Path("none")}));
  std::vector<std::string> noDisplay = env;
  for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) noDisplay.push_back(name);
  SetupRunResult interactive = RunBounded({program, "--params", dir.Path("other.ini")}, noDisplay);
  EXPECT_EQ(1, interactive.exitCode);
  EXPECT_NE(std::string::npos, interactive.output.find("needs a display")) << interactive.output;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("none")));

  // A display named with no server behind it: the same message and 1, not Qt's abort.
  int number = 99;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
    ++number;
  std::vector<std::string> deadDisplay = env;
  for (const char* name : {"WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) deadDisplay.push_back(name);
  deadDisplay.push_back("DISPLAY=:" + std::to_string(number));
  SetupRunResult dead = RunBounded({program, "--params", dir.Path("other.ini")}, deadDisplay);
  EXPECT_EQ(1, dead.exitCode);
  EXPECT_NE(std::string::npos, dead.output.find("cannot be opened")) << dead.output;
}

}  // namespace
