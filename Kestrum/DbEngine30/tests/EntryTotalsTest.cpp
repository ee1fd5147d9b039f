// The totals per day kept beside the print log on SQLite: after every kind of change to the
// entries they hold exactly the sums of the entries, and the dashboard and the reports read
// the same figures from them as from the entries.
#include "Kestrum/DbEngine30/EntryRefund.h"
#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/DateTime.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr time_t kDay = 24 * 3600;

class EntryTotalsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    now_ = time(nullptr);
  }
  void Open() {
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
    Exec(u"INSERT INTO Computers (ID, Name) VALUES (50, 'PS-A'), (60, 'PS-B')");
    Exec(u"INSERT INTO Printers (ID, ComputerID, Name) VALUES (1, 50, 'P1'), (2, 60, 'P2'), (3, 50, 'P3')");
  }
  void Exec(const std::u16string& sql) { engine_->LeaseDbLiteWrite()->execute(sql); }

  // A job `daysAgo` days before now at the hour given, logged as the job path logs it.
  int32_t Log(int daysAgo, int hour, int32_t printer, int32_t status, int32_t pages) {
    const time_t day = now_ - daysAgo * kDay;
    struct tm t {};
    localtime_r(&day, &t);
    t.tm_hour = hour;
    t.tm_min = 17;
    t.tm_isdst = -1;
    EntryRecord e;
    e.DTime = mktime(&t);
    e.UserID = 6 + printer;
    e.ComputerID = 8;
    e.PrinterID = printer;
    e.Status = status;
    e.TotalPages = static_cast<uint32_t>(pages);
    e.Cost.value = pages * 50;
    e.Document = u"doc";
    e.Datatype = u"RAW";
    const int32_t id = engine_->AppendToLogDbLite(e);
    EXPECT_GT(id, 0);
    return id;
  }

  std::u16string Rows(const std::u16string& sql) {
    auto db = engine_->LeaseDbLiteRead();
    sqlite3x::sqlite3_command query(*db, sql);
    sqlite3x::sqlite3_cursor row = query.executecursor();
    std::u16string out;
    while (row.step()) {
      for (int i = 0; i < 6; ++i) out += (row.isnull(i) ? u"NULL" : row.getstring(i)) + u" ";
      out += u"\n";
    }
    return out;
  }
  // The totals as held, beside the sums of the entries as the reports group them.
  void ExpectTotalsMatchEntries() {
    EXPECT_EQ(Rows(u"SELECT DateID, Hour, Status, Jobs, TotalPages, Cost FROM EntryHourTotals ORDER BY 1, 2, 3"),
              Rows(u"SELECT DateID, coalesce(datetimehour(DTime), -1), Status, COUNT(*), SUM(TotalPages), "
                   u"SUM(Cost) FROM Entries GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"));
    EXPECT_EQ(Rows(u"SELECT DateID, PrinterID, Status, Jobs, TotalPages, Cost FROM EntryPrinterTotals ORDER BY 1, 2, 3"),
              Rows(u"SELECT DateID, PrinterID, Status, COUNT(*), SUM(TotalPages), SUM(Cost) FROM Entries "
                   u"GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"));
    const std::u16string second = EntryTimeOfDayExpression(kDbSqlite, u"DTime");
    std::u16string firsts;
    for (const auto& [kind, column] : {std::pair{u"2", u"UserID"}, {u"3", u"ComputerID"}, {u"4", u"PrinterID"}})
      firsts += std::u16string(firsts.empty() ? u"" : u" UNION ALL ") + u"SELECT Status, " + kind + u", DateID, " +
                column + u", MIN(" + second + u"), COUNT(*) FROM Entries GROUP BY Status, DateID, " + column;
    firsts += u" UNION ALL SELECT Status, 0, DateID, 0, NULL, COUNT(*) FROM Entries WHERE " +
              EntryOddTimeCondition(u"") + u" GROUP BY Status, DateID";
    for (const auto& [kind, column] : {std::pair{u"12", u"UserID"}, {u"13", u"ComputerID"}, {u"14", u"PrinterID"}})
      firsts += std::u16string(u" UNION ALL SELECT Status, ") + kind + u", DateID, 0, NULL, COUNT(DISTINCT " + column +
                u") FROM Entries GROUP BY Status, DateID";
    EXPECT_EQ(Rows(u"SELECT Status, Kind, DateID, ObjectID, FirstSecond, Jobs FROM EntryFirstTimes ORDER BY 1, 2, 3, 4"),
              Rows(firsts + u" ORDER BY 1, 2, 3, 4"));
  }

  // Every figure read from the totals: the savings and the unfiltered reports of the last 60
  // days and of today, in pages and in cost.
  std::u16string Figures() {
    std::u16string out;
    time_t first = 0;
    int32_t printed = 0, rejected = 0;
    engine_->GetPrintSavings(first, printed, rejected);
    out += u"savings " + IntToText(printed) + u"/" + IntToText(rejected) + u"\n";
    for (int32_t kind : {0, 2, 3, 4, 5, 6, 7})
      for (int32_t days : {60, 1})
        for (int32_t measure : {1, 0}) {
          CDbEngine::ReportSeries x, y1, y2;
          engine_->GetEntriesReport(kind, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CAmount{}, 0, 0, 0, 0, 3,
                                    now_ - (days - 1) * kDay, now_, measure, x, y1, y2, 10);
          out += u"kind " + IntToText(kind) + u" days " + IntToText(days) + u":";
          for (const auto& [key, label] : x) out += u" " + label + u"=" + y1[key] + u"/" + y2[key];
          out += u"\n";
        }
    // The dashboard's day against the days before it, whole days and up to a time of day (an
    // hour ago, and half past nine and half past eleven at night, between the entries' hours).
    auto at = [&](int hour) {
      struct tm t {};
      localtime_r(&now_, &t);
      t.tm_hour = hour;
      t.tm_min = 30;
      t.tm_isdst = -1;
      return mktime(&t);
    };
    // Against the days before, some with odd times, and against yesterday and the day before.
    for (const auto& [before, day] :
         {std::pair{false, now_ - 3600}, {true, now_ - 3600}, {true, at(9)}, {true, at(23)}})
      for (time_t first : {now_ - 59 * kDay, now_ - 2 * kDay}) {
        int32_t n[10] = {};
        int64_t m[4] = {};
        engine_->GetEntriesInfoReport1(before, day, first, now_ - kDay, n[0], n[1], m[0], m[1], n[2], n[3], n[4], n[5],
                                       n[6], m[2], m[3], n[7], n[8], n[9]);
        out += u"day totals:";
        for (int32_t v : n) out += u" " + IntToText(v);
        for (int64_t v : m) out += u" " + Format(u"%lld", static_cast<long long>(v));
        out += u"\n";
      }
    return out;
  }
  // The figures read from the entries, once the totals are no longer kept.
  std::u16string FiguresFromEntries() {
    Exec(u"DROP TRIGGER TR_Entries_Totals_Update");
    Exec(u"DROP TRIGGER TR_Entries_FirstTimes_Update");
    return Figures();
  }

  time_t now_ = 0;
  std::unique_ptr<CDbEngine> engine_;
};

