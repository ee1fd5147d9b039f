#include "Kestrum/service/QuotaRefillWorker.h"

#include <vector>

#include "Kestrum/DbEngine30/QuotaRefill.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/Registry.h"
#include "common/ThreadCrashGuard.h"

namespace {

constexpr std::u16string_view kLastCheck = u"LastCheckQuotaUpdate";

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

void StoreLastCheck(time_t when) {
  std::u16string text;
  TimeToTextMs(when, text);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, kLastCheck, text);
}

bool IsDue(const QuotaRecord& quota, const QuotaRefillPeriods& begun) {
  if (quota.AccountType != 1 || quota.IsUpdate == 0) return false;
  switch (quota.UpdateWhen) {
    case 0: return begun.day;
    case 1: return begun.week;
    case 2: return begun.month;
    default: return false;
  }
}

void Refill(CDbWeb30& web, const QuotaRefillPeriods& begun, time_t now) {
  WriteDebugTraceShort(u"process update quota ...", u"");
  CDbEngine::QuotaMap quotas;
  // A failed load is reported by the engine; the refill of this change of day is skipped.
  if (!web.DbEngine.LoadQuotas(quotas)) quotas.clear();
  std::vector<QuotaRefill> refills;
  for (const auto& [id, quota] : quotas) {
    if (!IsDue(quota, begun)) continue;
    if (quota.UpdateType != 0 && quota.UpdateType != 1) continue;  // leaves the balance as it is
    refills.push_back({id, quota.UpdateType, quota.UpdateMuch});
  }
  if (!refills.empty()) RefillQuotaBalances(web.DbEngine, refills);
  StoreLastCheck(now);
  CacheReloadFlags reload;
  reload.ReloadQuotas = 1;
  web.ReloadChanged(reload);
  WriteDebugTraceShort(u"process update quota ok", u"");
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
    remembered_ = now;
  }
  return begun;
}

int32_t QuotaUpdateBackupThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock) {
  CThreadCrashGuard guard;
  const time_t start = clock.Now();
  std::u16string startText;
  TimeToTextMs(start, startText);
  std::u16string stored;
  time_t remembered = start;
  // A value that is missing or unreadable counts as a look taken now, and is written so.
  if (!RegGetString(HKEY_LOCAL_MACHINE, kProductKey, kLastCheck, stored, startText) ||
      !ParseDateTimeText(stored, remembered)) {
    remembered = start;
    StoreLastCheck(start);
  }
  QuotaRefillCalendar calendar(remembered);
  auto stop = [&] {
    StoreLastCheck(calendar.Remembered());
    return 0;
  };
  for (;;) {
    for (int i = 0; i < 4; ++i)
      if (clock.Pause(control, std::chrono::milliseconds(250))) return stop();
    if (clock.Pause(control, std::chrono::milliseconds(100))) return stop();
    const time_t now = clock.Now();
    const QuotaRefillPeriods begun = calendar.Step(now);
    if (begun.day) Refill(web, begun, now);
  }
}
