// The print log, its details and the event logs on the PostgreSQL test service. Each test
// works in a database of its own made from the shipped PostgreSQL script.
#include "Kestrum/DbEngine30/tests/PrintLogTestSupport.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <fstream>
#include <sstream>

class PrintLogPgTest : public PrintLogTest {
 protected:
  void SetUp() override {
    PrintLogTest::SetUp();
    svc_ = ADOLoadTestService("postgres");
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::u16string admin = Utf8ToWide(svc_.Get("VELMORA_PG_ODBC"));
    name_ = ADOUniqueTableName("plog");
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
    PrintLogTest::TearDown();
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

TEST_F(PrintLogPgTest, EntryRoundTrip) { CheckEntryRoundTrip(); }
TEST_F(PrintLogPgTest, TextShortening) { CheckTextShortening(); }
TEST_F(PrintLogPgTest, DetailsRoundTrip) { CheckDetailsRoundTrip(); }
TEST_F(PrintLogPgTest, JobLookupRules) { CheckJobLookupRules(); }
TEST_F(PrintLogPgTest, EventLog) { CheckEventLog(); }
TEST_F(PrintLogPgTest, ClientEventLog) { CheckClientEventLog(); }
TEST_F(PrintLogPgTest, QueriesAndTotals) { CheckQueriesAndTotals(); }
TEST_F(PrintLogPgTest, LargeTotals) { CheckLargeTotals(); }
TEST_F(PrintLogPgTest, EightThreadsAppendEntriesWithDetails) { CheckConcurrentAppends(25); }
TEST_F(PrintLogPgTest, ReleasedJobCharge) { CheckReleasedJobCharge(); }
TEST_F(PrintLogPgTest, ReleasedJobNotCharged) { CheckReleasedJobNotCharged(); }
TEST_F(PrintLogPgTest, ReleasedJobChargeTargets) { CheckReleasedJobChargeTargets(); }
TEST_F(PrintLogPgTest, ReleasedJobChargedOnce) { CheckReleasedJobChargedOnce(); }

// A commit the server refuses (a deferred check fails at commit): no row, no id, a report.
TEST_F(PrintLogPgTest, AppendWhoseCommitFailsAnswersZero) {
  Exec(u"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused at commit'; "
       u"END $$");
  Exec(u"CREATE CONSTRAINT TRIGGER refuse_entries AFTER INSERT ON Entries DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
       u"EXECUTE FUNCTION refuse()");
  EXPECT_EQ(Append(Entry(time(nullptr))), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), 0);
  Exec(u"DROP TRIGGER refuse_entries ON Entries");
  EXPECT_GT(Append(Entry(time(nullptr))), 0);
}
