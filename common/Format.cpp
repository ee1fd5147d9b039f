#include "common/Format.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <locale.h>

#include "platform/text/CharsetConvert.h"

namespace {

// A double read as an integer: truncated, 0 for NaN, saturated outside the 64-bit range.
int64_t DoubleToInt64(double d) {
  if (!(d == d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

int64_t FormatArg::AsSigned(int bytes) const {
  switch (kind_) {
    case Kind::Double: return DoubleToInt64(d_);
    case Kind::Wide:
    case Kind::Narrow: return 0;
    case Kind::Pointer: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p_));
    default: break;
  }
  uint64_t bits = AsUnsigned(bytes);
  if (bytes >= 8) return static_cast<int64_t>(bits);
  uint64_t sign = uint64_t{1} << (bytes * 8 - 1);
  return static_cast<int64_t>((bits ^ sign) - sign);
}

uint64_t FormatArg::AsUnsigned(int bytes) const {
  uint64_t v;
  switch (kind_) {
    case Kind::Double: v = static_cast<uint64_t>(DoubleToInt64(d_)); break;
    // A narrow char is signed, as it is passed through "..." on the platforms the formats
    // come from.
    case Kind::Char: v = bytes_ == 1 ? static_cast<uint64_t>(int64_t{static_cast<int8_t>(u_)}) : u_; break;
    case Kind::Wide:
    case Kind::Narrow: v = 0; break;
    case Kind::Pointer: v = reinterpret_cast<uintptr_t>(p_); break;
    case Kind::Signed: v = static_cast<uint64_t>(i_); break;
    default: v = u_; break;
  }
  if (bytes < 8) v &= (uint64_t{1} << (bytes * 8)) - 1;
  return v;
}

double FormatArg::AsDouble() const {
  switch (kind_) {
    case Kind::Double: return d_;
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Unsigned:
    case Kind::Char: return static_cast<double>(u_);
    default: return 0.0;
  }
}

namespace {

// Numbers are always written in the C locale, whatever a GUI toolkit set for the process.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

template <typename... T>
std::string CFormat(const std::string& spec, T... v) {
  locale_t old = uselocale(CLocale());
  // Most conversions fit the local buffer; longer ones are formatted again at their size.
  char local[128];
  int n = std::snprintf(local, sizeof local, spec.c_str(), v...);
  std::string out;
  if (n > 0 && static_cast<size_t>(n) < sizeof local) {
    out.assign(local, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::snprintf(out.data(), out.size(), spec.c_str(), v...);
    out.resize(static_cast<size_t>(n));
  }
  uselocale(old);
  return out;
}

// Widths and precisions beyond this are cut to it: no format text of the system comes near,
// and a stray huge one must not make a gigabyte of padding.
constexpr int kMaxWidth = 100000;

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  int intBytes = 0;  // 2 for h, 1 for hh, else the argument's own size
  char conv = 0;
};

// Output policy per result width.
template <typename Ch>
struct Out;

template <>
struct Out<char16_t> {
  using String = std::u16string;
  static void Ascii(String& out, const std::string& s) { out.append(s.begin(), s.end()); }
  static String FromWide(std::u16string_view s) { return String(s); }
  static String FromNarrow(std::string_view s) { return AnsiStringToWide(std::string(s)); }
  static String FromUnit(uint64_t u) { return String(1, static_cast<char16_t>(u)); }
  static String FromNarrowChar(char c) { return AnsiStringToWide(std::string(1, c)); }
};

template <>
struct Out<char> {
  using String = std::string;
  static void Ascii(String& out, const std::string& s) { out += s; }
  static String FromWide(std::u16string_view s) { return WideToUtf8NoThrow(std::u16string(s)); }
  static String FromNarrow(std::string_view s) { return String(s); }
  static String FromUnit(uint64_t u) {
    if (u < 0x80) return String(1, static_cast<char>(u));
    return WideToUtf8NoThrow(std::u16string(1, static_cast<char16_t>(u)));
  }
  static String FromNarrowChar(char c) { return String(1, c); }
};

// A character argument: a narrow char is ANSI text like a narrow string, anything else a
// UTF-16 unit.
template <typename Ch>
typename Out<Ch>::String CharPiece(const FormatArg& a) {
  if (a.kind() == FormatArg::Kind::Char && a.bytes() == 1)
    return Out<Ch>::FromNarrowChar(static_cast<char>(a.AsUnsigned(1)));
  return Out<Ch>::FromUnit(a.AsUnsigned(2));
}

template <typename Ch>
void Pad(std::basic_string<Ch>& out, const typename Out<Ch>::String& piece, const Spec& s) {
  bool left = s.flags.find('-') != std::string::npos;
  size_t len = piece.size();
  size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  if (!left && width > len) out.append(width - len, Ch(' '));
  out += piece;
  if (left && width > len) out.append(width - len, Ch(' '));
}

std::string NumberSpec(const Spec& s, const char* length, char conv) {
  // Appended piece by piece: "." + std::to_string(...) trips a false -Wrestrict in g++ 12 -O2.
  std::string spec = "%";
  spec += s.flags;
  if (s.width >= 0) spec += std::to_string(s.width);
  if (s.precision >= 0) {
    spec += '.';
    spec += std::to_string(s.precision);
  }
  spec += length;
  spec += conv;
  return spec;
}

// Plain decimal integers (flags "-" and "0" at most, no precision), the bulk of the system's
// formats, written without a trip through snprintf. False when the conversion needs snprintf.
bool FastDecimal(std::string& out, const Spec& s, bool negative, uint64_t magnitude) {
  bool left = false, zero = false;
  for (char f : s.flags) {
    if (f == '-') left = true;
    else if (f == '0') zero = true;
    else return false;
  }
  if (s.precision >= 0) return false;
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t len = static_cast<size_t>(end - p) + (negative ? 1 : 0);
  size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  size_t pad = width > len ? width - len : 0;
  if (pad && !left && !zero) out.append(pad, ' ');
  if (negative) out += '-';
  if (pad && !left && zero) out.append(pad, '0');
  out.append(p, end);
  if (pad && left) out.append(pad, ' ');
  return true;
}

template <typename Ch>
std::basic_string<Ch> FormatImpl(std::basic_string_view<Ch> fmt, std::initializer_list<FormatArg> args) {
  using O = Out<Ch>;
  std::basic_string<Ch> out;
  out.reserve(fmt.size() + 16 * args.size());
  auto next = args.begin();
  auto take = [&]() -> const FormatArg* { return next == args.end() ? nullptr : &*next++; };

  size_t i = 0;
  const size_t n = fmt.size();
  while (i < n) {
    Ch c = fmt[i];
    if (c != Ch('%')) {
      out += c;
      ++i;
      continue;
    }
    size_t start = i++;
    if (i < n && fmt[i] == Ch('%')) {
      out += Ch('%');
      ++i;
      continue;
    }
    Spec s;
    while (i < n && (fmt[i] == Ch('-') || fmt[i] == Ch('+') || fmt[i] == Ch(' ') || fmt[i] == Ch('#') || fmt[i] == Ch('0'))) {
      if (s.flags.find(static_cast<char>(fmt[i])) == std::string::npos) s.flags += static_cast<char>(fmt[i]);
      ++i;
    }
    if (i < n && fmt[i] == Ch('*')) {
      const FormatArg* a = take();
      int64_t w = a ? a->AsSigned(4) : 0;
      if (w < 0) {
        s.flags += '-';
        w = -w;
      }
      s.width = static_cast<int>(w > kMaxWidth ? kMaxWidth : w);
      ++i;
    } else {
      while (i < n && fmt[i] >= Ch('0') && fmt[i] <= Ch('9')) {
        s.width = (s.width < 0 ? 0 : s.width) * 10 + static_cast<int>(fmt[i] - Ch('0'));
        if (s.width > kMaxWidth) s.width = kMaxWidth;
        ++i;
      }
    }
    if (i < n && fmt[i] == Ch('.')) {
      ++i;
      s.precision = 0;
      if (i < n && fmt[i] == Ch('*')) {
        const FormatArg* a = take();
        int64_t p = a ? a->AsSigned(4) : 0;
        s.precision = p < 0 ? -1 : static_cast<int>(p > kMaxWidth ? kMaxWidth : p);
        ++i;
      } else {
        while (i < n && fmt[i] >= Ch('0') && fmt[i] <= Ch('9')) {
          s.precision = s.precision * 10 + static_cast<int>(fmt[i] - Ch('0'));
          if (s.precision > kMaxWidth) s.precision = kMaxWidth;
          ++i;
        }
      }
    }
    // Length modifiers: read and, apart from h and hh, ignored.
    while (i < n) {
      Ch m = fmt[i];
      if (m == Ch('h')) {
        s.intBytes = s.intBytes == 2 ? 1 : 2;
        ++i;
      } else if (m == Ch('l') || m == Ch('L') || m == Ch('q') || m == Ch('j') || m == Ch('z') || m == Ch('t') || m == Ch('w')) {
        ++i;
      } else if (m == Ch('I')) {
        ++i;
        if (i + 1 < n && ((fmt[i] == Ch('6') && fmt[i + 1] == Ch('4')) || (fmt[i] == Ch('3') && fmt[i + 1] == Ch('2')))) i += 2;
      } else {
        break;
      }
    }
    if (i >= n) {  // a format ending inside a conversion is written as it stands
      out.append(fmt.substr(start));
      break;
    }
    s.conv = static_cast<char>(fmt[i] < 0x80 ? fmt[i] : '?');
    ++i;

    switch (s.conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        const FormatArg* a = take();
        if (!a) break;
        if (a->kind() == FormatArg::Kind::Wide || a->kind() == FormatArg::Kind::Narrow) {
          Pad<Ch>(out, a->kind() == FormatArg::Kind::Wide ? O::FromWide(a->wide()) : O::FromNarrow(a->narrow()), s);
          break;
        }
        // Arguments narrower than int are promoted to int, as through "...": an unsigned char
        // of 200 prints 200 with %d; h and hh cut to 16 or 8 bits.
        int bytes = s.intBytes ? s.intBytes : (a->kind() == FormatArg::Kind::Double ? 8 : std::max(4, a->bytes()));
        std::string digits;
        if (s.conv == 'd' || s.conv == 'i') {
          int64_t v = a->AsSigned(bytes);
          uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
          if (!FastDecimal(digits, s, v < 0, magnitude))
            digits = CFormat(NumberSpec(s, "ll", s.conv), static_cast<long long>(v));
        } else {
          uint64_t v = a->AsUnsigned(bytes);
          if (s.conv != 'u' || !FastDecimal(digits, s, false, v))
            digits = CFormat(NumberSpec(s, "ll", s.conv), static_cast<unsigned long long>(v));
        }
        O::Ascii(out, digits);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const FormatArg* a = take();
        if (!a) break;
        O::Ascii(out, CFormat(NumberSpec(s, "", s.conv), a->AsDouble()));
        break;
      }
      case 'c':
      case 'C': {
        const FormatArg* a = take();
        if (!a) break;
        Pad<Ch>(out, CharPiece<Ch>(*a), s);
        break;
      }
      case 's':
      case 'S':
      case 'Z': {
        const FormatArg* a = take();
        if (!a) break;
        typename O::String piece;
        if (a->kind() == FormatArg::Kind::Wide)
          piece = O::FromWide(a->wide());
        else if (a->kind() == FormatArg::Kind::Narrow)
          piece = O::FromNarrow(a->narrow());
        else if (a->kind() == FormatArg::Kind::Char)
          piece = CharPiece<Ch>(*a);
        else if (a->kind() == FormatArg::Kind::Double)
          O::Ascii(piece, CFormat("%g", a->AsDouble()));
        else if (a->kind() == FormatArg::Kind::Unsigned)
          O::Ascii(piece, CFormat("%llu", static_cast<unsigned long long>(a->AsUnsigned(a->bytes()))));
        else
          O::Ascii(piece, CFormat("%lld", static_cast<long long>(a->AsSigned(a->bytes()))));
        if (s.precision >= 0 && piece.size() > static_cast<size_t>(s.precision)) piece.resize(static_cast<size_t>(s.precision));
        Pad<Ch>(out, piece, s);
        break;
      }
      case 'p': {
        const FormatArg* a = take();
        if (!a) break;
        std::string hex = CFormat("%0*llX", int(2 * sizeof(void*)), static_cast<unsigned long long>(a->AsUnsigned(8)));
        typename O::String piece;
        O::Ascii(piece, hex);
        Pad<Ch>(out, piece, s);
        break;
      }
      case 'n':
        take();  // never written through
        break;
      default:  // unknown conversion: keep the text as it stands
        out.append(fmt.substr(start, i - start));
        break;
    }
  }
  return out;
}

}  // namespace

std::u16string FormatList(std::u16string_view format, std::initializer_list<FormatArg> args) {
  return FormatImpl<char16_t>(format, args);
}

std::string FormatListA(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatImpl<char>(format, args);
}

namespace {

// The argument letters a format takes, in order.
std::u16string ConversionLetters(std::u16string_view f) {
  std::u16string letters;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') continue;
    if (++i >= f.size()) break;
    if (f[i] == u'%') continue;
    while (i < f.size() && std::u16string_view(u"-+ #0").find(f[i]) != std::u16string_view::npos) ++i;
    auto number = [&] {
      if (i < f.size() && f[i] == u'*') {
        letters += u'*';
        ++i;
      }
      while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') ++i;
    };
    number();
    if (i < f.size() && f[i] == u'.') {
      ++i;
      number();
    }
    while (i < f.size() && std::u16string_view(u"hlLIzjtwq3264").find(f[i]) != std::u16string_view::npos) ++i;
    if (i >= f.size()) break;
    letters += f[i] == u'i' ? u'd' : f[i];
  }
  return letters;
}

}  // namespace

bool SameConversions(std::u16string_view a, std::u16string_view b) { return ConversionLetters(a) == ConversionLetters(b); }
