// The test services' isolation: each test process works in a database of its own, databases
// left by processes that died are swept, and a failing drop says why.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOServerTest.h"

class ADOTestServicesTest : public ADOServerTest {
 protected:
  std::u16string Scalar(CADODatabase& db, const std::u16string& sql) {
    CADORecordset rs(&db);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery)) << WideToUtf8(sql);
    std::u16string value;
    if (!rs.IsEof()) rs.GetFieldValue(0, value);
    return value;
  }
  std::set<std::string> Databases(CADODatabase& db) {
    CADORecordset rs(&db);
    EXPECT_TRUE(rs.Open(IsPostgres() ? u"SELECT datname FROM pg_database" : u"SHOW DATABASES", CADORecordset::openQuery));
    std::set<std::string> names;
    for (; !rs.IsEof(); rs.MoveNext()) {
      std::u16string name;
      rs.GetFieldValue(0, name);
      names.insert(WideToUtf8(name));
    }
    return names;
  }
  std::u16string DropSuffix() const { return IsPostgres() ? u" WITH (FORCE)" : u""; }
};

TEST_P(ADOTestServicesTest, ProcessWorksInADatabaseOfItsOwn) {
  const std::string own = m_svc.Get(Prefix() + "_DATABASE");
  EXPECT_NE(own, m_svc.Get(Prefix() + "_SHARED_DATABASE"));
  EXPECT_EQ(ADOTestNamePid(own), getpid());
  EXPECT_EQ(WideToUtf8(Scalar(m_db, IsPostgres() ? u"SELECT current_database()" : u"SELECT DATABASE()")), own);
  // A second load in the same process keeps to the same database.
  EXPECT_EQ(ADOLoadTestService(GetParam()).Get(Prefix() + "_ODBC"), m_svc.Get(Prefix() + "_ODBC"));
}

TEST_P(ADOTestServicesTest, DatabasesOfEndedProcessesAreSwept) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);

  CADODatabase shared;
  ASSERT_TRUE(shared.Open(Utf8ToWide(m_svc.Get(Prefix() + "_SHARED_ODBC"))));
  const std::u16string gone = u"vt_gone_" + Utf8ToWide(std::to_string(child)) + u"_1_0";
  const std::u16string live = u"vt_live_" + Utf8ToWide(std::to_string(getpid())) + u"_1_0";
  ASSERT_TRUE(shared.Execute(u"CREATE DATABASE " + gone));
  ASSERT_TRUE(shared.Execute(u"CREATE DATABASE " + live));

  ADOSweepStaleDatabases(shared, IsPostgres());
  const std::set<std::string> names = Databases(shared);
  EXPECT_EQ(names.count(WideToUtf8(gone)), 0u);
  EXPECT_EQ(names.count(WideToUtf8(live)), 1u);
  EXPECT_EQ(names.count(m_svc.Get(Prefix() + "_DATABASE")), 1u);
  shared.Execute(u"DROP DATABASE IF EXISTS " + gone + DropSuffix());
  ADODropTestDatabase(shared, live, IsPostgres());
}

TEST_P(ADOTestServicesTest, FailingDropNamesItsCause) {
  std::string failure = ADOTryDropDatabase(m_db, u"no such name", IsPostgres(), 1);
  EXPECT_EQ(failure.rfind("could not drop database no such name: ", 0), 0u) << failure;
  std::transform(failure.begin(), failure.end(), failure.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(failure.find("syntax"), std::string::npos) << failure;
}

ADO_INSTANTIATE_SERVERS(ADOTestServicesTest);
