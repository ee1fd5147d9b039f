// Print-log clean-up on SQLite, and the rules that choose its cut-off day.
#include "Kestrum/DbEngine30/tests/PrintLogCleanupChecks.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

// ---- Rules ----

TEST(PrintLogCleanupRules, StripPageImages) {
  struct Case {
    std::u16string info;
    bool changed;
    std::u16string stripped;
  } cases[] = {
      {u"<Info><Images><P>1</P></Images></Info>", true, u"<Info><Images></Images></Info>"},
      {u"<Info><Images n=\"3\" z='1'>x</Images></Info>", true, u"<Info><Images></Images></Info>"},
      {u"<Info><Images></Images></Info>", false, u""},
      {u"<Info><Images> \t</Images></Info>", false, u""},  // trimmed content is ">"
      {u"<Info><Images>x</Images></Info>", true, u"<Info><Images></Images></Info>"},
      {u"<Info></Info>", false, u""},
      {u"<Info><Images><P>1</P>", false, u""},
      {u"<Info>it's<Images>1</Images>O'Neil</Info>", true, u"<Info>it's<Images></Images>O'Neil</Info>"},
      // Only the first element is emptied.
      {u"<Images>a</Images><Images>b</Images>", true, u"<Images></Images><Images>b</Images>"},
  };
  for (const Case& c : cases) {
    std::u16string out = u"untouched";
    EXPECT_EQ(StripPageImages(c.info, out), c.changed) << WideToUtf8(c.info);
    EXPECT_EQ(out, c.changed ? c.stripped : u"untouched") << WideToUtf8(c.info);
  }
}

// Restores the time zone of the process when the test ends.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(PrintLogCleanupRules, AgeRuleCutOffDay) {
  TimeZoneScope zone("Europe/Berlin");
  struct Case {
    int32_t today, days, cutOff;
  } cases[] = {
      {20240131, 30, 20240101},  // 1 January goes, 2 January stays
      {20240301, 1, 20240229},
      {20240101, 1, 20231231},
      {20240101, 0, 20231231},   // read as 1
      {20240101, -5, 20231231},  // read as 1
      // Summer time began on 31 March: midnight minus 30 × 24 h is 23:00 of the day before.
      {20240405, 30, 20240305},
      // Winter time began on 27 October: the same falls at 01:00 of the day itself.
      {20241110, 30, 20241011},
  };
  for (const Case& c : cases) EXPECT_EQ(AgeRuleCutOffDay(c.today, c.days), c.cutOff) << c.today << " " << c.days;
}

TEST(PrintLogCleanupRules, SizeRuleCutOffDay) {
  const int64_t mb = 1 << 20;
  using Days = std::vector<std::pair<int32_t, int64_t>>;
  const Days days = {{5, mb / 2}, {4, mb / 4}, {3, 0}, {2, mb / 4}, {1, 1}};
  EXPECT_EQ(SizeRuleCutOffDay(days, 1), 1);  // the total equals the limit at day 2: not passed
  EXPECT_EQ(SizeRuleCutOffDay(days, 2), 0);
  EXPECT_EQ(SizeRuleCutOffDay({{7, mb + 1}, {6, 1}}, 1), 7);
  EXPECT_EQ(SizeRuleCutOffDay({}, 1), 0);
  EXPECT_EQ(SizeRuleCutOffDay({{9, 1}}, 0), 0);  // read as 1 MB
  EXPECT_EQ(SizeRuleCutOffDay({{9, mb + 1}}, -3), 9);
  // Limits and totals beyond 32 bits.
  EXPECT_EQ(SizeRuleCutOffDay({{3, 4096 * mb}, {2, 1}}, 4096), 2);
  EXPECT_EQ(SizeRuleCutOffDay({{3, 3 * 1024 * mb}, {2, 3 * 1024 * mb}}, 5000), 2);
}

// ---- SQLite ----

class PrintLogCleanupLiteTest : public PrintLogCleanupTest {
 protected:
  void SetUp() override {
    PrintLogCleanupTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
  }
  void Exec(const std::u16string& sql) override { engine_->LeaseDbLiteWrite()->execute(sql); }
  int64_t Scalar(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executeint64(sql); }
  std::u16string Text(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executestring(sql); }
  off_t FileSize() const {
    struct stat st {};
    stat((logs_ + "/velmora4.s3db").c_str(), &st);
    return st.st_size;
  }
};

TEST_F(PrintLogCleanupLiteTest, CleanImages) { CheckCleanImages(); }
TEST_F(PrintLogCleanupLiteTest, AgeRule) { CheckAgeRule(); }
TEST_F(PrintLogCleanupLiteTest, RuleValues) { CheckRuleValues(); }
TEST_F(PrintLogCleanupLiteTest, SizeRule) { CheckSizeRule(); }
TEST_F(PrintLogCleanupLiteTest, SizeRuleTodayAlone) { CheckSizeRuleTodayAlone(); }
TEST_F(PrintLogCleanupLiteTest, SizeRuleKeepsLateEntriesDetails) { CheckSizeRuleKeepsLateEntriesDetails(); }
TEST_F(PrintLogCleanupLiteTest, RemovalInShortTransactions) { CheckRemovalInShortTransactions(); }

