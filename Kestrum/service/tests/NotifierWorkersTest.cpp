// The notifier worker and the report-mail schedule on a clock the test sets.
#include <gtest/gtest.h>

#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "Kestrum/service/NotifierWorker.h"
#include "Kestrum/service/ReportMailWorker.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/LogWriter.h"
#include "common/WorkerClock.h"
#include "platform/service/ScriptedServiceManager.h"

namespace {

time_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  tm f{};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  f.tm_isdst = -1;
  return mktime(&f);
}

int32_t Id(time_t t) { return DateIdFromTime(t); }

TEST(ReportMailPeriodTest, DueDaysWeeksAndMonths) {
  struct Case {
    const char* name;
    int32_t frequency;
    int32_t lastSend;
    time_t now;
    bool due;
    int32_t first, last;
  } cases[] = {
      {"daily, never sent", 0, 20120101, Local(2024, 5, 8, 0, 1), true, 20240507, 20240507},
      {"daily, sent today", 0, 20240508, Local(2024, 5, 8, 9), false, 0, 0},
      {"daily after a stop of days", 0, 20240501, Local(2024, 5, 8, 9), true, 20240507, 20240507},
      {"weekly, same week", 1, 20240108, Local(2024, 1, 13, 12), false, 0, 0},
      {"weekly, the Sunday after", 1, 20240108, Local(2024, 1, 14, 0, 1), true, 20240107, 20240113},
      {"weekly, next Monday", 1, 20240108, Local(2024, 1, 15, 0, 1), true, 20240107, 20240113},
      {"weekly, Monday after a Sunday mail", 1, 20240114, Local(2024, 1, 15, 0, 1), false, 0, 0},
      {"weekly, New Year inside the week", 1, 20241230, Local(2025, 1, 1, 8), false, 0, 0},
      {"weekly, after New Year", 1, 20241230, Local(2025, 1, 6, 8), true, 20241229, 20250104},
      {"monthly, January", 2, 20231201, Local(2024, 1, 2, 8), true, 20231201, 20231231},
      {"monthly, never sent, January", 2, 20120101, Local(2025, 1, 3, 8), true, 20241201, 20241231},
      {"monthly, same month a year on", 2, 20230315, Local(2024, 3, 10, 8), true, 20240201, 20240229},
      {"monthly, same month", 2, 20240302, Local(2024, 3, 10, 8), false, 0, 0},
      {"unknown frequency", 3, 20120101, Local(2024, 3, 10, 8), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportPeriod period;
    ASSERT_EQ(DueReportPeriod(c.frequency, c.lastSend, c.now, period), c.due);
    if (!c.due) continue;
    EXPECT_EQ(Id(period.first), c.first);
    EXPECT_EQ(Id(period.last), c.last);
    EXPECT_EQ(period.first, DayStart(period.first));
    EXPECT_EQ(period.last, DayEnd(period.last));
  }
}

class NotifierWorkerTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    web_->Load();
    web_->SetServiceManager(&services_);
    ChangeSettings([](ServerSettings& s) {
      s.AllowNotify = 1;
      s.Notify = NotifyParams{};
      s.Notify.NotifyToSite = 1;
      s.Notify.CheckRunLogService = 0;
      s.Notify.PrintDailyWeeklyMonthly = 0;
    });
  }
  // The console messages since the last call, without their time.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> texts;
    for (const std::u16string& line : web_->WebNotifyQueue) texts.push_back(line.substr(line.find(u' ', 20) + 1));
    web_->WebNotifyQueue.clear();
    return texts;
  }
  std::vector<EventRecord> Events(const std::u16string& code, time_t day) {
    std::vector<EventRecord> all, found;
    Engine().LoadEvents(all, day);
    for (const EventRecord& e : all)
      if (e.EventID == code) found.push_back(e);
    return found;
  }
  void Service(uint32_t state) {
    ServiceStatus status;
    status.currentState = state;
    services_.AddService("Grisholt", {{0, status}});
  }

  ScriptedServiceManager services_;
};

