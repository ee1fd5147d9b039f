#include "platform/text/CharsetConvert.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char32_t kMaxBmp = 0xFFFF;
constexpr char32_t kMaxLegal = 0x10FFFF;
constexpr char32_t kHighFirst = 0xD800;
constexpr char32_t kHighLast = 0xDBFF;
constexpr char32_t kLowFirst = 0xDC00;
constexpr char32_t kLowLast = 0xDFFF;

bool IsHighSurrogate(char32_t c) { return c >= kHighFirst && c <= kHighLast; }
bool IsLowSurrogate(char32_t c) { return c >= kLowFirst && c <= kLowLast; }
bool IsSurrogate(char32_t c) { return c >= kHighFirst && c <= kLowLast; }

// Bytes that follow a UTF-8 lead byte. Continuation bytes count as single bytes so that the
// legality test refuses them; F8 to FF announce the long forms that the test refuses too.
int TrailingBytes(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// What the bytes of a sequence add up to beyond the value, per sequence length - 1.
constexpr char32_t kUtf8Offsets[4] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080};
// Mark of the first byte, per byte count.
constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// Value of a legal sequence of extra + 1 bytes.
char32_t DecodeUtf8(const uint8_t* s, int extra) {
  char32_t ch = 0;
  for (int i = 0; i < extra; ++i) {
    ch += s[i];
    ch <<= 6;
  }
  ch += s[extra];
  return ch - kUtf8Offsets[extra];
}

int Utf8ByteCount(char32_t ch) {
  if (ch < 0x80) return 1;
  if (ch < 0x800) return 2;
  if (ch < 0x10000) return 3;
  return 4;
}

void EncodeUtf8(char32_t ch, int count, uint8_t* t) {
  for (int i = count - 1; i > 0; --i) {
    t[i] = static_cast<uint8_t>((ch | 0x80) & 0xBF);
    ch >>= 6;
  }
  t[0] = static_cast<uint8_t>(ch | kFirstByteMark[count]);
}

// Reads one character of UTF-16 at s (s < end). On ConvertOk, ch and units describe it.
ConvertResult ReadUtf16(const char16_t* s, const char16_t* end, ConvertMode mode, char32_t& ch, int& units) {
  ch = s[0];
  units = 1;
  if (IsHighSurrogate(ch)) {
    if (end - s < 2) return SourceExhausted;
    char32_t low = s[1];
    if (IsLowSurrogate(low)) {
      ch = ((ch - kHighFirst) << 10) + (low - kLowFirst) + 0x10000;
      units = 2;
    } else if (mode == StrictConversion) {
      return SourceIllegal;
    }
  } else if (IsLowSurrogate(ch) && mode == StrictConversion) {
    return SourceIllegal;
  }
  return ConvertOk;
}

// Windows-1252 bytes 80..9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t AnsiByteToUnit(uint8_t b) {
  if (b >= 0x80 && b < 0xA0) {
    char16_t u = kCp1252High[b - 0x80];
    return u ? u : char16_t(b);  // undefined bytes stand for the C1 control of the same value
  }
  return b;
}

// The Windows-1252 byte of a character, or -1 when the code page lacks it.
int AnsiByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  if (c < 0xA0) return kCp1252High[c - 0x80] == 0 ? static_cast<int>(c) : -1;
  if (c > kMaxBmp) return -1;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

struct ConvertFailure : std::runtime_error {
  ConvertFailure() : std::runtime_error("La falla!") {}
};

