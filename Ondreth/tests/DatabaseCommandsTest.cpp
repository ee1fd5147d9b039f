// The database pipe commands on an SQLite central database of the test's own.

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>

#include "Ondreth/CentralDatabase.h"
#include "Ondreth/DatabaseCommands.h"
#include "Ondreth/PipeCommands.h"
#include "Ondreth/tests/CentralDatabaseSeed.h"
#include "Ondreth/tests/OndrethTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/Md5.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace {

class DatabaseCommandsTest : public OndrethTest {
 protected:
  DatabaseCommandsTest() {
    std::filesystem::create_directory(env_ / "data");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", u"4.2.1");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(env_ / "data"));
  }

  std::u16string DatabasePath() { return Utf8ToWide(env_ / "data/velmora4.s3db"); }

  void Seed() {
    sqlite3x::sqlite3_connection db(DatabasePath());
    for (const std::u16string& sql : CentralDatabaseSeed()) db.execute(sql);
  }

  std::u16string StoredPass(int id) {
    sqlite3x::sqlite3_connection db(DatabasePath());
    return db.executestring(u"SELECT Pass FROM AccessUsers WHERE ID = " + Utf8ToWide(std::to_string(id)));
  }
};

TEST_F(DatabaseCommandsTest, ListsEscapeTheirSeparatorsAndLeaveOutRemovedRows) {
  Seed();
  EXPECT_EQ(ProcessPipeCommand(service_, u"GetUsers"), kSeedUsersReply);
  EXPECT_EQ(ProcessPipeCommand(service_, u"GetPrintServers"), kSeedPrintServersReply);
}

TEST_F(DatabaseCommandsTest, VersionAndConfigurationAreTestedFirst) {
  Seed();
  struct Row {
    const char* what;
    std::u16string version;
    std::u16string dbtype;
    std::u16string reply;
  };
  const std::vector<Row> rows = {
      {"no version", u"", u"sqlite", u"Error=Velmora does not exist"},
      {"version 14", u"14.0", u"sqlite", u"Error=Velmora v. 4.x does not exist"},
      {"version 5", u"5.0", u"sqlite", u"Error=Velmora v. 4.x does not exist"},
      {"leading blank", u" 4.2.1", u"sqlite", u"Error=Velmora v. 4.x does not exist"},
      {"flat", u"4.2.1", u"Flat", u"Error=Error: Unknown database"},
      {"no type", u"4.2.1", u"", u"Error=Error: Unknown database"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", row.version);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", row.dbtype);
    EXPECT_EQ(ProcessPipeCommand(service_, u"GetUsers"), row.reply);
    EXPECT_EQ(ProcessPipeCommand(service_, u"GetPrintServers"), row.reply);
    EXPECT_EQ(ProcessPipeCommand(service_, u"ChangePassword|Anna=pw"), row.reply);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DatabaseCommandsTest, AMissingFileIsReportedAndNotMade) {
  EXPECT_EQ(ProcessPipeCommand(service_, u"GetUsers"), u"Error=Could not load " + DatabasePath());
  EXPECT_FALSE(std::filesystem::exists(env_ / "data/velmora4.s3db"));
  CCentralDatabase handle = OpenCentralDatabase();
  std::u16string text;
  EXPECT_FALSE(handle.CheckIntegrity(text));
  EXPECT_EQ(text, u"Could not load " + DatabasePath());
}

TEST_F(DatabaseCommandsTest, ConnectorOrCloudMachinesAnswerWithoutTheDatabase) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.1.0");
  EXPECT_EQ(ProcessPipeCommand(service_, u"GetUsers"), u"");
  std::u16string servers = ProcessPipeCommand(service_, u"GetPrintServers");
  EXPECT_EQ(servers.substr(0, 2), u"1=");
  EXPECT_EQ(servers.back(), u';');
  EXPECT_FALSE(std::filesystem::exists(env_ / "data/velmora4.s3db"));
}

