#include "platform/registry/RegValuesFile.h"

#include "platform/text/Utf16Text.h"

static constexpr std::string_view kHeader = "REGEDIT4";

static char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool RegNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

static bool HasUnpairedSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

static std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A quoted text at s[i] ("..." with \\ and \" as the only escapes), as UTF-16.
static bool ParseQuoted(std::string_view s, size_t& i, std::u16string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  std::string bytes;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return PlatformUtf8ToUtf16(bytes, out);
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      c = s[++i];
    }
    bytes += c;
  }
  return false;  // no closing quote
}

// Comma-separated two-digit hexadecimal bytes up to the end of the line.
static bool ParseHexBytes(std::string_view s, size_t i, std::vector<uint8_t>& out) {
  SkipBlanks(s, i);
  if (i >= s.size()) return true;
  for (;;) {
    SkipBlanks(s, i);
    if (i + 1 >= s.size()) return false;
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    SkipBlanks(s, i);
    if (i >= s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

static bool ParseValueLine(std::string_view line, RegValue& value) {
  size_t i = 0;
  value = RegValue();
  if (line[0] == '@') {
    i = 1;
  } else if (!ParseQuoted(line, i, value.name)) {
    return false;
  }
  SkipBlanks(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  SkipBlanks(line, i);
  std::string_view rest = line.substr(i);
  if (!rest.empty() && rest[0] == '"') {
    std::u16string text;
    size_t j = 0;
    if (!ParseQuoted(rest, j, text)) return false;
    SkipBlanks(rest, j);
    if (j != rest.size()) return false;
    value.type = REG_SZ;
    for (char16_t c : text) {
      value.data.push_back(static_cast<uint8_t>(c & 0xFF));
      value.data.push_back(static_cast<uint8_t>(c >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    std::string_view digits = Trim(rest.substr(6));
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    value.type = REG_DWORD;
    for (int k = 0; k < 4; ++k) value.data.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    value.type = REG_BINARY;
    return ParseHexBytes(rest, 4, value.data);
  }
  if (rest.substr(0, 4) == "hex(") {
    size_t j = 4;
    uint64_t type = 0;
    size_t start = j;
    while (j < rest.size() && HexDigit(rest[j]) >= 0 && j - start < 8) type = type * 16 + static_cast<uint64_t>(HexDigit(rest[j++]));
    if (j == start || rest.substr(j, 2) != "):") return false;
    value.type = static_cast<uint32_t>(type);
    return ParseHexBytes(rest, j + 2, value.data);
  }
  return false;
}

bool ParseRegValues(std::string_view text, std::vector<RegValue>& values) {
  values.clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos) return false;
  bool seen_header = false;
  std::string logical;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string_view part = Trim(raw);
    // A trailing backslash continues the line (long hex data), as regedit wraps it.
    if (!part.empty() && part.back() == '\\' && pos <= text.size()) {
      logical += part.substr(0, part.size() - 1);
      continue;
    }
    logical += part;
    std::string line = std::move(logical);
    logical.clear();
    if (line.empty() || line[0] == ';') continue;
    if (!seen_header) {
      if (line != kHeader) break;
      seen_header = true;
      continue;
    }
    if (line[0] == '[') continue;
    RegValue value;
    if (!ParseValueLine(line, value)) {
      values.clear();
      return false;
    }
    bool replaced = false;
    for (RegValue& v : values) {
      if (RegNamesEqual(v.name, value.name)) {
        v = std::move(value);
        replaced = true;
        break;
      }
    }
    if (!replaced) values.push_back(std::move(value));
  }
  if (!seen_header) values.clear();
  return seen_header;
}

static void AppendQuoted(std::string& out, const std::string& utf8) {
  out += '"';
  for (char c : utf8) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

static bool IsPrintableText(std::u16string_view text) {
  for (char16_t c : text)
    if (c == u'\r' || c == u'\n' || c == 0) return false;
  return !HasUnpairedSurrogate(text);
}

// The REG_SZ bytes as text when they read back to the very same bytes in the "..." form.
static bool AsPlainText(const std::vector<uint8_t>& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  size_t units = data.size() / 2 - 1;
  if (data[2 * units] != 0 || data[2 * units + 1] != 0) return false;
  text.clear();
  for (size_t k = 0; k < units; ++k) text += static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
  return IsPrintableText(text);
}

bool FormatRegValues(const std::vector<RegValue>& values, std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  text.assign(kHeader);
  text += "\n\n";
  for (const RegValue& v : values) {
    if (v.name.empty()) {
      text += '@';
    } else {
      if (!IsPrintableText(v.name)) return false;
      AppendQuoted(text, PlatformUtf16ToUtf8(v.name));
    }
    text += '=';
    std::u16string plain;
    if (v.type == REG_SZ && AsPlainText(v.data, plain)) {
      AppendQuoted(text, PlatformUtf16ToUtf8(plain));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
      text += "dword:";
      for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(d >> shift) & 0xF];
    } else {
      if (v.type == REG_BINARY) {
        text += "hex:";
      } else {
        text += "hex(";
        char buf[16];
        int n = 0;
        uint32_t t = v.type;
        do {
          buf[n++] = kHex[t & 0xF];
          t >>= 4;
        } while (t != 0);
        while (n > 0) text += buf[--n];
        text += "):";
      }
      for (size_t k = 0; k < v.data.size(); ++k) {
        if (k) text += ',';
        text += kHex[v.data[k] >> 4];
        text += kHex[v.data[k] & 0xF];
      }
    }
    text += '\n';
  }
  return true;
}
