// The dashboard and day totals checks that run alike on SQLite (tests/DashboardTotalsTest.cpp)
// and on the PostgreSQL and MariaDB test services (tests/db/DashboardTotalsDbTest.cpp): a small
// print log written through the engine, and tables of the totals it must give.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/Amount.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class DashboardTest : public EngineTest {
 protected:
  void TearDown() override {
    RestoreZone();
    EngineTest::TearDown();
  }
  // Runs a statement on the test's database, outside the engine.
  virtual void Exec(const std::u16string& sql) = 0;

  bool Lite() const { return engine_->GetDbType() == kDbSqlite; }
  void Append(const EntryRecord& e) {
    const int32_t id = Lite() ? engine_->AppendToLogDbLite(e) : engine_->AppendToLogDb(e);
    ASSERT_GT(id, 0);
  }
  static time_t Local(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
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
  struct Job {
    time_t when;
    int32_t user, printer, status, pages;
    int32_t color = 0, duplex = 0, paper = 0;
  };
  void Log(const Job& j) {
    EntryRecord e;
    e.DTime = j.when;
    e.UserID = j.user;
    e.ComputerID = j.user + 100;
    e.PrinterID = j.printer;
    e.Status = j.status;
    e.TotalPages = static_cast<uint32_t>(j.pages);
    e.Cost.value = j.pages * 50;
    e.Color = j.color;
    e.Duplex = j.duplex;
    e.PaperTypeID = j.paper;
    e.Document = u"doc";
    e.Datatype = u"RAW";
    Append(e);
  }
  // The process's zone for one test (a POSIX rule, so no zone files are needed).
  void UseZone(const char* zone) {
    if (!savedZone_) {
      const char* tz = std::getenv("TZ");
      savedZone_ = tz ? std::string(tz) : std::string("\x01");
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  void RestoreZone() {
    if (!savedZone_) return;
    if (*savedZone_ == "\x01")
      unsetenv("TZ");
    else
      setenv("TZ", savedZone_->c_str(), 1);
    tzset();
    savedZone_.reset();
  }

  // ---- Dashboard totals ----

  // Two printers (1 in group 5 on print server 50, 2 on print server 60), user 2 in group 5,
  // computer 103 in group 7; jobs at the year's and at February's end, held ones between.
  void LogFilterFixture() {
    Exec(u"INSERT INTO Printers (ID, GroupID, ComputerID, Name) VALUES (1, 5, 50, 'P1')");
    Exec(u"INSERT INTO Printers (ID, GroupID, ComputerID, Name) VALUES (2, 0, 60, 'P2')");
    Exec(u"INSERT INTO Users (ID, GroupID, Name) VALUES (2, 5, 'u2')");
    Exec(u"INSERT INTO Computers (ID, GroupID, Name) VALUES (103, 7, 'PC103')");
    Log({Local(2023, 12, 31, 23, 59, 59), 1, 1, 1, 10, 1, 0, 3});
    Log({Local(2024, 1, 1, 0, 0, 0), 2, 1, 0, 4, 0, 1, 3});
    Log({Local(2024, 1, 1, 12, 0, 0), 1, 2, 1, 3, 0, 1, 4});
    Log({Local(2024, 1, 2, 9, 0, 0), 3, 2, 3, 7, 1, 1, 4});
    Log({Local(2024, 1, 2, 9, 0, 0), 3, 2, 2, 5, 1, 1, 4});
    Log({Local(2024, 2, 29, 8, 0, 0), 2, 2, 1, 20, 1, 1, 4});
    Log({Local(2024, 3, 1, 0, 0, 1), 1, 1, 0, 6, 1, 0, 3});
  }

  struct Report {
    int32_t printed = -1, rejected = -1, allPrinted = -1, allRejected = -1;
    int64_t printedCost = -1, rejectedCost = -1, allPrintedCost = -1, allRejectedCost = -1;
  };
  Report InfoReport(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end) {
    Report r;
    engine_->GetEntriesInfoReport(kind, id, period, begin, end, r.printed, r.rejected, r.allPrinted, r.allRejected,
                                  r.printedCost, r.rejectedCost, r.allPrintedCost, r.allRejectedCost);
    return r;
  }

  void CheckSavings() {
    time_t first = 0;
    int32_t printed = -1, rejected = -1;
    const time_t before = time(nullptr);
    engine_->GetPrintSavings(first, printed, rejected);
    EXPECT_GE(first, before);
    EXPECT_LE(first, time(nullptr));
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(rejected, 0);

    LogFilterFixture();
    engine_->GetPrintSavings(first, printed, rejected);
    EXPECT_EQ(first, Local(2023, 12, 31, 23, 59, 59));
    EXPECT_EQ(printed, 33);  // held jobs count in neither
    EXPECT_EQ(rejected, 10);
  }

  // Every filter kind over the whole fixture, each with its printed and rejected half beside
  // the totals of all entries.
  void CheckInfoReportFilters() {
    LogFilterFixture();
    const time_t from = Local(2023, 12, 31, 23, 59, 59), to = Local(2024, 3, 1, 0, 0, 0);
    struct Case {
      int32_t kind, id;
      int32_t printed, rejected;
    } cases[] = {
        {0, 0, 33, 10},  {6, 3, 33, 10},  {9, 1, 33, 10},  {-1, 0, 33, 10}, {99, 2, 33, 10},
        {1, 5, 30, 10},  // printer 1 or user 2; a job of both counts once
        {1, 7, 0, 0},    // only held jobs on computer 103
        {2, 1, 13, 6},   {3, 102, 20, 4}, {4, 2, 23, 0},   {5, 50, 10, 10}, {5, 99, 0, 0},
        {10, 4, 23, 0},  {11, 5, 30, 6},  {11, 0, 3, 4},   {12, 1, 23, 4},  {12, 0, 10, 6},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " id " << c.id);
      const Report r = InfoReport(c.kind, c.id, 3, from, to);
      EXPECT_EQ(r.printed, c.printed);
      EXPECT_EQ(r.rejected, c.rejected);
      EXPECT_EQ(r.printedCost, c.printed * 50);
      EXPECT_EQ(r.rejectedCost, c.rejected * 50);
      EXPECT_EQ(r.allPrinted, 33);
      EXPECT_EQ(r.allRejected, 10);
      EXPECT_EQ(r.allPrintedCost, 1650);
      EXPECT_EQ(r.allRejectedCost, 500);
    }
  }

  // Whole days at the edges of a year and of a leap February, and period 5's open end.
  void CheckInfoReportDays() {
    LogFilterFixture();
    struct Case {
      const char* what;
      int32_t period;
      time_t begin, end;
      int32_t printed, rejected;
    } cases[] = {
        {"last day of the year, to its last second", 3, Local(2023, 12, 31, 23, 0, 0), Local(2023, 12, 31, 0, 0, 0),
         10, 0},
        {"first day of the year, from its first second", 3, Local(2024, 1, 1, 18), Local(2024, 1, 1, 1), 3, 4},
        {"across the year", 3, Local(2023, 12, 31), Local(2024, 1, 1), 13, 4},
        {"held jobs only", 3, Local(2024, 1, 2), Local(2024, 1, 2), 0, 0},
        {"leap day and the first of March", 3, Local(2024, 2, 29), Local(2024, 3, 1), 20, 6},
        {"end before begin", 3, Local(2024, 3, 1), Local(2023, 12, 31), 0, 0},
        {"since the first second of the year, no end", 5, Local(2024, 1, 1, 0, 0, 0), Local(2000, 1, 1), 23, 6},
        {"since the last job", 5, Local(2024, 3, 1, 0, 0, 1), Local(2030, 1, 1), 0, 0},
        {"since a second before it", 5, Local(2024, 3, 1, 0, 0, 0), Local(2030, 1, 1), 0, 6},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Report r = InfoReport(4, 2, c.period, c.begin, c.end);
      EXPECT_EQ(r.allPrinted, c.printed);
      EXPECT_EQ(r.allRejected, c.rejected);
      EXPECT_EQ(r.allPrintedCost, c.printed * 50);
      EXPECT_EQ(r.allRejectedCost, c.rejected * 50);
    }
  }

  // Today, this week and this month count jobs of today and none of a later day.
  void CheckInfoReportCurrentPeriods() {
    const time_t now = time(nullptr);
    const time_t today = TimeFromDateId(DateIdFromTime(now));
    Log({today, 1, 1, 1, 2});
    Log({now + 40 * 24 * 3600, 1, 1, 1, 100});  // logged "in the future": never in a period ending today
    Log({today - 40 * 24 * 3600, 1, 1, 1, 1000});
    for (int32_t period : {0, 1, 2}) {
      SCOPED_TRACE(period);
      const Report r = InfoReport(0, 0, period, 0, now);
      EXPECT_EQ(r.allPrinted, 2);
      EXPECT_EQ(r.printed, 2);
    }
  }

  void CheckPrintCounter() {
    LogFilterFixture();
    struct Case {
      int32_t kind, id;
      time_t since;
      int32_t pages;
    } cases[] = {
        {4, 1, Local(2023, 12, 31, 23, 59, 58), 10},  // a second before the job
        {4, 1, Local(2023, 12, 31, 23, 59, 59), 0},   // exactly at it
        {0, 0, Local(2023, 12, 31, 23, 59, 59), 23},
        {0, 0, Local(2000, 1, 1), 33},
        {1, 5, Local(2000, 1, 1), 30},
        {2, 1, Local(2000, 1, 1), 13},
        {3, 101, Local(2024, 1, 1, 11), 3},
        {5, 60, Local(2000, 1, 1), 23},
        {10, 3, Local(2000, 1, 1), 10},
        {11, 0, Local(2000, 1, 1), 3},
        {12, 7, Local(2000, 1, 1), 23},
        {4, 2, Local(2024, 3, 1), 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " id " << c.id << " since " << c.since);
      int32_t pages = -1;
      engine_->GetPrintCounter(c.kind, c.id, c.since, pages);
      EXPECT_EQ(pages, c.pages);
    }
  }

  // Three jobs of 2,000,000.000 units: 6e9 thousandths, beyond 32 bits, in every cost total.
  void CheckLargeCostSums() {
    const time_t day = Local(2024, 6, 1, 9);
    for (int i = 0; i < 3; ++i) {
      EntryRecord e;
      e.DTime = day + i;
      e.UserID = 1 + i;
      e.ComputerID = 101;
      e.PrinterID = 1;
      e.Status = 1;
      e.TotalPages = 1;
      e.Cost.value = 2000000000;
      Append(e);
    }
    constexpr int64_t kTotal = 6000000000;
    const Report r = InfoReport(4, 1, 3, day, day);
    EXPECT_EQ(r.printedCost, kTotal);
    EXPECT_EQ(r.allPrintedCost, kTotal);
    EXPECT_EQ(r.allPrinted, 3);

    DayRange d = DayTotals(false, day, day, day, 5);
    EXPECT_EQ(d.dayPrintedCost, kTotal);
    EXPECT_EQ(d.rangePrintedCost, kTotal + 5);
    EXPECT_EQ(d.rangeUserDays, 3 + 5);
  }

  // ---- Day and comparison totals ----

  struct DayRange {
    int32_t dayPrinted = -1, dayRejected = -1;
    int64_t dayPrintedCost = -1, dayRejectedCost = -1;
    int32_t dayPrinters = -1, dayUsers = -1, dayComputers = -1;
    int32_t rangePrinted = 0, rangeRejected = 0;
    int64_t rangePrintedCost = 0, rangeRejectedCost = 0;
    int32_t rangePrinterDays = 0, rangeUserDays = 0, rangeComputerDays = 0;
  };
  // The range values start at `start`, to show that they are added to.
  DayRange DayTotals(bool beforeTime, time_t day, time_t begin, time_t end, int32_t start) {
    DayRange d;
    d.rangePrinted = d.rangeRejected = d.rangePrinterDays = d.rangeUserDays = d.rangeComputerDays = start;
    d.rangePrintedCost = d.rangeRejectedCost = start;
    engine_->GetEntriesInfoReport1(beforeTime, day, begin, end, d.dayPrinted, d.dayRejected, d.dayPrintedCost,
                                   d.dayRejectedCost, d.dayPrinters, d.dayUsers, d.dayComputers, d.rangePrinted,
                                   d.rangeRejected, d.rangePrintedCost, d.rangeRejectedCost, d.rangePrinterDays,
                                   d.rangeUserDays, d.rangeComputerDays);
    return d;
  }
  static void ExpectDayRange(const DayRange& d, const std::vector<int64_t>& want) {
    const std::vector<int64_t> got = {d.dayPrinted,       d.dayRejected,      d.dayPrintedCost,   d.dayRejectedCost,
                                      d.dayPrinters,      d.dayUsers,         d.dayComputers,     d.rangePrinted,
                                      d.rangeRejected,    d.rangePrintedCost, d.rangeRejectedCost, d.rangePrinterDays,
                                      d.rangeUserDays,    d.rangeComputerDays};
    EXPECT_EQ(got, want) << "day: printed, rejected, costs, printers, users, computers; range: printed, rejected, "
                            "costs, printer-, user-, computer-days";
  }

  // Range 1-3 May 2024, day 4 May; the comparison time of day is 10:15:00.
  void LogDayFixture() {
    Log({Local(2024, 4, 30, 23, 59, 59), 9, 9, 1, 100});  // outside the range
    Log({Local(2024, 5, 1, 9, 0, 0), 1, 1, 1, 2});
    Log({Local(2024, 5, 1, 10, 14, 59), 2, 1, 1, 3});
    Log({Local(2024, 5, 1, 10, 15, 0), 1, 2, 1, 4});
    Log({Local(2024, 5, 2, 8, 0, 0), 1, 1, 1, 5});
    Log({Local(2024, 5, 2, 11, 0, 0), 3, 1, 0, 6});  // a user with a rejected job only
    Log({Local(2024, 5, 3, 0, 0, 0), 1, 1, 1, 7});
    Log({Local(2024, 5, 3, 12, 0, 0), 4, 3, 2, 8});  // held
    Log({Local(2024, 5, 4, 8, 0, 0), 1, 1, 1, 1});
    Log({Local(2024, 5, 4, 9, 0, 0), 2, 2, 0, 2});
    Log({Local(2024, 5, 4, 10, 0, 0), 5, 3, 3, 9});  // held: counts among the day's objects only
    Log({Local(2024, 5, 4, 10, 15, 0), 6, 4, 1, 10});
    Log({Local(2024, 5, 4, 23, 0, 0), 1, 1, 0, 3});
    Log({Local(2024, 5, 5, 0, 0, 0), 9, 9, 1, 100});  // outside the day
  }

  void CheckDayTotals() {
    LogDayFixture();
    const time_t b = Local(2024, 5, 1, 17), e = Local(2024, 5, 3, 6);
    struct Case {
      const char* what;
      bool before;
      time_t day, begin, end;
      std::vector<int64_t> want;
    } cases[] = {
        {"whole days", false, Local(2024, 5, 4, 10, 15, 0), b, e,
         {11, 5, 550, 250, 4, 4, 4, 5 + 21, 5 + 6, 5 + 1050, 5 + 300, 5 + 4, 5 + 4, 5 + 4}},
        {"before 10:15:00", true, Local(2024, 5, 4, 10, 15, 0), b, e,
         {1, 2, 50, 100, 3, 3, 3, 5 + 5 + 5 + 7, 5, 5 + 850, 5, 5 + 3, 5 + 4, 5 + 4}},
        {"before 00:00:00: nothing", true, Local(2024, 5, 4, 0, 0, 0), b, e,
         {0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5}},
        {"a day and a range without jobs", false, Local(2024, 5, 10, 9), Local(2024, 6, 1), Local(2024, 6, 3),
         {0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5}},
        {"the range's one day", false, Local(2024, 5, 10, 9), Local(2024, 5, 2), Local(2024, 5, 2),
         {0, 0, 0, 0, 0, 0, 0, 5 + 5, 5 + 6, 5 + 250, 5 + 300, 5 + 1, 5 + 1, 5 + 1}},
        {"range end before begin", false, Local(2024, 5, 4), e, b,
         {11, 5, 550, 250, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ExpectDayRange(DayTotals(c.before, c.day, c.begin, c.end, 5), c.want);
    }
  }

  // On the days the clock changes, "before 10:15" still means the wall clock's 10:15 on every
  // day, on the changing day itself and on the days it is compared with.
  void CheckDayTotalsAcrossClockChanges() {
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Change {
      const char* what;
      int y, m, d;  // the day of the change
    } changes[] = {{"spring forward", 2024, 3, 31}, {"fall back", 2024, 10, 27}};
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      // The three days before, and the day itself: one page at 10:14:59 and at 09:30, a hundred
      // at 10:15:00 and at 10:45.
      for (int back = 0; back <= 3; ++back) {
        const time_t noon = Local(c.y, c.m, c.d) - back * 24 * 3600;
        struct tm t {};
        localtime_r(&noon, &t);
        for (auto [h, mi, s, pages] : {std::tuple{10, 14, 59, 1}, std::tuple{9, 30, 0, 1}, std::tuple{10, 15, 0, 100},
                                       std::tuple{10, 45, 0, 100}})
          Log({Local(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, h, mi, s), 1, 1, 1, pages});
      }
      const time_t day = Local(c.y, c.m, c.d, 10, 15, 0);
      const time_t first = Local(c.y, c.m, c.d) - 3 * 24 * 3600, last = Local(c.y, c.m, c.d) - 24 * 3600;
      DayRange d = DayTotals(true, day, first, last, 0);
      EXPECT_EQ(d.dayPrinted, 2);
      EXPECT_EQ(d.rangePrinted, 6);
      EXPECT_EQ(d.rangeUserDays, 3);
      // The changing day as one of the compared days.
      d = DayTotals(true, Local(c.y, c.m, c.d + 1, 10, 15, 0), Local(c.y, c.m, c.d), Local(c.y, c.m, c.d), 0);
      EXPECT_EQ(d.rangePrinted, 2);
      d = DayTotals(false, day, first, last, 0);
      EXPECT_EQ(d.dayPrinted, 202);
      EXPECT_EQ(d.rangePrinted, 606);
      Exec(u"DELETE FROM Entries");
    }
  }

  std::unique_ptr<CDbEngine> engine_;
  std::optional<std::string> savedZone_;
};
