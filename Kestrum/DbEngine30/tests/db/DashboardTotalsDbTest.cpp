// The dashboard totals and the day and comparison totals on the PostgreSQL and MariaDB test
// services. Each test works in a database of its own made from the shipped script.
#include "Kestrum/DbEngine30/tests/DashboardTestSupport.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

struct DashboardServer {
  const char* service;  // the test service
  const char* prefix;   // of its details
  const char16_t* type;  // DBType
  const char* script;
};
void PrintTo(const DashboardServer& s, std::ostream* out) { *out << s.service; }

class DashboardDbTest : public DashboardTest, public ::testing::WithParamInterface<DashboardServer> {
 protected:
  void SetUp() override {
    DashboardTest::SetUp();
    svc_ = ADOLoadTestService(GetParam().service);
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::u16string admin = Utf8ToWide(svc_.Get(std::string(GetParam().prefix) + "_ODBC"));
    std::string name = WideToUtf8(ADOUniqueTableName("dash"));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    name_ = Utf8ToWide(name);
    const bool postgres = std::string(GetParam().service) == "postgres";
    try {
      ASSERT_TRUE(admin_.Open(admin));
      admin_.Execute(u"CREATE DATABASE " + name_ + (postgres ? u"" : u" CHARACTER SET utf8mb4"));
      created_ = true;
      std::u16string conn;
      for (const auto& a : ADOParseConnectionString(admin)) {
        std::string key = WideToUtf8(a.key);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        conn += a.key + u"=" + (key == "database" ? name_ : a.value) + u";";
      }
      ASSERT_TRUE(db_.Open(conn));
      std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/" + GetParam().script, std::ios::binary);
      std::stringstream script;
      script << in.rdbuf();
      std::string text = script.str();
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      size_t start = 0;
      for (size_t end; (end = text.find(";\n", start)) != std::string::npos; start = end + 2) {
        const std::string statement = text.substr(start, end - start);
        if (statement.find_first_not_of(" \n\t") != std::string::npos) db_.Execute(Utf8ToWide(statement));
      }
      SetValue(u"DBType", GetParam().type);
      SetValue(u"DBConnString", conn);
    } catch (const CADOException& e) {
      FAIL() << WideToUtf8NoThrow(e.GetErrorMessage());
    }
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    try {
      if (db_.IsOpen()) db_.Close();
    } catch (const CADOComError& e) {
      ADD_FAILURE() << WideToUtf8NoThrow(e.Description());
    }
    if (created_) ADODropTestDatabase(admin_, name_, std::string(GetParam().service) == "postgres");
    DashboardTest::TearDown();
  }
  void Exec(const std::u16string& sql) override { ASSERT_TRUE(db_.Execute(sql)) << WideToUtf8(sql); }

  ADOTestService svc_;
  std::u16string name_;
  bool created_ = false;
  CADODatabase admin_, db_;
};

TEST_P(DashboardDbTest, Savings) { CheckSavings(); }
TEST_P(DashboardDbTest, InfoReportFilters) { CheckInfoReportFilters(); }
TEST_P(DashboardDbTest, InfoReportDays) { CheckInfoReportDays(); }
TEST_P(DashboardDbTest, InfoReportCurrentPeriods) { CheckInfoReportCurrentPeriods(); }
TEST_P(DashboardDbTest, PrintCounter) { CheckPrintCounter(); }
TEST_P(DashboardDbTest, LargeCostSums) { CheckLargeCostSums(); }
TEST_P(DashboardDbTest, DayTotals) { CheckDayTotals(); }
TEST_P(DashboardDbTest, DayTotalsAcrossClockChanges) { CheckDayTotalsAcrossClockChanges(); }

// A statement the server refuses ends the operation under the twin's name, with the provider's
// code; the leased connection is given back (the next call works).
TEST_P(DashboardDbTest, DatabaseErrorIsReported) {
  Log({Local(2024, 5, 4, 9), 1, 1, 1, 3});
  Exec(u"ALTER TABLE Entries RENAME TO EntriesGone");
  int32_t pages = 7;
  engine_->GetPrintCounter(0, 0, 0, pages);
  EXPECT_EQ(pages, 0);
  EXPECT_NE(engine_->GetLastErrorText(), u"");
  Exec(u"ALTER TABLE EntriesGone RENAME TO Entries");
  engine_->GetPrintCounter(0, 0, 0, pages);
  EXPECT_EQ(pages, 3);
}

INSTANTIATE_TEST_SUITE_P(Servers, DashboardDbTest,
                         ::testing::Values(DashboardServer{"postgres", "VELMORA_PG", u"postgresql",
                                                           "PostgreSQLCreate.sql"},
                                           DashboardServer{"mariadb", "VELMORA_MARIADB", u"mysql", "MySQLCreate.sql"}),
                         [](const auto& info) { return std::string(info.param.service); });
