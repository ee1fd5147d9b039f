#include "Kestrum/service/QuotaRefillWorker.h"

#include <algorithm>
#include <vector>

#include "Kestrum/DbEngine30/QuotaRefill.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

constexpr std::u16string_view kLastCheck = u"LastCheckQuotaUpdate";
// Rounds (about 1.1 s each) before a failed refill is tried again: doubled after each failure.
constexpr int kFirstRetryRounds = 9;
constexpr int kLastRetryRounds = 270;
// A refill that found the mark moved reads it again at once, this many times.
constexpr int kMarkAttempts = 3;

struct LocalDay {
  int64_t day = 0;    // days since 1970-01-01
  int64_t week = 0;   // Monday-based weeks since the Monday before 1970-01-01
  int64_t month = 0;  // year * 12 + month - 1
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

LocalDay DayOf(time_t value) {
  tm f{};
  if (!localtime_r(&value, &f)) return {};
  LocalDay d;
  d.day = DaysFromCivil(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
  // 1970-01-01 was a Thursday: its week began on 1969-12-29, day -3.
  d.week = FloorDiv(d.day + 3, 7);
  d.month = static_cast<int64_t>(f.tm_year + 1900) * 12 + f.tm_mon;
  return d;
}

std::u16string TimeText(time_t when) {
  std::u16string text;
  TimeToTextMs(when, text);
  return text;
}

void StoreLastCheck(time_t when) { RegSetString(HKEY_LOCAL_MACHINE, kProductKey, kLastCheck, TimeText(when)); }

bool IsDue(const QuotaRecord& quota, const QuotaRefillPeriods& begun) {
  if (quota.AccountType != 1 || quota.IsUpdate == 0) return false;
  switch (quota.UpdateWhen) {
    case 0: return begun.day;
    case 1: return begun.week;
    case 2: return begun.month;
    default: return false;
  }
}

enum class RefillOutcome { kDone, kFailed };

// One attempt at the refill due at `now`. The stored mark decides what is due (the calendar
// in memory only says when to look); without a stored mark `remembered` stands in for it. On
// kDone the calendar holds the time now recorded.
RefillOutcome Refill(CDbWeb30& web, QuotaRefillCalendar& calendar, time_t now) {
  WriteDebugTraceShort(u"process update quota ...", u"");
  if (!web.DbEngine.IsDbConfigured()) {
    // No database: nothing to refill, and nothing to try again.
    calendar.Step(now);
    StoreLastCheck(now);
    return RefillOutcome::kDone;
  }
  for (int attempt = 0; attempt < kMarkAttempts; ++attempt) {
    QuotaRefillMark mark;
    if (!ReadQuotaRefillMark(web.DbEngine, mark)) return RefillOutcome::kFailed;
    time_t last = calendar.Remembered();
    if (mark.present && !ParseDateTimeText(mark.text, last)) last = calendar.Remembered();
    QuotaRefillCalendar stored(last);
    const QuotaRefillPeriods begun = stored.Step(now);
    if (!begun.day && !begun.corrected) {
      // Another refill recorded this period already.
      calendar = stored;
      WriteDebugTraceShort(u"process update quota ok", u"");
      return RefillOutcome::kDone;
    }
    std::vector<QuotaRefill> refills;
    if (begun.day) {
      CDbEngine::QuotaMap quotas;
      if (!web.DbEngine.LoadQuotas(quotas)) return RefillOutcome::kFailed;
      for (const auto& [id, quota] : quotas) {
        if (!IsDue(quota, begun)) continue;
        if (quota.UpdateType != 0 && quota.UpdateType != 1) continue;  // leaves the balance as it is
        refills.push_back({id, quota.UpdateType, quota.UpdateMuch});
      }
    }
    const QuotaRefillCommit commit = CommitQuotaRefill(web.DbEngine, refills, mark, TimeText(now));
    if (commit == QuotaRefillCommit::kFailed) return RefillOutcome::kFailed;
    if (commit == QuotaRefillCommit::kMarkMoved) continue;
    calendar = QuotaRefillCalendar(now);
    StoreLastCheck(now);
    CacheReloadFlags reload;
    reload.ReloadQuotas = 1;
    web.ReloadChanged(reload);
    WriteDebugTraceShort(u"process update quota ok", u"");
    return RefillOutcome::kDone;
  }
  return RefillOutcome::kFailed;
}

}  // namespace

QuotaRefillPeriods QuotaRefillCalendar::Step(time_t now) {
  const LocalDay then = DayOf(remembered_);
  const LocalDay today = DayOf(now);
  QuotaRefillPeriods begun;
  if (today.day > then.day) {
    begun.day = true;
    begun.week = today.week > then.week;
    begun.month = today.month > then.month;
    remembered_ = now;
  } else if (today.day >= then.day - 1) {
    if (now > remembered_) remembered_ = now;
  } else {
    begun.corrected = true;
    remembered_ = now;
  }
  return begun;
}

int32_t QuotaUpdateBackupThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock) {
  CThreadCrashGuard guard;
  const time_t start = clock.Now();
  std::u16string stored;
  time_t remembered = start;
  // A value that is missing or unreadable counts as a look taken now, and is written so. It
  // matters only until the database holds a mark of its own.
  if (!RegGetString(HKEY_LOCAL_MACHINE, kProductKey, kLastCheck, stored, TimeText(start)) ||
      !ParseDateTimeText(stored, remembered)) {
    remembered = start;
    StoreLastCheck(start);
  }
  QuotaRefillCalendar calendar(remembered);
  QuotaRefillMark mark;
  if (ReadQuotaRefillMark(web.DbEngine, mark) && mark.present) {
    time_t last = 0;
    if (ParseDateTimeText(mark.text, last)) calendar = QuotaRefillCalendar(last);
  }
  int waitRounds = 0;   // rounds left before a failed refill is tried again
  int retryRounds = 0;  // the wait after the last failure; 0 while nothing failed
  auto stop = [&] {
    StoreLastCheck(calendar.Remembered());
    return 0;
  };
  for (;;) {
    for (int i = 0; i < 4; ++i)
      if (clock.Pause(control, std::chrono::milliseconds(250))) return stop();
    if (clock.Pause(control, std::chrono::milliseconds(100))) return stop();
    if (waitRounds > 0) {
      --waitRounds;
      continue;
    }
    const time_t now = clock.Now();
    QuotaRefillCalendar next = calendar;
    const QuotaRefillPeriods begun = next.Step(now);
    if (!begun.day && !begun.corrected) {
      calendar = next;
      continue;
    }
    // The calendar moves only with a recorded refill: until then the refill stays due.
    if (Refill(web, calendar, now) == RefillOutcome::kDone) {
      retryRounds = 0;
      continue;
    }
    retryRounds = retryRounds == 0 ? kFirstRetryRounds : std::min(retryRounds * 2, kLastRetryRounds);
    waitRounds = retryRounds;
    WriteDebugTraceShort(u"process update quota failed", u"");
    LogEventLine(u"Quota refill failed; it is tried again in a few seconds.");
  }
}
