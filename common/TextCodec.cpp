#include "common/TextCodec.h"

#include <cstring>

#include "platform/text/CharsetConvert.h"

namespace {

struct Mark {
  const char* bytes;
  size_t length;
};

// Indexed by TextEncoding.
constexpr Mark kMarks[4] = {
    {"", 0},
    {"\xEF\xBB\xBF", 3},
    {"\xFF\xFE", 2},
    {"\xFE\xFF", 2},
};

const Mark& MarkOf(TextEncoding encoding) {
  auto i = static_cast<int32_t>(encoding);
  return kMarks[i >= 0 && i < 4 ? i : 0];
}

// UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD.
std::u16string DecodeUtf8Replacing(const uint8_t* s, size_t n) {
  // Every byte yields at most one unit: a U+FFFD eats at least one byte, a character of k
  // bytes writes at most k units.
  std::u16string out(n, u'\0');
  const uint8_t* end = s + n;
  char16_t* t = out.data();
  char16_t* tend = t + n;
  while (s < end) {
    ConvertResult r = Utf8ToUtf16(&s, end, &t, tend, StrictConversion);
    if (r == ConvertOk || r == TargetExhausted) break;
    *t++ = u'\uFFFD';
    s += Utf8MaximalSubpart(s, end);
  }
  out.resize(static_cast<size_t>(t - out.data()));
  return out;
}

}  // namespace

TextEncodingInfo::TextEncodingInfo(TextEncoding encoding, bool hasBom)
    : encoding(encoding), hasBom(hasBom), bomLength(hasBom ? MarkOf(encoding).length : 0) {}

std::string ByteOrderMark(TextEncoding encoding) {
  const Mark& m = MarkOf(encoding);
  return std::string(m.bytes, m.length);
}

TextEncodingInfo DetectTextEncodingBytes(const void* bytes, TextEncoding defaultEncoding, size_t count) {
  TextEncodingInfo info;
  info.encoding = defaultEncoding;
  if (!bytes) return info;
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    const Mark& m = MarkOf(e);
    if (count >= m.length && std::memcmp(bytes, m.bytes, m.length) == 0) {
      info.encoding = e;
      info.hasBom = true;
      info.bomLength = m.length;
      info.detected = true;
      break;
    }
  }
  return info;
}

TextEncodingInfo DetectTextEncoding(const std::string& bytes, TextEncoding defaultEncoding) {
  return DetectTextEncodingBytes(bytes.data(), defaultEncoding, bytes.size());
}

size_t TextByteLength(const void* bytes, TextEncoding encoding) {
  if (!bytes) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) {
    size_t n = 0;
    while (p[n] != 0 || p[n + 1] != 0) n += 2;  // read bytewise: the text need not be aligned
    return n;
  }
  return std::strlen(reinterpret_cast<const char*>(p));
}

void SwapBytePairs(const void* source, void* target, size_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* t = static_cast<uint8_t*>(target);
  for (size_t i = 0; i + 1 < count; i += 2) {
    uint8_t first = s[i];
    t[i] = s[i + 1];
    t[i + 1] = first;
  }
}

DecodedText DecodeTextBytes(const void* bytes, int64_t count, TextEncoding encoding, size_t bomLength) {
  DecodedText result;
  if (!bytes) return result;
  const auto* p = static_cast<const uint8_t*>(bytes) + bomLength;
  size_t rest;
  if (count < 0)
    rest = TextByteLength(p, encoding);
  else
    rest = static_cast<uint64_t>(count) > bomLength ? static_cast<size_t>(count) - bomLength : 0;
  if (rest == 0) return result;

  switch (encoding) {
    case TextEncoding::Utf8:
      result.text = DecodeUtf8Replacing(p, rest);
      break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      size_t units = rest / 2;
      result.text.resize(units);
      if (encoding == TextEncoding::Utf16LE)
        for (size_t i = 0; i < units; ++i) result.text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      else
        for (size_t i = 0; i < units; ++i) result.text[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
      break;
    }
    default:
      // Every Windows-1252 byte has a character, so ANSI text never fails to decode.
      result.text = AnsiToWide(reinterpret_cast<const char*>(p), static_cast<int>(rest));
      break;
  }
  return result;
}

DecodedText DecodeText(const std::string& bytes, const TextEncodingInfo& info) {
  return DecodeTextBytes(bytes.data(), static_cast<int64_t>(bytes.size()), info.encoding, info.bomLength);
}

EncodedText EncodeTextChars(const char16_t* units, TextEncoding encoding, bool hasBom, int64_t count) {
  EncodedText result;
  size_t n = 0;
  if (units) n = count < 0 ? std::char_traits<char16_t>::length(units) : static_cast<size_t>(count);
  if (hasBom) result.bytes = ByteOrderMark(encoding);
  if (n == 0) return result;

  switch (encoding) {
    case TextEncoding::Utf8:
      result.bytes += WideCharsToUtf8(units, static_cast<int>(n));
      break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      size_t start = result.bytes.size();
      result.bytes.resize(start + 2 * n);
      char* t = result.bytes.data() + start;
      bool le = encoding == TextEncoding::Utf16LE;
      for (size_t i = 0; i < n; ++i) {
        t[2 * i + (le ? 0 : 1)] = static_cast<char>(units[i] & 0xFF);
        t[2 * i + (le ? 1 : 0)] = static_cast<char>(units[i] >> 8);
      }
      break;
    }
    default:
      result.bytes += WideToAnsi(units, static_cast<int>(n), &result.usedDefaultChar);
      break;
  }
  return result;
}

EncodedText EncodeText(const std::u16string& text, const TextEncodingInfo& info) {
  return EncodeTextChars(text.data(), info.encoding, info.hasBom, static_cast<int64_t>(text.size()));
}
