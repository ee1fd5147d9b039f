#include "common/DateTime.h"

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"

namespace {

// Fallback of TimeFromDateId for a day that cannot be a time value.
const int32_t kFallbackDateId = 20120101;

// Local calendar fields of a value; all zero when the value has no calendar date.
struct tm LocalFields(time_t value) {
  struct tm fields{};
  if (!localtime_r(&value, &fields)) fields = tm{};
  return fields;
}

// Local time value of the given fields, daylight saving decided by the zone. False for years
// before 1970 and for what mktime cannot represent.
bool LocalTimeFromFields(int year, int month, int day, int hour, int minute, int second, time_t& value) {
  if (year < 1970) return false;
  struct tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  fields.tm_wday = -1;  // mktime sets it on success: -1 is its only reliable failure mark
  time_t t = mktime(&fields);
  if (fields.tm_wday == -1) return false;
  value = t;
  return true;
}

// The runtime's text-to-integer reading: leading blanks, an optional sign, then digits up to
// the first other character; no digits read as 0.
int ReadInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  return negative ? -value : value;
}

std::u16string DateTimeText(const struct tm& f, bool withMilliseconds) {
  if (withMilliseconds)
    return Format(u"%04d-%02d-%02d %02d:%02d:%02d.%03d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                  f.tm_min, f.tm_sec, 0);
  return Format(u"%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min,
                f.tm_sec);
}

bool IsDateTimeLength(std::u16string_view text) { return text.size() >= 19 && text.size() <= 23; }

}  // namespace

SYSTEMTIME LocalSystemTime(time_t value) { return SystemTimeFromFields(LocalFields(value), 0); }

std::u16string FormatLocalTime(time_t when, const std::u16string& format) {
  const struct tm t = LocalFields(when);
  char text[128];
  const size_t n = strftime(text, sizeof text, WideToUtf8NoThrow(format).c_str(), &t);
  return Utf8ToWide(std::string(text, n));
}

SYSTEMTIME GetLocalSystemTime() {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return SystemTimeFromFields(LocalFields(now.tv_sec), static_cast<int>(now.tv_nsec / 1000000));
}

int32_t DateIdFromTime(time_t value) {
  struct tm f{};
  if (!localtime_r(&value, &f)) return 0;
  int64_t year = int64_t{f.tm_year} + 1900;
  if (year < 0 || year > INT32_MAX / 10000 - 1) return 0;  // beyond what a DateID can name
  return static_cast<int32_t>(year * 10000 + (f.tm_mon + 1) * 100 + f.tm_mday);
}

int32_t DateIdFromSystemTime(const SYSTEMTIME& st) { return st.wYear * 10000 + st.wMonth * 100 + st.wDay; }

int32_t TodayDateId() { return DateIdFromTime(time(nullptr)); }

time_t TimeFromDateId(int32_t id) {
  int year = id / 10000, month = (id % 10000) / 100, day = id % 100;
  time_t value = 0;
  // Where a zone skips midnight, mktime moves the time forward into the same day, so the
  // result is still the day's first second.
  if (IsValidDate(day, month, year) && LocalTimeFromFields(year, month, day, 0, 0, 0, value)) return value;
  LocalTimeFromFields(kFallbackDateId / 10000, 1, 1, 0, 0, 0, value);
  return value;
}

int WeekOfYear(time_t value) {
  struct tm f = LocalFields(value);
  int daysSinceMonday = (f.tm_wday + 6) % 7;
  return (f.tm_yday + 7 - daysSinceMonday) / 7;
}

int DateToText(time_t value, std::u16string& text) {
  struct tm f = LocalFields(value);
  text = Format(u"%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
  return 1;
}

int DateToDisplayText(time_t value, std::u16string& text) { return DateToText(value, text); }

std::u16string DateToSlashText(time_t value) {
  struct tm f = LocalFields(value);
  return Format(u"%04d/%02d/%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
}

int TimeToText(time_t value, std::u16string& text, int secondsOnly) {
  text = DateTimeText(LocalFields(value), secondsOnly == 0);
  return 1;
}

int TimeToDisplayText(time_t value, std::u16string& text, int secondsOnly) {
  return TimeToText(value, text, secondsOnly);
}

int TimeToTextMs(time_t value, std::u16string& text) { return TimeToText(value, text, 0); }

int SystemTimeToText(const SYSTEMTIME& st, std::u16string& text) {
  text = Format(u"%04d-%02d-%02d %02d:%02d:%02d.%03d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond, 0);
  return 1;
}

std::u16string FormatIsoTime(time_t value) {
  struct tm f = LocalFields(value);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%FT%T", &f);
  return std::u16string(buf, buf + n);
}

int ParseDateText(std::u16string_view text, time_t& value) {
  if (text.size() != 10) return 0;
  int year = ReadInt(text.substr(0, 4)), month = ReadInt(text.substr(5, 2)), day = ReadInt(text.substr(8, 2));
  if (!IsValidDate(day, month, year)) return 0;
  return LocalTimeFromFields(year, month, day, 0, 0, 0, value) ? 1 : 0;
}

int ParseDateTimeText(std::u16string_view text, time_t& value) {
  if (!IsDateTimeLength(text)) return 0;
  int year = ReadInt(text.substr(0, 4)), month = ReadInt(text.substr(5, 2)), day = ReadInt(text.substr(8, 2));
  int hour = ReadInt(text.substr(11, 2)), minute = ReadInt(text.substr(14, 2)), second = ReadInt(text.substr(17, 2));
  if (!IsValidDate(day, month, year) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return 0;
  return LocalTimeFromFields(year, month, day, hour, minute, second, value) ? 1 : 0;
}

int HourOfDateTimeText(std::u16string_view text) {
  if (!IsDateTimeLength(text)) return -1;
  int hour = ReadInt(text.substr(11, 2));
  return hour >= 0 && hour <= 23 ? hour : -1;
}

int IsLeapYear(int year) { return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0; }

int IsValidDate(int day, int month, int year) {
  if (month < 1 || month > 12 || day < 1) return 0;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int length = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= length ? 1 : 0;
}

int DaysInMonth(int month, int year) {
  static const int kDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  if (month < 1 || month > 12) return 2;
  return kDays[year > 0 && IsLeapYear(year) ? 1 : 0][month - 1];
}
