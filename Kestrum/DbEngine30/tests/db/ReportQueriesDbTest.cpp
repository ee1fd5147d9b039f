// Report series and background list readers on the PostgreSQL and MariaDB test services, each
// test in a database of its own made from the engine's shipped script.
#include "Kestrum/DbEngine30/tests/ReportTestSupport.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <fstream>
#include <sstream>

// The server: its test service, the prefix of its details, its schema script and DBType.
struct ReportServer {
  const char* service;
  const char* prefix;
  const char* script;
  const char16_t* dbType;
};

class ReportAdoTest : public ReportTest, public ::testing::WithParamInterface<ReportServer> {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    const ReportServer& server = GetParam();
    svc_ = ADOLoadTestService(server.service);
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::string prefix = server.prefix;
    const std::u16string admin = Utf8ToWide(svc_.Get(prefix + "_ODBC"));
    name_ = ADOUniqueTableName("rep");
    ASSERT_TRUE(admin_.Open(admin));
    ASSERT_TRUE(admin_.Execute(u"CREATE DATABASE " + name_));
    conn_ = admin;
    const std::u16string from = u"Database=" + Utf8ToWide(svc_.Get(prefix + "_DATABASE"));
    conn_.replace(conn_.find(from), from.size(), u"Database=" + name_);
    ASSERT_TRUE(db_.Open(conn_));
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/" + server.script, std::ios::binary);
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
    SetValue(u"DBType", server.dbType);
    SetValue(u"DBConnString", conn_);
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    if (db_.IsOpen()) db_.Close();
    if (admin_.IsOpen()) ADODropTestDatabase(admin_, name_, GetParam().prefix == std::string("VELMORA_PG"));
    ReportTest::TearDown();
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

TEST_P(ReportAdoTest, DailyAcrossSpringChange) { CheckDailyAcrossSpringChange(); }
TEST_P(ReportAdoTest, AcrossAutumnChange) { CheckAcrossAutumnChange(); }
TEST_P(ReportAdoTest, Hourly) { CheckHourly(); }
TEST_P(ReportAdoTest, TopLists) { CheckTopLists(); }
TEST_P(ReportAdoTest, Filters) { CheckFilters(); }
TEST_P(ReportAdoTest, LargeSums) { CheckLargeSums(); }
TEST_P(ReportAdoTest, ThisMonthLabels) { CheckThisMonthLabels(); }
TEST_P(ReportAdoTest, EntriesReader) { CheckEntriesReader(); }
TEST_P(ReportAdoTest, HistoryReader) { CheckHistoryReader(); }

// A failing statement is reported under the ADO twin's name with the server's code; the
// report ends without points.
TEST_P(ReportAdoTest, FailingReportIsReported) {
  Exec(u"DROP TABLE Entries");
  Report r = Run(4, Local(2024, 1, 1), Local(2024, 1, 5));
  EXPECT_TRUE(r.x.empty());
  EXPECT_NE(UpperAscii(engine_->GetLastErrorText()).find(u"ENTRIES"), std::u16string::npos)
      << WideToUtf8(engine_->GetLastErrorText());
}

INSTANTIATE_TEST_SUITE_P(Servers, ReportAdoTest,
                         ::testing::Values(ReportServer{"postgres", "VELMORA_PG", "PostgreSQLCreate.sql", u"postgresql"},
                                           ReportServer{"mariadb", "VELMORA_MARIADB", "MySQLCreate.sql", u"mysql"}),
                         [](const ::testing::TestParamInfo<ReportServer>& info) {
                           return std::string(info.param.service);
                         });
