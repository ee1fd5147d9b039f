#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and restores the process's zone afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

std::u16string Text(time_t value) {
  std::u16string text;
  TimeToText(value, text, 1);
  return text;
}

int32_t NextDateId(int32_t id) {
  int year = id / 10000, month = id / 100 % 100, day = id % 100;
  if (++day > DaysInMonth(month, year)) {
    day = 1;
    if (++month > 12) month = 1, ++year;
  }
  return year * 10000 + month * 100 + day;
}

const time_t kHour = 3600;

}  // namespace

TEST(DateTimeTest, CalendarRules) {
  struct Case {
    int year, leap;
  } leaps[] = {{2000, 1}, {2024, 1}, {1900, 0}, {2100, 0}, {2023, 0}, {0, 1}, {-4, 1}};
  for (const Case& c : leaps) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;

  struct Month {
    int month, year, days;
  } months[] = {{2, 2000, 29}, {2, 1900, 28}, {2, 2024, 29}, {2, 2023, 28}, {4, 2023, 30}, {12, 2023, 31},
                {13, 2024, 2}, {0, 2024, 2},  {-1, 2024, 2}, {2, 0, 28},    {2, -4, 28}};  // leap row only for years > 0
  for (const Month& m : months) EXPECT_EQ(DaysInMonth(m.month, m.year), m.days) << m.month << "/" << m.year;

  struct Date {
    int day, month, year, valid;
  } dates[] = {{29, 2, 2024, 1}, {29, 2, 2023, 0}, {29, 2, 2000, 1}, {29, 2, 1900, 0}, {31, 4, 2024, 0},
               {30, 4, 2024, 1}, {0, 1, 2024, 0},  {1, 0, 2024, 0},  {1, 13, 2024, 0}, {1, 1, 1500, 1}};
  for (const Date& d : dates) EXPECT_EQ(IsValidDate(d.day, d.month, d.year), d.valid) << d.day << "." << d.month << "." << d.year;
}

TEST(DateTimeTest, ParseDateTextReadsByPositionAndLeavesValueOnFailure) {
  ScopedTimeZone zone("UTC");
  struct Case {
    const char16_t* text;
    time_t expected;  // -1: rejected
  } cases[] = {
      {u"2024-02-29", 1709164800}, {u"2024/03/07", 1709769600},  // separators are not examined
      {u"2024.03-07", 1709769600}, {u"2023-02-29", -1},          {u"2024-13-01", -1},
      {u"2024-3-07", -1},          {u"2024-03-071", -1},          {u"", -1},
      {u"1969-12-31", -1},  // before the time value's range
      {u"1970-01-01", 0},          {u"+024-03-07", -1},           {u"abcd-03-07", -1},
  };
  for (const Case& c : cases) {
    time_t value = 42;
    int ok = ParseDateText(c.text, value);
    EXPECT_EQ(ok, c.expected == -1 ? 0 : 1) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(value, c.expected == -1 ? 42 : c.expected);
  }
}

TEST(DateTimeTest, ParseDateTimeTextAcceptsBothStoredForms) {
  ScopedTimeZone zone("UTC");
  const time_t t = 1709820309;  // 2024-03-07 14:05:09 UTC
  struct Case {
    const char16_t* text;
    time_t expected;
  } cases[] = {
      {u"2024-03-07 14:05:09", t},     {u"2024-03-07 14:05:09.123", t},  // milliseconds ignored
      {u"2024-03-07T14:05:09Z", t},    {u"2024/03/07-14.05.09", t},
      {u"2024-03-07 24:00:00", -1},    {u"2024-03-07 14:60:00", -1},
      {u"2024-03-07 14:05:60", -1},    {u"2024-02-30 10:00:00", -1},
      {u"2024-03-07 14:05:0", -1},     {u"2024-03-07 14:05:09.1234", -1},  // 18 and 24 units
      {u"1969-12-31 23:59:59", -1},
  };
  for (const Case& c : cases) {
    time_t value = 42;
    int ok = ParseDateTimeText(c.text, value);
    EXPECT_EQ(ok, c.expected == -1 ? 0 : 1) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(value, c.expected == -1 ? 42 : c.expected);
  }

  EXPECT_EQ(HourOfDateTimeText(u"2024-03-07 07:30:00"), 7);
  EXPECT_EQ(HourOfDateTimeText(u"2024-03-07 23:30:00.000"), 23);
  EXPECT_EQ(HourOfDateTimeText(u"2024-03-07"), -1);
  EXPECT_EQ(HourOfDateTimeText(u"2024-03-07 24:30:00"), -1);
  EXPECT_EQ(HourOfDateTimeText(u"2024-03-07 -1:30:00"), -1);
}

