// Dates and times of the server: the time value, the DateID day key and the fixed text forms.
//
// A time value is a time_t: signed 64-bit seconds since 1970-01-01 00:00:00 UTC. Its calendar
// fields are always read and built in the local time zone (TZ, else /etc/localtime), with
// daylight saving decided by the zone's rules for that date. Values are built only for local
// years from 1970 on; earlier years count as impossible dates.
//
// A DateID is one local calendar day as year * 10000 + month * 100 + day (2024-03-07 is
// 20240307). Ordering DateIDs as integers orders the days; ranges are two inclusive bounds.
//
// The text forms are wide, zero-padded, with a four-digit year:
//   date                  2024-03-07
//   date with slashes     2024/03/07
//   date and time         2024-03-07 14:05:09
//   with milliseconds     2024-03-07 14:05:09.000   (the milliseconds are always written 000)
//   ISO                   2024-03-07T14:05:09       (no zone suffix)
//
// Local time is read with localtime_r, which takes the zone as set when the process first
// needed it; a program that changes TZ later calls tzset() itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/time/SystemTime.h"

static_assert(sizeof(time_t) == 8, "time values are 64-bit");

// The local time now, to the millisecond.
SYSTEMTIME GetLocalSystemTime();
// The local time of the value, to the second (milliseconds 0).
SYSTEMTIME LocalSystemTime(time_t value);
// The local time of the value written by strftime with the format (at most 127 bytes).
std::u16string FormatLocalTime(time_t when, const std::u16string& format);

// DateID of the local calendar day of a time value; 0 when the value has no calendar date.
int32_t DateIdFromTime(time_t value);
// wYear * 10000 + wMonth * 100 + wDay, as the record holds them.
int32_t DateIdFromSystemTime(const SYSTEMTIME& st);
// DateID of today's local date.
int32_t TodayDateId();
// The first second of that local day: 00:00:00, or the first moment after it where a zone's
// clock change skips midnight. An impossible day (also 0, or a year before 1970) gives
// 2012-01-01 00:00:00 local.
time_t TimeFromDateId(int32_t id);

// Week number 0..53 of the local date, weeks starting on Monday; the days of January before
// the first Monday are week 0 (strftime's %W).
int WeekOfYear(time_t value);

// Text forms of the local date and time. The functions with an out text return 1.
int DateToText(time_t value, std::u16string& text);
int DateToDisplayText(time_t value, std::u16string& text);
std::u16string DateToSlashText(time_t value);
// secondsOnly non-zero: "2024-03-07 14:05:09"; zero: the form with ".000".
int TimeToText(time_t value, std::u16string& text, int secondsOnly);
int TimeToDisplayText(time_t value, std::u16string& text, int secondsOnly);
int TimeToTextMs(time_t value, std::u16string& text);
// The record's fields in the form with milliseconds; the milliseconds are written 000.
int SystemTimeToText(const SYSTEMTIME& st, std::u16string& text);
std::u16string FormatIsoTime(time_t value);

// "yyyy-mm-dd" (exactly 10 units; the separators are not examined): 1 and 00:00:00 local of
// that day in value, or 0 with value untouched.
int ParseDateText(std::u16string_view text, time_t& value);
// "yyyy-mm-dd hh:mm:ss" with anything up to 4 more units after the seconds (19 to 23 units;
// separators and the tail are not examined): 1 and that local time in value, or 0 with value
// untouched. A time inside a clock change is placed by the zone's rules.
int ParseDateTimeText(std::u16string_view text, time_t& value);
// The hour of a 19..23 unit date-and-time text, or -1.
int HourOfDateTimeText(std::u16string_view text);

// Gregorian calendar tests; the year has no range limit.
int IsValidDate(int day, int month, int year);
int IsLeapYear(int year);
// Days of the month; a month outside 1..12 gives 2.
int DaysInMonth(int month, int year);
