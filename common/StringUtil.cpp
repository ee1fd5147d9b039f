#include "common/StringUtil.h"

#include <array>

#include "common/Amount.h"
#include "common/Format.h"
#include "common/Md5.h"

namespace {

template <typename Ch>
constexpr Ch kBlanks[] = {Ch(' '), Ch('\n'), Ch('\t'), Ch('\r'), Ch(0)};

template <typename Ch>
std::basic_string<Ch> Trim(std::basic_string_view<Ch> text) {
  size_t first = text.find_first_not_of(kBlanks<Ch>);
  if (first == std::basic_string_view<Ch>::npos) return {};
  size_t last = text.find_last_not_of(kBlanks<Ch>);
  return std::basic_string<Ch>(text.substr(first, last - first + 1));
}

template <typename Ch>
int32_t Split(std::basic_string_view<Ch> text, std::basic_string_view<Ch> separator,
              std::vector<std::basic_string<Ch>>& list, bool keepEmpty) {
  constexpr size_t npos = std::basic_string_view<Ch>::npos;
  if (text.empty() || separator.empty()) return 0;
  size_t pos = text.find(separator);
  if (pos == npos) return 0;  // no separator: no piece at all
  int32_t count = 0;
  size_t start = 0;
  auto add = [&](std::basic_string_view<Ch> piece) {
    if (keepEmpty || !piece.empty()) list.emplace_back(piece);
  };
  while (pos != npos) {
    add(text.substr(start, pos - start));
    ++count;
    start = pos + separator.size();
    pos = text.find(separator, start);
  }
  add(text.substr(start));
  return count;
}

template <typename Ch>
void Replace(std::basic_string<Ch>& text, std::basic_string_view<Ch> search, std::basic_string_view<Ch> replacement) {
  constexpr size_t npos = std::basic_string<Ch>::npos;
  if (search.empty()) return;
  size_t pos = text.find(search);
  if (pos == npos) return;
  // Built anew rather than in place: the search goes on in the original text right behind
  // each occurrence, which is where it goes on behind an inserted replacement.
  std::basic_string<Ch> out;
  out.reserve(text.size());
  size_t start = 0;
  while (pos != npos) {
    out.append(text, start, pos - start);
    out.append(replacement);
    start = pos + search.size();
    pos = text.find(search, start);
  }
  out.append(text, start, npos);
  text.swap(out);
}

// Value of a hex digit in either case, or -1.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Base64 value of each byte, -1 outside the alphabet.
constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Table();

std::u16string EscapeXml(std::u16string_view text, bool singleLine) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  // One pass gives the same result as replacing "&" first and the others after it.
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\n': out += singleLine ? u' ' : u'\n'; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace

std::u16string TrimWhitespace(std::u16string_view text) { return Trim(text); }
std::string TrimWhitespaceA(std::string_view text) { return Trim(text); }

int32_t SplitText(std::u16string_view text, std::u16string_view separator, std::vector<std::u16string>& list,
                  bool keepEmpty) {
  return Split(text, separator, list, keepEmpty);
}

int32_t SplitTextA(std::string_view text, std::string_view separator, std::vector<std::string>& list,
                   bool keepEmpty) {
  return Split(text, separator, list, keepEmpty);
}

void ReplaceAll(std::u16string& text, std::u16string_view search, std::u16string_view replacement) {
  Replace(text, search, replacement);
}

void ReplaceAllA(std::string& text, std::string_view search, std::string_view replacement) {
  Replace(text, search, replacement);
}

namespace {

// A cut after count units that never leaves half a surrogate pair behind.
std::u16string HeadOf(const std::u16string& text, size_t count) {
  if (count >= text.size()) return text;
  if (count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) --count;
  return text.substr(0, count);
}

}  // namespace

std::u16string ShortenText(std::u16string_view text, int32_t n) {
  std::u16string trimmed = TrimWhitespace(text);
  if (static_cast<int64_t>(trimmed.size()) <= n) return trimmed;
  size_t keep = n > 4 ? static_cast<size_t>(n - 4) : 0;
  return HeadOf(trimmed, keep) + u"...";
}

std::u16string ShortenFileName(std::u16string_view text, int32_t n) {
  std::u16string trimmed = TrimWhitespace(text);
  if (static_cast<int64_t>(trimmed.size()) <= n) return trimmed;
  size_t keep = n > 4 ? static_cast<size_t>(n - 4) : 0;
  size_t dot = trimmed.rfind(u'.');
  if (dot != std::u16string::npos) {
    size_t extension = trimmed.size() - dot - 1;
    if (keep > extension) return HeadOf(trimmed, keep - extension) + u"..." + trimmed.substr(dot + 1);
  }
  return HeadOf(trimmed, keep) + u"...";
}

std::u16string ExtractBetween(std::u16string_view text, std::u16string_view open, std::u16string_view close) {
  int32_t position = 0;
  return ExtractBetweenFrom(text, position, open, close);
}

std::u16string ExtractBetweenFrom(std::u16string_view text, int32_t& position, std::u16string_view open,
                                  std::u16string_view close) {
  constexpr size_t npos = std::u16string_view::npos;
  size_t o = position < 0 ? npos : text.find(open, static_cast<size_t>(position));
  if (o == npos || o > INT32_MAX) {
    position = -1;
    return {};
  }
  position = static_cast<int32_t>(o);
  size_t from = o + open.size();
  size_t c = text.find(close, from);
  if (c == npos) return {};
  return std::u16string(text.substr(from, c - from));
}

std::u16string ExtractBetweenAfter(std::u16string_view text, std::u16string_view anchor, std::u16string_view open,
                                   std::u16string_view close) {
  constexpr size_t npos = std::u16string_view::npos;
  size_t a = text.find(anchor);
  if (a == npos) return {};
  size_t o = text.find(open, a);
  if (o == npos) return {};
  size_t from = o + open.size();
  size_t c = text.find(close, from);
  if (c == npos) return {};
  return std::u16string(text.substr(from, c - from));
}

namespace {

// Shared by both forms: o is where open was found (npos when missing).
std::u16string ReplaceContentAt(std::u16string_view text, size_t o, std::u16string_view open,
                                std::u16string_view close, std::u16string_view content) {
  constexpr size_t npos = std::u16string_view::npos;
  std::u16string out;
  size_t closeFrom = 0;
  if (o != npos) {
    closeFrom = o + open.size();
    out.append(text.substr(0, closeFrom));
  }
  out.append(content);
  size_t c = text.find(close, closeFrom);
  if (c != npos) out.append(text.substr(c));
  return out;
}

}  // namespace

std::u16string ReplaceTagContent(std::u16string_view text, std::u16string_view open, std::u16string_view close,
                                 std::u16string_view content) {
  return ReplaceContentAt(text, text.find(open), open, close, content);
}

std::u16string ReplaceTagContentAfter(std::u16string_view text, std::u16string_view anchor, std::u16string_view open,
                                      std::u16string_view close, std::u16string_view content) {
  size_t a = text.find(anchor);
  size_t o = a == std::u16string_view::npos ? a : text.find(open, a);
  return ReplaceContentAt(text, o, open, close, content);
}

std::u16string XmlEscape(std::u16string_view text) { return EscapeXml(text, false); }

std::u16string XmlEscapeSingleLine(std::u16string_view text) { return EscapeXml(text, true); }

std::u16string XmlUnescape(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u"&amp;", u"&");
  ReplaceAll(out, u"&lt;", u"<");
  ReplaceAll(out, u"&gt;", u">");
  ReplaceAll(out, u"&quot;", u"\"");
  ReplaceAll(out, u"&apos;", u"'");
  return out;
}

