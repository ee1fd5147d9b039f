// The print log, its details and the event logs on SQLite.
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "Kestrum/DbEngine30/tests/PrintLogTestSupport.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

class PrintLogLiteTest : public PrintLogTest {
 protected:
  void SetUp() override {
    PrintLogTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
  }
  void Exec(const std::u16string& sql) override { engine_->LeaseDbLiteWrite()->execute(sql); }
  int64_t Scalar(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executeint64(sql); }
  std::u16string Text(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executestring(sql); }
};

TEST_F(PrintLogLiteTest, EntryRoundTrip) { CheckEntryRoundTrip(); }
TEST_F(PrintLogLiteTest, TextShortening) { CheckTextShortening(); }
TEST_F(PrintLogLiteTest, DetailsRoundTrip) { CheckDetailsRoundTrip(); }
TEST_F(PrintLogLiteTest, JobLookupRules) { CheckJobLookupRules(); }
TEST_F(PrintLogLiteTest, EventLog) { CheckEventLog(); }
TEST_F(PrintLogLiteTest, ClientEventLog) { CheckClientEventLog(); }
TEST_F(PrintLogLiteTest, QueriesAndTotals) { CheckQueriesAndTotals(); }
TEST_F(PrintLogLiteTest, LargeTotals) { CheckLargeTotals(); }
TEST_F(PrintLogLiteTest, EightThreadsAppendEntriesWithDetails) { CheckConcurrentAppends(100); }
TEST_F(PrintLogLiteTest, ReleasedJobCharge) { CheckReleasedJobCharge(); }
TEST_F(PrintLogLiteTest, ReleasedJobNotCharged) { CheckReleasedJobNotCharged(); }
TEST_F(PrintLogLiteTest, ReleasedJobChargeTargets) { CheckReleasedJobChargeTargets(); }
TEST_F(PrintLogLiteTest, ReleasedJobChargedOnce) { CheckReleasedJobChargedOnce(); }

// The claim of a released job and its charge stand or fall together: a charge that fails
// after the claim leaves the job unclaimed even when nothing could give the claim back.
TEST_F(PrintLogLiteTest, ReleasedJobClaimFallsWithItsCharge) {
  const ChargeScene s = MakeChargeScene(u"t");
  const int32_t id = AppendReleasedJob(s, 100);
  Exec(u"CREATE TRIGGER no_charge BEFORE UPDATE OF Account ON Quotas BEGIN SELECT RAISE(ABORT, 'no charge'); END");
  Exec(u"CREATE TRIGGER no_unclaim BEFORE UPDATE OF Charged ON Entries WHEN NEW.Charged = 0 "
       u"BEGIN SELECT RAISE(ABORT, 'no unclaim'); END");
  EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1), 0);
  EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + IntToText(id)), 0);
  Exec(u"DROP TRIGGER no_charge");
  EXPECT_EQ(engine_->ChargeDelayedJob(id, 1, 1), 1);
  EXPECT_EQ(Balances(s), (std::vector<int32_t>{9900, 9900, 9900, 9900, 10000, 9900}));
}

TEST_F(PrintLogLiteTest, StoredTimeTextAndUnparsableTimes) {
  const int32_t id = Append(Entry(Local(2024, 3, 5, 7, 8, 9)));
  EXPECT_EQ(Text(u"SELECT DTime FROM Entries WHERE ID = " + IntToText(id)), u"2024-03-05 07:08:09");
  Exec(u"UPDATE Entries SET DTime = 'garbage' WHERE ID = " + IntToText(id));
  EntryRecord e;
  e.DTime = 1234;
  ASSERT_TRUE(engine_->QuickGetEntry(id, e));
  EXPECT_EQ(e.DTime, 1234);
  engine_->AppendToEvent(u"1", u"x");
  EXPECT_EQ(Text(u"SELECT DateTime FROM EventEntries").size(), 23u);  // with ".000"
}

// A failed insert stores nothing, answers 0 and is reported under the operation's name.
TEST_F(PrintLogLiteTest, FailedAppendAnswersZeroAndIsReported) {
  Exec(u"CREATE TRIGGER refuse BEFORE INSERT ON Entries BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(Append(Entry(time(nullptr))), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), 0);
  EXPECT_EQ(engine_->GetLastErrorCode(), -1);
  EXPECT_NE(engine_->GetLastErrorText().find(u"refused"), std::u16string::npos);
}

// Without a configured database nothing is touched.
TEST_F(PrintLogLiteTest, UnconfiguredEngineTouchesNothing) {
  SetValue(u"DBType", u"");
  CDbEngine none;
  std::vector<EventRecord> events(2);
  EXPECT_FALSE(none.LoadEvents(events, time(nullptr)));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(none.AppendToLogDbLite(Entry(time(nullptr))), 0);
  EntryRecord e;
  EXPECT_FALSE(none.QuickGetEntry(1, e));
  EXPECT_EQ(none.QuickGetPrintID4JobGuid(u"{X}", 1), 0);
  std::map<int32_t, PrintInfoRecord> totals{{1, {}}};
  EXPECT_FALSE(none.LoadPrintInfo(totals, 2, 0, 0));
  EXPECT_EQ(totals.size(), 1u);
}

// The GUID look-up reads the rows of its GUID through the index, not every row of the days.
TEST_F(PrintLogLiteTest, JobLookupUsesTheGuidIndex) {
  auto db = engine_->LeaseDbLiteRead();
  sqlite3x::sqlite3_command plan(
      *db, u"EXPLAIN QUERY PLAN SELECT EntriesExt.ID, EntriesExt.Info FROM EntriesExt INNER JOIN Entries ON Entries.ID "
           u"= EntriesExt.ID WHERE EntriesExt.JobGUID = ? AND Entries.DateID >= 20240101 ORDER BY EntriesExt.ID ASC");
  plan.bind(1, std::u16string(u"{X}"));
  std::u16string details;
  sqlite3x::sqlite3_cursor row = plan.executecursor();
  while (row.step()) details += row.getstring(3) + u"\n";
  EXPECT_NE(details.find(u"IX_EntriesExt_JobGUID"), std::u16string::npos) << WideToUtf8(details);
}

TEST(JobGuidOfInfoTest, FirstJobGuidOfAWellFormedDocument) {
  struct Case {
    const char16_t* info;
    bool found;
    const char16_t* guid;
  } cases[] = {
      {u"<Info><JobGUID>{1}</JobGUID></Info>", true, u"{1}"},
      {u"<?xml version=\"1.0\"?><!-- c --><Info a=\"x>y\"><J><JobGUID>{2}</JobGUID></J><JobGUID>{3}</JobGUID></Info>",
       true, u"{2}"},
      {u"<Info><JobGUID>&lt;&amp;</JobGUID></Info>", true, u"<&"},
      {u"<Info><JobGUID></JobGUID><JobGUID>{4}</JobGUID></Info>", false, u""},
      {u"<Info><JobGUID/><JobGUID>{4}</JobGUID></Info>", false, u""},
      {u"<Info><JobGUID>{5}</JobGUID>", false, u""},
      {u"<Info><JobGUID>{6}</JobGUID></Info><Other/>", false, u""},
      {u"<Info><JobGUID>{7}</Info></JobGUID>", false, u""},
      {u"<Info><jobguid>{8}</jobguid></Info>", false, u""},
      {u"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.info));
    std::u16string guid = u"unchanged";
    EXPECT_EQ(JobGuidOfInfo(c.info, guid), c.found);
    EXPECT_EQ(guid, c.found ? c.guid : u"unchanged");
  }
}
