// The print-log checks that run alike on SQLite (tests/PrintLogStoreTest.cpp) and on the
// PostgreSQL test service (tests/db/PrintLogDbTest.cpp): a fixture that gives an engine on a
// fresh database, plain SQL beside it, and the checks themselves, which know where the two back
// ends differ.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/Amount.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

class PrintLogTest : public EngineTest {
 protected:
  // Runs a statement on the test's database, outside the engine.
  virtual void Exec(const std::u16string& sql) = 0;
  // Column 0 of the first row as an integer.
  virtual int64_t Scalar(const std::u16string& sql) = 0;
  // Column 0 of the first row as a text.
  virtual std::u16string Text(const std::u16string& sql) = 0;
  bool Lite() const { return engine_->GetDbType() == kDbSqlite; }
  int32_t Append(const EntryRecord& e) {
    return Lite() ? engine_->AppendToLogDbLite(e) : engine_->AppendToLogDb(e);
  }
  void AppendExt(int32_t id, const std::u16string& info) {
    if (Lite())
      engine_->AppendToLogExtDbLite(id, info);
    else
      engine_->AppendToLogExtDb(id, info);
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
  static EntryRecord Entry(time_t when, int32_t user = 1, int32_t printer = 1, int32_t status = 1, int32_t pages = 1) {
    EntryRecord e;
    e.DTime = when;
    e.UserID = user;
    e.ComputerID = user + 100;
    e.PrinterID = printer;
    e.Status = status;
    e.TotalPages = pages;
    e.Cost.value = pages * 50;
    e.Document = u"doc";
    e.Datatype = u"RAW";
    return e;
  }

  // ---- Entries ----

  // Every field goes in and comes back; DateID is the local day of DTime and survives a change
  // of the decision, which touches nothing but Status and Reason.
  void CheckEntryRoundTrip() {
    EntryRecord e = Entry(Local(2024, 3, 5, 23, 59, 59), 7, 9, 3, 12);
    e.PaperTypeID = 4;
    e.Copies = 2;
    e.Color = 1;
    e.Duplex = 5;  // not 1: stored as 0
    e.JobSize = 123456;
    e.Cost.value = 1500;
    e.Reason = 0;
    e.Document = u"Quarterly report \u00e9\U0001F5A8";
    const int32_t id = Append(e);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Scalar(u"SELECT DateID FROM Entries WHERE ID = " + IntToText(id)), 20240305);

    EntryRecord back;
    back.DTime = 0;
    ASSERT_TRUE(engine_->QuickGetEntry(id, back));
    EXPECT_EQ(back.ID, id);
    EXPECT_EQ(back.UserID, 7);
    EXPECT_EQ(back.ComputerID, 107);
    EXPECT_EQ(back.PrinterID, 9);
    EXPECT_EQ(back.PaperTypeID, 4);
    EXPECT_EQ(back.Document, e.Document);
    EXPECT_EQ(back.Datatype, u"RAW");
    EXPECT_EQ(back.DTime, e.DTime);
    EXPECT_EQ(back.TotalPages, 12);
    EXPECT_EQ(back.Copies, 2);
    EXPECT_EQ(back.Color, 1);
    EXPECT_EQ(back.Duplex, 0);
    EXPECT_EQ(back.JobSize, 123456);
    EXPECT_EQ(back.Cost.value, 1500);
    EXPECT_EQ(back.Status, 3);
    EXPECT_EQ(back.Reason, 0);

    EntryRecord decision = e;
    decision.Status = 1;
    decision.Reason = 1;
    decision.Cost.value = 99;
    decision.TotalPages = 99;
    ASSERT_TRUE(engine_->ChangeEntry(id, decision));
    EntryRecord changed;
    ASSERT_TRUE(engine_->QuickGetEntry(id, changed));
    EXPECT_EQ(changed.Status, 1);
    EXPECT_EQ(changed.Reason, 1);
    EXPECT_EQ(changed.Cost.value, 1500);
    EXPECT_EQ(changed.TotalPages, 12);
    EXPECT_EQ(Scalar(u"SELECT DateID FROM Entries WHERE ID = " + IntToText(id)), 20240305);

    // A second entry gets a new id; removing the first leaves the second.
    const int32_t second = Append(Entry(time(nullptr)));
    ASSERT_GT(second, id);
    ASSERT_TRUE(engine_->RemoveLog(id));
    EntryRecord untouched;
    untouched.UserID = 42;
    EXPECT_FALSE(engine_->QuickGetEntry(id, untouched));
    EXPECT_EQ(untouched.UserID, 42);
    EXPECT_TRUE(engine_->QuickGetEntry(second, untouched));
    // Removing a missing row succeeds; changing one: SQLite true, the server engines false.
    EXPECT_TRUE(engine_->RemoveLog(id));
    EXPECT_EQ(engine_->ChangeEntry(id, decision), Lite());
  }

