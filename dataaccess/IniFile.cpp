#include "dataaccess/IniFile.h"

#include "common/Format.h"
#include "dataaccess/PrivateProfile.h"

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

bool IsListBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string TrimList(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsListBlank(s[b])) ++b;
  while (e > b && IsListBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

int DigitIn(char16_t c, int base) {
  int d = HexDigit(c);
  return d >= 0 && d < base ? d : -1;
}

bool IsCSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// strtoul with a 32-bit unsigned long: leading white space, a sign, "0x" in base 16, the
// digits of the base; too large a magnitude gives the largest value, a minus sign negates.
uint32_t ParseUnsigned(const std::u16string& s, int base) {
  size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (base == 16 && i + 2 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
      DigitIn(s[i + 2], 16) >= 0)
    i += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (int d; i < s.size() && (d = DigitIn(s[i], base)) >= 0; ++i) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  uint32_t v = static_cast<uint32_t>(value);
  return negative ? 0u - v : v;
}

int NormalBase(int base) { return base == 2 || base == 8 || base == 16 ? base : 10; }

// strtod in the C locale, whatever locale a GUI toolkit set.
double ParseDouble(const std::u16string& s) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string narrow;
  for (char16_t ch : s) narrow += ch < 0x80 ? static_cast<char>(ch) : '\x7F';
  return strtod_l(narrow.c_str(), nullptr, c);
}

