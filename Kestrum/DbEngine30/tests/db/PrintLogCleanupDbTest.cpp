// Print-log clean-up on the PostgreSQL test service, in a database of its own made from the
// shipped PostgreSQL script.
#include "Kestrum/DbEngine30/tests/PrintLogCleanupChecks.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <fstream>
#include <sstream>

class PrintLogCleanupPgTest : public PrintLogCleanupTest {
 protected:
  void SetUp() override {
    PrintLogCleanupTest::SetUp();
    svc_ = ADOLoadTestService("postgres");
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::u16string admin = Utf8ToWide(svc_.Get("VELMORA_PG_ODBC"));
    name_ = ADOUniqueTableName("pclean");
    ASSERT_TRUE(admin_.Open(admin));
    ASSERT_TRUE(admin_.Execute(u"CREATE DATABASE " + name_));
    conn_ = admin;
    const std::u16string from = u"Database=" + Utf8ToWide(svc_.Get("VELMORA_PG_DATABASE"));
    conn_.replace(conn_.find(from), from.size(), u"Database=" + name_);
    ASSERT_TRUE(db_.Open(conn_));
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/PostgreSQLCreate.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    const std::string text = script.str();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(";\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string statement = text.substr(start, end - start);
      if (statement.find_first_not_of(" \r\n") != std::string::npos) {
        ASSERT_TRUE(db_.Execute(Utf8ToWide(statement))) << statement;
      }
      start = end + 3;
    }
    SetValue(u"DBType", u"postgresql");
    SetValue(u"DBConnString", conn_);
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    if (db_.IsOpen()) db_.Close();
    if (admin_.IsOpen()) ADODropTestDatabase(admin_, name_, true);
    PrintLogCleanupTest::TearDown();
  }
  void Exec(const std::u16string& sql) override { ASSERT_TRUE(db_.Execute(sql)) << WideToUtf8(sql); }
  int64_t Scalar(const std::u16string& sql) override {
    CADORecordset rs(&db_);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery));
    long n = -1;
    rs.GetFieldValue(0, n);
    return n;
  }
  std::u16string Text(const std::u16string& sql) override {
    CADORecordset rs(&db_);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery));
    std::u16string text;
    rs.GetFieldValue(0, text);
    return text;
  }

  ADOTestService svc_;
  std::u16string name_, conn_;
  CADODatabase admin_, db_;
};

TEST_F(PrintLogCleanupPgTest, CleanImages) { CheckCleanImages(); }
TEST_F(PrintLogCleanupPgTest, AgeRule) { CheckAgeRule(); }
TEST_F(PrintLogCleanupPgTest, RuleValues) { CheckRuleValues(); }
TEST_F(PrintLogCleanupPgTest, SizeRule) { CheckSizeRule(); }
TEST_F(PrintLogCleanupPgTest, SizeRuleTodayAlone) { CheckSizeRuleTodayAlone(); }
TEST_F(PrintLogCleanupPgTest, SizeRuleKeepsLateEntriesDetails) { CheckSizeRuleKeepsLateEntriesDetails(); }
TEST_F(PrintLogCleanupPgTest, RemovalInShortTransactions) { CheckRemovalInShortTransactions(); }
