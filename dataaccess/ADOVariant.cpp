#include "dataaccess/ADOVariant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <monetary.h>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "dataaccess/ADOException.h"

__extension__ typedef unsigned __int128 ADOUInt128;
__extension__ typedef __int128 ADOInt128;

namespace {

// Days of 1899-12-30 counted from 1970-01-01.
constexpr int64_t kDateEpochOffset = 25569;
constexpr double kMinDayNumber = -657434.0;  // 0100-01-01
constexpr double kMaxDayNumber = 2958466.0;  // 10000-01-01, exclusive
const ADOUInt128 kMax96 = (ADOUInt128(1) << 96) - 1;

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

ADOUInt128 Mantissa(const CADODecimal& d) { return (ADOUInt128(d.hi) << 64) | d.lo; }

void SetMantissa(CADODecimal& d, ADOUInt128 m) {
  d.hi = static_cast<uint32_t>(m >> 64);
  d.lo = static_cast<uint64_t>(m);
}

ADOUInt128 Pow10(int n) {
  ADOUInt128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

std::string U128ToText(ADOUInt128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII view of a wide text; false when it holds anything else (it can't be a number then).
bool AsciiOf(const std::u16string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == 0) break;
    if (c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

bool ParseDouble(std::string_view s, double& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads an unsigned number of exactly `count` digits (count 0: one or more) from s at pos.
bool ReadNumber(std::string_view s, size_t& pos, int& value, size_t count = 0) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && (count == 0 || pos - start < count)) {
    if (pos - start == 9) return false;  // a tenth digit would not fit: no such date part
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  return pos > start && (count == 0 || pos - start == count);
}

// Date texts: "YYYY-MM-DD", "YYYY/MM/DD", optionally followed by " " or "T" and a time;
// or a time alone, "HH:MM[:SS[.fff]]" (day 0).
bool ParseDateText(std::string_view s, double& dayNumber) {
  s = Trim(s);
  size_t pos = 0;
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0;
  bool haveDate = false;
  int first = 0;
  if (!ReadNumber(s, pos, first)) return false;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '/')) {
    char sep = s[pos++];
    y = first;
    if (!ReadNumber(s, pos, mo) || pos >= s.size() || s[pos] != sep) return false;
    ++pos;
    if (!ReadNumber(s, pos, d)) return false;
    haveDate = true;
    if (pos < s.size()) {
      if (s[pos] != ' ' && s[pos] != 'T') return false;
      ++pos;
      while (pos < s.size() && s[pos] == ' ') ++pos;
      if (!ReadNumber(s, pos, first)) return false;
    } else {
      first = -1;
    }
  }
  if (first >= 0) {
    h = first;
    if (pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    if (!ReadNumber(s, pos, mi)) return false;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ReadNumber(s, pos, sec)) return false;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int frac = 0;
        if (!ReadNumber(s, pos, frac)) return false;
      }
    }
  }
  if (pos != s.size()) return false;
  if (!haveDate) return ADOFieldsToDate(1899, 12, 30, h, mi, sec, dayNumber);
  return ADOFieldsToDate(y, mo, d, h, mi, sec, dayNumber);
}

// Date value as the variant conversion writes it: the date alone when the time is midnight,
// the time alone on day 0.
std::u16string DateAsText(double dayNumber) {
  ADODateFields f;
  if (!ADODateToFields(dayNumber, f)) return u"";
  const bool noTime = f.hour == 0 && f.minute == 0 && f.second == 0;
  if (std::trunc(dayNumber) == 0 && !noTime) return Format(u"%02d:%02d:%02d", f.hour, f.minute, f.second);
  if (noTime) return Format(u"%04d-%02d-%02d", f.year, f.month, f.day);
  return Format(u"%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string TrimFractionZeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A numeric value in the widest exact form it comes in.
struct Number {
  enum Kind { Int, UInt, Dbl, Dec } kind = Int;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  CADODecimal dec;
};

// The number a value stands for. Returns 0 or the failure code.
uint32_t ToNumber(const CADOVariant& v, Number& n) {
  switch (v.GetType()) {
    case CADOVariant::Empty: n.kind = Number::Int; n.i = 0; return 0;
    case CADOVariant::I1:
    case CADOVariant::I2:
    case CADOVariant::I4:
    case CADOVariant::Int:
    case CADOVariant::I8:
    case CADOVariant::UI1:
    case CADOVariant::UI2:
    case CADOVariant::UI4:
    case CADOVariant::UInt:
    case CADOVariant::Bool: n.kind = Number::Int; n.i = v.GetInteger(); return 0;
    case CADOVariant::UI8: n.kind = Number::UInt; n.u = v.GetUnsigned(); return 0;
    case CADOVariant::R4:
    case CADOVariant::R8:
    case CADOVariant::Date: n.kind = Number::Dbl; n.d = v.GetDouble(); return 0;
    case CADOVariant::Currency: {
      n.kind = Number::Dec;
      int64_t cy = v.GetInteger();
      n.dec = CADODecimal::FromUInt64(cy < 0 ? 0 - static_cast<uint64_t>(cy) : static_cast<uint64_t>(cy));
      n.dec.negative = cy < 0;
      n.dec.scale = 4;
      return 0;
    }
    case CADOVariant::Decimal: n.kind = Number::Dec; n.dec = v.GetDecimal(); return 0;
    case CADOVariant::Text: {
      std::string ascii;
      if (!AsciiOf(v.GetText(), ascii)) return ADOErrTypeMismatch;
      std::string_view t = Trim(ascii);
      if (CADODecimal::FromText(t, n.dec)) {
        n.kind = Number::Dec;
        return 0;
      }
      if (ParseDouble(t, n.d)) {
        n.kind = Number::Dbl;
        return 0;
      }
      if (EqualsNoCase(t, "true")) { n.kind = Number::Int; n.i = -1; return 0; }
      if (EqualsNoCase(t, "false")) { n.kind = Number::Int; n.i = 0; return 0; }
      // An all-digit text that did not fit a decimal is a number too big for any target.
      bool digits = !t.empty();
      for (char c : t) digits = digits && ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.');
      return digits ? ADOErrOverflow : ADOErrTypeMismatch;
    }
    default: return ADOErrTypeMismatch;
  }
}

// The number rounded half to even to an integer. Returns 0 or the overflow code.
uint32_t RoundNumber(const Number& n, ADOInt128& out) {
  switch (n.kind) {
    case Number::Int: out = n.i; return 0;
    case Number::UInt: out = n.u; return 0;
    case Number::Dbl: {
      if (!std::isfinite(n.d) || std::fabs(n.d) >= 1.7e38) return ADOErrOverflow;
      out = static_cast<ADOInt128>(std::nearbyint(n.d));  // the default mode: halves to even
      return 0;
    }
    case Number::Dec: {
      ADOUInt128 m = Mantissa(n.dec);
      ADOUInt128 p = Pow10(n.dec.scale);
      ADOUInt128 q = m / p, r = m % p;
      if (r * 2 > p || (r * 2 == p && (q & 1) != 0)) ++q;
      out = n.dec.negative ? -static_cast<ADOInt128>(q) : static_cast<ADOInt128>(q);
      return 0;
    }
  }
  return ADOErrTypeMismatch;
}

double NumberToDouble(const Number& n) {
  switch (n.kind) {
    case Number::Int: return static_cast<double>(n.i);
    case Number::UInt: return static_cast<double>(n.u);
    case Number::Dbl: return n.d;
    case Number::Dec: return n.dec.ToDouble();
  }
  return 0;
}

uint32_t NumberToDecimal(const Number& n, CADODecimal& out) {
  switch (n.kind) {
    case Number::Int: out = CADODecimal::FromInt64(n.i); return 0;
    case Number::UInt: out = CADODecimal::FromUInt64(n.u); return 0;
    case Number::Dbl: return CADODecimal::FromDouble(n.d, out) ? 0 : ADOErrOverflow;
    case Number::Dec: out = n.dec; return 0;
  }
  return ADOErrTypeMismatch;
}

// Range of the integer kinds.
bool IntegerRange(CADOVariant::Type t, ADOInt128& lo, ADOInt128& hi) {
  switch (t) {
    case CADOVariant::I1: lo = INT8_MIN; hi = INT8_MAX; return true;
    case CADOVariant::I2: lo = INT16_MIN; hi = INT16_MAX; return true;
    case CADOVariant::I4:
    case CADOVariant::Int: lo = INT32_MIN; hi = INT32_MAX; return true;
    case CADOVariant::I8: lo = INT64_MIN; hi = INT64_MAX; return true;
    case CADOVariant::UI1: lo = 0; hi = UINT8_MAX; return true;
    case CADOVariant::UI2: lo = 0; hi = UINT16_MAX; return true;
    case CADOVariant::UI4:
    case CADOVariant::UInt: lo = 0; hi = UINT32_MAX; return true;
    case CADOVariant::UI8: lo = 0; hi = UINT64_MAX; return true;
    default: return false;
  }
}

CADOVariant MakeInteger(CADOVariant::Type t, ADOInt128 v) {
  switch (t) {
    case CADOVariant::I2: return CADOVariant::FromI2(static_cast<int16_t>(v));
    case CADOVariant::I4: return CADOVariant::FromI4(static_cast<int32_t>(v));
    case CADOVariant::Int: return CADOVariant::FromInt(static_cast<int32_t>(v));
    case CADOVariant::I8: return CADOVariant::FromI8(static_cast<int64_t>(v));
    case CADOVariant::UI1: return CADOVariant::FromUI1(static_cast<uint8_t>(v));
    case CADOVariant::UI4: return CADOVariant::FromUI4(static_cast<uint32_t>(v));
    case CADOVariant::UI8: return CADOVariant::FromUI8(static_cast<uint64_t>(v));
    default: return CADOVariant::FromI8(static_cast<int64_t>(v));
  }
}

std::u16string FromUtf8(const std::string& s) {
  try {
    return Utf8ToWide(s);
  } catch (...) {
    return AnsiStringToWide(s);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dates

bool ADOFieldsToDate(int year, int month, int day, int hour, int minute, int second, double& dayNumber) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  const int64_t days = DaysFromCivil(year, month, day) + kDateEpochOffset;
  const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
  dayNumber = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
  return true;
}

bool ADODateToFields(double dayNumber, ADODateFields& f) {
  if (!std::isfinite(dayNumber) || dayNumber < kMinDayNumber || dayNumber >= kMaxDayNumber) return false;
  int64_t days = static_cast<int64_t>(std::trunc(dayNumber));
  const double frac = std::fabs(dayNumber - static_cast<double>(days));
  int64_t secs = std::llround(frac * 86400.0);
  if (secs >= 86400) {
    secs -= 86400;
    days += 1;
  }
  const int64_t unixDays = days - kDateEpochOffset;
  CivilFromDays(unixDays, f.year, f.month, f.day);
  if (f.year < 100 || f.year > 9999) return false;
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  f.dayOfWeek = static_cast<int>(((unixDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  f.dayOfYear = static_cast<int>(unixDays - DaysFromCivil(f.year, 1, 1));
  return true;
}

CADODateTime::CADODateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!ADOFieldsToDate(year, month, day, hour, minute, second, m_dt)) {
    m_dt = 0;
    m_status = invalid;
  }
}

CADODateTime CADODateTime::Null() {
  CADODateTime d;
  d.m_status = null;
  return d;
}

bool CADODateTime::GetFields(ADODateFields& fields) const {
  return m_status == valid && ADODateToFields(m_dt, fields);
}

std::u16string CADODateTime::Format(std::u16string_view format) const {
  ADODateFields f;
  if (!GetFields(f)) return u"Invalid DateTime";
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_wday = f.dayOfWeek;
  tm.tm_yday = f.dayOfYear;
  tm.tm_isdst = -1;
  const std::string fmt = format.empty() ? std::string("%Y-%m-%d %H:%M:%S")
                                         : WideToUtf8NoThrow(std::u16string(format));
  if (fmt.empty()) return u"";
  // strftime gives 0 both for a full buffer and for an empty result: grow a few times.
  for (size_t size = 256; size <= 65536; size *= 4) {
    std::string buf(size, '\0');
    size_t n = std::strftime(buf.data(), buf.size(), fmt.c_str(), &tm);
    if (n > 0) {
      buf.resize(n);
      return FromUtf8(buf);
    }
  }
  return u"";
}

// ---------------------------------------------------------------------------------------------
// Decimals

bool CADODecimal::FromText(std::string_view text, CADODecimal& out) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  ADOUInt128 m = 0;
  int scale = 0;
  size_t i = 0;
  bool anyDigit = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    m = m * 10 + static_cast<unsigned>(s[i] - '0');
    if (m > kMax96) return false;
    anyDigit = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    int roundDigit = -1;
    bool sticky = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      anyDigit = true;
      const unsigned dg = static_cast<unsigned>(s[i] - '0');
      if (roundDigit < 0 && scale < 28 && m * 10 + dg <= kMax96) {
        m = m * 10 + dg;
        ++scale;
      } else if (roundDigit < 0) {
        roundDigit = static_cast<int>(dg);
      } else if (dg != 0) {
        sticky = true;
      }
    }
    if (roundDigit > 5 || (roundDigit == 5 && (sticky || (m & 1) != 0))) {
      ++m;
      if (m > kMax96) {
        m /= 10;  // only when every kept digit was 9: one place less, still rounded
        --scale;
      }
    }
  }
  if (i != s.size() || !anyDigit) return false;
  SetMantissa(out, m);
  out.scale = static_cast<uint8_t>(scale);
  out.negative = negative && m != 0;
  return true;
}

CADODecimal CADODecimal::FromInt64(int64_t value) {
  CADODecimal d = FromUInt64(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  d.negative = value < 0;
  return d;
}

CADODecimal CADODecimal::FromUInt64(uint64_t value) {
  CADODecimal d;
  d.lo = value;
  return d;
}

bool CADODecimal::FromDouble(double value, CADODecimal& out) {
  if (!std::isfinite(value) || std::fabs(value) >= 7.9e28) return false;
  if (value == 0) {
    out = CADODecimal();
    return true;
  }
  // 15 significant digits, as the variant conversion keeps them.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // d.dddddddddddddde[+-]XX
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  int scale = 14 - exponent;
  // Drop digits below the 28th place, rounding half to even.
  while (scale > 28 && !digits.empty()) {
    int last = digits.back() - '0';
    digits.pop_back();
    --scale;
    if (last >= 5 && !digits.empty()) {
      // Carry: bump the new last digit, rippling through nines.
      size_t k = digits.size();
      while (k > 0) {
        if (digits[k - 1] == '9') {
          digits[k - 1] = '0';
          --k;
        } else {
          ++digits[k - 1];
          break;
        }
      }
      if (k == 0) digits.insert(digits.begin(), '1');
    }
  }
  ADOUInt128 m = 0;
  for (char c : digits) m = m * 10 + static_cast<unsigned>(c - '0');
  while (scale < 0) {
    m *= 10;
    ++scale;
    if (m > kMax96) return false;
  }
  while (scale > 0 && m % 10 == 0 && m != 0) {
    m /= 10;
    --scale;
  }
  if (m > kMax96) return false;
  SetMantissa(out, m);
  out.scale = static_cast<uint8_t>(scale);
  out.negative = value < 0 && m != 0;
  return true;
}

double CADODecimal::ToDouble() const {
  long double v = static_cast<long double>(Mantissa(*this));
  for (int i = 0; i < scale; ++i) v /= 10;
  return static_cast<double>(negative ? -v : v);
}

std::string CADODecimal::ToText() const {
  std::string digits = U128ToText(Mantissa(*this));
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  if (negative && !IsZero()) digits.insert(0, 1, '-');
  return digits;
}

bool CADODecimal::RoundToInt64(int64_t& out) const {
  Number n;
  n.kind = Number::Dec;
  n.dec = *this;
  ADOInt128 v;
  RoundNumber(n, v);
  if (v < INT64_MIN || v > INT64_MAX) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Variants

CADOVariant CADOVariant::MakeNull() {
  CADOVariant v;
  v.m_type = Null;
  return v;
}

#define ADO_INT_FACTORY(Name, Kind, CType) \
  CADOVariant CADOVariant::Name(CType x) { \
    CADOVariant v;                         \
    v.m_type = Kind;                       \
    v.m_int = x;                           \
    return v;                              \
  }
ADO_INT_FACTORY(FromI2, I2, int16_t)
ADO_INT_FACTORY(FromI4, I4, int32_t)
ADO_INT_FACTORY(FromInt, Int, int32_t)
ADO_INT_FACTORY(FromUI1, UI1, uint8_t)
ADO_INT_FACTORY(FromUI4, UI4, uint32_t)
ADO_INT_FACTORY(FromI8, I8, int64_t)
#undef ADO_INT_FACTORY

CADOVariant CADOVariant::FromUI8(uint64_t x) {
  CADOVariant v;
  v.m_type = UI8;
  v.m_uint = x;
  return v;
}

CADOVariant CADOVariant::FromR4(float x) {
  CADOVariant v;
  v.m_type = R4;
  v.m_double = x;
  return v;
}

CADOVariant CADOVariant::FromR8(double x) {
  CADOVariant v;
  v.m_type = R8;
  v.m_double = x;
  return v;
}

CADOVariant CADOVariant::FromCurrency(CADOCurrency x) {
  CADOVariant v;
  v.m_type = Currency;
  v.m_int = x.value;
  return v;
}

CADOVariant CADOVariant::FromDate(double dayNumber) {
  CADOVariant v;
  v.m_type = Date;
  v.m_double = dayNumber;
  return v;
}

CADOVariant CADOVariant::FromText(std::u16string x) {
  CADOVariant v;
  v.m_type = Text;
  v.m_text = std::move(x);
  return v;
}

CADOVariant CADOVariant::FromBool(bool x) {
  CADOVariant v;
  v.m_type = Bool;
  v.m_int = x ? -1 : 0;
  return v;
}

CADOVariant CADOVariant::FromDecimal(const CADODecimal& x) {
  CADOVariant v;
  v.m_type = Decimal;
  v.m_decimal = x;
  return v;
}

CADOVariant CADOVariant::FromBytes(std::vector<uint8_t> x) {
  CADOVariant v;
  v.m_type = Bytes;
  v.m_bytes = std::move(x);
  return v;
}

bool CADOVariant::operator==(const CADOVariant& o) const {
  if (m_type != o.m_type) return false;
  switch (m_type) {
    case Empty:
    case Null: return true;
    case R4:
    case R8:
    case Date: return m_double == o.m_double;
    case Text: return m_text == o.m_text;
    case Bytes: return m_bytes == o.m_bytes;
    case Decimal: return m_decimal == o.m_decimal;
    case UI8: return m_uint == o.m_uint;
    default: return m_int == o.m_int;
  }
}

uint32_t CADOVariant::ChangeType(Type target, CADOVariant& out) const {
  if (target == m_type) {
    out = *this;
    return 0;
  }
  if (m_type == Null) {
    if (target == Empty) {
      out = CADOVariant();
      return 0;
    }
    return ADOErrTypeMismatch;
  }
  if (target == Empty) {
    out = CADOVariant();
    return 0;
  }
  if (target == Null) {
    out = MakeNull();
    return 0;
  }
  if (m_type == Bytes || target == Bytes) return ADOErrTypeMismatch;

  if (target == Text) {
    std::u16string t;
    switch (m_type) {
      case Empty: break;
      case UI8: t = Format(u"%llu", static_cast<unsigned long long>(m_uint)); break;
      case R4: t = ADOGeneralNumberText(m_double, 7); break;
      case R8: t = ADOGeneralNumberText(m_double, 15); break;
      case Date: {
        ADODateFields f;
        if (!ADODateToFields(m_double, f)) return ADOErrOverflow;
        t = DateAsText(m_double);
        break;
      }
      case Bool: t = m_int != 0 ? u"True" : u"False"; break;
      case Decimal: t = AnsiStringToWide(TrimFractionZeros(m_decimal.ToText())); break;
      case Currency: {
        Number n;
        ToNumber(*this, n);
        t = AnsiStringToWide(TrimFractionZeros(n.dec.ToText()));
        break;
      }
      default: t = Format(u"%lld", static_cast<long long>(m_int)); break;
    }
    out = FromText(std::move(t));
    return 0;
  }

  if (target == Date) {
    double day = 0;
    if (m_type == Text) {
      std::string ascii;
      if (!AsciiOf(m_text, ascii)) return ADOErrTypeMismatch;
      if (!ParseDateText(ascii, day)) {
        Number n;
        if (ToNumber(*this, n) != 0) return ADOErrTypeMismatch;
        day = NumberToDouble(n);
      }
    } else {
      Number n;
      if (uint32_t hr = ToNumber(*this, n)) return hr;
      day = NumberToDouble(n);
    }
    if (!(day >= kMinDayNumber && day < kMaxDayNumber)) return ADOErrOverflow;
    out = FromDate(day);
    return 0;
  }

  Number n;
  if (uint32_t hr = ToNumber(*this, n)) return hr;

  if (target == Bool) {
    bool value;
    switch (n.kind) {
      case Number::Int: value = n.i != 0; break;
      case Number::UInt: value = n.u != 0; break;
      case Number::Dbl: value = n.d != 0; break;
      default: value = !n.dec.IsZero(); break;
    }
    out = FromBool(value);
    return 0;
  }
  if (target == R8 || target == R4) {
    double d = NumberToDouble(n);
    if (target == R4) {
      if (std::fabs(d) > std::numeric_limits<float>::max()) return ADOErrOverflow;
      out = FromR4(static_cast<float>(d));
    } else {
      out = FromR8(d);
    }
    return 0;
  }
  if (target == Decimal) {
    CADODecimal dec;
    if (uint32_t hr = NumberToDecimal(n, dec)) return hr;
    out = FromDecimal(dec);
    return 0;
  }
  if (target == Currency) {
    // To four places, halves to even.
    CADODecimal dec;
    if (uint32_t hr = NumberToDecimal(n, dec)) return hr;
    ADOUInt128 m = Mantissa(dec);
    int scale = dec.scale;
    while (scale < 4) {
      m *= 10;
      ++scale;
    }
    if (scale > 4) {
      ADOUInt128 p = Pow10(scale - 4), q = m / p, r = m % p;
      if (r * 2 > p || (r * 2 == p && (q & 1) != 0)) ++q;
      m = q;
    }
    if (m > static_cast<ADOUInt128>(INT64_MAX)) return ADOErrOverflow;
    int64_t cy = static_cast<int64_t>(m);
    out = FromCurrency(CADOCurrency{dec.negative ? -cy : cy});
    return 0;
  }
  ADOInt128 lo, hi;
  if (IntegerRange(target, lo, hi)) {
    ADOInt128 v;
    if (uint32_t hr = RoundNumber(n, v)) return hr;
    if (v < lo || v > hi) return ADOErrOverflow;
    if (target == I1 || target == UI2 || target == UInt) {
      out = FromI8(static_cast<int64_t>(v));
      out.m_type = target;
      return 0;
    }
    out = MakeInteger(target, v);
    return 0;
  }
  return ADOErrTypeMismatch;
}

// ---------------------------------------------------------------------------------------------
// Readings

std::u16string ADOGeneralNumberText(double value, int digits) { return Format(u"%.*g", digits, value); }

static std::u16string CurrencyText(int64_t cy) {
  const double value = static_cast<double>(cy) / 10000.0;
  const std::u16string plain = Format(u"%f", value);
  // The locale's currency form; the plain number when the locale cannot give one.
  char buf[64];
  ssize_t n = strfmon(buf, sizeof buf, "%n", value);
  if (n <= 0) return plain;
  std::string s(buf, static_cast<size_t>(n));
  std::u16string wide = FromUtf8(s);
  return wide.empty() ? plain : wide;
}

bool ADOVariantToFieldText(const CADOVariant& v, std::u16string_view dateFormat, std::u16string& out,
                           bool forParameter) {
  switch (v.GetType()) {
    case CADOVariant::Empty:
    case CADOVariant::Null: out.clear(); return true;
    case CADOVariant::I2:
    case CADOVariant::UI1:
    case CADOVariant::I4:
    case CADOVariant::Int: out = Format(u"%lld", static_cast<long long>(v.GetInteger())); return true;
    case CADOVariant::UI4:
      if (forParameter) return false;
      out = Format(u"%llu", static_cast<unsigned long long>(v.GetInteger()));
      return true;
    case CADOVariant::R4: out = ADOGeneralNumberText(v.GetDouble(), 10); return true;
    case CADOVariant::R8: out = ADOGeneralNumberText(v.GetDouble(), 20); return true;
    case CADOVariant::Decimal:
      // Exact: a decimal's digits are the value, a detour through double would change them.
      out = AnsiStringToWide(TrimFractionZeros(v.GetDecimal().ToText()));
      return true;
    case CADOVariant::Currency:
      if (forParameter) return false;
      out = CurrencyText(v.GetInteger());
      return true;
    case CADOVariant::Date: out = CADODateTime(v.GetDouble()).Format(dateFormat); return true;
    case CADOVariant::Text: {
      const std::u16string& t = v.GetText();
      size_t nul = t.find(u'\0');
      out = nul == std::u16string::npos ? t : t.substr(0, nul);
      return true;
    }
    case CADOVariant::Bool:
      if (forParameter) return false;
      out = v.GetInteger() == -1 ? u"T" : u"F";
      return true;
    default: return false;
  }
}

uint32_t ADOVariantToDouble(const CADOVariant& v, double& out) {
  switch (v.GetType()) {
    case CADOVariant::Empty:
    case CADOVariant::Null: out = 0; return 0;
    case CADOVariant::I2:
    case CADOVariant::I4:
    case CADOVariant::Int:
    case CADOVariant::UI1: out = static_cast<double>(v.GetInteger()); return 0;
    case CADOVariant::R4:
    case CADOVariant::R8: out = v.GetDouble(); return 0;
    case CADOVariant::Decimal: out = v.GetDecimal().ToDouble(); return 0;
    default: {
      CADOVariant r8;
      if (uint32_t hr = v.ChangeType(CADOVariant::R8, r8)) return hr;
      out = r8.GetDouble();
      return 0;
    }
  }
}
