#include "common/CharsetConvert.h"

#include <cstring>
#include <stdexcept>

namespace {

// Windows-1252 bytes 80..9F; 0 marks the five bytes the code page leaves undefined.
const char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

char16_t AnsiByteToUnit(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) {
    char16_t u = kCp1252High[b - 0x80];
    return u ? u : char16_t(b);  // undefined bytes map to the C1 control of the same value
  }
  return b;
}

char UnitToAnsiByte(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == u || (kCp1252High[i] == 0 && u == 0x80 + i)) return static_cast<char>(0x80 + i);
  return '?';
}

struct ConvertFailure : std::runtime_error {
  ConvertFailure() : std::runtime_error("La falla!") {}
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 to UTF-8; strict throws on an unpaired surrogate, lenient writes U+FFFD.
std::string Utf16To8(const char16_t* p, size_t n, bool strict) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00) + 0x10000;
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) throw ConvertFailure();
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::u16string AnsiToWide(const char* text, int length) {
  if (!text || length == 0) return {};
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  std::u16string out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = AnsiByteToUnit(static_cast<unsigned char>(text[i]));
  return out;
}

std::string WideToAnsi(const char16_t* text, int length) {
  if (!text || length == 0) return {};
  size_t n = length < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(length);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = UnitToAnsiByte(text[i]);
  return out;
}

std::u16string AnsiStringToWide(const std::string& text) {
  return AnsiToWide(text.data(), static_cast<int>(text.size()));
}

std::string WideToAnsiString(const std::u16string& text) {
  return WideToAnsi(text.data(), static_cast<int>(text.size()));
}

std::string WideCharsToUtf8(const char16_t* text, int length) {
  if (!text || length <= 0) return {};
  return Utf16To8(text, static_cast<size_t>(length), false);
}

std::string WideToUtf8NoThrow(const std::u16string& text) {
  return Utf16To8(text.data(), text.size(), false);
}

std::string WideToUtf8(const std::u16string& text) {
  std::string out = Utf16To8(text.data(), text.size(), true);
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    char32_t c;
    size_t len;
    if (b < 0x80) { c = b; len = 1; }
    else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; len = 2; }
    else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; len = 3; }
    else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; len = 4; }
    else throw ConvertFailure();
    if (i + len > n) throw ConvertFailure();
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) throw ConvertFailure();
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
      throw ConvertFailure();
    if (c == 0) break;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(((c - 0x10000) >> 10) + 0xD800);
      out += static_cast<char16_t>(((c - 0x10000) & 0x3FF) + 0xDC00);
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}
