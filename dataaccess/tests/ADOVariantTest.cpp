#include "dataaccess/ADOVariant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADOException.h"

namespace {

CADOVariant Changed(const CADOVariant& v, CADOVariant::Type t, uint32_t* code = nullptr) {
  CADOVariant out = CADOVariant::FromText(u"<untouched>");
  uint32_t hr = v.ChangeType(t, out);
  if (code) *code = hr;
  return out;
}

CADODecimal Dec(const char* text) {
  CADODecimal d;
  EXPECT_TRUE(CADODecimal::FromText(text, d)) << text;
  return d;
}

TEST(ADOVariantTest, IntegerConversionRoundsHalvesToEven) {
  struct Case {
    CADOVariant value;
    int64_t expected;
  } cases[] = {
      {CADOVariant::FromR8(2.5), 2},          {CADOVariant::FromR8(3.5), 4},
      {CADOVariant::FromR8(-2.5), -2},        {CADOVariant::FromR8(-3.5), -4},
      {CADOVariant::FromR8(2.4999), 2},       {CADOVariant::FromR8(2.5001), 3},
      {CADOVariant::FromR4(0.5f), 0},         {CADOVariant::FromR4(1.5f), 2},
      {CADOVariant::FromDecimal(Dec("12.5")), 12}, {CADOVariant::FromDecimal(Dec("13.5")), 14},
      {CADOVariant::FromDecimal(Dec("-0.51")), -1}, {CADOVariant::FromText(u" 42 "), 42},
      {CADOVariant::FromText(u"2.5"), 2},     {CADOVariant::FromText(u"-7.5"), -8},
      {CADOVariant::FromText(u"1e3"), 1000},  {CADOVariant::FromCurrency({25000}), 2},
      {CADOVariant::FromCurrency({35000}), 4}, {CADOVariant::FromBool(true), -1},
      {CADOVariant::FromI2(300), 300},        {CADOVariant::FromUI4(2147483647u), 2147483647},
      {CADOVariant::FromDate(45356.75), 45357}, {CADOVariant(), 0},
  };
  for (const auto& c : cases) {
    uint32_t code = 1;
    CADOVariant out = Changed(c.value, CADOVariant::I4, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(out.GetType(), CADOVariant::I4);
    EXPECT_EQ(out.GetInteger(), c.expected) << "kind " << c.value.GetType();
  }
}

TEST(ADOVariantTest, ConversionsThatDoNotFitOrConvertFail) {
  uint32_t code = 0;
  Changed(CADOVariant::FromI4(-1), CADOVariant::UI4, &code);
  EXPECT_EQ(code, ADOErrOverflow);
  Changed(CADOVariant::FromR8(2147483647.5), CADOVariant::I4, &code);
  EXPECT_EQ(code, ADOErrOverflow);  // rounds to 2147483648
  Changed(CADOVariant::FromDecimal(CADODecimal::FromInt64(5000000000)), CADOVariant::I4, &code);
  EXPECT_EQ(code, ADOErrOverflow);
  Changed(CADOVariant::FromText(u"99999999999999999999999999999999"), CADOVariant::I4, &code);
  EXPECT_EQ(code, ADOErrOverflow);
  Changed(CADOVariant::FromText(u"abc"), CADOVariant::I4, &code);
  EXPECT_EQ(code, ADOErrTypeMismatch);
  Changed(CADOVariant::FromText(u"\u0661"), CADOVariant::R8, &code);  // not an ASCII digit
  EXPECT_EQ(code, ADOErrTypeMismatch);
  Changed(CADOVariant::MakeNull(), CADOVariant::I4, &code);
  EXPECT_EQ(code, ADOErrTypeMismatch);
  Changed(CADOVariant::FromBytes({1, 2}), CADOVariant::Text, &code);
  EXPECT_EQ(code, ADOErrTypeMismatch);
  Changed(CADOVariant::FromR8(NAN), CADOVariant::I4, &code);
  EXPECT_EQ(code, ADOErrOverflow);
}

TEST(ADOVariantTest, TextAndOtherKinds) {
  EXPECT_EQ(Changed(CADOVariant::FromBool(true), CADOVariant::Text).GetText(), u"True");
  EXPECT_EQ(Changed(CADOVariant::FromR8(0.1), CADOVariant::Text).GetText(), u"0.1");
  EXPECT_EQ(Changed(CADOVariant::FromDecimal(Dec("12.50")), CADOVariant::Text).GetText(), u"12.5");
  EXPECT_EQ(Changed(CADOVariant::FromCurrency({-123400}), CADOVariant::Text).GetText(), u"-12.34");
  EXPECT_EQ(Changed(CADOVariant::FromText(u"false"), CADOVariant::Bool).GetInteger(), 0);
  EXPECT_EQ(Changed(CADOVariant::FromText(u"TRUE"), CADOVariant::Bool).GetInteger(), -1);
  EXPECT_EQ(Changed(CADOVariant::FromR8(12.34567), CADOVariant::Currency).GetInteger(), 123457);
  EXPECT_EQ(Changed(CADOVariant::FromText(u"12.34"), CADOVariant::Decimal).GetDecimal(), Dec("12.34"));

  CADOVariant date = Changed(CADOVariant::FromText(u"2024-03-05 07:08:09"), CADOVariant::Date);
  ASSERT_EQ(date.GetType(), CADOVariant::Date);
  EXPECT_EQ(Changed(date, CADOVariant::Text).GetText(), u"2024-03-05 07:08:09");
  EXPECT_EQ(Changed(CADOVariant::FromText(u"2024-03-05"), CADOVariant::Text).GetText(), u"2024-03-05");
  uint32_t code = 0;
  Changed(CADOVariant::FromText(u"2024-02-30"), CADOVariant::Date, &code);
  EXPECT_NE(code, 0u);
  // Date parts too long for any date are refused, however many digits they have.
  for (const char16_t* text : {u"9999999999-01-01", u"2024567890-01-01 10:00:00", u"2024-03-05 4294967296:00"}) {
    code = 0;
    Changed(CADOVariant::FromText(text), CADOVariant::Date, &code);
    EXPECT_NE(code, 0u) << WideToUtf8NoThrow(text);
  }
}

TEST(ADOVariantTest, FieldTextTable) {
  struct Case {
    CADOVariant value;
    const char16_t* format;
    const char16_t* expected;
  } cases[] = {
      {CADOVariant(), u"", u""},
      {CADOVariant::MakeNull(), u"", u""},
      {CADOVariant::FromI2(-300), u"", u"-300"},
      {CADOVariant::FromUI1(255), u"", u"255"},
      {CADOVariant::FromI4(-2147483647 - 1), u"", u"-2147483648"},
      {CADOVariant::FromUI4(4000000000u), u"", u"4000000000"},
      {CADOVariant::FromR4(1.5f), u"", u"1.5"},
      {CADOVariant::FromR4(0.1f), u"", u"0.1000000015"},
      {CADOVariant::FromR8(2.5), u"", u"2.5"},
      {CADOVariant::FromR8(0.1), u"", u"0.10000000000000000555"},
      {CADOVariant::FromR8(1e25), u"", u"1.0000000000000000906e+25"},
      {CADOVariant::FromDecimal(Dec("1234567890123.4567")), u"", u"1234567890123.4567"},
      {CADOVariant::FromDecimal(CADODecimal::FromInt64(5000000000)), u"", u"5000000000"},
      {CADOVariant::FromText(std::u16string(u"ab\0cd", 5)), u"", u"ab"},
      {CADOVariant::FromBool(true), u"", u"T"},
      {CADOVariant::FromBool(false), u"", u"F"},
      {CADOVariant::FromDate(CADODateTime(2024, 3, 5, 7, 8, 9).GetDayNumber()), u"", u"2024-03-05 07:08:09"},
      {CADOVariant::FromDate(CADODateTime(2024, 3, 5, 7, 8, 9).GetDayNumber()), u"%d.%m.%Y", u"05.03.2024"},
      {CADOVariant::FromDate(1e9), u"", u"Invalid DateTime"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"<untouched>";
    EXPECT_TRUE(ADOVariantToFieldText(c.value, c.format, out)) << WideToUtf8(c.expected);
    EXPECT_EQ(out, c.expected);
  }
  std::u16string out = u"<untouched>";
  EXPECT_FALSE(ADOVariantToFieldText(CADOVariant::FromBytes({1}), u"", out));
  EXPECT_FALSE(ADOVariantToFieldText(CADOVariant::FromI8(5), u"", out));
  EXPECT_EQ(out, u"<untouched>");
  // The parameters' table takes no booleans, currency or unsigned values.
  EXPECT_FALSE(ADOVariantToFieldText(CADOVariant::FromBool(true), u"", out, true));
  EXPECT_FALSE(ADOVariantToFieldText(CADOVariant::FromCurrency({1}), u"", out, true));
  EXPECT_FALSE(ADOVariantToFieldText(CADOVariant::FromUI4(1), u"", out, true));
  EXPECT_EQ(out, u"<untouched>");
  // Currency: the locale's money form, or the plain number.
  EXPECT_TRUE(ADOVariantToFieldText(CADOVariant::FromCurrency({123450}), u"", out));
  EXPECT_NE(out.find(u"12"), std::u16string::npos);
}

TEST(ADOVariantTest, DoubleReading) {
  double d = -1;
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::MakeNull(), d), 0u);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::FromDecimal(Dec("-12.25")), d), 0u);
  EXPECT_EQ(d, -12.25);
  // The whole mantissa counts, not only its low 32 bits.
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::FromDecimal(CADODecimal::FromInt64(5000000000)), d), 0u);
  EXPECT_EQ(d, 5e9);
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::FromCurrency({25000}), d), 0u);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::FromText(u"3.25"), d), 0u);
  EXPECT_EQ(d, 3.25);
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::FromBool(true), d), 0u);
  EXPECT_EQ(d, -1.0);
  EXPECT_EQ(ADOVariantToDouble(CADOVariant::FromText(u"x"), d), ADOErrTypeMismatch);
}