std::u16string Binary(uint32_t value) {
  std::u16string digits;
  do {
    digits += (value & 1) ? u'1' : u'0';
    value >>= 1;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::u16string IntText(uint32_t bits, int base, bool isSigned) {
  switch (base) {
    case 2:
      return Binary(bits);
    case 8:
      return Format(u"%o", bits);
    case 16:
      return Format(u"%X", bits);
    default:
      return isSigned ? Format(u"%d", static_cast<int32_t>(bits)) : Format(u"%u", bits);
  }
}

std::u16string HexPairs(const uint8_t* bytes, int count) {
  std::u16string text;
  for (int i = 0; i < count; ++i) text += Format(u"%02X", bytes[i]);
  return text;
}

// Whole pieces, each ended by a zero, then one more zero; never more than size.
int StoreList(const std::vector<std::u16string>& pieces, char16_t* buffer, int size) {
  long needed = 1;
  for (const auto& p : pieces) needed += static_cast<long>(p.size()) + 1;
  if (!buffer) return static_cast<int>(std::min<long>(needed, INT32_MAX));
  if (size <= 0) return 0;
  long pos = 0;
  for (const auto& p : pieces) {
    if (pos + static_cast<long>(p.size()) + 2 > size) break;
    std::copy(p.begin(), p.end(), buffer + pos);
    pos += static_cast<long>(p.size());
    buffer[pos++] = 0;
  }
  buffer[pos++] = 0;
  return static_cast<int>(pos);
}

// The profile functions' list form: "a\0b\0\0". Returns the characters stored before the final
// zero; cut to the size, the list ends with two zeros. No buffer: the whole count plus 2.
int StoreProfileList(const std::vector<std::u16string>& items, char16_t* buffer, int size) {
  std::u16string list;
  for (const auto& item : items) {
    list += item;
    list += u'\0';
  }
  if (!buffer) return static_cast<int>(list.size()) + 2;
  if (size <= 0) return 0;
  if (static_cast<long>(list.size()) + 1 <= size) {
    std::copy(list.begin(), list.end(), buffer);
    buffer[list.size()] = 0;
    return static_cast<int>(list.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(list.begin(), list.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

int CopyOut(const std::u16string& text, char16_t* buffer, int size) {
  if (!buffer) return static_cast<int>(text.size());
  if (size <= 0) return 0;
  int n = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(size - 1)));
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace

CIniFile::CIniFile() noexcept = default;

CIniFile::CIniFile(const char16_t* path) {
  if (path) path_ = path;
}

CIniFile::~CIniFile() = default;

void CIniFile::SetPathName(const char16_t* path) {
  if (path)
    path_ = path;
  else if (path_)
    path_->clear();
}

std::u16string CIniFile::GetPathName() const { return path_ ? *path_ : std::u16string(); }

int CIniFile::GetPathName(char16_t* buffer, int size) const {
  if (!buffer) return 0;
  return CopyOut(GetPathName(), buffer, size);
}

std::optional<std::u16string> CIniFile::Read(const char16_t* section, const char16_t* key) const {
  if (!section || !key || !path_) return std::nullopt;
  return ProfileReadString(*path_, section, key);
}

std::optional<std::u16string> CIniFile::ReadNumberText(const char16_t* section, const char16_t* key) const {
  auto value = Read(section, key);
  if (!value || value->empty()) return std::nullopt;
  return value->substr(0, 64);
}

int CIniFile::Write(const char16_t* section, const char16_t* key, const std::u16string& value) {
  if (!section || !key || !path_) return 0;
  return ProfileWriteString(*path_, section, key, value.c_str()) ? 1 : 0;
}

std::u16string CIniFile::GetString(const char16_t* section, const char16_t* key, const char16_t* def) const {
  auto value = Read(section, key);
  if (value) return *value;
  return def ? std::u16string(def) : std::u16string();
}

int CIniFile::GetString(const char16_t* section, const char16_t* key, char16_t* buffer, int size,
                        const char16_t* def) const {
  return CopyOut(GetString(section, key, def), buffer, size);
}

unsigned CIniFile::GetUInt(const char16_t* section, const char16_t* key, unsigned def, int base) const {
  auto text = ReadNumberText(section, key);
  return text ? ParseUnsigned(*text, NormalBase(base)) : def;
}

int CIniFile::GetInt(const char16_t* section, const char16_t* key, int def, int base) const {
  auto text = ReadNumberText(section, key);
  return text ? static_cast<int>(ParseUnsigned(*text, NormalBase(base))) : def;
}

bool CIniFile::GetBool(const char16_t* section, const char16_t* key, bool def) const {
  auto text = ReadNumberText(section, key);
  if (!text) return def;
  if (ProfileNamesEqual(*text, u"true") || ProfileNamesEqual(*text, u"yes")) return true;
  return ParseUnsigned(*text, 10) != 0;
}

double CIniFile::GetDouble(const char16_t* section, const char16_t* key, double def) const {
  auto text = ReadNumberText(section, key);
  return text ? ParseDouble(*text) : def;
}

char16_t CIniFile::GetChar(const char16_t* section, const char16_t* key, char16_t def) const {
  auto value = Read(section, key);
  return value && !value->empty() ? (*value)[0] : def;
}

int CIniFile::GetHexBytes(const char16_t* section, const char16_t* key, uint8_t* buffer, int size,
                          int offset) const {
  auto value = Read(section, key);
  if (!value || offset < 0) return 0;
  for (char16_t c : *value)
    if (HexDigit(c) < 0) return 0;
  int available = static_cast<int>(value->size() / 2) - offset;
  if (available <= 0) return 0;
  if (!buffer) return available;
  int n = std::min(available, size);
  for (int i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(offset + i) * 2;
    buffer[i] = static_cast<uint8_t>(HexDigit((*value)[at]) * 16 + HexDigit((*value)[at + 1]));
  }
  return std::max(n, 0);
}

uint64_t CIniFile::GetHexUInt64(const char16_t* section, const char16_t* key, uint64_t def) const {
  uint8_t bytes[8];
  if (GetHexBytes(section, key, nullptr, 0) != 8 || GetHexBytes(section, key, bytes, 8) != 8) return def;
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::array<uint8_t, 16> CIniFile::GetHexBytes16(const char16_t* section, const char16_t* key,
                                                const std::array<uint8_t, 16>& def) const {
  std::array<uint8_t, 16> bytes{};
  if (GetHexBytes(section, key, nullptr, 0) != 16 || GetHexBytes(section, key, bytes.data(), 16) != 16) return def;
  return bytes;
}

int CIniFile::GetList(const char16_t* section, const char16_t* key, char16_t* buffer, int size,
                      const char16_t* separator, bool trim) const {
  std::u16string value = GetString(section, key);
  std::u16string sep = separator ? separator : u",";
  std::vector<std::u16string> pieces;
  auto add = [&](std::u16string piece) {
    if (trim) piece = TrimList(piece);
    if (!piece.empty()) pieces.push_back(std::move(piece));
  };
  if (sep.empty()) {
    add(value);
  } else {
    size_t start = 0;
    for (size_t at; (at = value.find(sep, start)) != std::u16string::npos; start = at + sep.size())
      add(value.substr(start, at - start));
    add(value.substr(start));
  }
  return StoreList(pieces, buffer, size);
}

bool CIniFile::HasKey(const char16_t* section, const char16_t* key) const { return Read(section, key).has_value(); }

bool CIniFile::HasSection(const char16_t* section) const {
  if (!section || !path_) return false;
  for (const auto& name : ProfileSectionNames(*path_))
    if (ProfileNamesEqual(name, section)) return true;
  return false;
}

int CIniFile::GetSectionText(const char16_t* section, char16_t* buffer, int size) const {
  std::vector<std::u16string> lines;
  if (section && path_) lines = ProfileReadSection(*path_, section).value_or(lines);
  return StoreProfileList(lines, buffer, size);
}

int CIniFile::ListKeys(const char16_t* section, char16_t* buffer, int size) const {
  std::vector<std::u16string> keys;
  if (section && path_) {
    for (const auto& line : ProfileReadSection(*path_, section).value_or(keys)) {
      std::u16string name = TrimList(line.substr(0, line.find(u'=')));
      if (!name.empty()) keys.push_back(std::move(name));
    }
  }
  return StoreList(keys, buffer, size);
}

int CIniFile::ListSections(char16_t* buffer, int size) const {
  std::vector<std::u16string> names;
  if (path_) names = ProfileSectionNames(*path_);
  return StoreProfileList(names, buffer, size);
}

int CIniFile::WriteString(const char16_t* section, const char16_t* key, const char16_t* value) {
  return Write(section, key, value ? value : u"");
}

int CIniFile::AppendString(const char16_t* section, const char16_t* key, const char16_t* text) {
  if (!text) return 0;
  return Write(section, key, GetString(section, key) + text);
}

int CIniFile::WriteInt(const char16_t* section, const char16_t* key, int value, int base) {
  return Write(section, key, IntText(static_cast<uint32_t>(value), base, true));
}

int CIniFile::WriteUInt(const char16_t* section, const char16_t* key, unsigned value, int base) {
  return Write(section, key, IntText(value, base, false));
}

int CIniFile::AddToInt(const char16_t* section, const char16_t* key, int increment, int base) {
  uint32_t sum = static_cast<uint32_t>(GetInt(section, key, 0, base)) + static_cast<uint32_t>(increment);
  return WriteInt(section, key, static_cast<int>(sum), base);
}

int CIniFile::AddToUInt(const char16_t* section, const char16_t* key, unsigned increment, int base) {
  return WriteUInt(section, key, GetUInt(section, key, 0, base) + increment, base);
}

int CIniFile::WriteBool(const char16_t* section, const char16_t* key, bool value) {
  return Write(section, key, value ? u"1" : u"0");
}

int CIniFile::ToggleBool(const char16_t* section, const char16_t* key) {
  return WriteBool(section, key, !GetBool(section, key, false));
}

int CIniFile::WriteDouble(const char16_t* section, const char16_t* key, double value, int decimals) {
  std::u16string format = decimals > 0 ? Format(u"%%.%df", decimals) : u"%f";
  return Write(section, key, Format(format, value));
}

int CIniFile::AddToDouble(const char16_t* section, const char16_t* key, double increment, int decimals) {
  return WriteDouble(section, key, GetDouble(section, key, 0.0) + increment, decimals);
}

int CIniFile::WriteChar(const char16_t* section, const char16_t* key, char16_t value) {
  return Write(section, key, std::u16string(1, value));
}

int CIniFile::WriteHexBytes(const char16_t* section, const char16_t* key, const uint8_t* bytes, int count) {
  if (!bytes || count <= 0) return 0;
  return Write(section, key, HexPairs(bytes, count));
}

int CIniFile::AppendHexBytes(const char16_t* section, const char16_t* key, const uint8_t* bytes, int count) {
  if (!bytes || count <= 0) return 0;
  return Write(section, key, Format(u"%s%s", GetString(section, key), HexPairs(bytes, count)));
}

int CIniFile::WriteHexUInt64(const char16_t* section, const char16_t* key, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return Write(section, key, HexPairs(bytes, 8));
}

int CIniFile::WriteHexBytes16(const char16_t* section, const char16_t* key, const std::array<uint8_t, 16>& value) {
  return Write(section, key, HexPairs(value.data(), 16));
}

int CIniFile::CopyKey(const char16_t* section, const char16_t* key, const char16_t* targetSection,
                      const char16_t* targetKey, bool refuseIfPresent) {
  if (!section || !key || !targetSection || !targetKey) return 0;
  if (ProfileNamesEqual(section, targetSection) && ProfileNamesEqual(key, targetKey)) return 0;
  auto value = Read(section, key);
  if (!value) return 0;
  if (refuseIfPresent && HasKey(targetSection, targetKey)) return 0;
  return Write(targetSection, targetKey, *value);
}

int CIniFile::MoveKey(const char16_t* section, const char16_t* key, const char16_t* targetSection,
                      const char16_t* targetKey, bool refuseIfPresent) {
  return CopyKey(section, key, targetSection, targetKey, refuseIfPresent) && DeleteKey(section, key) ? 1 : 0;
}

int CIniFile::CopySection(const char16_t* section, const char16_t* targetSection, bool refuseIfPresent) {
  if (!section || !targetSection || !path_ || ProfileNamesEqual(section, targetSection)) return 0;
  auto lines = ProfileReadSection(*path_, section);
  if (!lines) return 0;
  if (refuseIfPresent && HasSection(targetSection)) return 0;
  if (!DeleteSection(targetSection)) return 0;
  return ProfileWriteSection(*path_, targetSection, *lines) ? 1 : 0;
}

int CIniFile::MoveSection(const char16_t* section, const char16_t* targetSection, bool refuseIfPresent) {
  return CopySection(section, targetSection, refuseIfPresent) && DeleteSection(section) ? 1 : 0;
}

int CIniFile::DeleteKey(const char16_t* section, const char16_t* key) {
  if (!section || !key || !path_) return 0;
  return ProfileWriteString(*path_, section, key, nullptr) ? 1 : 0;
}

int CIniFile::DeleteSection(const char16_t* section) {
  if (!section || !path_) return 0;
  return ProfileWriteString(*path_, section, nullptr, nullptr) ? 1 : 0;
}

int CIniFile::ForEachListItem(const char16_t* list, ListItemCallback callback, void* userData) {
  if (!list || !callback) return 0;
  for (const char16_t* item = list; *item; item += std::char_traits<char16_t>::length(item) + 1)
    if (!callback(item, userData)) return 0;
  return 1;
}
