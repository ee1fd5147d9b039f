// The report and list-reader checks that run alike on SQLite (tests/ReportQueriesTest.cpp) and
// on the PostgreSQL test service (tests/db/ReportQueriesDbTest.cpp). The process runs in
// Europe/Berlin time, so the print log below spans both changes of the clock in 2024.
#pragma once

#include "Kestrum/DbEngine30/tests/PrintLogTestSupport.h"

#include <cstdlib>
#include <ctime>
#include <functional>

// The report filters, each 0 (off) unless a test sets it.
struct ReportFilter {
  int32_t server = 0, group = 0, printer = 0, user = 0, computer = 0, paper = 0;
  int32_t pagesCmp = 0, pages = 0, useColor = 0, color = 0, useDuplex = 0, duplex = 0;
  int32_t sizeCmp = 0, size = 0, costCmp = 0;
  int32_t cost = 0;  // thousandths
  int32_t useStatus = 0, status = 0, useReason = 0, reason = 0;
};

class ReportTest : public PrintLogTest {
 protected:
  using Series = CDbEngine::ReportSeries;
  using Filter = ReportFilter;

  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    PrintLogTest::SetUp();
  }

  struct Report {
    Series x, y1, y2;
  };
  Report Run(int32_t kind, time_t from, time_t to, bool pages = true, int32_t count = 10, const Filter& f = {},
             int32_t period = 3) {
    Report r;
    engine_->GetEntriesReport(kind, f.server, f.group, f.printer, f.user, f.computer, f.paper, f.pagesCmp, f.pages,
                              f.useColor, f.color, f.useDuplex, f.duplex, f.sizeCmp, f.size, f.costCmp,
                              CAmount{f.cost}, f.useStatus, f.status, f.useReason, f.reason, period, from, to,
                              pages ? 1 : 0, r.x, r.y1, r.y2, count);
    return r;
  }
  // A series as "key=text" items joined by blanks, for readable failures.
  static std::string Items(const Series& s) {
    std::string out;
    for (const auto& [k, v] : s) out += (out.empty() ? "" : " ") + std::to_string(k) + "=" + WideToUtf8(v);
    return out;
  }
  // The keys with a value other than "0", as Items.
  static std::string NonZero(const Series& s) {
    Series kept;
    for (const auto& [k, v] : s)
      if (v != u"0" && v != u"0.000") kept[k] = v;
    return Items(kept);
  }

  // Users alice, bob, carol (1-3); their computers WS1-WS3 (101-103, WS1 in group 7); print
  // servers SRV1 (50 and, under the same name, 70) and SRV2 (60). Printers: 1 on SRV1 with an
  // alias, 2 on SRV1 in group 7, 3 on SRV2 with a blank alias, 4 a network printer, 5 on the
  // second SRV1.
  void AddDirectory() {
    Exec(u"INSERT INTO Users (ID, Name) VALUES (1, 'alice')");
    Exec(u"INSERT INTO Users (ID, Name) VALUES (2, 'bob')");
    Exec(u"INSERT INTO Users (ID, Name) VALUES (3, 'carol')");
    Exec(u"INSERT INTO Computers (ID, Name, GroupID) VALUES (101, 'WS1', 7)");
    Exec(u"INSERT INTO Computers (ID, Name) VALUES (102, 'WS2')");
    Exec(u"INSERT INTO Computers (ID, Name) VALUES (103, 'WS3')");
    Exec(u"INSERT INTO Computers (ID, Name) VALUES (50, 'SRV1')");
    Exec(u"INSERT INTO Computers (ID, Name) VALUES (60, 'SRV2')");
    Exec(u"INSERT INTO Computers (ID, Name) VALUES (70, 'SRV1')");
    Exec(u"INSERT INTO Printers (ID, ComputerID, Name, Info) VALUES (1, 50, 'P1', "
         u"'<printer><alias>Front desk</alias></printer>')");
    Exec(u"INSERT INTO Printers (ID, ComputerID, GroupID, Name) VALUES (2, 50, 7, 'P2')");
    Exec(u"INSERT INTO Printers (ID, ComputerID, Name, Info) VALUES (3, 60, 'P3', "
         u"'<printer><alias>   </alias></printer>')");
    Exec(u"INSERT INTO Printers (ID, ComputerID, Name) VALUES (4, 0, 'NetP')");
    Exec(u"INSERT INTO Printers (ID, ComputerID, Name) VALUES (5, 70, 'P5')");
  }
  // Around the start of summer time (Sunday 2024-03-31, 02:00 -> 03:00). Cost is 50 a page;
  // each entry's computer is its user's (user + 100).
  void AddSpringLog() {
    AddDirectory();
    Append(Entry(Local(2024, 3, 29, 9, 15), 1, 1, 1, 10));
    Append(Entry(Local(2024, 3, 29, 10, 0), 3, 3, 1, 1));
    Append(Entry(Local(2024, 3, 30, 23, 30), 2, 2, 1, 5));
    Append(Entry(Local(2024, 3, 31, 1, 30), 1, 3, 0, 3));
    Append(Entry(Local(2024, 3, 31, 3, 30), 3, 4, 1, 7));
    Append(Entry(Local(2024, 3, 31, 3, 45), 1, 5, 2, 100));  // held: counts nowhere
    Append(Entry(Local(2024, 4, 1, 10, 0), 2, 1, 1, 20));
    Append(Entry(Local(2024, 4, 1, 10, 30), 2, 2, 0, 4));
    Append(Entry(Local(2024, 4, 1, 11, 0), 3, 5, 1, 6));
    Append(Entry(Local(2024, 4, 2, 23, 30), 1, 1, 3, 50));  // held
  }

  // ---- Over time ----

  // One point per calendar day, also across the 23-hour day: a span that starts late in the
  // evening before the change still reaches the change's day.
  void CheckDailyAcrossSpringChange() {
    AddSpringLog();
    Report r = Run(0, Local(2024, 3, 30, 23, 30), Local(2024, 4, 1, 12, 0));
    EXPECT_EQ(Items(r.x), "20240330=2024/03/30 20240331=2024/03/31 20240401=2024/04/01");
    EXPECT_EQ(Items(r.y1), "20240330=5 20240331=7 20240401=26");
    EXPECT_EQ(Items(r.y2), "20240330=0 20240331=3 20240401=4");
    // Cost: a day without rejected entries keeps the "0" set before reading.
    r = Run(1, Local(2024, 3, 30, 23, 30), Local(2024, 4, 1, 12, 0), false);
    EXPECT_EQ(Items(r.y1), "20240330=0.250 20240331=0.350 20240401=1.300");
    EXPECT_EQ(Items(r.y2), "20240330=0 20240331=0.150 20240401=0.200");
    // Kind 7: the rejected totals in y1, y2 all "0".
    r = Run(7, Local(2024, 3, 30, 23, 30), Local(2024, 4, 1, 12, 0));
    EXPECT_EQ(Items(r.y1), "20240330=0 20240331=3 20240401=4");
    EXPECT_EQ(Items(r.y2), "20240330=0 20240331=0 20240401=0");
    // From after to: no point at all.
    r = Run(0, Local(2024, 4, 1, 0, 0), Local(2024, 3, 30, 0, 0));
    EXPECT_TRUE(r.x.empty());
    EXPECT_TRUE(r.y1.empty());
  }

  // Around the end of summer time (Sunday 2024-10-27, 03:00 -> 02:00): the 25-hour day is one
  // point, and the two different moments that both read 02:30 fall into the same hour.
  void CheckAcrossAutumnChange() {
    AddDirectory();
    Append(Entry(Local(2024, 10, 26, 0, 30), 1, 1, 1, 1));
    Append(Entry(1729989000, 1, 1, 1, 2));  // 2024-10-27 00:30 UTC: 02:30 summer time
    Append(Entry(1729992600, 2, 1, 1, 4));  // 01:30 UTC: 02:30 winter time
    Append(Entry(Local(2024, 10, 28, 0, 30), 2, 1, 0, 8));
    Report r = Run(0, Local(2024, 10, 26, 0, 30), Local(2024, 10, 28, 12, 0));
    EXPECT_EQ(Items(r.x), "20241026=2024/10/26 20241027=2024/10/27 20241028=2024/10/28");
    EXPECT_EQ(Items(r.y1), "20241026=1 20241027=6 20241028=0");
    EXPECT_EQ(Items(r.y2), "20241026=0 20241027=0 20241028=8");
    // One day: its 24 hours, keyed 1..24.
    r = Run(0, Local(2024, 10, 27, 0, 0), Local(2024, 10, 27, 23, 0));
    ASSERT_EQ(r.x.size(), 24u);
    EXPECT_EQ(r.x.begin()->second, u"1");
    EXPECT_EQ(r.x.rbegin()->second, u"24");
    EXPECT_EQ(NonZero(r.y1), "3=6");
    EXPECT_EQ(NonZero(r.y2), "");
  }

  // Hours summed over every day of the span; held entries count nowhere. A one-day span of the
  // over-time kinds shows that day's hours only.
  void CheckHourly() {
    AddSpringLog();
    Report r = Run(2, Local(2024, 3, 29, 0, 0), Local(2024, 4, 2, 23, 59));
    ASSERT_EQ(r.x.size(), 24u);
    EXPECT_EQ(r.x[1], u"1");
    EXPECT_EQ(r.x[24], u"24");
    EXPECT_EQ(NonZero(r.y1), "4=7 10=10 11=21 12=6 24=5");
    EXPECT_EQ(NonZero(r.y2), "2=3 11=4");
    EXPECT_EQ(r.y1[3], u"0");
    // Cost: every hour is written from its total.
    r = Run(2, Local(2024, 3, 29, 0, 0), Local(2024, 4, 2, 23, 59), false);
    EXPECT_EQ(r.y1[11], u"1.050");
    EXPECT_EQ(r.y1[3], u"0.000");
    // The change's day alone.
    r = Run(8, Local(2024, 3, 31, 0, 0), Local(2024, 3, 31, 18, 0));
    EXPECT_EQ(NonZero(r.y1), "4=7");
    EXPECT_EQ(NonZero(r.y2), "2=3");
    r = Run(7, Local(2024, 3, 31, 0, 0), Local(2024, 3, 31, 18, 0));
    EXPECT_EQ(NonZero(r.y1), "2=3");
    EXPECT_EQ(NonZero(r.y2), "");
    // Kind 2 over no entries, and with from after to: 24 zero points.
    r = Run(2, Local(2025, 1, 1), Local(2025, 1, 3));
    EXPECT_EQ(r.x.size(), 24u);
    EXPECT_EQ(NonZero(r.y1), "");
    r = Run(2, Local(2024, 4, 2), Local(2024, 3, 29));
    EXPECT_EQ(r.x.size(), 24u);
    EXPECT_EQ(NonZero(r.y1), "");
  }

  // ---- Top lists ----

  void CheckTopLists() {
    AddSpringLog();
    const time_t from = Local(2024, 3, 29, 0, 0), to = Local(2024, 4, 2, 23, 59);
    Report r = Run(3, from, to);
    EXPECT_EQ(Items(r.x), "1=bob 2=carol 3=alice");
    EXPECT_EQ(Items(r.y1), "1=25 2=14 3=10");
    EXPECT_EQ(Items(r.y2), "1=4 2=0 3=3");
    r = Run(3, from, to, false, 2);
    EXPECT_EQ(Items(r.x), "1=bob 2=carol");
    EXPECT_EQ(Items(r.y1), "1=1.250 2=0.700");
    EXPECT_EQ(Items(r.y2), "1=0.200 2=0.000");
    for (int32_t count : {0, -1}) EXPECT_EQ(Run(3, from, to, true, count).x.size(), 3u) << count;

    r = Run(4, from, to);
    ASSERT_EQ(r.x.size(), 5u);
    EXPECT_EQ(r.x[1], u"Front desk");  // the alias as stored
    EXPECT_EQ(r.x[2], u"NetP");
    EXPECT_EQ(r.x[3], u"\\\\SRV1\\P5");
    EXPECT_EQ(r.x[4], u"\\\\SRV1\\P2");
    EXPECT_EQ(r.x[5], u"\\\\SRV2\\P3");
    EXPECT_EQ(Items(r.y1), "1=30 2=7 3=6 4=5 5=1");
    EXPECT_EQ(Items(r.y2), "1=0 2=0 3=0 4=4 5=3");

    r = Run(5, from, to);
    EXPECT_EQ(Items(r.x), "1=\\\\WS2 2=\\\\WS3 3=\\\\WS1");
    EXPECT_EQ(Items(r.y1), "1=25 2=14 3=10");

    // Print servers: SRV1's printers (two servers of that name) make one point; the network
    // printer has no server.
    r = Run(6, from, to);
    EXPECT_EQ(Items(r.x), "1=\\\\SRV1 2=Unknown 3=\\\\SRV2");
    EXPECT_EQ(Items(r.y1), "1=41 2=7 3=1");
    EXPECT_EQ(Items(r.y2), "1=4 2=0 3=3");
    // With count 2 only the two printers with the greatest totals are looked at.
    r = Run(6, from, to, false, 2);
    EXPECT_EQ(Items(r.x), "1=\\\\SRV1 2=Unknown");
    EXPECT_EQ(Items(r.y1), "1=1.500 2=0.350");
    EXPECT_EQ(Items(r.y2), "1=0.000 2=0.000");

    // An object that no longer resolves: "Unknown" in the object lists, passed over by servers.
    EntryRecord ghost = Entry(Local(2024, 3, 29, 8, 0), 9, 9, 1, 100);
    Append(ghost);
    r = Run(3, from, to);
    EXPECT_EQ(r.x[1], u"Unknown");
    EXPECT_EQ(r.y1[1], u"100");
    r = Run(6, from, to);
    EXPECT_EQ(Items(r.x), "1=\\\\SRV1 2=Unknown 3=\\\\SRV2");
    EXPECT_EQ(Items(r.y1), "1=41 2=7 3=1");

    // From after to: no points.
    EXPECT_TRUE(Run(3, to, from).x.empty());
  }

  // The filter set narrows every statement; the switches can select the value 0.
  void CheckFilters() {
    AddSpringLog();
    const time_t from = Local(2024, 3, 30, 23, 30), to = Local(2024, 4, 1, 12, 0);
    struct Case {
      const char* name;
      std::function<void(Filter&)> set;
      const char* y1;
      const char* y2;
    };
    const Case cases[] = {
        {"none", [](Filter&) {}, "20240330=5 20240331=7 20240401=26", "20240331=3 20240401=4"},
        {"printer 1", [](Filter& f) { f.printer = 1; }, "20240401=20", ""},
        {"user 2", [](Filter& f) { f.user = 2; }, "20240330=5 20240401=20", "20240401=4"},
        {"computer 103", [](Filter& f) { f.computer = 103; }, "20240331=7 20240401=6", ""},
        {"server 50", [](Filter& f) { f.server = 50; }, "20240330=5 20240401=20", "20240401=4"},
        {"server 50 and printer 3", [](Filter& f) { f.server = 50, f.printer = 3; }, "", ""},
        {"group 7 (printer 2, WS1)", [](Filter& f) { f.group = 7; }, "20240330=5", "20240331=3 20240401=4"},
        {"black and white", [](Filter& f) { f.useColor = 1; }, "20240330=5 20240331=7 20240401=26",
         "20240331=3 20240401=4"},
        {"colour", [](Filter& f) { f.useColor = 1, f.color = 1; }, "", ""},
        {"status 0", [](Filter& f) { f.useStatus = 1; }, "", "20240331=3 20240401=4"},
        {"at most 5 pages", [](Filter& f) { f.pagesCmp = 1, f.pages = 5; }, "20240330=5", "20240331=3 20240401=4"},
        {"exactly 7 pages", [](Filter& f) { f.pagesCmp = 3, f.pages = 7; }, "20240331=7", ""},
        {"cost at least 1.000", [](Filter& f) { f.costCmp = 2, f.cost = 1000; }, "20240401=20", ""},
        {"reason 0", [](Filter& f) { f.useReason = 1; }, "20240330=5 20240331=7 20240401=26",
         "20240331=3 20240401=4"},
        {"reason 5", [](Filter& f) { f.useReason = 1, f.reason = 5; }, "", ""},
    };
    for (const Case& c : cases) {
      Filter f;
      c.set(f);
      Report r = Run(0, from, to, true, 10, f);
      EXPECT_EQ(r.x.size(), 3u) << c.name;
      EXPECT_EQ(NonZero(r.y1), c.y1) << c.name;
      EXPECT_EQ(NonZero(r.y2), c.y2) << c.name;
    }
    // A filter that matches nothing gives the top lists no point.
    Filter none;
    none.server = 50, none.printer = 3;
    EXPECT_TRUE(Run(3, from, to, true, 10, none).x.empty());
  }

  // Sums past 2^31 thousandths are exact.
  void CheckLargeSums() {
    AddDirectory();
    for (int i = 0; i < 3; ++i) {
      EntryRecord e = Entry(Local(2024, 5, 2, 9, 0), 1, 1, 1, 1);
      e.Cost.value = 2000000000;
      Append(e);
    }
    const time_t from = Local(2024, 5, 1), to = Local(2024, 5, 3);
    EXPECT_EQ(Run(0, from, to, false).y1[20240502], u"6000000.000");
    EXPECT_EQ(Run(2, from, to, false).y1[10], u"6000000.000");
    EXPECT_EQ(Run(3, from, to, false).y1[1], u"6000000.000");
    EXPECT_EQ(Run(6, from, to, false).y1[1], u"6000000.000");
  }

  // Period 2 labels the days by their day of the month; this month's first day alone is one
  // day of hours.
  void CheckThisMonthLabels() {
    AddDirectory();
    Report r = Run(0, 0, 0, true, 10, {}, 2);
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    if (t.tm_mday == 1) {
      EXPECT_EQ(r.x.size(), 24u);
    } else {
      ASSERT_EQ(r.x.size(), static_cast<size_t>(t.tm_mday));
      EXPECT_EQ(r.x.begin()->second, u"1");
      EXPECT_EQ(r.x.rbegin()->second, IntToText(t.tm_mday));
    }
    // Today: 24 hours.
    EXPECT_EQ(Run(0, 0, 0, true, 10, {}, 0).x.size(), 24u);
  }

  // ---- Background list readers ----

  void CheckEntriesReader() {
    AddSpringLog();
    std::list<EntryRecord> list;
    engine_->EntriesList = &list;
    engine_->EntriesObjectKind = 2;
    engine_->EntriesObjectId = 2;
    engine_->EntriesPeriod = 3;
    engine_->EntriesFrom = Local(2024, 3, 29);
    engine_->EntriesTo = Local(2024, 4, 1);
    ASSERT_TRUE(engine_->StartGetEntries());
    engine_->WaitGetEntries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front().TotalPages, 5u);  // oldest first
    EXPECT_EQ(list.back().TotalPages, 4u);
    // Kinds without a filter of their own list every object.
    list.clear();
    engine_->EntriesObjectKind = 5;
    ASSERT_TRUE(engine_->StartGetEntries());
    engine_->WaitGetEntries();
    EXPECT_EQ(list.size(), 9u);
    // Signalled before it starts: nothing is appended.
    list.clear();
    engine_->EntriesStopEvent.Set();
    EXPECT_EQ(CDbEngine::ThreadGetEntries(engine_.get()), 0u);
    EXPECT_TRUE(list.empty());
  }

  void CheckHistoryReader() {
    AddSpringLog();
    std::list<EntryRecord> list;
    auto run = [&](const std::function<void(CDbEngine&)>& set) {
      list.clear();
      CDbEngine& e = *engine_;
      e.HistoryList = &list;
      e.HistoryUserId = e.HistoryPrinterId = e.HistoryComputerId = e.HistoryPaperTypeId = e.HistoryReason = -1;
      e.HistoryByServer = 0;
      e.HistoryColorDuplex = 0;
      e.HistoryMaxRows = 100;
      e.HistoryDocument.clear();
      e.HistoryFrom = Local(2024, 3, 29, 18, 0);
      e.HistoryTo = Local(2024, 4, 2, 1, 0);
      set(e);
      EXPECT_TRUE(e.StartGetHistory());
      e.WaitGetHistory();
      std::vector<uint32_t> pages;
      for (const EntryRecord& entry : list) pages.push_back(entry.TotalPages);
      return pages;
    };
    using V = std::vector<uint32_t>;
    EXPECT_EQ(run([](CDbEngine&) {}), (V{50, 6, 4, 20, 100, 7, 3, 5, 1, 10}));  // newest first, whole days
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryUserId = 1; }), (V{50, 100, 3, 10}));
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryMaxRows = 3; }), (V{50, 6, 4}));
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryMaxRows = 0; }), V{});
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryByServer = 1, e.HistoryPrinterId = 50; }), (V{50, 4, 20, 5, 10}));
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryByServer = 1, e.HistoryPrinterId = 103; }), V{});
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryPrinterId = 3; }), (V{3, 1}));
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryComputerId = 103; }), (V{6, 7, 1}));
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryColorDuplex = 3; }).size(), 10u);
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryColorDuplex = 1; }), V{});
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryReason = 0; }).size(), 10u);
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryPaperTypeId = 2; }), V{});
    // The document text: case ignored, anywhere in the name; skipped rows count as examined.
    Exec(u"UPDATE Entries SET Document = 'Annual REPORT.pdf' WHERE TotalPages = 10");
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryDocument = u"report"; }), V{10});
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryDocument = u"report", e.HistoryMaxRows = 5; }), V{});
    // The same date at both ends: that whole day.
    EXPECT_EQ(run([](CDbEngine& e) { e.HistoryFrom = Local(2024, 4, 1, 23, 0), e.HistoryTo = Local(2024, 4, 1, 1, 0); }),
              (V{6, 4, 20}));
    // A stop signalled earlier stays signalled for a reader run directly.
    engine_->HistoryStopEvent.Set();
    list.clear();
    EXPECT_EQ(CDbEngine::ThreadGetHistory(engine_.get()), 0u);
    EXPECT_TRUE(list.empty());
  }
};
