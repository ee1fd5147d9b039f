// The database pipe commands on PostgreSQL and MariaDB, each test on a database of its own on the
// test service.

#include <random>

#include "Ondreth/PipeCommands.h"
#include "Ondreth/tests/CentralDatabaseSeed.h"
#include "Ondreth/tests/OndrethTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

namespace {

class DatabaseCommandsServerTest : public OndrethTest, public ::testing::WithParamInterface<std::string> {
 protected:
  bool IsPostgres() const { return GetParam() == "postgres"; }

  void SetUp() override {
    svc_ = ADOLoadTestService(GetParam());
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::string prefix = IsPostgres() ? "VELMORA_PG" : "VELMORA_MARIADB";
    serverString_ = Utf8ToWide(svc_.Get(prefix + "_ODBC"));
    password_ = Utf8ToWide(svc_.Get(prefix + "_PASSWORD"));
    std::random_device rd;
    database_ = Utf8ToWide("vt_ondreth_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 1000000));
    {
      CADODatabase admin;
      ASSERT_TRUE(admin.Open(serverString_));
      admin.Execute(u"CREATE DATABASE " + database_);
    }
    created_ = true;
    ownString_ = serverString_;
    ReplaceAll(ownString_, u"Database=" + Utf8ToWide(svc_.Get(prefix + "_DATABASE")), u"Database=" + database_);
    ASSERT_NE(ownString_, serverString_);
    {
      CADODatabase db;
      ASSERT_TRUE(db.Open(ownString_));
      for (const std::u16string& sql : CentralDatabaseSeed()) db.Execute(sql);
    }
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", u"4.2.1");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", IsPostgres() ? u"postgresql" : u"mysql");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBConnString", ownString_);
  }

  void TearDown() override {
    if (!created_) return;
    try {
      CADODatabase admin;
      admin.Open(serverString_);
      admin.Execute(u"DROP DATABASE IF EXISTS " + database_);
    } catch (const CADOException&) {
    }
  }

  std::u16string StoredPass(int id) {
    CADODatabase db;
    db.Open(ownString_);
    CADORecordset rs(&db);
    std::u16string value = u"(no row)";
    if (rs.Open(u"SELECT Pass FROM AccessUsers WHERE ID = " + Utf8ToWide(std::to_string(id)), CADORecordset::openQuery) &&
        !rs.IsEof())
      rs.GetFieldValue(0, value);
    return value;
  }

  ADOTestService svc_;
  std::u16string serverString_, ownString_, password_, database_;
  bool created_ = false;
};

TEST_P(DatabaseCommandsServerTest, ListsAndPasswordChange) {
  EXPECT_EQ(ProcessPipeCommand(service_, u"GetUsers"), kSeedUsersReply);
  EXPECT_EQ(ProcessPipeCommand(service_, u"GetPrintServers"), kSeedPrintServersReply);

  Install("Kestrum", ServiceRunning);
  EXPECT_EQ(ProcessPipeCommand(service_, u"ChangePassword|O'Brien %=p'w ChangePassword|;--"), u"OK");
  EXPECT_EQ(StoredPass(7), PasswordMd5Hex(u"p'w ChangePassword|;--"));
  EXPECT_EQ(StoredPass(1), u"x");
  EXPECT_EQ(ProcessPipeCommand(service_, u"ChangePassword|Cora=pw"), u"Error=User is unknown");
  EXPECT_EQ(StoredPass(3), u"x");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop Kestrum", "start Kestrum"}));
}

TEST_P(DatabaseCommandsServerTest, AFailingWriteIsAnError) {
  {
    CADODatabase db;
    ASSERT_TRUE(db.Open(ownString_));
    // Without the column the user is still listed, but the write fails.
    db.Execute(u"ALTER TABLE AccessUsers DROP COLUMN Pass");
  }
  Install("Kestrum", ServiceRunning);
  std::u16string reply = ProcessPipeCommand(service_, u"ChangePassword|Anna=pw");
  EXPECT_EQ(reply.substr(0, 6), u"Error=") << WideToUtf8(reply);
  EXPECT_GT(reply.size(), 6u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop Kestrum", "start Kestrum"}));
}

TEST_P(DatabaseCommandsServerTest, ARefusedLoginKeepsThePasswordOutOfTheReply) {
  std::u16string wrong = ADOWrongPassword();
  std::u16string string = ownString_;
  ReplaceAll(string, u"PWD=" + password_, u"PWD=" + wrong);
  ASSERT_NE(string, ownString_);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBConnString", string);
  for (const char16_t* command : {u"GetUsers", u"GetPrintServers", u"ChangePassword|Anna=pw"}) {
    std::u16string reply = ProcessPipeCommand(service_, command);
    EXPECT_EQ(reply.substr(0, 6), u"Error=") << WideToUtf8(reply);
    EXPECT_EQ(reply.find(wrong), std::u16string::npos) << WideToUtf8(reply);
    EXPECT_EQ(reply.find(password_), std::u16string::npos) << WideToUtf8(reply);
  }
  EXPECT_EQ(StoredPass(1), u"x");
}

INSTANTIATE_TEST_SUITE_P(Servers, DatabaseCommandsServerTest,
                         ::testing::Values(std::string("postgres"), std::string("mariadb")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "postgres" ? "PostgreSQL" : "MariaDB";
                         });

}  // namespace
