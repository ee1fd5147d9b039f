// Broken-down time as the system clock gives it, and the UTC fields of a time value. The local
// and text forms of dates and times build on it.
#pragma once

#include <cstdint>
#include <ctime>

// Broken-down time as the system clock gives it.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The record of broken-down fields (as gmtime_r or localtime_r fill them) and milliseconds.
SYSTEMTIME SystemTimeFromFields(const struct tm& parts, int milliseconds);
// The UTC fields of a time given in seconds since 1970 and milliseconds.
SYSTEMTIME UtcSystemTime(int64_t secondsSince1970, int milliseconds = 0);
// Seconds since 1970 of a UTC time (its milliseconds dropped).
int64_t UnixSecondsOf(const SYSTEMTIME& utc);
// The same for a time in milliseconds since 1970.
SYSTEMTIME UtcSystemTimeMs(int64_t millisecondsSince1970);
