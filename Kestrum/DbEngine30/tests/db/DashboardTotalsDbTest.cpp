// The dashboard totals and the day and comparison totals on the PostgreSQL and MariaDB test
// services. Each test works in a database of its own made from the shipped script.
#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/tests/DashboardTestSupport.h"
#include "dataaccess/ADORecordset.h"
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

// The totals per day kept on the server engines follow every change of the entries, and the
// savings and the unfiltered reports read from them the figures the entries give.
TEST_P(DashboardDbTest, EntryTotalsFollowTheEntries) {
  ASSERT_TRUE(engine_->UpgradeSchema());
  const int32_t type = engine_->GetDbType();
  auto rows = [&](const std::u16string& sql) {
    std::vector<std::vector<long>> out;
    CADORecordset rs(&db_);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery)) << WideToUtf8(sql);
    for (; rs.IsOpen() && !rs.IsEof(); rs.MoveNext()) {
      out.emplace_back(6);
      for (int i = 0; i < 6; ++i) rs.GetFieldValue(i, out.back()[static_cast<size_t>(i)]);
    }
    return out;
  };
  auto expectTotalsMatchEntries = [&] {
    const std::u16string hour = EntryTotalsHourExpression(type, u"DTime");
    // MySQL keeps a row whose entries are gone, counting none.
    EXPECT_EQ(rows(u"SELECT DateID, Hour, Status, Jobs, TotalPages, Cost FROM EntryHourTotals WHERE Jobs > 0 ORDER BY "
                   u"1, 2, 3"),
              rows(u"SELECT DateID, " + hour + u", Status, COUNT(*), SUM(TotalPages), SUM(Cost) FROM Entries GROUP BY "
                   u"DateID, " + hour + u", Status ORDER BY 1, 2, 3"));
    EXPECT_EQ(rows(u"SELECT DateID, PrinterID, Status, Jobs, TotalPages, Cost FROM EntryPrinterTotals WHERE Jobs > 0 "
                   u"ORDER BY 1, 2, 3"),
              rows(u"SELECT DateID, PrinterID, Status, COUNT(*), SUM(TotalPages), SUM(Cost) FROM Entries GROUP BY "
                   u"DateID, PrinterID, Status ORDER BY 1, 2, 3"));
    const std::u16string integer = type == kDbMySql ? u" AS SIGNED)" : u" AS INTEGER)";
    const std::u16string second = EntryTimeOfDayExpression(type, u"DTime");
    std::u16string firsts;
    for (const auto& [kind, column] : {std::pair{u"2", u"UserID"}, {u"3", u"ComputerID"}, {u"4", u"PrinterID"}})
      firsts += std::u16string(firsts.empty() ? u"" : u" UNION ALL ") + u"SELECT Status, " + kind + u", DateID, " +
                column + u", CAST(MIN(" + second + u")" + integer + u", COUNT(*) FROM Entries GROUP BY Status, DateID, " +
                column;
    EXPECT_EQ(rows(u"SELECT Status, Kind, DateID, ObjectID, CAST(FirstSecond" + integer +
                   u", Jobs FROM EntryFirstTimes WHERE Jobs > 0 ORDER BY 1, 2, 3, 4"),
              rows(firsts + u" ORDER BY 1, 2, 3, 4"));
    // A row MySQL keeps for an object whose entries are gone holds no first time: it counts nowhere.
    EXPECT_EQ(rows(u"SELECT COUNT(*), 0, 0, 0, 0, 0 FROM EntryFirstTimes WHERE Jobs <= 0 AND FirstSecond IS NOT NULL"),
              (std::vector<std::vector<long>>{{0, 0, 0, 0, 0, 0}}));
  };
  const time_t now = time(nullptr);
  auto figures = [&] {
    std::u16string out;
    time_t first = 0;
    int32_t printed = 0, rejected = 0;
    engine_->GetPrintSavings(first, printed, rejected);
    out += IntToText(printed) + u"/" + IntToText(rejected) + u"\n";
    for (int32_t kind : {0, 2, 4, 6, 7})
      for (int32_t measure : {1, 0}) {
        CDbEngine::ReportSeries x, y1, y2;
        engine_->GetEntriesReport(kind, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CAmount{}, 0, 0, 0, 0, 3,
                                  now - 59 * 86400, now, measure, x, y1, y2, 10);
        for (const auto& [key, label] : x) out += label + u"=" + y1[key] + u"/" + y2[key] + u" ";
        out += u"\n";
      }
    // The dashboard's day against the days before it, whole days and up to a time of day (an
    // hour ago, and half past eleven at night, after every entry's time but the last hour's).
    struct tm night {};
    localtime_r(&now, &night);
    night.tm_hour = 23;
    night.tm_min = 30;
    night.tm_isdst = -1;
    for (const auto& [before, day] : {std::pair{false, now - 3600}, {true, now - 3600}, {true, mktime(&night)}}) {
      DayRange d = DayTotals(before, day, now - 59 * 86400, now - 86400, 0);
      for (int64_t v : {int64_t{d.dayPrinted}, int64_t{d.dayPrinters}, int64_t{d.dayUsers}, int64_t{d.rangePrinted},
                        int64_t{d.rangeRejected}, d.rangePrintedCost, d.rangeRejectedCost, int64_t{d.rangePrinterDays},
                        int64_t{d.rangeUserDays}, int64_t{d.rangeComputerDays}})
        out += Utf8ToWide(std::to_string(v)) + u" ";
      out += u"\n";
    }
    return out;
  };

  Exec(u"INSERT INTO Printers (ID, GroupID, ComputerID, Name) VALUES (1, 0, 50, 'P1')");
  Exec(u"INSERT INTO Printers (ID, GroupID, ComputerID, Name) VALUES (2, 0, 60, 'P2')");
  for (int daysAgo : {40, 3, 0})
    for (int hour : {0, 9, 23})
      for (int32_t printer : {1, 2}) {
        time_t day = now - daysAgo * 86400;
        struct tm t {};
        localtime_r(&day, &t);
        Log({Local(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, 5), printer, printer, (hour + printer) % 3 ? 1 : 0,
             daysAgo + hour + printer});
      }
  expectTotalsMatchEntries();
  Log({now - 3600, 2, 2, 2, 13});  // held, then released
  CADORecordset last(&db_);
  ASSERT_TRUE(last.Open(u"SELECT MAX(ID) FROM Entries", CADORecordset::openQuery));
  long held = 0;
  last.GetFieldValue(0, held);
  ASSERT_EQ(engine_->DecideHeldEntry(static_cast<int32_t>(held), 1, 0), 1);
  expectTotalsMatchEntries();
  ASSERT_EQ(engine_->UpdateCost(static_cast<int32_t>(held), CAmount{777}), 1);
  Exec(u"UPDATE Entries SET TotalPages = 99, PrinterID = 1 WHERE ID = " + IntToText(static_cast<int32_t>(held)));
  expectTotalsMatchEntries();
  ASSERT_TRUE(engine_->RemoveLog(static_cast<int32_t>(held) - 1));
  ASSERT_TRUE(engine_->CleanLogFiles(2, 0, 30));
  expectTotalsMatchEntries();
  // A day's first entries gone: its objects' first times are read again from their entries.
  for (int n = 0; n < 2; ++n) {
    CADORecordset first(&db_);
    ASSERT_TRUE(first.Open(u"SELECT MIN(ID) FROM Entries WHERE DateID = " + IntToText(DateIdFromTime(now - 3 * 86400)),
                           CADORecordset::openQuery));
    long id = 0;
    first.GetFieldValue(0, id);
    ASSERT_TRUE(engine_->RemoveLog(static_cast<int32_t>(id)));
  }
  expectTotalsMatchEntries();
  EXPECT_EQ(rows(u"SELECT COUNT(*), 0, 0, 0, 0, 0 FROM EntryHourTotals WHERE Jobs < 0 OR " +
                 std::u16string(type == kDbMySql ? u"Jobs > 0 AND " : u"Jobs = 0 OR ") + u"DateID < " +
                 IntToText(DateIdFromTime(now - 35 * 86400))),
            (std::vector<std::vector<long>>{{0, 0, 0, 0, 0, 0}}));

  const std::u16string kept = figures();
  EXPECT_NE(kept.find(u"P1="), std::u16string::npos) << WideToUtf8(kept);
  Exec(type == kDbPostgreSql ? u"DROP TRIGGER tr_entries_totals ON Entries" : u"DROP TRIGGER TR_Entries_Totals_8");
  Exec(type == kDbPostgreSql ? u"DROP TRIGGER tr_entries_firsttimes ON Entries"
                             : u"DROP TRIGGER TR_Entries_FirstTimes_12");
  EXPECT_EQ(kept, figures());
}

INSTANTIATE_TEST_SUITE_P(Servers, DashboardDbTest,
                         ::testing::Values(DashboardServer{"postgres", "VELMORA_PG", u"postgresql",
                                                           "PostgreSQLCreate.sql"},
                                           DashboardServer{"mariadb", "VELMORA_MARIADB", u"mysql", "MySQLCreate.sql"}),
                         [](const auto& info) { return std::string(info.param.service); });
