// The report-mail worker: about once a minute it mails the printing report of the day, week or
// month that has ended since the last successful send (ReportMailLastSend), and records the
// outcome as server event 10. A failed send is tried again after a pause that doubles from one
// minute up to an hour, and at once when the period changes.
#pragma once

#include <cstdint>
#include <ctime>

#include "Kestrum/notifier/ReportPeriods.h"
#include "common/WorkerClock.h"
#include "common/WorkerThreadControl.h"

class CDbWeb30;

// The period that is due for a frequency (0 daily, 1 weekly, 2 monthly) given the day of the
// last send (a DateID) and now; false when none is.
bool DueReportPeriod(int32_t frequency, int32_t lastSend, time_t now, ReportPeriod& period);

// One worker's memory between its checks.
class ReportMailSchedule {
 public:
  explicit ReportMailSchedule(CDbWeb30& web) : web_(web) {}
  // One check at the time now: mails the due report unless a retry pause is running.
  // 1 when a mail went out, -1 when one failed, 0 when none was due or tried.
  int Check(time_t now);

  static constexpr time_t kFirstRetry = 60;
  static constexpr time_t kLongestRetry = 3600;

 private:
  CDbWeb30& web_;
  time_t retryAt_ = 0;      // no attempt before this time
  time_t retryPause_ = 0;   // the pause after the next failure; 0 before any failure
  int32_t failedFor_ = 0;   // DateID of the first day of the period that failed
  int32_t sentOn_ = 0;      // DateID of the last send here, should the settings save fail
};

// The worker's body: a check about 100 ms after the start and then every minute on the clock.
int32_t WatchSendMailThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock);
