// The housekeeping workers on a clock the test moves: the quota refill (its calendar and its
// writes beside concurrent charges), the backup rotation and the archive clean-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Kestrum/DbEngine30/QuotaRefill.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "Kestrum/service/ArchiveWorker.h"
#include "Kestrum/service/BackupWorker.h"
#include "Kestrum/service/QuotaRefillWorker.h"
#include "common/DateTime.h"
#include "common/Registry.h"
#include "common/WorkerClock.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Local time of the fields in the current zone.
time_t Local(int y, int mo, int d, int h, int mi, int s = 0, int isdst = -1) {
  tm f{};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  f.tm_isdst = isdst;
  return mktime(&f);
}

// Puts the process into a zone with summer time for the test's length.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Lets the worker through `pauses` of its pauses, one clock second each, and returns once it
// waits in the next one (so whatever it did in between is done).
void Steps(ManualWorkerClock& clock, int pauses) {
  for (int i = 0; i < pauses; ++i) {
    ASSERT_TRUE(clock.WaitForPause(1));
    const uint64_t begun = clock.PausesBegun();
    clock.Advance(1s);
    ASSERT_TRUE(clock.WaitForPause(begun + 1));
  }
}

}  // namespace

TEST(QuotaRefillCalendarTest, WholeCalendarPeriodsRefillOnce) {
  ZoneScope zone("Europe/Berlin");
  struct Step {
    time_t now;
    bool day, week, month;
  };
  struct Case {
    const char* what;
    time_t remembered;
    std::vector<Step> steps;
  } cases[] = {
      {"later the same day", Local(2024, 5, 8, 0, 0, 1), {{Local(2024, 5, 8, 23, 59, 59), false, false, false}}},
      {"month end, midweek", Local(2024, 1, 31, 23, 59), {{Local(2024, 2, 1, 0, 0, 1), true, false, true}}},
      {"leap day", Local(2024, 2, 28, 23, 59), {{Local(2024, 2, 29, 0, 0, 1), true, false, false},
                                                 {Local(2024, 3, 1, 0, 0, 1), true, false, true}}},
      {"no leap day", Local(2023, 2, 28, 23, 59), {{Local(2023, 3, 1, 0, 0, 1), true, false, true}}},
      {"New Year's Day on a Wednesday is no new week",
       Local(2024, 12, 31, 12, 0),
       {{Local(2025, 1, 1, 0, 0, 1), true, false, true}, {Local(2025, 1, 6, 0, 0, 1), true, true, false}}},
      {"New Year's Day on a Monday", Local(2023, 12, 31, 23, 0), {{Local(2024, 1, 1, 0, 0, 1), true, true, true}}},
      {"stopped exactly a month", Local(2024, 3, 14, 10, 0), {{Local(2024, 4, 14, 10, 0), true, true, true}}},
      {"stopped a year in the same month", Local(2023, 3, 14, 10, 0), {{Local(2024, 3, 15, 10, 0), true, true, true}}},
      {"stopped two days in one week", Local(2024, 6, 11, 18, 0), {{Local(2024, 6, 13, 9, 0), true, false, false}}},
      {"summer time begins", Local(2024, 3, 31, 1, 59), {{Local(2024, 3, 31, 3, 0, 1), false, false, false},
                                                          {Local(2024, 4, 1, 0, 0, 1), true, true, true}}},
      {"summer time ends: an hour twice",
       Local(2024, 10, 27, 2, 30, 0, 1),
       {{Local(2024, 10, 27, 2, 10, 0, 0), false, false, false}, {Local(2024, 10, 28, 0, 0, 1), true, true, false}}},
      {"clock set back over midnight refills that day once",
       Local(2024, 5, 2, 0, 0, 30),
       {{Local(2024, 5, 1, 23, 59, 50), false, false, false},
        {Local(2024, 5, 2, 0, 0, 10), false, false, false},
        {Local(2024, 5, 3, 0, 0, 1), true, false, false}}},
      {"clock corrected from years ahead",
       Local(2030, 1, 1, 12, 0),
       {{Local(2024, 5, 1, 12, 0), false, false, false}, {Local(2024, 5, 2, 0, 0, 1), true, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuotaRefillCalendar calendar(c.remembered);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const QuotaRefillPeriods begun = calendar.Step(c.steps[i].now);
      EXPECT_EQ(begun.day, c.steps[i].day) << "step " << i;
      EXPECT_EQ(begun.week, c.steps[i].week) << "step " << i;
      EXPECT_EQ(begun.month, c.steps[i].month) << "step " << i;
    }
  }
}

class QuotaRefillWorkerTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Engine().LoadSettings();
  }
  void TearDown() override {
    control_.Stop(60s);
    WebTest::TearDown();
  }
  void SetLastCheck(time_t when) {
    std::u16string text;
    TimeToTextMs(when, text);
    SetValue(u"LastCheckQuotaUpdate", text);
  }
  std::u16string LastCheck() {
    std::u16string text;
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"LastCheckQuotaUpdate", text, u"<none>");
    return text;
  }
  int32_t Balance(uint32_t id) {
    QuotaRecord q;
    EXPECT_TRUE(Engine().QuickGetQuotaRecord(id, q));
    return q.Account.value;
  }
  // A worker on a clock that starts at `now`; it lives until the worker is stopped.
  ManualWorkerClock& StartWorker(time_t now) {
    control_.Stop(60s);
    clock_ = std::make_unique<ManualWorkerClock>(now);
    ManualWorkerClock& clock = *clock_;
    EXPECT_TRUE(control_.Start([this, &clock](WorkerThreadControl& c) { QuotaUpdateBackupThreadProc(*web_, c, clock); }));
    return clock;
  }
  WorkerThreadControl control_;
  std::unique_ptr<ManualWorkerClock> clock_;
};

