// Report series and background list readers on SQLite.
#include "Kestrum/DbEngine30/tests/ReportTestSupport.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

class ReportLiteTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
  }
  void Exec(const std::u16string& sql) override { engine_->LeaseDbLiteWrite()->execute(sql); }
  int64_t Scalar(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executeint64(sql); }
  std::u16string Text(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executestring(sql); }
};

TEST_F(ReportLiteTest, DailyAcrossSpringChange) { CheckDailyAcrossSpringChange(); }
TEST_F(ReportLiteTest, AcrossAutumnChange) { CheckAcrossAutumnChange(); }
TEST_F(ReportLiteTest, Hourly) { CheckHourly(); }
TEST_F(ReportLiteTest, TopLists) { CheckTopLists(); }
TEST_F(ReportLiteTest, Filters) { CheckFilters(); }
TEST_F(ReportLiteTest, LargeSums) { CheckLargeSums(); }
TEST_F(ReportLiteTest, ThisMonthLabels) { CheckThisMonthLabels(); }
TEST_F(ReportLiteTest, EntriesReader) { CheckEntriesReader(); }
TEST_F(ReportLiteTest, HistoryReader) { CheckHistoryReader(); }

// The hour the reports group by is the program's reading of the time text: characters 11-12
// of a text of 19 to 23 characters, nothing otherwise.
TEST_F(ReportLiteTest, HourFunctionReadsTheTimeTextAsTheProgramDoes) {
  const struct {
    const char16_t* text;
    int hour;  // -1: NULL
  } cases[] = {
      {u"2024-03-07 07:30:00", 7},     {u"2024-03-07 23:30:00.000", 23}, {u"2024-03-07 23:30:00.0000", -1},
      {u"2024-03-07", -1},             {u"2024-03-07 24:30:00", -1},     {u"2024-03-07 -1:30:00", -1},
      {u"2024-03-07  7:30:00", 7},     {u"\u00e9024-03-07 05:30:00", 5}, {u"", -1},
  };
  for (const auto& c : cases) {
    sqlite3x::sqlite3_command query(*engine_->LeaseDbLiteRead(), u"SELECT datetimehour(?)");
    query.bind(1, std::u16string(c.text));
    sqlite3x::sqlite3_cursor row = query.executecursor();
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.isnull(0) ? -1 : row.getint(0), c.hour) << WideToUtf8(c.text);
    EXPECT_EQ(HourOfDateTimeText(c.text), c.hour) << WideToUtf8(c.text);
  }
}

// A time text the hour rule rejects counts in no hour, yet in its day and in the top lists.
TEST_F(ReportLiteTest, UnreadableTimeTextCountsInDaysButNoHour) {
  AddDirectory();
  const int32_t id = Append(Entry(Local(2024, 6, 3, 9, 0), 1, 1, 1, 4));
  Exec(u"UPDATE Entries SET DTime = '2024-06-03' WHERE ID = " + IntToText(id));
  const time_t from = Local(2024, 6, 2), to = Local(2024, 6, 4);
  EXPECT_EQ(NonZero(Run(2, from, to).y1), "");
  EXPECT_EQ(NonZero(Run(0, from, to).y1), "20240603=4");
  EXPECT_EQ(Run(3, from, to).y1[1], u"4");
}

// Without a database the caller's maps are left as they were; a failing statement is reported
// under the operation's name.
TEST_F(ReportLiteTest, UnconfiguredAndFailingReports) {
  SetValue(u"DBType", u"");
  CDbEngine none;
  Series x{{1, u"keep"}}, y1, y2;
  none.GetEntriesReport(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CAmount{}, 0, 0, 0, 0, 3, Local(2024, 1, 1),
                        Local(2024, 1, 5), 1, x, y1, y2, 10);
  EXPECT_EQ(Items(x), "1=keep");

  Exec(u"DROP TABLE Entries");
  Report r = Run(3, Local(2024, 1, 1), Local(2024, 1, 5));
  EXPECT_TRUE(r.x.empty());
  EXPECT_EQ(engine_->GetLastErrorCode(), -1);
  EXPECT_NE(engine_->GetLastErrorText().find(u"Entries"), std::u16string::npos);
}