std::string EscapeUnicode(std::u16string_view text) {
  std::string out(text.size() * 6, '\0');
  char* p = out.data();
  for (char16_t u : text) {
    p[0] = '\\';
    p[1] = 'u';
    p[2] = kLowerHexDigits[(u >> 12) & 0xF];
    p[3] = kLowerHexDigits[(u >> 8) & 0xF];
    p[4] = kLowerHexDigits[(u >> 4) & 0xF];
    p[5] = kLowerHexDigits[u & 0xF];
    p += 6;
  }
  return out;
}

std::u16string UnescapeUnicode(std::string_view text) {
  std::vector<std::string> pieces;
  SplitTextA(text, "\\u", pieces, false);
  std::u16string out;
  out.reserve(pieces.size());
  for (const std::string& piece : pieces) {
    if (piece.size() != 4) continue;
    int unit = 0;
    for (char c : piece) {
      int v = HexValue(static_cast<unsigned char>(c));
      if (v < 0) {
        unit = -1;
        break;
      }
      unit = unit * 16 + v;
    }
    if (unit >= 0) out += static_cast<char16_t>(unit);
  }
  return out;
}

std::string HexToBytes(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = HexValue(static_cast<unsigned char>(hex[i]));
    int low = HexValue(static_cast<unsigned char>(hex[i + 1]));
    if (high < 0 || low < 0) break;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kUpperHexDigits[b >> 4];
    out[2 * i + 1] = kUpperHexDigits[b & 0xF];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += kBase64Alphabet[v & 0x3F];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;  // the characters of the current group, six bits each
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = kBase64Values[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out += static_cast<char>(group >> 4);
  } else if (count == 3) {
    out += static_cast<char>(group >> 10);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

std::u16string SqlEscapeQuotes(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u"''", u"'");
  ReplaceAll(out, u"'", u"''");
  return out;
}

std::u16string FloatToTextDigits(double value, int32_t digits) {
  return Format(u"%." + IntToText(digits < 0 ? 0 : digits) + u"f", value);
}

std::string Md5Hex(const std::string& text) { return cMD5().DigestString(text.c_str()); }
