// The dashboard totals and the day and comparison totals on SQLite, the statement texts each
// server engine is given, and the periods they cover.
#include "Kestrum/DbEngine30/DashboardSql.h"
#include "Kestrum/DbEngine30/tests/DashboardTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

class DashboardLiteTest : public DashboardTest {
 protected:
  void SetUp() override {
    DashboardTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
  }
  void Exec(const std::u16string& sql) override { engine_->LeaseDbLiteWrite()->execute(sql); }
};

TEST_F(DashboardLiteTest, Savings) { CheckSavings(); }
TEST_F(DashboardLiteTest, InfoReportFilters) { CheckInfoReportFilters(); }
TEST_F(DashboardLiteTest, InfoReportDays) { CheckInfoReportDays(); }
TEST_F(DashboardLiteTest, InfoReportCurrentPeriods) { CheckInfoReportCurrentPeriods(); }
TEST_F(DashboardLiteTest, PrintCounter) { CheckPrintCounter(); }
TEST_F(DashboardLiteTest, LargeCostSums) { CheckLargeCostSums(); }
TEST_F(DashboardLiteTest, DayTotals) { CheckDayTotals(); }
TEST_F(DashboardLiteTest, DayTotalsAcrossClockChanges) { CheckDayTotalsAcrossClockChanges(); }

// Without a configured database nothing is touched; a twin that cannot reach its database
// touches only what it sets first (the savings' now and zeros).
// A printer's page counter is read through an index, not by walking the printed jobs.
TEST_F(DashboardLiteTest, PrinterPageCounterUsesAnIndex) {
  const SqlStatement s = PrintCounterSql(kDbSqlite, 4, 7, time(nullptr) - 3600);
  std::u16string sql = s.sql;
  for (const char16_t* value : {u"'2024-01-01 00:00:00.000'", u"7"}) sql.replace(sql.find(u'?'), 1, value);
  auto db = engine_->LeaseDbLiteRead();
  sqlite3x::sqlite3_command plan(*db, u"EXPLAIN QUERY PLAN " + sql);
  sqlite3x::sqlite3_cursor row = plan.executecursor();
  std::u16string detail;
  while (row.step()) detail += row.getstring(3) + u"\n";
  EXPECT_NE(detail.find(u"IX_Entries_Printer_Counter"), std::u16string::npos) << WideToUtf8(detail);
}

// The seconds of a time text as the same-hours comparison reads them are strftime('%s')'s, for
// the texts the server writes and for odd ones alike.
TEST_F(DashboardLiteTest, EpochSecondsAreThoseOfStrftime) {
  auto db = engine_->LeaseDbLiteRead();
  for (const char16_t* text : {u"2024-05-04 10:15:00", u"2024-05-04 10:15:00.999", u"1969-12-31 23:59:59",
                               u"2024-05-04", u"2024-05-04T07:05:00", u"2024-05-04  7:05:00", u"2024-05-04 24:00:00",
                               u"2024-13-01 10:00:00", u"2024-05-04 10:15:00+02:00", u"x", u""}) {
    sqlite3x::sqlite3_command same(*db, u"SELECT " + LiteEpochSeconds(u"?1") + u" IS CAST(strftime('%s', ?1) AS INTEGER)");
    same.bind(1, std::u16string(text));
    sqlite3x::sqlite3_cursor row = same.executecursor();
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.getint(0), 1) << WideToUtf8(text);
  }
}

