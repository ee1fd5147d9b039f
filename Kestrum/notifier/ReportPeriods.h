// The calendar periods of the printing summaries and the report mail, in local time. A week is
// Sunday to Saturday. Whether a week or month is due is decided on the periods themselves: the
// one that ended last is due while nothing was sent since it ended, so neither the turn of a
// year nor the day a server first sees a new week repeats or skips one.
#pragma once

#include <ctime>

struct ReportPeriod {
  time_t first = 0;  // 00:00:00 of the first day
  time_t last = 0;   // 23:59:59 of the last day
};

// 00:00:00 and 23:59:59 of the local day of the time.
time_t DayStart(time_t when);
time_t DayEnd(time_t when);
// The day before the day of now.
ReportPeriod YesterdayPeriod(time_t now);
// The Sunday-to-Saturday week before the one that holds now.
ReportPeriod LastWeekPeriod(time_t now);
// The calendar month before the one that holds now.
ReportPeriod LastMonthPeriod(time_t now);
// 00:00:00 of the Sunday that began the week of now, and of the 1st of its month.
time_t ThisWeekStart(time_t now);
time_t ThisMonthStart(time_t now);
// True when the two times fall on one local day.
bool SameDay(time_t a, time_t b);
// True when what was last sent at `last` came before the week (month) of now began, so the
// week (month) before it still waits to be told.
bool WeekDue(time_t last, time_t now);
bool MonthDue(time_t last, time_t now);