// More rows than one write batch holds are all cleaned.
TEST_F(PrintLogCleanupLiteTest, CleanImagesOverManyBatches) {
  {
    auto db = engine_->LeaseDbLiteWrite();
    db->execute(u"BEGIN");
    for (int32_t id = 1; id <= 1000; ++id)
      db->execute(u"INSERT INTO EntriesExt (ID, Info) VALUES (" + IntToText(id) +
                  u", '<Info><Images><Page>" + std::u16string(100, u'p') + u"</Page></Images></Info>')");
    db->execute(u"COMMIT");
  }
  ASSERT_TRUE(engine_->CleanImages());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt WHERE Info = '<Info><Images></Images></Info>'"), 1000);
}

// With a racing clock each write transaction rewrites one row; every row is still cleaned, and
// the job appends' commits checkpoint the log again afterwards.
TEST_F(PrintLogCleanupLiteTest, CleanImagesInShortTransactions) {
  for (int32_t id = 1; id <= 300; ++id)
    InsertExt(id, u"<Info><Images><Page>" + IntToText(id) + u"</Page></Images></Info>");
  int reads = 0;
  engine_->SetCleanupClock([&] { return std::chrono::steady_clock::time_point() + std::chrono::hours(++reads); });
  ASSERT_TRUE(engine_->CleanImages());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt WHERE Info = '<Info><Images></Images></Info>'"), 300);
  EXPECT_EQ(engine_->LeaseDbLiteWrite()->executeint(u"PRAGMA wal_autocheckpoint"), 1000);
}

// The clean-up compacts the file: removing most of the log makes it smaller on disk, and the
// compacted pages do not stay behind in the write-ahead log either.
TEST_F(PrintLogCleanupLiteTest, CleanLogFilesShrinksTheFile) {
  {
    auto db = engine_->LeaseDbLiteWrite();
    db->execute(u"BEGIN");
    for (int32_t id = 1; id <= 400; ++id) {
      db->execute(u"INSERT INTO Entries (ID, DateID, Document, Datatype, DTime) VALUES (" + IntToText(id) +
                  u", 20240101, 'doc', 'RAW', '2024-01-01 10:00:00')");
      db->execute(u"INSERT INTO EntriesExt (ID, Info) VALUES (" + IntToText(id) + u", '" + InfoOfLength(10000) +
                  u"')");
    }
    db->execute(u"COMMIT");
    db->execute(u"PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const off_t before = FileSize();
  ASSERT_GT(before, 4 << 20);
  engine_->CleanLogFiles(1, 1, 30);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EntriesExt"), 0);
  EXPECT_LT(FileSize(), before / 10);
  struct stat wal {};
  if (stat((logs_ + "/velmora4.s3db-wal").c_str(), &wal) == 0) {
    EXPECT_LT(wal.st_size, before / 10);
  }
  EXPECT_EQ(Text(u"PRAGMA integrity_check"), u"ok");
}

// A failing statement ends the clean-up with a report; the events are left alone.
TEST_F(PrintLogCleanupLiteTest, FailureIsReportedAndStops) {
  InsertEntry(1, 20200101);
  InsertEvent(u"EventEntries", TimeFromDateId(20200101) - 10, u"old");
  Exec(u"CREATE TRIGGER refuse BEFORE DELETE ON Entries BEGIN SELECT RAISE(ABORT, 'refused'); END");
  engine_->CleanLogFiles(2, 1, 30);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries"), 1);
  EXPECT_NE(engine_->GetLastErrorText().find(u"refused"), std::u16string::npos);
  // The job appends' commits checkpoint the log again, as they did before the clean-up.
  EXPECT_EQ(engine_->LeaseDbLiteWrite()->executeint(u"PRAGMA wal_autocheckpoint"), 1000);

  InsertExt(1, u"<Info><Images>x</Images></Info>");
  Exec(u"CREATE TRIGGER refuseExt BEFORE UPDATE ON EntriesExt BEGIN SELECT RAISE(ABORT, 'no update'); END");
  EXPECT_FALSE(engine_->CleanImages());
  EXPECT_NE(engine_->GetLastErrorText().find(u"no update"), std::u16string::npos);
  EXPECT_EQ(engine_->LeaseDbLiteWrite()->executeint(u"PRAGMA wal_autocheckpoint"), 1000);
}

TEST_F(PrintLogCleanupLiteTest, UnconfiguredEngineDoesNothing) {
  SetValue(u"DBType", u"");
  CDbEngine none;
  EXPECT_FALSE(none.CleanImages());
  none.CleanLogFiles(2, 1, 1);
}