TEST(DateTimeTest, TextFormsOfLocalTime) {
  ScopedTimeZone zone("Europe/Berlin");
  const time_t summer = 1719835509;  // 2024-07-01 12:05:09 UTC, 14:05:09 CEST
  std::u16string text;
  EXPECT_EQ(TimeToText(summer, text, 1), 1);
  EXPECT_EQ(text, u"2024-07-01 14:05:09");
  EXPECT_EQ(TimeToText(summer, text, 0), 1);
  EXPECT_EQ(text, u"2024-07-01 14:05:09.000");
  EXPECT_EQ(TimeToDisplayText(summer, text, 7), 1);
  EXPECT_EQ(text, u"2024-07-01 14:05:09");
  EXPECT_EQ(TimeToTextMs(summer, text), 1);
  EXPECT_EQ(text, u"2024-07-01 14:05:09.000");
  EXPECT_EQ(DateToText(summer, text), 1);
  EXPECT_EQ(text, u"2024-07-01");
  EXPECT_EQ(DateToDisplayText(summer, text), 1);
  EXPECT_EQ(text, u"2024-07-01");
  EXPECT_EQ(DateToSlashText(summer), u"2024/07/01");
  EXPECT_EQ(FormatIsoTime(summer), u"2024-07-01T14:05:09");
  EXPECT_EQ(FormatIsoTime(1704067200), u"2024-01-01T01:00:00");  // winter: UTC+1

  SYSTEMTIME st{2024, 3, 4, 7, 9, 5, 3, 987};
  EXPECT_EQ(SystemTimeToText(st, text), 1);
  EXPECT_EQ(text, u"2024-03-07 09:05:03.000");  // the record's milliseconds are not written
  EXPECT_EQ(DateIdFromSystemTime(st), 20240307);

  // What TimeToText writes, ParseDateTimeText reads back.
  time_t back = 0;
  TimeToText(summer, text, 0);
  ASSERT_EQ(ParseDateTimeText(text, back), 1);
  EXPECT_EQ(back, summer);
}

TEST(DateTimeTest, DateIdAndDayBoundsAcrossDaylightSaving) {
  ScopedTimeZone zone("Europe/Berlin");
  // 2024-03-31 loses an hour at 02:00, 2024-10-27 gains one at 03:00.
  struct Day {
    int32_t id;
    time_t start;   // UTC seconds of local midnight
    time_t length;  // seconds until the next local midnight
  } days[] = {
      {20240330, 1711753200, 24 * kHour},
      {20240331, 1711839600, 23 * kHour},
      {20241027, 1729980000, 25 * kHour},
      {20241028, 1730070000, 24 * kHour},
  };
  for (const Day& d : days) {
    time_t start = TimeFromDateId(d.id);
    EXPECT_EQ(start, d.start) << d.id;
    EXPECT_EQ(TimeFromDateId(NextDateId(d.id)) - start, d.length) << d.id;
    EXPECT_EQ(DateIdFromTime(start), d.id);
    EXPECT_EQ(NextDateId(DateIdFromTime(start - 1)), d.id) << "second before " << d.id;
    EXPECT_EQ(DateIdFromTime(start + d.length - 1), d.id) << "last second of " << d.id;
    EXPECT_EQ(DateIdFromTime(start + d.length), NextDateId(d.id));
    EXPECT_EQ(Text(start).substr(11), u"00:00:00");
  }
  // The last second before the autumn change's extra hour ends still belongs to that day.
  EXPECT_EQ(Text(1730069999), u"2024-10-27 23:59:59");

  // 02:30 does not exist on 2024-03-31: the zone's rules place it at 03:30 CEST (01:30 UTC).
  time_t value = 0;
  ASSERT_EQ(ParseDateTimeText(u"2024-03-31 02:30:00", value), 1);
  EXPECT_EQ(value, 1711848600);
  EXPECT_EQ(DateIdFromTime(value), 20240331);
  // 02:30 happens twice on 2024-10-27: either reading is that local time.
  ASSERT_EQ(ParseDateTimeText(u"2024-10-27 02:30:00", value), 1);
  EXPECT_TRUE(value == 1729989000 || value == 1729992600) << value;
  EXPECT_EQ(Text(value), u"2024-10-27 02:30:00");
}