TEST(ADOVariantTest, DayNumbersAndCalendarFields) {
  struct Case {
    int y, mo, d, h, mi, s;
    double day;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},       {1899, 12, 31, 0, 0, 0, 1.0},
      {1900, 1, 1, 0, 0, 0, 2.0},         {1899, 12, 29, 6, 0, 0, -1.25},
      {2000, 1, 1, 0, 0, 0, 36526.0},     {2024, 3, 5, 18, 0, 0, 45356.75},
      {100, 1, 1, 0, 0, 0, -657434.0},    {9999, 12, 31, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : cases) {
    double day = 0;
    ASSERT_TRUE(ADOFieldsToDate(c.y, c.mo, c.d, c.h, c.mi, c.s, day));
    EXPECT_DOUBLE_EQ(day, c.day) << c.y << "-" << c.mo << "-" << c.d;
    ADODateFields f;
    ASSERT_TRUE(ADODateToFields(c.day, f));
    EXPECT_EQ(f.year, c.y);
    EXPECT_EQ(f.month, c.mo);
    EXPECT_EQ(f.day, c.d);
    EXPECT_EQ(f.hour, c.h);
  }
  ADODateFields f;
  ASSERT_TRUE(ADODateToFields(45356.0 + (86399.6 / 86400.0), f));  // rounds up into the next day
  EXPECT_EQ(f.day, 6);
  EXPECT_EQ(f.hour, 0);
  ASSERT_TRUE(ADODateToFields(45356.0, f));
  EXPECT_EQ(f.dayOfWeek, 2);  // a Tuesday
  EXPECT_EQ(f.dayOfYear, 64);

  double day = 0;
  EXPECT_FALSE(ADOFieldsToDate(2023, 2, 29, 0, 0, 0, day));
  EXPECT_FALSE(ADOFieldsToDate(99, 1, 1, 0, 0, 0, day));
  EXPECT_FALSE(ADOFieldsToDate(2024, 1, 1, 24, 0, 0, day));
  EXPECT_FALSE(ADODateToFields(3e6, f));

  EXPECT_EQ(CADODateTime(2024, 2, 30).GetStatus(), CADODateTime::invalid);
  EXPECT_EQ(CADODateTime::Null().Format(u""), u"Invalid DateTime");
  EXPECT_EQ(CADODateTime(2023, 7, 1, 12, 30, 15).Format(u"%H:%M on %A"), u"12:30 on Saturday");
}

