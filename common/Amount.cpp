#include "common/Amount.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "common/Format.h"

namespace {

// Fractions of a thousandth above this round away from zero. The constant is compared in
// single precision (0.4000000059604645), as the stored amounts were always computed.
constexpr float kRoundingThreshold = 0.4f;

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

CAmount& CAmount::FromFloat(float x) {
  float product = x * 1000.0f;  // single precision on purpose: stored amounts depend on it
  if (std::isnan(product)) {
    value = 0;
    return *this;
  }
  float whole;
  float fraction = std::modf(product, &whole);
  int64_t count;
  if (whole >= 1e18f)
    count = kAmountLimit;
  else if (whole <= -1e18f)
    count = -kAmountLimit;
  else
    count = static_cast<int64_t>(whole);
  if (std::fabs(fraction) > kRoundingThreshold) count += product > 0 ? 1 : -1;
  if (count > kAmountLimit) count = kAmountLimit;
  if (count < -kAmountLimit) count = -kAmountLimit;
  value = count;
  return *this;
}

CAmount& CAmount::FromDouble(double x) {
  if (x > FLT_MAX) x = FLT_MAX;
  if (x < -FLT_MAX) x = -FLT_MAX;
  return FromFloat(static_cast<float>(x));
}

CAmount CAmount::FromString(std::u16string_view text) {
  // Only ASCII can belong to a number: the first other unit ends what strtod may read.
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) {
    if (c == 0 || c >= 0x80) break;
    narrow += static_cast<char>(c);
  }
  double x = strtod_l(narrow.c_str(), nullptr, CLocale());
  CAmount amount;
  amount.FromDouble(x);
  return amount;
}

std::u16string CAmount::Format() const {
  const int64_t whole = value / 1000;
  const auto fraction = static_cast<uint32_t>(value % 1000 < 0 ? -(value % 1000) : value % 1000);
  std::u16string text = ::Format(u"%i.%.3u", whole, fraction);
  if (value < 0 && whole == 0) text.insert(0, 1, u'-');
  return text;
}

float CAmount::ToFloat() const { return static_cast<float>(value) / 1000.0f; }

std::u16string AmountToText(int64_t thousandths) { return CAmount{thousandths}.Format(); }

std::u16string FloatToText(float value) { return Format(u"%.3f", value); }

std::u16string IntToText(int32_t value) { return Format(u"%li", value); }