  // Document and data type are trimmed and shortened; SQLite counts a quote twice.
  void CheckTextShortening() {
    const std::u16string x300(300, u'x'), x250(250, u'x'), x246(246, u'x');
    std::u16string quoted;
    for (int i = 0; i < 200; ++i) quoted += (i % 10 < 3) ? u'\'' : u'a';  // 60 quotes
    struct Case {
      std::u16string document, datatype;
      std::u16string liteDocument, liteDatatype;
      std::u16string adoDocument, adoDatatype;
    } cases[] = {
        {x300, u"RAW", x300.substr(0, 246) + u"...", u"RAW", x300.substr(0, 251) + u"...", u"RAW"},
        {x250, x246, x250, x246.substr(0, 241) + u"...", x250, x246},
        {quoted, u"EMF", u"", u"EMF", quoted, u"EMF"},
        {u" \t\r\n doc \r\n", u"  ", u"doc", u"", u"doc", u""},
        {u"   ", u"O'Neil", u"", u"O'Neil", u"", u"O'Neil"},
    };
    // The quoted text doubled is 260 long: its first 246 doubled units, back to single quotes.
    {
      std::u16string doubled;
      for (char16_t c : quoted) doubled += c == u'\'' ? std::u16string(u"''") : std::u16string(1, c);
      std::u16string cut = doubled.substr(0, 246) + u"...";
      std::u16string single;
      for (size_t i = 0; i < cut.size(); ++i) {
        single += cut[i];
        if (cut[i] == u'\'' && i + 1 < cut.size() && cut[i + 1] == u'\'') ++i;
      }
      cases[2].liteDocument = single;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(WideToUtf8(c.document));
      EntryRecord e = Entry(time(nullptr));
      e.Document = c.document;
      e.Datatype = c.datatype;
      const int32_t id = Append(e);
      ASSERT_GT(id, 0);
      EntryRecord back;
      ASSERT_TRUE(engine_->QuickGetEntry(id, back));
      EXPECT_EQ(back.Document, Lite() ? c.liteDocument : c.adoDocument);
      EXPECT_EQ(back.Datatype, Lite() ? c.liteDatatype : c.adoDatatype);
    }
  }

  // ---- Details and the job look-up ----

  static std::u16string InfoOf(const std::u16string& guid) {
    return u"<?xml version=\"1.0\"?><Info><Job n='1'><JobGUID>" + guid + u"</JobGUID></Job><Images></Images></Info>";
  }

