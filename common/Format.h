// Type-safe printf-style formatting of the system's format texts.
//
// Format(u"%04d-%02d-%02d", y, m, d) understands the flags (- + space # 0), widths and
// precisions (also "*"), the length modifiers the format texts carry (h hh l ll L I64 z j t w,
// which are read but do not change the argument: its own type decides its size, except that
// h and hh cut an integer to 16 or 8 bits) and the conversions d i u o x X c C s S f F e E g G
// a A p %. There are no fixed buffers and nothing is truncated.
//
// Arguments are converted by their C++ type, not by the letter: %s and %S both take wide and
// narrow texts. An integer printed with %d is read as signed in its own width, with %u/%x as
// unsigned in its own width, so a 32-bit code with its top bit set prints with %d as a negative
// number, as the Windows runtime did; types narrower than int are first promoted to int, as
// through "..." (an unsigned char of 200 prints 200, a char16_t of FFFF 65535). A conversion
// without an argument prints nothing.
//
// Narrow texts and chars inside a wide format are ANSI (Windows-1252) text; wide texts and
// characters inside a narrow format (FormatA) are written as UTF-8, narrow ones as they are.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// One argument of Format, captured by type. Texts are held by view: the argument list lives
// only for the duration of the Format call.
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Double, Char, Wide, Narrow, Pointer };

  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char16_t> &&
             !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>)
  FormatArg(T v) : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned), bytes_(sizeof(T)) {
    if constexpr (std::is_signed_v<T>)
      i_ = static_cast<int64_t>(v);
    else
      u_ = static_cast<uint64_t>(v);
  }
  template <typename T>
    requires std::is_enum_v<T>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(bool v) : kind_(Kind::Signed), bytes_(sizeof(int)), i_(v ? 1 : 0) {}
  FormatArg(char16_t c) : kind_(Kind::Char), bytes_(2), u_(c) {}
  FormatArg(char c) : kind_(Kind::Char), bytes_(1), u_(static_cast<unsigned char>(c)) {}
  FormatArg(double v) : kind_(Kind::Double), bytes_(8), d_(v) {}
  FormatArg(float v) : FormatArg(static_cast<double>(v)) {}
  FormatArg(long double v) : FormatArg(static_cast<double>(v)) {}
  FormatArg(std::u16string_view s) : kind_(Kind::Wide), bytes_(0), wide_(s) {}
  FormatArg(const std::u16string& s) : FormatArg(std::u16string_view(s)) {}
  FormatArg(const char16_t* s) : kind_(Kind::Wide), bytes_(0), wide_(s ? s : u"(null)") {}
  FormatArg(std::string_view s) : kind_(Kind::Narrow), bytes_(0), narrow_(s) {}
  FormatArg(const std::string& s) : FormatArg(std::string_view(s)) {}
  FormatArg(const char* s) : kind_(Kind::Narrow), bytes_(0), narrow_(s ? s : "(null)") {}
  FormatArg(std::nullptr_t) : kind_(Kind::Pointer), bytes_(sizeof(void*)), p_(nullptr) {}
  template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  FormatArg(T* p) : kind_(Kind::Pointer), bytes_(sizeof(void*)), p_(p) {}

  Kind kind() const { return kind_; }
  int bytes() const { return bytes_; }
  int64_t AsSigned(int bytes) const;     // the value read as a signed integer of that width
  uint64_t AsUnsigned(int bytes) const;  // the value read as an unsigned integer of that width
  double AsDouble() const;
  std::u16string_view wide() const { return wide_; }
  std::string_view narrow() const { return narrow_; }
  const volatile void* pointer() const { return p_; }

 private:
  Kind kind_;
  int bytes_;  // size of an integer argument in bytes
  union {
    int64_t i_ = 0;
    uint64_t u_;
    double d_;
    const volatile void* p_;
  };
  std::u16string_view wide_;
  std::string_view narrow_;
};

std::u16string FormatList(std::u16string_view format, std::initializer_list<FormatArg> args);
std::string FormatListA(std::string_view format, std::initializer_list<FormatArg> args);

// Wide (UTF-16) result from a wide format text.
template <typename... Args>
std::u16string Format(std::u16string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// Narrow result from a narrow format text.
template <typename... Args>
std::string FormatA(std::string_view format, const Args&... args) {
  return FormatListA(format, {FormatArg(args)...});
}

// True when the two formats take the same arguments: the same conversions in the same order
// ("%d" and "%i" alike, "*" widths counted), whatever their flags, widths and literal text.
// A translated format is used only when it agrees so with its English default.
bool SameConversions(std::u16string_view a, std::u16string_view b);
