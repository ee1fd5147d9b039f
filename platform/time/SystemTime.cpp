#include "platform/time/SystemTime.h"

#include <ctime>

SYSTEMTIME SystemTimeFromFields(const struct tm& parts, int milliseconds) {
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  st.wDay = static_cast<uint16_t>(parts.tm_mday);
  st.wHour = static_cast<uint16_t>(parts.tm_hour);
  st.wMinute = static_cast<uint16_t>(parts.tm_min);
  st.wSecond = static_cast<uint16_t>(parts.tm_sec);
  st.wMilliseconds = static_cast<uint16_t>(milliseconds);
  return st;
}

SYSTEMTIME UtcSystemTime(int64_t secondsSince1970, int milliseconds) {
  const time_t seconds = static_cast<time_t>(secondsSince1970);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  return SystemTimeFromFields(parts, milliseconds);
}

SYSTEMTIME UtcSystemTimeMs(int64_t millisecondsSince1970) {
  return UtcSystemTime(millisecondsSince1970 / 1000, static_cast<int>(millisecondsSince1970 % 1000));
}

int64_t UnixSecondsOf(const SYSTEMTIME& utc) {
  struct tm parts {};
  parts.tm_year = utc.wYear - 1900;
  parts.tm_mon = utc.wMonth - 1;
  parts.tm_mday = utc.wDay;
  parts.tm_hour = utc.wHour;
  parts.tm_min = utc.wMinute;
  parts.tm_sec = utc.wSecond;
  return static_cast<int64_t>(timegm(&parts));
}
