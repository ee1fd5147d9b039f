#include "Kestrum/DbWeb30/CellText.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

namespace {

TEST(CellTextTest, EmptyCellFallbacksAndBlanks) {
  EXPECT_EQ(AmountTextOrZero(u""), u"0.00");
  EXPECT_EQ(AmountTextOrZero(u"1.500"), u"1.500");
  EXPECT_EQ(TextOrZero(u""), u"0");
  EXPECT_EQ(TextOrZero(u"7"), u"7");
  EXPECT_EQ(SpaceToNbsp(u"a  b"), u"a&nbsp;&nbsp;b");
  EXPECT_EQ(SpaceToNbsp(u"ab"), u"ab");
}

TEST(CellTextTest, CsvFields) {
  EXPECT_EQ(QuoteCsvField(u"plain name"), u"plain name");
  EXPECT_EQ(QuoteCsvField(u"a\tb"), u"\"a\tb\"");
  EXPECT_EQ(QuoteCsvField(u"a,b"), u"\"a,b\"");
  EXPECT_EQ(QuoteCsvField(u"say \"hi\""), u"\"say \"\"hi\"\"\"");
  EXPECT_EQ(QuoteCsvField(u"two\r\nlines"), u"\"two\r\nlines\"");
  EXPECT_EQ(QuoteCsvField(u"=HYPERLINK(\"x\")"), u"\"'=HYPERLINK(\"\"x\"\")\"");
  EXPECT_EQ(QuoteCsvField(u"+1"), u"\"'+1\"");
  EXPECT_EQ(QuoteCsvField(u"-cmd"), u"\"'-cmd\"");
  EXPECT_EQ(QuoteCsvField(u"@SUM(A1)"), u"\"'@SUM(A1)\"");
  EXPECT_EQ(QuoteCsvField(u"a=b"), u"a=b");
}

TEST(CellTextTest, NumericText) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"12", true},  {u" 12.5 ", true}, {u".5", true},  {u"5.", true},   {u"-3", true},  {u"+0.1", true},
      {u"", false},   {u"  ", false},    {u"-", false},  {u".", false},   {u"1.2.3", false}, {u"1e5", false},
      {u"12a", false}, {u"- 1", false},  {u"+.", false}, {u"\u0661", false},
  };
  for (const auto& [text, numeric] : cases) EXPECT_EQ(IsNumericText(text), numeric) << std::string(text.begin(), text.end());
}

std::u16string TimeText(time_t t) {
  std::u16string text;
  TimeToText(t, text, 1);
  return text;
}

TEST(CellTextTest, DayBounds) {
  time_t t = 0;
  ASSERT_TRUE(ParseDateToDayBound(u"2024-02-29", true, t));
  EXPECT_EQ(TimeText(t), u"2024-02-29 00:00:00");
  ASSERT_TRUE(ParseDateToDayBound(u"2000/02/29", false, t));
  EXPECT_EQ(TimeText(t), u"2000-02-29 23:59:59");

  std::u16string today;
  DateToText(time(nullptr), today);
  for (const char16_t* impossible : {u"2024-02-30", u"1900-02-29", u"abcd-ef-gh", u"1969-12-31"}) {
    ASSERT_TRUE(ParseDateToDayBound(impossible, false, t));
    std::u16string day;
    DateToText(t, day);
    EXPECT_EQ(day, today);
    EXPECT_EQ(TimeText(t).substr(11), u"23:59:59");
  }

  t = 12345;
  EXPECT_FALSE(ParseDateToDayBound(u"2024-2-9", true, t));
  EXPECT_EQ(t, 12345);
}

}  // namespace