  void CheckDetailsRoundTrip() {
    const int32_t id = Append(Entry(time(nullptr)));
    const std::u16string info = u"<Info><Doc>O'Brien's \"plan\"</Doc><JobGUID>{A1}</JobGUID></Info>";
    AppendExt(id, info);
    std::u16string back = u"kept";
    ASSERT_TRUE(engine_->QuickGetEntryExt(id, back));
    EXPECT_EQ(back, info);
    const std::u16string next = u"<Info><JobGUID>{A1}</JobGUID><Images>it's</Images></Info>";
    ASSERT_TRUE(engine_->ChangeEntryExt(id, next));
    ASSERT_TRUE(engine_->QuickGetEntryExt(id, back));
    EXPECT_EQ(back, next);

    // Missing rows: read false with the text untouched, replace false, remove true.
    std::u16string untouched = u"kept";
    EXPECT_FALSE(engine_->QuickGetEntryExt(id + 1000, untouched));
    EXPECT_EQ(untouched, u"kept");
    EXPECT_FALSE(engine_->ChangeEntryExt(id + 1000, next));
    EXPECT_TRUE(engine_->RemoveLogExt(id + 1000));

    // An empty stored document: SQLite refuses the replacement, the server engines replace it.
    const int32_t empty = Append(Entry(time(nullptr)));
    Exec(u"INSERT INTO EntriesExt (ID, Info) VALUES (" + IntToText(empty) + u", '')");
    EXPECT_EQ(engine_->ChangeEntryExt(empty, next), !Lite());

    ASSERT_TRUE(engine_->RemoveLogExt(id));
    EXPECT_FALSE(engine_->QuickGetEntryExt(id, untouched));
  }

