#include "common/Amount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

int64_t FromDouble(double x) {
  CAmount a;
  return a.FromDouble(x).value;
}

}  // namespace

// The dropped fraction rounds away from zero above 0.4 thousandth, judged in single precision.
TEST(AmountTest, RoundingFromFloatingPoint) {
  struct Case {
    double units;
    int64_t thousandths;
  } cases[] = {
      {3000000.0, 3'000'000'000}, {-3000000.0, -3'000'000'000},
      {0.0, 0},        {0.0005, 1},     {0.0004, 0},      {1.2345, 1235},  {-1.2345, -1235},
      {-0.0005, -1},   {-0.0004, 0},    {0.0704, 71},     {0.0404, 40},    {12.5, 12500},
      {0.00045, 1},    {1.0, 1000},     {-2.5, -2500},    {0.001, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FromDouble(c.units), c.thousandths) << c.units;
  CAmount a;
  EXPECT_EQ(a.FromFloat(0.0005f).value, 1);
  EXPECT_EQ(&a.FromFloat(1.0f), &a);  // sets and returns the amount itself
}

TEST(AmountTest, OutOfRangeInputSaturatesInsteadOfMisbehaving) {
  // Past 32 bits an amount is held whole (single precision decides its last digits).
  EXPECT_EQ(FromDouble(4194304.0), 4'194'304'000);
  EXPECT_EQ(FromDouble(-4194304.0), -4'194'304'000);
  // Past what the server stores it saturates there, never wraps.
  EXPECT_EQ(FromDouble(1e16), kAmountLimit);
  EXPECT_EQ(FromDouble(-1e16), -kAmountLimit);
  EXPECT_EQ(FromDouble(std::numeric_limits<double>::infinity()), kAmountLimit);
  EXPECT_EQ(FromDouble(1e300), kAmountLimit);
  EXPECT_EQ(FromDouble(std::nan("")), 0);
}

TEST(AmountTest, FromStringReadsTheLeadingNumber) {
  struct Case {
    std::u16string text;
    int32_t thousandths;
  } cases[] = {
      {u"12.5", 12500}, {u"abc", 0},   {u" 3", 3000},    {u"-0.25", -250}, {u"1e1", 10000},
      {u"2.5 EUR", 2500}, {u"", 0},    {u"\t+7", 7000},  {u"1,5", 1000},   {u"4\u00A05", 4000},
      {u"\u00A05", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CAmount::FromString(c.text).value, c.thousandths) << std::string(c.text.begin(), c.text.end());
}

TEST(AmountTest, TextForm) {
  struct Case {
    int64_t thousandths;
    std::u16string text;
  } cases[] = {
      {3'000'000'000, u"3000000.000"}, {-3'000'000'001, u"-3000000.001"},
      {kAmountLimit, u"999999999999999.999"}, {INT64_MIN, u"-9223372036854775.808"},
      {0, u"0.000"},       {1, u"0.001"},          {-1, u"-0.001"},          {-1001, u"-1.001"},
      {-500, u"-0.500"},   {-1500, u"-1.500"},     {5, u"0.005"},            {12500, u"12.500"},
      {INT32_MAX, u"2147483.647"}, {INT32_MIN, u"-2147483.648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CAmount{c.thousandths}.Format(), c.text);
    EXPECT_EQ(AmountToText(c.thousandths), c.text);
  }
  EXPECT_EQ(CAmount{1500}.ToFloat(), 1.5f);
  EXPECT_EQ(IntToText(-42), u"-42");
  EXPECT_EQ(IntToText(INT32_MIN), u"-2147483648");
  EXPECT_EQ(FloatToText(2.5f), u"2.500");
  EXPECT_EQ(FloatToText(-0.0005f), u"-0.001");
}

TEST(AmountTest, IntegerArithmetic) {
  CAmount a{125};
  EXPECT_EQ((a * 3).value, 375);
  EXPECT_EQ((CAmount{-7} / 2).value, -3);  // truncates toward zero
  EXPECT_EQ((CAmount{7} / 2).value, 3);
  EXPECT_EQ((a + CAmount{875}).value, 1000);
  EXPECT_EQ((a - CAmount{200}).value, -75);
  a += CAmount{5};
  EXPECT_EQ(a.value, 130);
  a -= CAmount{30};
  EXPECT_EQ(a.value, 100);
  EXPECT_TRUE(CAmount{2} > CAmount{1});
  EXPECT_TRUE(CAmount{2} >= CAmount{2});
  EXPECT_FALSE(CAmount{-1} >= CAmount{0});
  // Sums and products past 32 bits are exact.
  EXPECT_EQ((CAmount{3000} * 1'000'000).value, 3'000'000'000);
  EXPECT_EQ((CAmount{2'147'483'647} + CAmount{1}).value, 2'147'483'648);
  EXPECT_EQ((CAmount{-2'147'483'648} - CAmount{1}).value, -2'147'483'649);
  EXPECT_EQ((CAmount{9'000'000'000} / 1000).value, 9'000'000);
  EXPECT_TRUE(CAmount{3'000'000'000} > CAmount{2'147'483'647});
  EXPECT_TRUE(AmountStorable(kAmountLimit));
  EXPECT_FALSE(AmountStorable(kAmountLimit + 1));
  EXPECT_FALSE(AmountStorable(-kAmountLimit - 1));
  // A thousand jobs of 0.001 sum exactly to 1.000.
  CAmount total;
  for (int i = 0; i < 1000; ++i) total += CAmount{}.FromDouble(0.001);
  EXPECT_EQ(total.Format(), u"1.000");
}
