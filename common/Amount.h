// Money amounts: an exact count of thousandths of the currency unit.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

// A money value (cost, price, balance, quota, total) held as thousandths of the currency unit:
// 1.000 units is 1000. A plain value type of one integer, copied by value. Sums are exact;
// rounding happens only where a value comes from a floating-point number or from text.
// Arithmetic does not check for overflow: callers keep their values inside the range the server
// stores (kAmountLimit; results outside 64 bits wrap instead of being undefined).
struct CAmount {
  int64_t value = 0;  // thousandths of the currency unit

  // Sets the amount from a number of units. The number passes through single precision;
  // a dropped fraction of more than 0.4 thousandth (not 0.5) moves the count one thousandth
  // away from zero. Values beyond kAmountLimit saturate to it; NaN gives 0.
  CAmount& FromDouble(double x);
  CAmount& FromFloat(float x);
  // Reads the text as a decimal number (leading blanks skipped, optional sign, "." as the
  // decimal point, optional exponent, reading stops at the first character that cannot
  // continue the number) and converts it as FromFloat. A text without a number gives 0.
  static CAmount FromString(std::u16string_view text);

  // "%lli.%.3u": the whole units, ".", three digits of thousandths; a negative amount carries
  // one "-" also when its whole part is 0 ("-0.500").
  std::u16string Format() const;
  // The count divided by 1000 in single precision.
  float ToFloat() const;

  CAmount operator+(CAmount other) const { return CAmount{Wrap(static_cast<uint64_t>(value) + static_cast<uint64_t>(other.value))}; }
  CAmount operator-(CAmount other) const { return CAmount{Wrap(static_cast<uint64_t>(value) - static_cast<uint64_t>(other.value))}; }
  CAmount& operator+=(CAmount other) { return *this = *this + other; }
  CAmount& operator-=(CAmount other) { return *this = *this - other; }
  // Exact integer product, no rounding.
  CAmount operator*(int32_t n) const { return CAmount{Wrap(static_cast<uint64_t>(value) * static_cast<uint64_t>(int64_t{n}))}; }
  // Integer division truncating toward zero; n must not be 0.
  CAmount operator/(int32_t n) const { return CAmount{n == -1 ? Wrap(0 - static_cast<uint64_t>(value)) : value / n}; }

  friend bool operator==(CAmount, CAmount) = default;
  friend auto operator<=>(CAmount, CAmount) = default;

 private:
  static int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
};

// The largest amount the server stores, computes with and answers (a cost, a price, a balance):
// 999,999,999,999,999.999 units. Two such amounts add and subtract inside 64 bits, so a balance
// moved by a cost never wraps, in the server or in the database. A cost beyond it cannot be
// stored: the job or correction that has it is refused.
constexpr int64_t kAmountLimit = 999'999'999'999'999'999;

// Whether an amount lies within what the server stores (-kAmountLimit to kAmountLimit).
constexpr bool AmountStorable(int64_t thousandths) { return thousandths >= -kAmountLimit && thousandths <= kAmountLimit; }

// The text of CAmount::Format for a count of thousandths.
std::u16string AmountToText(int64_t thousandths);
// "%.3f": the value with exactly three decimals.
std::u16string FloatToText(float value);
// "%li": decimal digits, a leading "-" for negative values.
std::u16string IntToText(int32_t value);
