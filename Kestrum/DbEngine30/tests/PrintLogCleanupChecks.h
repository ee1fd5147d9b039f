// The print-log clean-up checks that run alike on SQLite (tests/PrintLogCleanupTest.cpp) and on
// the PostgreSQL test service (tests/db/PrintLogCleanupDbTest.cpp).
#pragma once

#include "Kestrum/DbEngine30/PrintLogCleanup.h"
#include "Kestrum/DbEngine30/tests/PrintLogTestSupport.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class PrintLogCleanupTest : public PrintLogTest {
 protected:
  // An entry of the day, written as stored, so that its size estimate is known exactly:
  // 60 + 2 × (3 + 3) bytes, plus 2 a character of its details row.
  void InsertEntry(int32_t id, int32_t dateId, const std::u16string& document = u"doc") {
    std::u16string when;
    TimeToText(TimeFromDateId(dateId) + 3600, when, 1);
    Exec(u"INSERT INTO Entries (ID, DateID, Document, Datatype, DTime) VALUES (" + IntToText(id) + u", " +
         IntToText(dateId) + u", '" + document + u"', 'RAW', " + (Lite() ? u"'" : u"TIMESTAMP '") + when + u"')");
  }
  void InsertExt(int32_t id, const std::u16string& info) {
    Exec(u"INSERT INTO EntriesExt (ID, Info) VALUES (" + IntToText(id) + u", '" + ReplaceAllCopy(info) + u"')");
  }
  static std::u16string ReplaceAllCopy(std::u16string text) {
    ReplaceAll(text, u"'", u"''");
    return text;
  }
  // Details text of `chars` characters.
  static std::u16string InfoOfLength(size_t chars) {
    const std::u16string frame = u"<Info></Info>";
    return u"<Info>" + std::u16string(chars - frame.size(), u'x') + u"</Info>";
  }
  std::vector<int64_t> Ids(const std::u16string& table) {
    std::vector<int64_t> ids;
    const int64_t count = Scalar(u"SELECT COUNT(*) FROM " + table);
    for (int64_t i = 0; i < count; ++i)
      ids.push_back(Scalar(u"SELECT ID FROM " + table + u" ORDER BY ID LIMIT 1 OFFSET " + IntToText(int32_t(i))));
    return ids;
  }
  std::u16string InfoOf(int32_t id) { return Text(u"SELECT Info FROM EntriesExt WHERE ID = " + IntToText(id)); }

  void CheckCleanImages() {
    const std::u16string images = u"<Info><Job>O'Hara's</Job><Images count=\"2\"><Page>AAAA</Page><Page>BBBB</Page>"
                                  u"</Images></Info>";
    struct Case {
      std::u16string before, after;
    } cases[] = {
        {images, u"<Info><Job>O'Hara's</Job><Images></Images></Info>"},
        {u"<Info><Images><Page>1</Page></Images></Info>", u"<Info><Images></Images></Info>"},
        {u"<Info><Images></Images></Info>", u"<Info><Images></Images></Info>"},
        {u"<Info><Images>\r\n </Images></Info>", u"<Info><Images>\r\n </Images></Info>"},
        {u"<Info><Job>no images</Job></Info>", u"<Info><Job>no images</Job></Info>"},
        {u"<Info><Images><Page>open", u"<Info><Images><Page>open"},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
      InsertEntry(id, 20240101);
      InsertExt(id++, c.before);
    }
    ASSERT_TRUE(engine_->CleanImages());
    id = 1;
    for (const Case& c : cases) EXPECT_EQ(InfoOf(id++), c.after) << WideToUtf8(c.before);
    // A second run finds nothing to do and changes nothing.
    ASSERT_TRUE(engine_->CleanImages());
    EXPECT_EQ(InfoOf(1), cases[0].after);
    // More rows than a batch of the walk holds, rows without images between them.
    for (int32_t i = 0; i < 600; ++i) {
      InsertEntry(100 + i, 20240101);
      InsertExt(100 + i, i % 3 == 0 ? u"<Info/>" : u"<Info><Images><Page>" + IntToText(i) + u"</Page></Images></Info>");
    }
    ASSERT_TRUE(engine_->CleanImages());
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt WHERE ID >= 100 AND Info LIKE '%<Page>%'"), 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt WHERE ID >= 100 AND Info LIKE '<Info><Images></Images></Info>'"),
              400);
    EXPECT_EQ(InfoOf(100 + 597), u"<Info/>");
  }

  // Age rule with 30 days: the cut-off day and older go with their details rows, the next day
  // stays; events before the cut-off day go, those of the day itself stay.
  void CheckAgeRule() {
    const int32_t cutOff = AgeRuleCutOffDay(TodayDateId(), 30);
    const int32_t nextDay = DateIdFromTime(TimeFromDateId(cutOff) + 36 * 3600);
    InsertEntry(1, DateIdFromTime(TimeFromDateId(cutOff) - 12 * 3600));
    InsertEntry(2, cutOff);
    InsertEntry(3, nextDay);
    InsertEntry(4, TodayDateId());
    for (int32_t id = 1; id <= 4; ++id) InsertExt(id, u"<Info/>");
    InsertEvent(u"EventEntries", TimeFromDateId(cutOff) - 1, u"old");
    InsertEvent(u"EventEntries", TimeFromDateId(cutOff), u"kept");
    InsertEvent(u"ClientEventEntries", TimeFromDateId(cutOff) - 1, u"old");
    InsertEvent(u"ClientEventEntries", TimeFromDateId(cutOff) + 60, u"kept");

    engine_->CleanLogFiles(2, 1, 30);
    EXPECT_EQ(Ids(u"Entries"), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(Ids(u"EntriesExt"), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries"), 1);
    EXPECT_EQ(Text(u"SELECT Info FROM EventEntries"), u"kept");
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ClientEventEntries"), 1);
  }

  // 2 and 4 select the age rule, every other value the size rule (which finds a small log
  // within its limit and leaves it).
  void CheckRuleValues() {
    const int32_t old = DateIdFromTime(TimeFromDateId(TodayDateId()) - 40 * 24 * 3600);
    int32_t id = 1;
    for (int32_t rule : {0, 1, 2, 3, 4, 5, -1}) {
      SCOPED_TRACE(rule);
      InsertEntry(id, old);
      engine_->CleanLogFiles(rule, 50, 30);
      EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE ID = " + IntToText(id)),
                IsAgeCleanupRule(rule) ? 0 : 1);
      Exec(u"DELETE FROM Entries");
      ++id;
    }
  }

  // Size rule against a limit of 1 MB, with days of 256 KiB each.
  void CheckSizeRule() {
    const size_t quarter = (256 * 1024 - 72) / 2;  // details characters making a 256 KiB day
    // Newest first: 5 Jan, 4 Jan, 3 Jan (no details row: 60 + 2 x (200 + 3) = 466 bytes),
    // 2 Jan, 1 Jan (466 bytes less, so that the five days make exactly 1 MiB).
    for (int32_t day : {1, 2, 4, 5}) {
      InsertEntry(day * 10, 20240100 + day);
      InsertExt(day * 10, InfoOfLength(day == 1 ? quarter - 233 : quarter));
    }
    InsertEntry(30, 20240103, std::u16string(200, u'd'));
    InsertEvent(u"EventEntries", TimeFromDateId(20231230), u"old");

    // Exactly at the limit: nothing goes, no event either.
    engine_->CleanLogFiles(1, 1, 30);
    EXPECT_EQ(Ids(u"Entries"), (std::vector<int64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries"), 1);

    // One more small day before them passes the limit: it goes with its details and the events
    // before it.
    InsertEntry(5, 20231231);
    InsertExt(5, u"<Info/>");
    InsertEntry(3, 20231229);
    InsertExt(3, u"<Info/>");
    engine_->CleanLogFiles(0, 1, 30);
    EXPECT_EQ(Ids(u"Entries"), (std::vector<int64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(Ids(u"EntriesExt"), (std::vector<int64_t>{10, 20, 40, 50}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries"), 0);

    // Two more rows on 4 Jan: 5 and 4 Jan reach the limit, 3 Jan (without details) passes it
    // and goes with everything older.
    for (int32_t id : {41, 42}) {
      InsertEntry(id, 20240104);
      InsertExt(id, InfoOfLength(quarter));
    }
    engine_->CleanLogFiles(3, 1, 30);
    EXPECT_EQ(Ids(u"Entries"), (std::vector<int64_t>{40, 41, 42, 50}));
    EXPECT_EQ(Ids(u"EntriesExt"), (std::vector<int64_t>{40, 41, 42, 50}));
  }

  // A kept entry logged late (its id below the last id of the cut-off day) keeps its details.
  void CheckSizeRuleKeepsLateEntriesDetails() {
    InsertEntry(2, 20240102);
    InsertExt(2, u"<Info><Images><Page>kept</Page></Images></Info>");
    InsertEntry(5, 20240101);
    InsertExt(5, InfoOfLength(600 * 1024));
    engine_->CleanLogFiles(1, 1, 30);
    EXPECT_EQ(Ids(u"Entries"), (std::vector<int64_t>{2}));
    EXPECT_EQ(Ids(u"EntriesExt"), (std::vector<int64_t>{2}));
    EXPECT_EQ(InfoOf(2), u"<Info><Images><Page>kept</Page></Images></Info>");
  }

  // The removal commits whenever the clean-up's clock says its time is up. With a racing clock
  // each transaction removes one step of rows, so a job appended meanwhile is logged between two
  // of them (on SQLite, where it waits for the write connection, rather than after the whole
  // removal, as with a frozen clock); either way the same rows go and the totals stay right.
  void CheckRemovalInShortTransactions() {
    if (Lite()) {
      ASSERT_TRUE(engine_->UpgradeSchema());  // the totals kept beside the entries
    }
    const int32_t old = DateIdFromTime(TimeFromDateId(TodayDateId()) - 40 * 24 * 3600);
    const int32_t older = DateIdFromTime(TimeFromDateId(old) - 24 * 3600);
    // Above what an engine's own numbering gives the appended job: rows inserted with their ids
    // leave a PostgreSQL sequence at 1, and the append would meet an id still to be removed.
    int32_t id = 100001;
    for (const bool racing : {true, false}) {
      SCOPED_TRACE(racing ? "racing clock" : "frozen clock");
      for (int32_t i = 0; i < 300; ++i, ++id) {
        InsertEntry(id, i % 2 ? old : older);
        InsertExt(id, u"<Info/>");
      }
      InsertEntry(id, TodayDateId());
      InsertExt(id++, u"<Info/>");
      int reads = 0;
      std::atomic<bool> appended{false};
      bool appendedByTheLastRead = false;
      std::thread appender;
      engine_->SetCleanupClock([&] {
        if (reads++ == 0) {
          appender = std::thread([&] {
            engine_->AppendJobToLog(Entry(time(nullptr)), u"<Info/>", {});
            appended = true;
          });
          // Long enough for the append to be waiting for the write connection.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        appendedByTheLastRead = appended;
        return std::chrono::steady_clock::time_point() + std::chrono::hours(racing ? reads : 0);
      });
      EXPECT_TRUE(engine_->CleanLogFiles(2, 1, 30));
      appender.join();
      engine_->SetCleanupClock({});
      id += 10;  // past the appended job's id
      if (Lite()) {
        EXPECT_EQ(appendedByTheLastRead, racing);
      }
      EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE DateID < " + IntToText(TodayDateId())), 0);
      EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt WHERE ID NOT IN (SELECT ID FROM Entries)"), 0);
      EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), racing ? 2 : 4);
      if (Lite()) {
        EXPECT_EQ(engine_->LeaseDbLiteWrite()->executeint(u"PRAGMA wal_autocheckpoint"), 1000);
        EXPECT_EQ(Scalar(u"SELECT SUM(Jobs) FROM EntryHourTotals"), Scalar(u"SELECT COUNT(*) FROM Entries"));
        EXPECT_EQ(Scalar(u"SELECT SUM(Jobs) FROM EntryPrinterTotals"), Scalar(u"SELECT COUNT(*) FROM Entries"));
      }
    }
  }

  // Today alone passes the limit: the whole log goes but today's held jobs, which still wait
  // for their release.
  void CheckSizeRuleTodayAlone() {
    InsertEntry(1, 20240101);
    InsertExt(1, u"<Info/>");
    InsertEntry(2, TodayDateId());
    InsertExt(2, InfoOfLength(600 * 1024));
    for (int32_t held : {3, 4}) {
      InsertEntry(held, TodayDateId());
      InsertExt(held, u"<Info/>");
      Exec(u"UPDATE Entries SET Status = " + IntToText(held - 1) + u" WHERE ID = " + IntToText(held));
    }
    engine_->CleanLogFiles(5, 1, 30);
    EXPECT_EQ(Ids(u"Entries"), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(Ids(u"EntriesExt"), (std::vector<int64_t>{3, 4}));
  }
};