TEST_F(DatabaseCommandsTest, PasswordChangeStoresTheDigestAsTyped) {
  Seed();
  Install("Kestrum", ServiceRunning);
  struct Row {
    const char* what;
    std::u16string request;
    std::u16string reply;
    int id;
    std::u16string password;  // what is stored when the reply is "OK"
  };
  const std::vector<Row> rows = {
      {"plain", u"ChangePassword|Anna=s3cret", u"OK", 1, u"s3cret"},
      {"command text in the password", u"ChangePassword|Anna=aChangePassword|b", u"OK", 1, u"aChangePassword|b"},
      {"empty password", u"ChangePassword|O'Brien %=", u"OK", 7, u""},
      {"= in the password", u"ChangePassword|Anna=a=b", u"OK", 1, u"a=b"},
      // The first "=" ends the name; the name's own separators come as the list writes them.
      {"separators in the name", u"ChangePassword|Bert%3B3%3DEve=pw=;", u"OK", 2, u"pw=;"},
      {"other case", u"ChangePassword|anna=pw", u"Error=User is unknown", 1, u""},
      {"removed", u"ChangePassword|Cora=pw", u"Error=User is unknown", 3, u""},
      {"no account", u"ChangePassword|Dan=pw", u"Error=User is unknown", 4, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::u16string before = row.id == 4 ? u"" : StoredPass(row.id);
    EXPECT_EQ(ProcessPipeCommand(service_, row.request), row.reply);
    if (row.id == 4) continue;
    EXPECT_EQ(StoredPass(row.id), row.reply == u"OK" ? PasswordMd5Hex(row.password) : before);
  }
  // Each change stopped the server and started it again; the refusals touched nothing.
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop Kestrum"), 5) << ::testing::PrintToString(calls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start Kestrum"), 5) << ::testing::PrintToString(calls);
  EXPECT_FALSE(service_.IsHeldStopped(u"Kestrum"));
}

TEST_F(DatabaseCommandsTest, AFailedPasswordWriteIsAnErrorAndTheServerComesBack) {
  Seed();
  {
    sqlite3x::sqlite3_connection db(DatabasePath());
    db.execute(u"CREATE TRIGGER lock BEFORE UPDATE ON AccessUsers BEGIN SELECT RAISE(ABORT, 'accounts locked'); END");
  }
  Install("Kestrum", ServiceRunning);
  std::u16string reply = ProcessPipeCommand(service_, u"ChangePassword|Anna=pw");
  EXPECT_EQ(reply.substr(0, 6), u"Error=");
  EXPECT_NE(reply.find(u"accounts locked"), std::u16string::npos) << WideToUtf8(reply);
  EXPECT_EQ(StoredPass(1), u"x");
  std::vector<std::string> calls = Calls();
  EXPECT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "start Kestrum") << ::testing::PrintToString(calls);
}

// A server that does not come back still holds the old password: no "OK" for that.
TEST_F(DatabaseCommandsTest, APasswordChangeWhoseServerDoesNotRestartIsNoSuccess) {
  Seed();
  Install("Kestrum", ServiceRunning);
  manager_.FailStart("Kestrum", EACCES);
  const std::u16string reply = ProcessPipeCommand(service_, u"ChangePassword|Anna=s3cret");
  EXPECT_EQ(reply.substr(0, 53), u"Error=The password is stored, but the server did not ") << WideToUtf8(reply);
  EXPECT_EQ(StoredPass(1), PasswordMd5Hex(u"s3cret"));
}

TEST_F(DatabaseCommandsTest, IntegrityCheckAndGethour) {
  Seed();
  CCentralDatabase handle = OpenCentralDatabase();
  std::u16string text;
  EXPECT_TRUE(handle.CheckIntegrity(text));
  EXPECT_EQ(text, u"ok");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3x::sqlite3_connection db(raw);
  sqlite3_create_function(db.db(), "gethour", 1, SQLITE_ANY, nullptr, GetHourSqlFunction, nullptr, nullptr);
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"'2024-05-01 14:30:00'", u"14"}, {u"'9:30'", u"NULL"}, {u"'ab:cd'", u"0"},  {u"'1430'", u"NULL"},
      {u"'x-5:00'", u"-5"},              {u"NULL", u"NULL"},   {u"' 7:15'", u"7"},
  };
  for (const auto& [argument, expected] : cases) {
    SCOPED_TRACE(WideToUtf8(argument));
    EXPECT_EQ(db.executestring(u"SELECT coalesce(CAST(gethour(" + argument + u") AS TEXT), 'NULL')"), expected);
  }
}

TEST_F(DatabaseCommandsTest, ALongListIsRefusedNotCut) {
  UserList list;
  for (int i = 0; i < 3000; ++i) {
    list.names.push_back(u"user-with-a-long-name-" + Utf8ToWide(std::to_string(i)));
    list.ids.push_back(i);
  }
  std::u16string reply = ListReplyText(list);
  EXPECT_EQ(reply, u"Error=The list of 3000 entries does not fit one reply");
  list.names.resize(100);
  list.ids.resize(100);
  EXPECT_EQ(ListReplyText(list).substr(0, 28), u"0=user-with-a-long-name-0;1=");
}

}  // namespace