TEST_F(DashboardLiteTest, UnconfiguredEngineTouchesNothing) {
  SetValue(u"DBType", u"");
  CDbEngine none;
  time_t first = 7;
  int32_t a = 7, b = 7, c = 7, d = 7;
  int64_t w = 7, x = 7, y = 7, z = 7;
  none.GetPrintSavings(first, a, b);
  none.GetPrintCounter(0, 0, 0, c);
  none.GetEntriesInfoReport(0, 0, 0, 0, 0, a, b, c, d, w, x, y, z);
  int32_t n[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  int64_t m[4] = {7, 7, 7, 7};
  none.GetEntriesInfoReport1(false, 0, 0, 0, n[0], n[1], m[0], m[1], n[2], n[3], n[4], n[5], n[6], m[2], m[3], n[7],
                             n[8], n[9]);
  EXPECT_EQ(first, 7);
  for (int32_t v : {a, b, c, d}) EXPECT_EQ(v, 7);
  for (int64_t v : {w, x, y, z}) EXPECT_EQ(v, 7);
  for (int32_t v : n) EXPECT_EQ(v, 7);
  for (int64_t v : m) EXPECT_EQ(v, 7);

  none.GetPrintSavingsDbLite(first, a, b);
  EXPECT_NE(first, 7);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  c = 7;
  none.GetPrintCounterDbLite(0, 0, 0, c);
  EXPECT_EQ(c, 7);
}

// A database error ends the operation under the twin's name; what came before it stays.
TEST_F(DashboardLiteTest, DatabaseErrorIsReportedAndEndsTheOperation) {
  Log({Local(2024, 5, 4, 9), 1, 1, 1, 3});
  Exec(u"ALTER TABLE Entries RENAME TO EntriesGone");
  int32_t pages = 7;
  engine_->GetPrintCounter(0, 0, 0, pages);
  EXPECT_EQ(pages, 0);  // set before the statement ran
  EXPECT_EQ(engine_->GetLastErrorCode(), -1);
  EXPECT_NE(engine_->GetLastErrorText().find(u"no such table"), std::u16string::npos);

  // The first statement fails: no day value is touched, no range value is added to.
  Exec(u"ALTER TABLE EntriesGone RENAME TO Entries");
  DayRange d = DayTotals(false, Local(2024, 5, 4), Local(2024, 5, 4), Local(2024, 5, 4), 5);
  EXPECT_EQ(d.dayPrinted, 3);
  Exec(u"ALTER TABLE Entries RENAME COLUMN Cost TO Price");
  d = DayTotals(false, Local(2024, 5, 4), Local(2024, 5, 4), Local(2024, 5, 4), 5);
  EXPECT_EQ(d.dayPrinted, -1);
  EXPECT_EQ(d.rangePrinted, 5);
  EXPECT_NE(engine_->GetLastErrorText().find(u"Cost"), std::u16string::npos);
}

// ---- Periods ----

TEST(DashboardPeriodTest, InfoReportPeriods) {
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return mktime(&t);
  };
  struct Case {
    const char* what;
    int32_t period;
    time_t now, begin, end;
    int32_t fromId;
    time_t wantEnd;
  } cases[] = {
      {"today, a second after midnight", 0, at(2024, 5, 8, 0, 0, 1), 0, 0, 20240508, at(2024, 5, 8, 0, 0, 1)},
      {"week on a Sunday: today only", 1, at(2024, 5, 5, 9, 0, 0), 0, at(2024, 5, 5, 9, 0, 0), 20240505,
       at(2024, 5, 5, 9, 0, 0)},
      {"week on a Saturday: from the Sunday before", 1, at(2024, 5, 11, 9, 0, 0), 0, at(2024, 5, 11, 9, 0, 0),
       20240505, at(2024, 5, 11, 9, 0, 0)},
      {"week on a Wednesday: from its Sunday, whatever end was given", 1, at(2024, 5, 8, 9, 0, 0), 0,
       at(2024, 5, 10, 9, 0, 0), 20240505, at(2024, 5, 8, 9, 0, 0)},
      {"week with an end long past: still this week", 1, at(2024, 5, 8, 9, 0, 0), 0, at(2023, 1, 4, 9, 0, 0),
       20240505, at(2024, 5, 8, 9, 0, 0)},
      {"month on its first day", 2, at(2024, 3, 1, 8, 0, 0), 0, 0, 20240301, at(2024, 3, 1, 8, 0, 0)},
      {"month on the last day of a leap February", 2, at(2024, 2, 29, 8, 0, 0), 0, 0, 20240201,
       at(2024, 2, 29, 8, 0, 0)},
      {"since a time: its begin, no end of its own", 5, at(2024, 5, 8, 9, 0, 0), at(2024, 1, 1, 0, 0, 0),
       at(2020, 1, 1, 0, 0, 0), 20240101, at(2024, 5, 8, 9, 0, 0)},
      {"a chosen range", 3, at(2024, 5, 8, 9, 0, 0), at(2024, 1, 1, 0, 0, 0), at(2024, 1, 3, 0, 0, 0), 20240101,
       at(2024, 1, 3, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    time_t begin = c.begin, end = c.end;
    ResolveInfoReportPeriod(c.period, c.now, begin, end);
    EXPECT_EQ(DateIdFromTime(begin), c.fromId);
    EXPECT_EQ(end, c.wantEnd);
  }
}

// ---- Statement texts ----

static std::string ParamsText(const SqlArgs& params) {
  std::string out;
  for (const SqlArg& p : params) {
    if (!out.empty()) out += ",";
    switch (p.kind) {
      case SqlArg::kInt:
      case SqlArg::kBigInt: out += std::to_string(p.i); break;
      case SqlArg::kNull: out += "NULL"; break;
      case SqlArg::kText: out += "'" + WideToUtf8(p.s) + "'"; break;
      case SqlArg::kTime: {
        std::u16string text;
        TimeToText(static_cast<time_t>(p.t), text, 1);
        out += "date " + WideToUtf8(text);
        break;
      }
      case SqlArg::kReal: out += std::to_string(p.d); break;
    }
  }
  return out;
}
static std::string Text(const SqlStatement& s) { return WideToUtf8(s.sql) + " [" + ParamsText(s.params) + "]"; }

static time_t At(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(DashboardSqlTest, FirstJobTimeTakesTheEarliestRowOnEveryEngine) {
  EXPECT_EQ(FirstJobTimeSql(kDbSqlite), u"SELECT DTime FROM Entries ORDER BY DTime ASC LIMIT 1 ");
  EXPECT_EQ(FirstJobTimeSql(kDbMySql), u"SELECT DTime FROM Entries ORDER BY DTime ASC LIMIT 1 ");
  EXPECT_EQ(FirstJobTimeSql(kDbPostgreSql), u"SELECT DTime FROM Entries ORDER BY DTime ASC LIMIT 1 ");
  EXPECT_EQ(FirstJobTimeSql(kDbSqlServer), u"SELECT TOP 1 DTime FROM Entries ORDER BY DTime ASC");
  EXPECT_EQ(FirstJobTimeSql(kDbAccess), u"SELECT TOP 1 DTime FROM Entries ORDER BY DTime ASC");
  // The row limit applies after the ordering.
  EXPECT_EQ(FirstJobTimeSql(kDbOracle),
            u"SELECT DTime FROM (SELECT DTime FROM Entries ORDER BY DTime ASC) WHERE ROWNUM <= 1");
  EXPECT_EQ(StatusPagesSql(1), u"SELECT SUM(TotalPages) FROM Entries WHERE Status = 1");
  EXPECT_EQ(StatusPagesSql(0), u"SELECT SUM(TotalPages) FROM Entries WHERE Status = 0");
}

TEST(DashboardSqlTest, PrintCounterAndInfoReportStatements) {
  const time_t since = At(2024, 5, 1, 8, 30, 0);
  EXPECT_EQ(Text(PrintCounterSql(kDbSqlite, 4, 7, since)),
            "SELECT SUM(TotalPages) FROM Entries WHERE  DTime > ?  AND PrinterID = ? AND Status = 1 "
            "['2024-05-01 08:30:00',7]");
  for (int32_t type : {kDbSqlServer, kDbOracle, kDbMySql, kDbPostgreSql})
    EXPECT_EQ(Text(PrintCounterSql(type, 4, 7, since)),
              "SELECT SUM(TotalPages) FROM Entries WHERE  DTime > ?  AND PrinterID = ? AND Status = 1 "
              "[date 2024-05-01 08:30:00,7]");
  EXPECT_EQ(Text(PrintCounterSql(kDbSqlServer, 0, 7, since)),
            "SELECT SUM(TotalPages) FROM Entries WHERE  DTime > ?  AND Status = 1 [date 2024-05-01 08:30:00]");

  struct Filter {
    int32_t kind, id;
    const char* text;
  } filters[] = {
      {1, 5,
       " AND (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = ?) OR UserID IN (SELECT ID FROM Users WHERE "
       "GroupID = ?) OR ComputerID IN (SELECT ID FROM Computers WHERE GroupID = ?) ) [5,5,5]"},
      {2, 5, " AND UserID = ? [5]"},
      {3, 5, " AND ComputerID = ? [5]"},
      {4, 5, " AND PrinterID = ? [5]"},
      {5, 5, " AND PrinterID IN (SELECT ID FROM Printers WHERE ComputerID = ?) [5]"},
      {10, 5, " AND PaperTypeID = ? [5]"},
      {11, 5, " AND Color = 1 []"},
      {11, 0, " AND Color = 0 []"},
      {12, -3, " AND Duplex = 1 []"},
      {12, 0, " AND Duplex = 0 []"},
      {0, 5, " []"},
      {6, 5, " []"},
  };
  for (const Filter& f : filters) EXPECT_EQ(Text(InfoFilterCondition(f.kind, f.id)), f.text) << f.kind;

  const time_t b = At(2024, 5, 1, 9, 0, 0), e = At(2024, 5, 3, 9, 0, 0);
  EXPECT_EQ(Text(InfoReportSql(kDbOracle, 2, 9, true, 3, b, e, 1)),
            "SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE  DateID >= ? AND DateID <= ? AND UserID = ? AND "
            "Status = 1 [20240501,20240503,9]");
  EXPECT_EQ(Text(InfoReportSql(kDbMySql, 2, 9, false, 3, b, e, 0)),
            "SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE  DateID >= ? AND DateID <= ? AND Status = 0 "
            "[20240501,20240503]");
  EXPECT_EQ(Text(InfoReportSql(kDbSqlServer, 11, 1, true, 5, b, e, 1)),
            "SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE  DTime > ?  AND Color = 1 AND Status = 1 "
            "[date 2024-05-01 09:00:00]");
  EXPECT_EQ(Text(InfoReportSql(kDbSqlite, 11, 1, false, 5, b, e, 0)),
            "SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE  DTime > ?  AND Status = 0 ['2024-05-01 09:00:00']");
}

// The day and range statements in their order, per engine, with the time-of-day tests.
TEST(DashboardSqlTest, DayTotalsStatementsPerEngine) {
  const time_t day = At(2024, 5, 4, 10, 15, 0), b = At(2024, 5, 1, 0, 0, 0), e = At(2024, 5, 3, 0, 0, 0);
  const std::string sums = "SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE ";
  const std::string statusSums =
      "SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN Status = 1 THEN Cost END), SUM(CASE WHEN Status "
      "= 0 THEN TotalPages END), SUM(CASE WHEN Status = 0 THEN Cost END), ";
  const std::string dayAll = "SELECT " + statusSums +
                             "COUNT(DISTINCT PrinterID), COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) FROM "
                             "Entries WHERE ";
  const std::string rangeAll = "SELECT DateID, " + statusSums +
                               "COUNT(DISTINCT CASE WHEN Status = 1 THEN PrinterID END), COUNT(DISTINCT CASE WHEN "
                               "Status = 1 THEN UserID END), COUNT(DISTINCT CASE WHEN Status = 1 THEN ComputerID END) "
                               "FROM Entries WHERE ";
  auto texts = [&](int32_t type, bool before) {
    std::vector<std::string> out;
    for (const DayTotalsStatement& s : DayTotalsStatements(type, before, day, b, e)) out.push_back(Text(s.statement));
    return out;
  };
  using V = std::vector<std::string>;

  // One reading of the day's entries and one of the range's.
  EXPECT_EQ(texts(kDbPostgreSql, false),
            (V{dayAll + " DateID = ? [20240504]",
               rangeAll + " DateID >= ? AND DateID <= ? GROUP BY DateID [20240501,20240503]"}));

  const std::string epoch = WideToUtf8(LiteEpochSeconds(u"DTime"));
  const std::string sqlite = " AND " + WideToUtf8(LiteEpochSeconds(u"?")) + " - " + epoch + " > 0 ";
  const std::string sqliteRange = " AND ((" + epoch + " % 86400) + 86400) % 86400 < ? ";
  EXPECT_EQ(texts(kDbSqlite, true),
            (V{dayAll + " DateID = ?" + sqlite + " [20240504,'2024-05-04 10:15:00.000']",
               rangeAll + " DateID >= ? AND DateID <= ?" + sqliteRange + " GROUP BY DateID [20240501,20240503,36900]"}));
  // Whole days of a database that keeps the totals per day: the sums and printer-days from them.
  for (int32_t type : {kDbSqlite, kDbPostgreSql, kDbMySql}) {
    SCOPED_TRACE(type);
    std::vector<std::string> got;
    for (const DayTotalsStatement& s : DayTotalsStatements(type, false, day, b, e, true)) got.push_back(Text(s.statement));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], "SELECT DateID, Status, SUM(TotalPages), SUM(Cost) FROM EntryHourTotals WHERE  DateID >= ? AND "
                      "DateID <= ? AND (Status = 1 OR Status = 0) AND Jobs > 0 GROUP BY DateID, Status "
                      "[20240501,20240503]");
    EXPECT_EQ(got[2], "SELECT DateID, COUNT(*) FROM EntryPrinterTotals WHERE  DateID >= ? AND DateID <= ? AND Status "
                      "= 1 AND Jobs > 0 GROUP BY DateID [20240501,20240503]");
    // SQLite is kept off the (Status, DTime) index.
    EXPECT_EQ(got[3], "SELECT DateID, COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) FROM Entries WHERE  DateID "
                      ">= ? AND DateID <= ? AND " + std::string(type == kDbSqlite ? "+" : "") +
                          "Status = 1 GROUP BY DateID [20240501,20240503]");
  }
  // A range that ends before it begins reads nothing.
  EXPECT_EQ(DayTotalsStatements(kDbSqlite, true, day, e, b).size(), 1u);

  struct Engine {
    int32_t type;
    const char* test;
  } engines[] = {
      {kDbSqlServer, " 3600 * DATEPART(hh, DTime) + 60 * DATEPART(mi, DTime) + DATEPART(ss, DTime) < "},
      {kDbMySql, " 3600 * HOUR(DTime) + 60 * MINUTE(DTime) + SECOND(DTime) < "},
      {kDbOracle,
       " 3600 * to_number(to_char(DTime, 'HH24')) + 60 * to_number(to_char(DTime, 'MI')) + "
       "to_number(to_char(DTime, 'SS')) < "},
      {kDbPostgreSql,
       " 3600 * EXTRACT(HOUR FROM DTime) + 60 * EXTRACT(MINUTE FROM DTime) + EXTRACT(SECOND FROM DTime) < "},
  };
  for (const Engine& en : engines) {
    SCOPED_TRACE(en.type);
    const std::string test = std::string(" AND ") + en.test + "? ";
    EXPECT_EQ(texts(en.type, true),
              (V{dayAll + " DateID = ?" + test + " [20240504,36900]",
                 rangeAll + " DateID >= ? AND DateID <= ?" + test + " GROUP BY DateID [20240501,20240503,36900]"}));
  }

  const std::string tabs(6, '\t');
  const std::string range = " DateID >= ? AND DateID <= ?";
  EXPECT_EQ(
      texts(kDbAccess, false),
      (V{sums + " DateID = ? AND Status = 1 [20240504]",
         "SELECT COUNT(PrinterID) FROM (SELECT DISTINCT PrinterID FROM Entries WHERE  DateID = ? GROUP BY PrinterID) "
         "[20240504]",
         "SELECT COUNT(UserID) FROM (SELECT DISTINCT UserID FROM Entries WHERE  DateID = ? GROUP BY UserID) [20240504]",
         "SELECT COUNT(ComputerID) FROM (SELECT DISTINCT ComputerID FROM Entries WHERE  DateID = ? GROUP BY "
         "ComputerID) [20240504]",
         sums + " DateID = ? AND Status = 0 [20240504]",
         sums + range + " AND Status = 1 GROUP BY DateID [20240501,20240503]",
         "SELECT Step1.DateID, Count(Step1.PrinterID)" + tabs + "FROM (SELECT DateID, PrinterID FROM Entries  WHERE " +
             range + " AND Status = 1 GROUP BY DateID, PrinterID)  AS Step1" + tabs +
             "GROUP BY Step1.DateID [20240501,20240503]",
         "SELECT Step1.DateID, Count(Step1.UserID)" + tabs + "FROM (SELECT DateID, UserID FROM Entries  WHERE " + range +
             " AND Status = 1  GROUP BY DateID, UserID)  AS Step1" + tabs + "GROUP BY Step1.DateID [20240501,20240503]",
         "SELECT Step1.DateID, Count(Step1.ComputerID)" + tabs +
             "FROM (SELECT DateID, ComputerID FROM Entries  WHERE " + range +
             " AND Status = 1 GROUP BY DateID, ComputerID)  AS Step1" + tabs +
             "GROUP BY Step1.DateID [20240501,20240503]",
         sums + range + " AND Status = 0 GROUP BY DateID [20240501,20240503]"}));
}

// The time of day compared is the wall clock's, also on the days the clock changes.
TEST(DashboardSqlTest, WallClockSecondsOnClockChangeDays) {
  const char* saved = std::getenv("TZ");
  const std::string keep = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(WallClockSeconds(At(2024, 3, 31, 10, 15, 0)), 36900);
  EXPECT_EQ(WallClockSeconds(At(2024, 10, 27, 10, 15, 0)), 36900);
  EXPECT_EQ(WallClockSeconds(At(2024, 3, 31, 0, 0, 0)), 0);
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