// Each unpaired surrogate is written as U+FFFD; calls emit(ch) for every character.
template <typename Emit>
void ForEachLenientUtf16(const char16_t* p, size_t n, Emit emit) {
  size_t i = 0;
  while (i < n) {
    char32_t c = p[i++];
    if (c < 0x80) {
      emit(c);
      continue;
    }
    if (IsHighSurrogate(c) && i < n && IsLowSurrogate(p[i])) {
      c = ((c - kHighFirst) << 10) + (p[i++] - kLowFirst) + 0x10000;
    } else if (IsSurrogate(c)) {
      c = kReplacementChar;
    }
    emit(c);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ANSI

std::u16string AnsiToWide(const char* text, int length) {
  if (!text || length == 0 || length < -1) return {};
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  std::u16string out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = AnsiByteToUnit(static_cast<uint8_t>(text[i]));
  return out;
}

std::string WideToAnsi(const char16_t* text, int length, bool* usedDefaultChar) {
  if (usedDefaultChar) *usedDefaultChar = false;
  if (!text || length == 0 || length < -1) return {};
  size_t n = length < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(length);
  std::string out;
  out.reserve(n);
  bool usedDefault = false;
  // A surrogate pair is one character and so one "?".
  ForEachLenientUtf16(text, n, [&](char32_t c) {
    int b = AnsiByteOf(c);
    if (b < 0) {
      usedDefault = true;
      b = '?';
    }
    out += static_cast<char>(b);
  });
  if (usedDefaultChar) *usedDefaultChar = usedDefault;
  return out;
}

std::string WideToAnsi(const char16_t* text, int length) { return WideToAnsi(text, length, nullptr); }

std::u16string AnsiStringToWide(const std::string& text) {
  return AnsiToWide(text.data(), static_cast<int>(text.size()));
}

std::string WideToAnsiString(const std::u16string& text) {
  return WideToAnsi(text.data(), static_cast<int>(text.size()));
}

// ---------------------------------------------------------------------------------------
// UTF-8 that never fails

std::string WideCharsToUtf8(const char16_t* text, int length) {
  if (!text || length <= 0) return {};
  size_t n = static_cast<size_t>(length);
  size_t bytes = 0;
  ForEachLenientUtf16(text, n, [&](char32_t c) { bytes += static_cast<size_t>(Utf8ByteCount(c)); });
  std::string out(bytes, '\0');
  auto* t = reinterpret_cast<uint8_t*>(out.data());
  ForEachLenientUtf16(text, n, [&](char32_t c) {
    int count = Utf8ByteCount(c);
    EncodeUtf8(c, count, t);
    t += count;
  });
  return out;
}

std::string WideToUtf8NoThrow(const std::u16string& text) {
  return WideCharsToUtf8(text.data(), static_cast<int>(text.size()));
}

// ---------------------------------------------------------------------------------------
// Strict UTF-8 pair

std::u16string Utf8ToWide(const std::string& text) {
  size_t n = text.size();
  // One unit per byte is the worst case; the extra unit keeps data() valid for empty input.
  std::u16string buffer(n + 1, u'\0');
  const auto* source = reinterpret_cast<const uint8_t*>(text.data());
  char16_t* target = buffer.data();
  if (Utf8ToUtf16(&source, source + n, &target, buffer.data() + n, StrictConversion) != ConvertOk)
    throw ConvertFailure();
  buffer.resize(static_cast<size_t>(target - buffer.data()));
  size_t nul = buffer.find(u'\0');
  if (nul != std::u16string::npos) buffer.resize(nul);
  return buffer;
}

std::string WideToUtf8(const std::u16string& text) {
  size_t n = text.size();
  // Three bytes per unit is the worst case (a surrogate pair needs four bytes for two units).
  std::string buffer(3 * n + 1, '\0');
  const char16_t* source = text.data();
  auto* start = reinterpret_cast<uint8_t*>(buffer.data());
  uint8_t* target = start;
  if (Utf16ToUtf8(&source, source + n, &target, start + 3 * n, StrictConversion) != ConvertOk)
    throw ConvertFailure();
  buffer.resize(static_cast<size_t>(target - start));
  size_t nul = buffer.find('\0');
  if (nul != std::string::npos) buffer.resize(nul);
  return buffer;
}

// ---------------------------------------------------------------------------------------
// Resumable converters

bool IsLegalUtf8(const uint8_t* source, int length) {
  if (length < 1 || length > 4) return false;
  if (length == 4 && (source[3] < 0x80 || source[3] > 0xBF)) return false;
  if (length >= 3 && (source[2] < 0x80 || source[2] > 0xBF)) return false;
  if (length >= 2) {
    uint8_t b = source[1];
    switch (source[0]) {
      case 0xE0: if (b < 0xA0 || b > 0xBF) return false; break;  // overlong 3-byte forms
      case 0xED: if (b < 0x80 || b > 0x9F) return false; break;  // encoded surrogates
      case 0xF0: if (b < 0x90 || b > 0xBF) return false; break;  // overlong 4-byte forms
      case 0xF4: if (b < 0x80 || b > 0x8F) return false; break;  // above 10FFFF
      default: if (b < 0x80 || b > 0xBF) return false; break;
    }
  }
  if ((source[0] >= 0x80 && source[0] < 0xC2) || source[0] > 0xF4) return false;
  return true;
}

bool IsLegalUtf8Sequence(const uint8_t* source, const uint8_t* sourceEnd) {
  int length = TrailingBytes(source[0]) + 1;
  if (sourceEnd - source < length) return false;
  return IsLegalUtf8(source, length);
}

size_t Utf8MaximalSubpart(const uint8_t* source, const uint8_t* sourceEnd) {
  uint8_t lead = source[0];
  if (lead < 0xC2 || lead > 0xF4) return 1;  // ASCII, a continuation byte or no lead at all
  size_t need = static_cast<size_t>(TrailingBytes(lead)) + 1;
  size_t avail = static_cast<size_t>(sourceEnd - source);
  size_t n = 1;
  while (n < need && n < avail) {
    uint8_t b = source[n];
    uint8_t lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (lead == 0xE0) lo = 0xA0;
      else if (lead == 0xED) hi = 0x9F;
      else if (lead == 0xF0) lo = 0x90;
      else if (lead == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
    ++n;
  }
  return n;
}

ConvertResult Utf8ToUtf16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                          char16_t* targetEnd, ConvertMode /*mode*/) {
  ConvertResult result = ConvertOk;
  const uint8_t* s = *sourceStart;
  char16_t* t = *targetStart;
  while (s < sourceEnd) {
    if (*s < 0x80) {  // plain ASCII runs need none of the checks below
      if (t >= targetEnd) {
        result = TargetExhausted;
        break;
      }
      *t++ = *s++;
      continue;
    }
    int extra = TrailingBytes(*s);
    if (extra >= sourceEnd - s) {
      result = SourceExhausted;
      break;
    }
    if (!IsLegalUtf8(s, extra + 1)) {
      result = SourceIllegal;
      break;
    }
    char32_t ch = DecodeUtf8(s, extra);
    if (ch <= kMaxBmp) {
      if (t >= targetEnd) {
        result = TargetExhausted;
        break;
      }
      *t++ = static_cast<char16_t>(ch);
    } else {
      if (targetEnd - t < 2) {
        result = TargetExhausted;
        break;
      }
      ch -= 0x10000;
      *t++ = static_cast<char16_t>((ch >> 10) + kHighFirst);
      *t++ = static_cast<char16_t>((ch & 0x3FF) + kLowFirst);
    }
    s += extra + 1;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

ConvertResult Utf8ToUtf32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                          char32_t* targetEnd, ConvertMode /*mode*/) {
  ConvertResult result = ConvertOk;
  const uint8_t* s = *sourceStart;
  char32_t* t = *targetStart;
  while (s < sourceEnd) {
    int extra = TrailingBytes(*s);
    if (extra >= sourceEnd - s) {
      result = SourceExhausted;
      break;
    }
    if (!IsLegalUtf8(s, extra + 1)) {
      result = SourceIllegal;
      break;
    }
    if (t >= targetEnd) {
      result = TargetExhausted;
      break;
    }
    *t++ = DecodeUtf8(s, extra);
    s += extra + 1;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

ConvertResult Utf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, ConvertMode mode) {
  ConvertResult result = ConvertOk;
  const char16_t* s = *sourceStart;
  uint8_t* t = *targetStart;
  while (s < sourceEnd) {
    if (*s < 0x80) {
      if (t >= targetEnd) {
        result = TargetExhausted;
        break;
      }
      *t++ = static_cast<uint8_t>(*s++);
      continue;
    }
    char32_t ch;
    int units;
    ConvertResult r = ReadUtf16(s, sourceEnd, mode, ch, units);
    if (r != ConvertOk) {
      result = r;
      break;
    }
    int count = Utf8ByteCount(ch);
    if (targetEnd - t < count) {
      result = TargetExhausted;
      break;
    }
    EncodeUtf8(ch, count, t);
    t += count;
    s += units;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

ConvertResult Utf16ToUtf32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                           char32_t* targetEnd, ConvertMode mode) {
  ConvertResult result = ConvertOk;
  const char16_t* s = *sourceStart;
  char32_t* t = *targetStart;
  while (s < sourceEnd) {
    char32_t ch;
    int units;
    ConvertResult r = ReadUtf16(s, sourceEnd, mode, ch, units);
    if (r != ConvertOk) {
      result = r;
      break;
    }
    if (t >= targetEnd) {
      result = TargetExhausted;
      break;
    }
    *t++ = ch;
    s += units;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

ConvertResult Utf32ToUtf8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, ConvertMode mode) {
  ConvertResult result = ConvertOk;
  const char32_t* s = *sourceStart;
  uint8_t* t = *targetStart;
  while (s < sourceEnd) {
    char32_t ch = *s;
    bool illegal = false;
    if (IsSurrogate(ch) && mode == StrictConversion) {
      result = SourceIllegal;
      break;
    }
    if (ch > kMaxLegal) {
      ch = kReplacementChar;
      illegal = true;
    }
    int count = Utf8ByteCount(ch);
    if (targetEnd - t < count) {
      result = TargetExhausted;
      break;
    }
    EncodeUtf8(ch, count, t);
    t += count;
    ++s;
    if (illegal) result = SourceIllegal;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

ConvertResult Utf32ToUtf16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                           char16_t* targetEnd, ConvertMode mode) {
  ConvertResult result = ConvertOk;
  const char32_t* s = *sourceStart;
  char16_t* t = *targetStart;
  while (s < sourceEnd) {
    if (t >= targetEnd) {
      result = TargetExhausted;
      break;
    }
    char32_t ch = *s;
    if (ch <= kMaxBmp) {
      if (IsSurrogate(ch)) {
        if (mode == StrictConversion) {
          result = SourceIllegal;
          break;
        }
        *t++ = static_cast<char16_t>(kReplacementChar);
      } else {
        *t++ = static_cast<char16_t>(ch);
      }
    } else if (ch > kMaxLegal) {
      if (mode == StrictConversion)
        result = SourceIllegal;
      else
        *t++ = static_cast<char16_t>(kReplacementChar);
    } else {
      if (targetEnd - t < 2) {
        result = TargetExhausted;
        break;
      }
      ch -= 0x10000;
      *t++ = static_cast<char16_t>((ch >> 10) + kHighFirst);
      *t++ = static_cast<char16_t>((ch & 0x3FF) + kLowFirst);
    }
    ++s;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}