  void CheckJobLookupRules() {
    const time_t now = time(nullptr);
    // Case matters.
    const int32_t a = Append(Entry(now));
    AppendExt(a, InfoOf(u"{ab-CD}"));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{AB-CD}", 1), 0);
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{ab-CD}", 1), a);
    // Two rows of one GUID: the lower id.
    const int32_t b = Append(Entry(now));
    AppendExt(b, InfoOf(u"{ab-CD}"));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{ab-CD}", 1), a);
    // Three days ago is outside one day.
    const int32_t old = Append(Entry(now - 3 * 24 * 3600));
    AppendExt(old, InfoOf(u"{OLD}"));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{OLD}", 1), 0);
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{OLD}", 4), old);
    // A details row whose entry was removed is never found.
    const int32_t gone = Append(Entry(now));
    AppendExt(gone, InfoOf(u"{GONE}"));
    ASSERT_TRUE(engine_->RemoveLog(gone));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{GONE}", 1), 0);
    // A document the parser refuses, or whose first JobGUID is another, is passed over.
    const int32_t broken = Append(Entry(now));
    AppendExt(broken, u"<Info><JobGUID>{NEXT}</JobGUID><Open></Info>");
    const int32_t other = Append(Entry(now));
    AppendExt(other, u"<Info><JobGUID/><JobGUID>{NEXT}</JobGUID></Info>");
    const int32_t good = Append(Entry(now));
    AppendExt(good, InfoOf(u"{NEXT}"));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{NEXT}", 1), good);
    // A replaced document is found by its new GUID only.
    ASSERT_TRUE(engine_->ChangeEntryExt(good, InfoOf(u"{RENAMED}")));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{NEXT}", 1), 0);
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"{RENAMED}", 1), good);
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"", 1), 0);
    // Entities in the document compare as their characters.
    const int32_t amp = Append(Entry(now));
    AppendExt(amp, InfoOf(u"a&amp;b"));
    EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(u"a&b", 1), amp);
  }

  // ---- Event logs ----

  void CheckEventLog() {
    std::vector<EventRecord> events(3);
    ASSERT_TRUE(engine_->LoadEvents(events, time(nullptr)));
    EXPECT_TRUE(events.empty());

    engine_->AppendToEvent(u"3", u"Group added O'Brien");
    engine_->AppendToEvent(u"10", u"  padded  ");
    engine_->AppendToEvent(u"9", std::u16string(300, u'y'));
    ASSERT_TRUE(engine_->LoadEvents(events, time(nullptr)));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].EventID, u"3");
    EXPECT_EQ(events[0].Info, u"Group added O'Brien");
    EXPECT_LE(std::abs(events[0].DateTime - time(nullptr)), 5);
    EXPECT_EQ(events[1].Info, u"padded");
    EXPECT_EQ(events[2].Info, Lite() ? std::u16string(236, u'y') + u"..." : std::u16string(300, u'y'));
    EXPECT_EQ(Text(u"SELECT Info FROM EventEntries WHERE EventID = '10'"), Lite() ? u"padded" : u"  padded  ");

    // The clean keeps the given day and deletes the one before, to its last second.
    const time_t day = Local(2024, 5, 5, 0, 0, 1);
    InsertEvent(u"EventEntries", Local(2024, 5, 4, 23, 59, 59), u"old");
    InsertEvent(u"EventEntries", Local(2024, 5, 5, 0, 0, 0), u"kept");
    InsertEvent(u"EventEntries", Local(2024, 5, 5, 23, 59, 59), u"kept too");
    ASSERT_TRUE(engine_->LoadEvents(events, day));
    EXPECT_EQ(events.size(), 2u);
    ASSERT_TRUE(engine_->CleanEvents(day));
    ASSERT_TRUE(engine_->LoadEvents(events, Local(2024, 5, 4)));
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(engine_->LoadEvents(events, day));
    EXPECT_EQ(events.size(), 2u);
    ASSERT_TRUE(engine_->LoadEvents(events, time(nullptr)));
    EXPECT_EQ(events.size(), 3u);
  }

  void CheckClientEventLog() {
    InsertEvent(u"ClientEventEntries", Local(2024, 5, 4, 23, 59, 59), u"old");
    InsertEvent(u"ClientEventEntries", Local(2024, 5, 5, 8, 30, 0), u"kept");
    std::vector<ClientEventRecord> events;
    ASSERT_TRUE(engine_->LoadClientEvents(events, Local(2024, 5, 5)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].DateTime, Local(2024, 5, 5, 8, 30, 0));
    EXPECT_EQ(events[0].EventID, u"E1");
    EXPECT_EQ(events[0].UserName, u"anna");
    EXPECT_EQ(events[0].ComputerName, u"\\\\PC1");
    EXPECT_EQ(events[0].Info, u"kept");
    ASSERT_TRUE(engine_->CleanClientEvents(Local(2024, 5, 5)));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ClientEventEntries"), 1);
  }

  // A row written the way the back end stores times.
  void InsertEvent(const std::u16string& table, time_t when, const std::u16string& info) {
    std::u16string text;
    TimeToText(when, text, Lite() ? 0 : 1);
    const std::u16string value = Lite() ? u"'" + text + u"'" : u"TIMESTAMP '" + text + u"'";
    if (table == u"EventEntries")
      Exec(u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES (" + value + u", '10', '" + info + u"')");
    else
      Exec(u"INSERT INTO ClientEventEntries (DateTime, EventID, UserName, ComputerName, Info) VALUES (" + value +
           u", 'E1', 'anna', '\\\\PC1', '" + info + u"')");
  }

  // ---- Lists and totals ----

  void CheckQueriesAndTotals() {
    const time_t d1 = Local(2024, 5, 1, 9), d2 = Local(2024, 5, 2, 9), d3 = Local(2024, 5, 3, 9);
    Exec(u"INSERT INTO Printers (ID, GroupID, ComputerID, Name) VALUES (1, 5, 50, 'P1')");
    Exec(u"INSERT INTO Printers (ID, GroupID, ComputerID, Name) VALUES (2, 0, 60, 'P2')");
    Exec(u"INSERT INTO Users (ID, GroupID, Name) VALUES (2, 5, 'u2')");
    const int32_t e1 = Append(Entry(d1, 1, 1, 1, 10));      // user 1, printer 1 (group 5), printed
    const int32_t e2 = Append(Entry(d2, 2, 1, 0, 4));       // user 2 (group 5), printer 1, rejected
    const int32_t e3 = Append(Entry(d2 + 60, 1, 2, 1, 3));  // user 1, printer 2, printed
    const int32_t e4 = Append(Entry(d3, 3, 2, 3, 7));       // held
    ASSERT_GT(e4, 0);

    auto list = [&](int32_t kind, int32_t id, int32_t period, time_t from, time_t to) {
      std::list<EntryRecord> entries;
      entries.push_back(EntryRecord{});  // kept: rows are appended
      entries.front().ID = -1;
      engine_->GetEntries(kind, id, period, entries, from, to);
      std::vector<int32_t> ids;
      for (const EntryRecord& e : entries) ids.push_back(e.ID);
      return ids;
    };
    using V = std::vector<int32_t>;
    EXPECT_EQ(list(0, 0, 4, 0, 0), (V{-1, e4}));
    EXPECT_EQ(list(0, 0, 0, 0, 0), (V{-1, e1, e2, e3, e4}));
    EXPECT_EQ(list(2, 1, 3, d1, d3), (V{-1, e1, e3}));
    EXPECT_EQ(list(3, 102, 3, d1, d3), (V{-1, e2}));
    EXPECT_EQ(list(4, 2, 3, d1, d3), (V{-1, e3, e4}));
    EXPECT_EQ(list(5, 50, 3, d1, d3), (V{-1, e1, e2}));
    EXPECT_EQ(list(5, 99, 3, d1, d3), (V{-1}));
    EXPECT_EQ(list(1, 5, 3, d1, d3), (V{-1, e1, e2}));  // e2 once: printer and user in the group
    EXPECT_EQ(list(8, 0, 3, d2, d2 + 3600), (V{-1, e2, e3}));
    EXPECT_EQ(list(-1, 0, 3, d3, d1), (V{-1}));

    std::list<int32_t> last;
    engine_->GetEntriesLastNum(2, last, 0);
    EXPECT_EQ(std::vector<int32_t>(last.begin(), last.end()), (V{e4, e3}));
    last.clear();
    engine_->GetEntriesLastNum(10, last, 1);
    EXPECT_EQ(std::vector<int32_t>(last.begin(), last.end()), (V{e4}));
    engine_->GetEntriesLastNum(0, last, 0);
    EXPECT_EQ(last.size(), 1u);

    auto ids = [&](int32_t printer, int32_t pagesCompare, int32_t pages, int32_t useStatus, int32_t status,
                   int32_t period, const std::u16string& sort, int32_t page, int32_t size, int32_t server = 0) {
      std::vector<int32_t> out{-7};
      int32_t total = -1;
      CAmount cost;
      engine_->GetEntriesIDs(server, 0, printer, 0, 0, 0, pagesCompare, pages, 0, 0, 0, 0, 0, 0, 0, cost, useStatus,
                             status, 0, 0, period, d1, d3, sort, page, size, total, out);
      return out;
    };
    EXPECT_EQ(ids(0, 0, 0, 0, 0, 5, u"DESC", 1, 20), (V{e4, e3, e2, e1}));
    EXPECT_EQ(ids(0, 0, 0, 0, 0, 5, u"ASC", 1, 3), (V{e1, e2, e3}));
    EXPECT_EQ(ids(0, 0, 0, 0, 0, 5, u"asc", 2, 3), (V{e1}));
    EXPECT_EQ(ids(0, 0, 0, 0, 0, 5, u"ASC", 0, 0), (V{e1, e2, e3, e4}));
    EXPECT_EQ(ids(0, 0, 0, 0, 0, 5, u"ASC", 3, 2), (V{}));
    EXPECT_EQ(ids(0, 1, 4, 0, 0, 3, u"ASC", 1, 20), (V{e2, e3}));
    EXPECT_EQ(ids(0, 2, 7, 0, 0, 3, u"ASC", 1, 20), (V{e1, e4}));
    EXPECT_EQ(ids(0, 3, 7, 0, 0, 3, u"ASC", 1, 20), (V{e4}));
    EXPECT_EQ(ids(0, 0, 0, 1, 0, 3, u"ASC", 1, 20), (V{e2}));
    EXPECT_EQ(ids(2, 0, 0, 0, 0, 3, u"ASC", 1, 20, 50), (V{}));
    EXPECT_EQ(ids(1, 0, 0, 0, 0, 3, u"ASC", 1, 20, 50), (V{e1, e2}));

    std::map<int32_t, PrintInfoRecord> totals;
    totals[77].ID = 77;
    ASSERT_TRUE(engine_->LoadPrintInfo(totals, 4, d1, d3));
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[1].PrintedPages, 10);
    EXPECT_EQ(totals[1].RejectedPages, 4);
    EXPECT_EQ(totals[1].PrintedCost, 500);
    EXPECT_EQ(totals[1].RejectedCost, 200);
    EXPECT_EQ(totals[2].PrintedPages, 3);  // the held entry counts nowhere
    EXPECT_EQ(totals[2].StatusOk, 1);
    ASSERT_TRUE(engine_->LoadPrintInfo(totals, 2, d2, d2));
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[2].PrintedPages, 0);  // only rejected jobs
    EXPECT_EQ(totals[2].RejectedPages, 4);
    EXPECT_EQ(totals[2].ID, 2);
    EXPECT_EQ(totals[1].PrintedPages, 3);
    ASSERT_TRUE(engine_->LoadPrintInfo(totals, 3, d3, d1));
    EXPECT_TRUE(totals.empty());
    // No other kind has totals: a failure, with an empty map.
    totals[5].ID = 5;
    EXPECT_FALSE(engine_->LoadPrintInfo(totals, 6, d1, d3));
    EXPECT_TRUE(totals.empty());
  }

  // Totals past the 32-bit range come back whole.
  void CheckLargeTotals() {
    const time_t day = Local(2024, 6, 1, 9);
    for (int i = 0; i < 3; ++i) {
      EntryRecord e = Entry(day + i);
      e.TotalPages = 2000000000;
      e.Cost.value = 2000000000;
      ASSERT_GT(Append(e), 0);
    }
    std::map<int32_t, PrintInfoRecord> totals;
    ASSERT_TRUE(engine_->LoadPrintInfo(totals, 4, day, day));
    EXPECT_EQ(totals[1].PrintedPages, int64_t{6000000000});
    EXPECT_EQ(totals[1].PrintedCost, int64_t{6000000000});
  }

  // Eight threads log jobs at once, each entry with its details: every entry is there once, with
  // its own details row, and its GUID finds it.
  void CheckConcurrentAppends(int perThread) {
    constexpr int kThreads = 8;
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          EntryRecord e = Entry(time(nullptr), t + 1, 1, 1, i + 1);
          const int32_t id = Append(e);
          if (id == 0) {
            ++failures;
            continue;
          }
          AppendExt(id, InfoOf(u"{T" + IntToText(t) + u"-" + IntToText(i) + u"}"));
          ids[t].push_back(id);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<int32_t> all;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(ids[t].size(), static_cast<size_t>(perThread));
      for (int i = 0; i < perThread; ++i) {
        EXPECT_TRUE(all.insert(ids[t][i]).second);
        EntryRecord e;
        ASSERT_TRUE(engine_->QuickGetEntry(ids[t][i], e));
        EXPECT_EQ(e.UserID, t + 1);
        EXPECT_EQ(e.TotalPages, i + 1);
        const std::u16string guid = u"{T" + IntToText(t) + u"-" + IntToText(i) + u"}";
        EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(guid, 1), ids[t][i]);
      }
    }
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), kThreads * perThread);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt"), kThreads * perThread);
  }

  // ---- Charge of a released job ----

  // A user, a computer and a printer with a quota each, their groups with one more each; the
  // computer's group quota is unlimited. Every limited balance starts at 10.000.
  struct ChargeScene {
    uint32_t quota[6] = {};  // user, computer, printer, user's group, computer's group, printer's group
    uint32_t user = 0, computer = 0, printer = 0;
  };
  ChargeScene MakeChargeScene(const std::u16string& tag, bool groups = true, int32_t printerEnabled = 1,
                              int32_t monitored = 0) {
    ChargeScene s;
    for (int i = 0; i < 6; ++i) {
      s.quota[i] = engine_->AddNewQuota(CAmount{10000}, i == 4 ? 0 : 1, 0, 0, CAmount{}, 0);
      EXPECT_NE(s.quota[i], 0u);
    }
    uint32_t group[3] = {};
    if (groups)
      for (int i = 0; i < 3; ++i) group[i] = engine_->AddNewGroup(s.quota[3 + i], 0, tag + u"g" + IntToText(i), 1);
    s.user = engine_->AddNewUser(group[0], s.quota[0], 0, tag + u"user", 1);
    s.computer = engine_->AddNewComputer(group[1], s.quota[1], 0, tag + u"PC", 1);
    s.printer = engine_->AddNewPrinter(group[2], s.computer, s.quota[2], 0, tag + u"printer", printerEnabled,
                                       monitored, 0, u"", 0, CAmount{8}, CAmount{20}, 25, CAmount{8}, CAmount{20},
                                       25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    EXPECT_NE(s.user, 0u);
    EXPECT_NE(s.computer, 0u);
    EXPECT_NE(s.printer, 0u);
    return s;
  }
  // A job of the scene as the release sweep left it: decided as printed.
  int32_t AppendReleasedJob(const ChargeScene& s, int32_t cost) {
    EntryRecord e = Entry(time(nullptr), static_cast<int32_t>(s.user), static_cast<int32_t>(s.printer), 1, 3);
    e.ComputerID = static_cast<int32_t>(s.computer);
    e.Cost.value = cost;
    e.Reason = 7;
    return Append(e);
  }
  std::vector<int32_t> Balances(const ChargeScene& s) {
    std::vector<int32_t> out;
    for (uint32_t id : s.quota) {
      QuotaRecord q;
      EXPECT_TRUE(engine_->QuickGetQuotaRecord(id, q));
      out.push_back(q.Account.value);
    }
    return out;
  }

  // The cost comes off every limited quota of the job, once: a second charge of the job does
  // nothing, and the sweep's stored decision stays as it was.
  void CheckReleasedJobCharge() {
    const ChargeScene s = MakeChargeScene(u"a");
    const int32_t id = AppendReleasedJob(s, 1500);
    ASSERT_NE(id, 0);
    EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1), 1);
    const std::vector<int32_t> after = {8500, 8500, 8500, 8500, 10000, 8500};
    EXPECT_EQ(Balances(s), after);
    EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1), 0);
    EXPECT_EQ(Balances(s), after);
    EntryRecord e;
    ASSERT_TRUE(engine_->QuickGetEntry(id, e));
    EXPECT_EQ(e.Status, 1);
    EXPECT_EQ(e.Reason, 7);
  }

  // The calls that charge nothing leave every balance and the entry's decision alone.
  void CheckReleasedJobNotCharged() {
    const std::vector<int32_t> full = {10000, 10000, 10000, 10000, 10000, 10000};
    {
      SCOPED_TRACE("release mode off, rejected, no such entry");
      const ChargeScene s = MakeChargeScene(u"b");
      const int32_t id = AppendReleasedJob(s, 1500);
      EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 0), 0);
      EXPECT_EQ(engine_->ChargeDelayedJob(id, 0, 1), 0);
      EXPECT_EQ(engine_->ChargeDelayedJob(id, 3, 1), 0);
      EXPECT_EQ(engine_->ChargeDelayedJob(id + 1000, 1, 1), 0);
      EXPECT_EQ(Balances(s), full);
      // None of them used up the job's one charge.
      EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1), 1);
    }
    {
      SCOPED_TRACE("enabled, monitored printer");
      const ChargeScene s = MakeChargeScene(u"c", true, 1, 1);
      EXPECT_EQ(engine_->ChargeDelayedJob(AppendReleasedJob(s, 1500), 1, 1), 0);
      EXPECT_EQ(Balances(s), full);
    }
    {
      SCOPED_TRACE("one limited quota cannot cover the cost");
      const ChargeScene s = MakeChargeScene(u"d");
      ASSERT_TRUE(engine_->ChangeQuota(s.quota[5], CAmount{1000}, 1, 0, 0, CAmount{}, 0));
      const int32_t id = AppendReleasedJob(s, 1500);
      EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1), 0);
      EXPECT_EQ(Balances(s), (std::vector<int32_t>{10000, 10000, 10000, 10000, 10000, 1000}));
      EntryRecord e;
      ASSERT_TRUE(engine_->QuickGetEntry(id, e));
      EXPECT_EQ(e.Status, 1);
      EXPECT_EQ(e.Reason, 7);
    }
  }

  // A monitored printer that is disabled is charged here; without groups only the user,
  // computer and printer pay; a quota reached twice is charged once.
  void CheckReleasedJobChargeTargets() {
    {
      SCOPED_TRACE("disabled monitored printer");
      const ChargeScene s = MakeChargeScene(u"e", true, 0, 1);
      EXPECT_EQ(engine_->ChargeDelayedJob(AppendReleasedJob(s, 200), 1, 1), 1);
      EXPECT_EQ(Balances(s), (std::vector<int32_t>{9800, 9800, 9800, 9800, 10000, 9800}));
    }
    {
      SCOPED_TRACE("no groups");
      const ChargeScene s = MakeChargeScene(u"f", false);
      EXPECT_EQ(engine_->ChargeDelayedJob(AppendReleasedJob(s, 200), 1, 1), 1);
      EXPECT_EQ(Balances(s), (std::vector<int32_t>{9800, 9800, 9800, 10000, 10000, 10000}));
    }
    {
      SCOPED_TRACE("the user's quota is also the group's");
      ChargeScene s = MakeChargeScene(u"g", false);
      const uint32_t group = engine_->AddNewGroup(s.quota[0], 0, u"gshared", 1);
      ASSERT_TRUE(engine_->ChangeUser(s.user, static_cast<int32_t>(group), static_cast<int32_t>(s.quota[0]), 0,
                                      u"guser", 1));
      EXPECT_EQ(engine_->ChargeDelayedJob(AppendReleasedJob(s, 200), 1, 1), 1);
      EXPECT_EQ(Balances(s), (std::vector<int32_t>{9800, 9800, 9800, 10000, 10000, 10000}));
    }
  }

  // Sweeps deciding the same job at once charge it once; a charge that writes nothing (a
  // listed quota without a row) gives the job back for a later charge.
  void CheckReleasedJobChargedOnce() {
    const ChargeScene s = MakeChargeScene(u"h");
    const int32_t id = AppendReleasedJob(s, 100);
    CDbEngine::QuotaCheck missingQuota = [](const uint32_t(&)[6], const QuotaRecord(&)[6],
                                            std::vector<uint32_t>& ids, std::vector<QuotaRecord>& records,
                                            EntryRecord&) {
      ids = {999999};
      records = {QuotaRecord{}};
      return 0;
    };
    EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1, missingQuota), 0);
    EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + IntToText(id)), 0);

    constexpr int kThreads = 8;
    std::atomic<int> charged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] { charged += engine_->ChargeDelayedJob(id, 1, 1); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(charged.load(), 1);
    EXPECT_EQ(Balances(s), (std::vector<int32_t>{9900, 9900, 9900, 9900, 10000, 9900}));
    EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + IntToText(id)), 1);
  }

  std::unique_ptr<CDbEngine> engine_;
};