// Each change the print log sees, one after the other; the totals follow every one.
TEST_F(EntryTotalsTest, TotalsFollowEveryChangeAndGiveTheEntriesFigures) {
  Open();
  ASSERT_TRUE(engine_->UpgradeSchema());
  std::vector<int32_t> ids;
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"appends",
       [&] {
         for (int daysAgo : {40, 10, 10, 1, 0})
           for (int hour : {0, 9, 23})
             for (int32_t printer : {1, 2, 3})
               ids.push_back(Log(daysAgo, hour, printer, (daysAgo + hour + printer) % 3 == 0 ? 0 : 1,
                                 daysAgo + hour + printer));
         ids.push_back(Log(0, 11, 2, 2, 13));  // held
       }},
      {"held job released", [&] { ASSERT_EQ(engine_->DecideHeldEntry(ids.back(), 1, 0), 1); }},
      {"held job refused",
       [&] {
         const int32_t id = Log(1, 8, 3, 3, 5);
         ASSERT_EQ(engine_->DecideHeldEntry(id, 0, 4), 1);
       }},
      {"pages and cost corrected",
       [&] {
         Exec(u"UPDATE Entries SET TotalPages = 99 WHERE ID = " + IntToText(ids[3]));
         ASSERT_EQ(engine_->UpdateCost(ids[4], CAmount{12345}), 1);
       }},
      {"charge refunded",
       [&] {
         Exec(u"UPDATE Entries SET Charged = 1 WHERE ID = " + IntToText(ids[5]));
         RefundEntryCharge(*engine_, ids[5]);  // no quota to credit: true only with one
         EXPECT_EQ(Rows(u"SELECT Cost, 0, 0, 0, 0, 0 FROM Entries WHERE ID = " + IntToText(ids[5])), u"0 0 0 0 0 0 \n");
       }},
      {"moved to another printer and day", [&] {
         Exec(u"UPDATE Entries SET PrinterID = 1, DateID = DateID - 1 WHERE ID = " + IntToText(ids[6]));
       }},
      {"times the reports read no hour from, or an odd one",
       [&] {
         const std::u16string texts[] = {u"2024-06-03", u"2024-06-03 24:00:00", u"2024-06-03  7:05:00",
                                         u"2024-06-03 07:05:00.250", u"2024-06-03 -1:05:00", u"x"};
         for (size_t i = 0; i < std::size(texts); ++i)
           Exec(u"UPDATE Entries SET DTime = '" + texts[i] + u"' WHERE ID = " + IntToText(ids[9 + i]));
       }},
      {"one entry removed", [&] { ASSERT_TRUE(engine_->RemoveLog(ids[7])); }},
      {"a day's first entries removed one by one",
       [&] {
         for (int32_t id : {ids[28], ids[29]}) ASSERT_TRUE(engine_->RemoveLog(id));
       }},
      {"a day's first entry moved to its end, another to its start",
       [&] {
         Exec(u"UPDATE Entries SET DTime = substr(DTime, 1, 11) || '23:59:58' WHERE ID = " + IntToText(ids[36]));
         Exec(u"UPDATE Entries SET DTime = substr(DTime, 1, 11) || '00:00:01' WHERE ID = " + IntToText(ids[40]));
       }},
      {"clean-up by age", [&] { ASSERT_TRUE(engine_->CleanLogFiles(2, 0, 30)); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ExpectTotalsMatchEntries();
  }
  EXPECT_EQ(Rows(u"SELECT COUNT(*), 0, 0, 0, 0, 0 FROM EntryHourTotals WHERE Jobs <= 0"), u"0 0 0 0 0 0 \n");
  const std::u16string figures = Figures();
  EXPECT_NE(figures.find(u"\\P1=179/24"), std::u16string::npos) << WideToUtf8(figures);
  EXPECT_EQ(figures, FiguresFromEntries());
}

// A database logged to before the totals existed gains them from its entries, once.
TEST_F(EntryTotalsTest, UpgradeFillsTheTotalsFromTheEntries) {
  Open();
  for (int daysAgo : {20, 3, 0})
    for (int32_t printer : {1, 2}) Log(daysAgo, 6 + daysAgo, printer, printer == 2 && daysAgo == 3 ? 0 : 1, 4);
  Exec(u"UPDATE Entries SET DTime = 'no time' WHERE PrinterID = 2 AND Status = 0");
  ASSERT_TRUE(engine_->UpgradeSchema());
  ASSERT_TRUE(engine_->UpgradeSchema());
  ExpectTotalsMatchEntries();
  Log(0, 1, 2, 1, 6);
  ExpectTotalsMatchEntries();
  EXPECT_EQ(Figures(), FiguresFromEntries());
}

}  // namespace