TEST(ADOVariantTest, Decimals) {
  EXPECT_EQ(Dec("  -0012.340 ").ToText(), "-12.340");
  EXPECT_EQ(Dec("-0.00").ToText(), "0.00");  // no negative zero
  EXPECT_EQ(Dec(".5").ToText(), "0.5");
  EXPECT_EQ(Dec("79228162514264337593543950335").ToText(), "79228162514264337593543950335");  // 2^96 - 1
  CADODecimal d;
  EXPECT_FALSE(CADODecimal::FromText("79228162514264337593543950336", d));
  EXPECT_FALSE(CADODecimal::FromText("1.2.3", d));
  EXPECT_FALSE(CADODecimal::FromText("", d));
  EXPECT_FALSE(CADODecimal::FromText("-", d));
  // More places than fit: rounded half to even.
  EXPECT_EQ(Dec("0.12345678901234567890123456785").ToText(), "0.1234567890123456789012345678");
  EXPECT_EQ(Dec("0.12345678901234567890123456795").ToText(), "0.1234567890123456789012345680");

  int64_t i = 0;
  EXPECT_TRUE(Dec("-2.5").RoundToInt64(i));
  EXPECT_EQ(i, -2);
  EXPECT_FALSE(Dec("9223372036854775808").RoundToInt64(i));

  ASSERT_TRUE(CADODecimal::FromDouble(0.1, d));
  EXPECT_EQ(d.ToText(), "0.1");
  ASSERT_TRUE(CADODecimal::FromDouble(-123456.789, d));
  EXPECT_EQ(d.ToText(), "-123456.789");
  ASSERT_TRUE(CADODecimal::FromDouble(1e20, d));
  EXPECT_EQ(d.ToText(), "100000000000000000000");
  EXPECT_FALSE(CADODecimal::FromDouble(1e30, d));
}

TEST(ADOExceptionTest, CodeMeaningsAndTheErrorReport) {
  EXPECT_EQ(ADOErrorCodeMeaning(0x80004005u), u"Unspecified error");
  EXPECT_EQ(ADOErrorCodeMeaning(0x80040E14u), u"IDispatch error #3092");
  EXPECT_EQ(ADOErrorCodeMeaning(0x80040200u), u"IDispatch error #0");
  EXPECT_EQ(ADOErrorCodeMeaning(0x800A0BCDu), u"Unknown error 0x800A0BCD");
  CADOComError e(0x80004005u, u"login failed", u"ODBC");
  EXPECT_EQ(ADOFormatComError(u"CADODataBase", e),
            u"CADODataBase Error\n\tCode = 80004005\n\tCode meaning = Unspecified error\n\tSource = ODBC\n"
            u"\tDescription = login failed\n");
  CADOException x(static_cast<int32_t>(0x80004005u), u"login failed");
  CADOException copy = x;
  EXPECT_EQ(copy.GetError(), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(copy.GetErrorMessage(), u"login failed");
}

}  // namespace