TEST(DateTimeTest, DayStartWhereMidnightIsSkipped) {
  // Sao Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04: that day starts at 01:00.
  ScopedTimeZone zone("America/Sao_Paulo");
  time_t start = TimeFromDateId(20181104);
  EXPECT_EQ(Text(start), u"2018-11-04 01:00:00");
  EXPECT_EQ(DateIdFromTime(start), 20181104);
  EXPECT_EQ(DateIdFromTime(start - 1), 20181103);
  EXPECT_EQ(start - TimeFromDateId(20181103), 24 * kHour);
  time_t value = 0;
  ASSERT_EQ(ParseDateText(u"2018-11-04", value), 1);
  EXPECT_EQ(value, start);
}

TEST(DateTimeTest, DateIdRoundTripsForEveryDayInSeveralZones) {
  for (const char* name : {"UTC", "Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe", "Asia/Kolkata"}) {
    ScopedTimeZone zone(name);
    int failures = 0;
    std::optional<time_t> previous;
    for (int32_t id = 19700101; id <= 20991231 && failures < 5; id = NextDateId(id)) {
      time_t start = TimeFromDateId(id);
      if (DateIdFromTime(start) != id || DateIdFromTime(start - 1) == id || (previous && start <= *previous)) {
        ADD_FAILURE() << name << " " << id;
        ++failures;
      }
      previous = start;
    }
  }
}

TEST(DateTimeTest, ImpossibleDaysFallBackTo2012) {
  ScopedTimeZone zone("Europe/Berlin");
  const time_t fallback = 1325372400;  // 2012-01-01 00:00:00 CET
  EXPECT_EQ(TimeFromDateId(20120101), fallback);
  for (int32_t id : {20230229, 0, 20241301, 20240100, 19691231, -20240101, 2147483647})
    EXPECT_EQ(TimeFromDateId(id), fallback) << id;
  EXPECT_EQ(TimeFromDateId(20240229), 1709161200);  // 2024-02-29 00:00:00 CET
  EXPECT_EQ(TimeFromDateId(19700101), -kHour);      // local 1970 begins before the epoch east of UTC
}

TEST(DateTimeTest, WeekOfYearCountsMondayWeeks) {
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(WeekOfYear(TimeFromDateId(20240101)), 1);  // a Monday
  EXPECT_EQ(WeekOfYear(TimeFromDateId(20230101)), 0);  // a Sunday
  EXPECT_EQ(WeekOfYear(TimeFromDateId(20230102)), 1);
  EXPECT_EQ(WeekOfYear(TimeFromDateId(20241231)), 53);
  // Agrees with the runtime's %W on every day of a decade.
  for (int32_t id = 20200101; id <= 20301231; id = NextDateId(id)) {
    time_t t = TimeFromDateId(id) + 12 * kHour;
    struct tm f{};
    localtime_r(&t, &f);
    char buf[8];
    strftime(buf, sizeof buf, "%W", &f);
    ASSERT_EQ(WeekOfYear(t), std::atoi(buf)) << id;
  }
}

TEST(DateTimeTest, TodayFollowsTheLocalClock) {
  ScopedTimeZone zone("Pacific/Kiritimati");  // UTC+14: far from UTC's date for most of the day
  int32_t before = DateIdFromTime(time(nullptr));
  int32_t today = TodayDateId();
  SYSTEMTIME now = GetLocalSystemTime();
  int32_t after = DateIdFromTime(time(nullptr));
  EXPECT_TRUE(today == before || today == after);
  int32_t fromRecord = DateIdFromSystemTime(now);
  EXPECT_TRUE(fromRecord == before || fromRecord == after);
  EXPECT_LT(now.wMilliseconds, 1000);
}