TEST_F(QuotaRefillWorkerTest, AfterAMonthsDowntimeEachDueQuotaIsRefilledOnceBesideSixteenChargingThreads) {
  // AddNewQuota(account, accountType, isUpdate, updateType, much, when)
  const uint32_t daily = Engine().AddNewQuota(CAmount{100000}, 1, 1, 1, CAmount{5000}, 0);
  const uint32_t weekly = Engine().AddNewQuota(CAmount{-2500}, 1, 1, 0, CAmount{7000}, 1);
  const uint32_t monthly = Engine().AddNewQuota(CAmount{1000}, 1, 1, 1, CAmount{3000}, 2);
  const uint32_t unlimited = Engine().AddNewQuota(CAmount{1000}, 0, 1, 1, CAmount{3000}, 0);
  const uint32_t manual = Engine().AddNewQuota(CAmount{1000}, 1, 0, 1, CAmount{3000}, 0);
  web_->Load();
  const time_t stopped = Local(2024, 3, 14, 10, 0);
  const time_t started = Local(2024, 4, 14, 10, 0);
  SetLastCheck(stopped);

  constexpr int kThreads = 16, kCharges = 40;
  std::atomic<bool> go{false};
  std::atomic<int> charged{0};
  std::vector<std::thread> chargers;
  for (int t = 0; t < kThreads; ++t) {
    chargers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCharges; ++i)
        if (Engine().AddToQuotaAccount(daily, CAmount{-1})) charged.fetch_add(1);
    });
  }
  ManualWorkerClock& clock = StartWorker(started);
  go = true;
  Steps(clock, 5);
  for (auto& t : chargers) t.join();

  EXPECT_EQ(Balance(daily), 100000 + 5000 - charged.load());
  EXPECT_EQ(charged.load(), kThreads * kCharges);
  EXPECT_EQ(Balance(weekly), 7000);
  EXPECT_EQ(Balance(monthly), 4000);
  EXPECT_EQ(Balance(unlimited), 1000);
  EXPECT_EQ(Balance(manual), 1000);
  // The cache shows the refilled balances, and the registry the time of the refill.
  EXPECT_EQ(web_->QuotaCache.Get()->at(weekly).Account.value, 7000);
  time_t refilled = 0;
  ASSERT_TRUE(ParseDateTimeText(LastCheck(), refilled));
  EXPECT_GE(refilled, started);
  EXPECT_LE(refilled, clock.Now());

  // More rounds the same day refill nothing; the next midnight refills the daily quota only.
  Steps(clock, 12);
  EXPECT_EQ(Balance(monthly), 4000);
  clock.Set(Local(2024, 4, 15, 0, 0, 1));
  Steps(clock, 6);
  EXPECT_EQ(Balance(daily), 100000 + 2 * 5000 - charged.load());
  EXPECT_EQ(Balance(weekly), 7000);  // 15 April 2024 is a Monday: reset to the same 7.000
  EXPECT_EQ(Balance(monthly), 4000);
}