// The line's text after "%c" form: the C locale's "%c" has no blank inside the time part
// after position 20, so the text follows the first blank from there.
TEST_F(NotifierWorkerTest, SummariesOfADayAWeekAcrossNewYearAMonthAndAStop) {
  ChangeSettings([](ServerSettings& s) {
    s.Notify.PrintDailyWeeklyMonthly = 1;
    s.Notify.sent = Local(2024, 12, 26, 0, 5);  // Thursday
  });
  struct Step {
    const char* name;
    time_t now;
    std::vector<std::u16string> firstLines;  // the first line of each summary, in order
  } steps[] = {
      {"first pass on a Sunday: the day and the week", Local(2024, 12, 29, 0, 1),
       {u"12/28/24", u"12/22/24 - 12/28/24"}},
      {"Monday: the day, not the week again", Local(2024, 12, 30, 0, 1), {u"12/29/24"}},
      {"same day again", Local(2024, 12, 30, 15, 0), {}},
      {"1 January: the day and December, not the week again", Local(2025, 1, 1, 0, 1),
       {u"12/31/24", u"12/01/24 - 12/31/24"}},
      {"2 January", Local(2025, 1, 2, 0, 1), {u"01/01/25"}},
      {"after a stop of days: yesterday and the last week", Local(2025, 1, 9, 10, 0),
       {u"01/08/25", u"12/29/24 - 01/04/25"}},
      {"1 February: the day, the week and January", Local(2025, 2, 1, 0, 1),
       {u"01/31/25", u"01/01/25 - 01/31/25"}},
  };
  // 1 February 2025 is a Saturday; the week of 19 to 25 January ended since 9 January.
  steps[6].firstLines = {u"01/31/25", u"01/19/25 - 01/25/25", u"01/01/25 - 01/31/25"};
  ManualWorkerClock clock(steps[0].now);
  CEventWatcher watcher(*web_, clock, steps[0].now);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.Set(step.now);
    ASSERT_TRUE(watcher.Pass([] { return false; }));
    std::vector<std::u16string> messages = Messages();
    ASSERT_EQ(messages.size(), step.firstLines.size());
    std::vector<EventRecord> stored = Events(u"11", step.now);
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i], step.firstLines[i] + u"\n0 Pages Printed\n0 Pages Rejected");
    }
    if (!step.firstLines.empty()) {
      EXPECT_EQ(stored.size(), step.firstLines.size());
      EXPECT_EQ(web_->Settings()->Notify.sent, step.now);
    }
  }
}

// Objects, error lines, the connector service, printer states and usage rules each reach the
// console once; an event stored after a pass read its list, in the same second, still does.
TEST_F(NotifierWorkerTest, EveryKindOfEventReachesTheConsoleOnce) {
  const time_t start = Local(2025, 3, 4, 10, 0);
  ManualWorkerClock clock(start);
  ChangeSettings([](ServerSettings& s) {
    s.Notify.CheckRunLogService = 1;
    s.Notify.SupplyLevel = 0;
    s.Notify.idleRules = {{2, 0, 3600}};
    s.Notify.printRules = {{4, 0, 1, 5, CAmount{0}}};
  });
  const uint32_t user = AddUser(u"ann<b>");
  ASSERT_NE(user, 0u);
  web_->Load();
  Service(ServiceRunning);
  Engine().AppendToEventAt(u"3", u"before the start", start);
  CEventWatcher watcher(*web_, clock, start);

  clock.Set(start + 60);
  Engine().AppendToEventAt(u"3", u"Printer added", start + 30);
  Engine().AppendToEventAt(u"4", u"User changed", start + 40);
  CLogWriter().WriteEventLineAt(u"database failed", start + 50);
  ASSERT_TRUE(watcher.Pass([] { return false; }));
  std::vector<std::u16string> first = Messages();
  EXPECT_EQ(first, (std::vector<std::u16string>{u"Printer added", u"User changed", u"database failed",
                                                u"User ann&lt;b&gt; is inactive for 1 hours"}));
  EXPECT_EQ(Events(u"1", start).size(), 1u);  // running at the first look: stored, not told

  // Stored in the second the pass read its list in, after it read it.
  Engine().AppendToEventAt(u"4", u"stored during the pass", start + 60);
  Service(ServiceStopped);
  clock.Set(start + 120);
  ASSERT_TRUE(watcher.Pass([] { return false; }));
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Velmora Log Service stopped", u"stored during the pass"}));

  Service(ServiceRunning);
  clock.Set(start + 180);
  ASSERT_TRUE(watcher.Pass([] { return false; }));  // even pass: the checks again, nothing new
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Velmora Log Service running"}));
  clock.Set(start + 240);
  ASSERT_TRUE(watcher.Pass([] { return false; }));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Events(u"8", start).size(), 1u);
}

// The report mail: a failed send is retried after a doubling pause, a new period at once.
TEST_F(NotifierWorkerTest, FailedReportMailIsRetriedWithAGrowingPause) {
  ChangeSettings([](ServerSettings& s) {
    s.bReportMail = 1;
    s.ReportMailFreq = 0;
    s.ReportMailLastSend = 20120101;
    s.ReportMailSMTPServer = u"";  // no server: every send fails
  });
  ReportMailSchedule schedule(*web_);
  const time_t t0 = Local(2025, 3, 4, 0, 1);
  std::vector<int> results;
  for (time_t t = t0; t < t0 + 8 * 60; t += 60) results.push_back(schedule.Check(t));
  // Tries at 0, 1, 3 and 7 minutes.
  EXPECT_EQ(results, (std::vector<int>{-1, -1, 0, -1, 0, 0, 0, -1}));
  EXPECT_EQ(Events(u"10", t0).size(), 4u);
  EXPECT_EQ(web_->Settings()->ReportMailLastSend, 20120101);
}

}  // namespace
