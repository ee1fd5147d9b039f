// The quota refill worker: refills the limited quotas whose day, week or month has begun since
// the last refill. The time of that refill is kept in the database, written in the refill's own
// transaction (QuotaRefill.h); the registry value LastCheckQuotaUpdate of the product key
// (local time, "%04d-%02d-%02d %02d:%02d:%02d.000") mirrors it, and stands in for it while a
// database has never been refilled.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/WorkerClock.h"
#include "common/WorkerThreadControl.h"

class CDbWeb30;

// Which refill periods have begun, compared as whole local calendar periods: days, weeks that
// begin on Monday, and months of a year.
struct QuotaRefillPeriods {
  bool day = false;
  bool week = false;
  bool month = false;
  bool corrected = false;  // no period begun, but the clock was set back by more than a day
};

// The worker's memory of its last look, and the periods each new look finds begun.
class QuotaRefillCalendar {
 public:
  explicit QuotaRefillCalendar(time_t remembered) : remembered_(remembered) {}
  // The periods begun between the remembered time and now (none when now is on the same day);
  // every one of them is refilled once however many of them passed. The remembered time moves
  // on to now, except when the clock went back by at most a day: then it stays, so that a day
  // is not refilled twice when the clock reaches it again. A clock set back further is taken
  // as corrected, and the refills go on from its new date.
  QuotaRefillPeriods Step(time_t now);
  time_t Remembered() const { return remembered_; }

 private:
  time_t remembered_;
};

// The worker's body: a round about every 1.1 seconds on the clock; the refill (balances
// reset or added to and the mark moved in one transaction, then the registry mirror and the
// quota cache) when a day has begun. A refill that fails stays due and is tried again, after
// an event-log line, a little later each time. Returns 0 once the stop event is set.
int32_t QuotaUpdateBackupThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock);