TEST_F(QuotaRefillWorkerTest, AMissingOrUnreadableLastCheckCountsAsALookNow) {
  const uint32_t daily = Engine().AddNewQuota(CAmount{0}, 1, 1, 1, CAmount{5000}, 0);
  for (const char16_t* stored : {u"", u"yesterday"}) {
    if (*stored) SetValue(u"LastCheckQuotaUpdate", stored);
    const time_t now = Local(2024, 6, 12, 9, 0);
    ManualWorkerClock& clock = StartWorker(now);
    Steps(clock, 6);
    EXPECT_EQ(Balance(daily), 0);
    std::u16string nowText;
    TimeToTextMs(now, nowText);
    EXPECT_EQ(LastCheck(), nowText);
    // A stop during a pause is noticed at once, and writes the time of the last round.
    control_.Stop(60s);
  }
}

TEST_F(QuotaRefillWorkerTest, ARefillBlockedByAnotherWriterStaysDueAndIsTakenOnce) {
  const uint32_t daily = Engine().AddNewQuota(CAmount{1000}, 1, 1, 1, CAmount{5000}, 0);
  web_->Load();
  SetLastCheck(Local(2024, 6, 11, 9, 0));
  // Another process holds the database's write lock over midnight.
  sqlite3x::sqlite3_connection other(LiteFile());
  other.execute(u"BEGIN IMMEDIATE");
  const time_t midnight = Local(2024, 6, 12, 0, 0, 1);
  ManualWorkerClock& clock = StartWorker(midnight);
  Steps(clock, 5);
  EXPECT_EQ(Balance(daily), 1000);
  int failures = 0;
  for (const auto& line : LoggedTexts()) failures += line.find(u"Quota refill failed") != std::u16string::npos;
  EXPECT_EQ(failures, 1);
  // Nothing says the day was refilled: not the registry, not the database.
  time_t mirrored = 0;
  ASSERT_TRUE(ParseDateTimeText(LastCheck(), mirrored));
  EXPECT_LT(mirrored, Local(2024, 6, 12, 0, 0));
  other.execute(u"COMMIT");

  // The next try, a few rounds later, refills the day once; later rounds and a restart leave it.
  Steps(clock, 60);
  EXPECT_EQ(Balance(daily), 6000);
  control_.Stop(60s);
  SetLastCheck(Local(2024, 6, 11, 9, 0));  // as if the server had died before the mirror was written
  ManualWorkerClock& again = StartWorker(Local(2024, 6, 12, 8, 0));
  Steps(again, 12);
  EXPECT_EQ(Balance(daily), 6000);
  QuotaRefillMark mark;
  ASSERT_TRUE(ReadQuotaRefillMark(Engine(), mark));
  time_t recorded = 0;
  ASSERT_TRUE(ParseDateTimeText(mark.text, recorded));
  EXPECT_GE(recorded, midnight);
  // The next midnight refills again.
  again.Set(Local(2024, 6, 13, 0, 0, 1));
  Steps(again, 6);
  EXPECT_EQ(Balance(daily), 11000);
}

class BackupRotationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    SetValue(u"VelmoraVersion", u"4.4.2201");
    engine_ = std::make_unique<CDbEngine>();
    folder_ = env_ / "Backup";
    fs::create_directories(folder_);
    engine_->SetBackupFolder(folder_);
  }
  // A copy named `name` completed at `when`.
  void Copy(const std::string& name, time_t when) {
    std::ofstream(folder_ + "/" + name + ".s3db") << "copy";
    Touch(name, when);
  }
  void Touch(const std::string& name, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (folder_ + "/" + name + ".s3db").c_str(), times, 0));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Gives the copy the last round made a name of its day and that day's time.
  void Settle(const std::string& name, time_t when) {
    for (const std::string& file : Names()) {
      if (file.rfind("4.4.2201 ", 0) != 0) continue;
      fs::rename(folder_ + "/" + file, folder_ + "/" + name + ".s3db");
      Touch(name, when);
    }
  }
  BackupRoundResult Round(const BackupRoundSettings& settings, time_t now, bool stop = false) {
    return RunBackupRound(*engine_, settings, now, [stop] { return stop; });
  }
  std::unique_ptr<CDbEngine> engine_;
  std::string folder_;
};

