#include "Kestrum/service/ReportMailWorker.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/DateTime.h"
#include "platform/crash/ThreadCrashGuard.h"

#include <algorithm>

bool DueReportPeriod(int32_t frequency, int32_t lastSend, time_t now, ReportPeriod& period) {
  const time_t last = TimeFromDateId(lastSend);
  if (DateIdFromTime(now) == lastSend) return false;
  switch (frequency) {
    case 0:
      period = YesterdayPeriod(now);
      return true;
    case 1:
      if (!WeekDue(last, now)) return false;
      period = LastWeekPeriod(now);
      return true;
    case 2:
      if (!MonthDue(last, now)) return false;
      period = LastMonthPeriod(now);
      return true;
    default:
      return false;
  }
}

int ReportMailSchedule::Check(time_t now) {
  auto settings = web_.Settings();
  if (settings->bReportMail == 0) return 0;
  ReportPeriod period;
  const int32_t lastSend = std::max(settings->ReportMailLastSend, sentOn_);
  if (!DueReportPeriod(settings->ReportMailFreq, lastSend, now, period)) return 0;
  const int32_t periodId = DateIdFromTime(period.first);
  // A new period is tried at once; the same one waits out its pause.
  if (periodId == failedFor_ && now < retryAt_) return 0;
  std::u16string result;
  const int32_t failed = web_.MailPrintingReport(settings->ReportMailFreq, period.first, period.last, true, result);
  if (failed == 0) {
    const int32_t today = DateIdFromTime(now);
    sentOn_ = today;
    web_.DbEngine.UpdateSettings([today](ServerSettings& s) { s.ReportMailLastSend = today; });
    web_.DbEngine.AppendToEventAt(u"10",
                                  web_.Translate(u"Report sent to e-mail", u"Report sent to e-mail", false) +
                                      u" Mail was Sent Successfully",
                                  now);
    retryPause_ = 0;
    failedFor_ = 0;
    return 1;
  }
  web_.DbEngine.AppendToEventAt(
      u"10", web_.Translate(u"Error reporting via e-mail", u"Error reporting via e-mail", false) + u" " + result, now);
  if (periodId != failedFor_) retryPause_ = 0;
  retryPause_ = retryPause_ == 0 ? kFirstRetry : std::min(retryPause_ * 2, kLongestRetry);
  retryAt_ = now + retryPause_;
  failedFor_ = periodId;
  return -1;
}

int32_t WatchSendMailThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock) {
  CThreadCrashGuard guard;
  ReportMailSchedule schedule(web);
  for (;;) {
    if (clock.Pause(control, std::chrono::milliseconds(100))) return 0;
    schedule.Check(clock.Now());
    for (int i = 0; i < 60; ++i)
      if (clock.Pause(control, std::chrono::seconds(1))) return 0;
  }
}
