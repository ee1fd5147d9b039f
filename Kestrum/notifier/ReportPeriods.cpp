#include "Kestrum/notifier/ReportPeriods.h"

#include <cstdint>

namespace {

tm Local(time_t when) {
  tm t{};
  localtime_r(&when, &t);
  return t;
}

// The local time of that calendar day (days may run past the month) at the given clock time.
time_t At(int year, int month, int day, int h, int m, int s) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Days since 1970-01-01 of the local date (proleptic Gregorian).
int64_t DayNumber(time_t when) {
  const tm t = Local(when);
  int64_t y = t.tm_year + 1900, m = t.tm_mon + 1, d = t.tm_mday;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

}  // namespace

time_t DayStart(time_t when) {
  const tm t = Local(when);
  return At(t.tm_year + 1900, t.tm_mon, t.tm_mday, 0, 0, 0);
}

time_t DayEnd(time_t when) {
  const tm t = Local(when);
  return At(t.tm_year + 1900, t.tm_mon, t.tm_mday, 23, 59, 59);
}

ReportPeriod YesterdayPeriod(time_t now) {
  const tm t = Local(now);
  return {At(t.tm_year + 1900, t.tm_mon, t.tm_mday - 1, 0, 0, 0), At(t.tm_year + 1900, t.tm_mon, t.tm_mday - 1, 23, 59, 59)};
}

ReportPeriod LastWeekPeriod(time_t now) {
  const tm t = Local(now);
  const int weekday = t.tm_wday + 1;  // 1 Sunday ... 7 Saturday
  const int first = t.tm_mday - (weekday + 6);
  return {At(t.tm_year + 1900, t.tm_mon, first, 0, 0, 0), At(t.tm_year + 1900, t.tm_mon, first + 6, 23, 59, 59)};
}

ReportPeriod LastMonthPeriod(time_t now) {
  const tm t = Local(now);
  // Day 0 of this month is the last day of the month before.
  return {At(t.tm_year + 1900, t.tm_mon - 1, 1, 0, 0, 0), At(t.tm_year + 1900, t.tm_mon, 0, 23, 59, 59)};
}

time_t ThisWeekStart(time_t now) {
  const tm t = Local(now);
  return At(t.tm_year + 1900, t.tm_mon, t.tm_mday - t.tm_wday, 0, 0, 0);
}

time_t ThisMonthStart(time_t now) {
  const tm t = Local(now);
  return At(t.tm_year + 1900, t.tm_mon, 1, 0, 0, 0);
}

bool SameDay(time_t a, time_t b) { return DayNumber(a) == DayNumber(b); }

bool WeekDue(time_t last, time_t now) { return last < ThisWeekStart(now); }

bool MonthDue(time_t last, time_t now) { return last < ThisMonthStart(now); }