TEST_F(BackupRotationTest, AFailedCopyInTheMiddleNeitherCountsNorCostsAGoodCopy) {
  const time_t day = 24 * 3600;
  const time_t monday = Local(2024, 6, 10, 8, 0);
  Copy("d1", monday - 3 * day);
  Copy("d2", monday - 2 * day);
  Copy("d3", monday - day);
  BackupRoundSettings settings{1, u"07:30", 3};

  BackupRoundResult r = Round(settings, monday);
  EXPECT_TRUE(r.attempted && r.copied);
  EXPECT_EQ(r.pruned, 1);
  Settle("d4", monday);
  EXPECT_EQ(Names(), (std::vector<std::string>{"d2.s3db", "d3.s3db", "d4.s3db"}));
  // The day's copy exists: later rounds that day make none.
  EXPECT_FALSE(Round(settings, monday + 3600).attempted);

  // Tuesday's copy fails: nothing is added and no good copy goes.
  SetValue(u"VelmoraVersion", u"4.4/../x");
  r = Round(settings, monday + day);
  EXPECT_TRUE(r.attempted);
  EXPECT_FALSE(r.copied);
  EXPECT_EQ(r.pruned, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"d2.s3db", "d3.s3db", "d4.s3db"}));

  // The next round tries again and succeeds.
  SetValue(u"VelmoraVersion", u"4.4.2201");
  r = Round(settings, monday + day + 300);
  EXPECT_TRUE(r.copied);
  Settle("d5", monday + day + 300);
  EXPECT_EQ(Names(), (std::vector<std::string>{"d3.s3db", "d4.s3db", "d5.s3db"}));

  // Keeping none still keeps the newest.
  settings.maxNumber = 0;
  r = Round(settings, monday + 2 * day);
  EXPECT_TRUE(r.copied);
  EXPECT_EQ(r.pruned, 3);
  Settle("d6", monday + 2 * day);
  EXPECT_EQ(Names(), (std::vector<std::string>{"d6.s3db"}));
}

TEST_F(BackupRotationTest, TheDueTimeAndItsForms) {
  const time_t morning = Local(2024, 6, 10, 0, 0);
  Copy("old1", morning - 2 * 24 * 3600);
  Copy("old2", morning - 24 * 3600);
  struct Case {
    const char16_t* time;
    int hour, minute;  // now
    bool attempted;
    bool readable;
  } cases[] = {
      {u"07:30", 7, 29, false, true},     {u"07:30", 7, 31, true, true},     {u" 7: 5", 7, 6, true, true},
      {u"0730", 23, 0, false, false},     {u"07:30:00", 23, 0, false, false}, {u"24:00", 23, 0, false, false},
      {u"07:60", 23, 0, false, false},    {u"", 23, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8NoThrow(c.time));
    // No copy and no pruning for a time that cannot be read, even above the number to keep.
    const BackupRoundResult r = Round({1, c.time, 1}, Local(2024, 6, 10, c.hour, c.minute), true);
    EXPECT_EQ(r.attempted, c.attempted);
    EXPECT_FALSE(r.copied);  // the copy is stopped at once
    EXPECT_EQ(r.pruned, c.readable ? 1 : 0);
    if (r.pruned) Copy("old1", morning - 2 * 24 * 3600);
  }
  // A stopped copy leaves nothing behind.
  EXPECT_EQ(Names(), (std::vector<std::string>{"old1.s3db", "old2.s3db"}));
  EXPECT_FALSE(Round({0, u"07:30", 1}, Local(2024, 6, 10, 9, 0)).attempted);
}

TEST(ArchiveWorkerTest, ThePassComesAfterTenMinutesOnTheClockAndAStopEndsIt) {
  TestEnvironment env;
  const std::string program = env / "program";
  fs::create_directories(program);
  const std::string root = env / "archive";
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ArchivePrintDirectory", Utf8ToWide(root)));
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(env / "logs")));
  std::vector<std::string> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(root + "/2024/3/7/9/{0a1b2c3d-4e5f-4a6b-8c7d-00000000000" + std::to_string(i) + "}");
    fs::create_directories(jobs.back());
    const int fd = open((jobs.back() + "/spooler.spl").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 300LL * 1024 * 1024));  // sparse: three make 900 MB over the 250 MB default
    close(fd);
    const timespec times[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, jobs.back().c_str(), times, 0));
  }
  CDbWeb30 web;  // no database: the settings keep their defaults
  ManualWorkerClock clock(1700000000);
  WorkerThreadControl control;
  ASSERT_TRUE(control.Start([&](WorkerThreadControl& c) { ArchiveThreadProc(web, c, clock); }));
  Steps(clock, 2399);
  EXPECT_TRUE(fs::exists(jobs[0]));
  Steps(clock, 2);
  EXPECT_FALSE(fs::exists(jobs[0]));
  EXPECT_FALSE(fs::exists(jobs[1]));
  EXPECT_TRUE(fs::exists(jobs[2]));
  control.Stop(60s);
  EXPECT_TRUE(control.doneEvent.IsSet());
}
