#include "common/Registry.h"

#include "platform/text/CharsetConvert.h"

// The value's bytes as UTF-16 units, as a zero-filled buffer one unit longer than the data
// would hold them (an odd last byte is the low byte of a last unit).
static std::u16string DataAsUnits(const std::vector<uint8_t>& data) {
  std::u16string units((data.size() + 1) / 2, u'\0');
  for (size_t i = 0; i < data.size(); ++i)
    units[i / 2] = static_cast<char16_t>(units[i / 2] | (data[i] << (8 * (i % 2))));
  return units;
}

static std::u16string UpToNul(std::u16string text) {
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

std::u16string RegValueText(const RegValue& value) { return UpToNul(DataAsUnits(value.data)); }

std::string RegValueTextA(const RegValue& value) {
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ)
    return WideToAnsiString(RegValueText(value));
  std::string bytes(value.data.begin(), value.data.end());
  return bytes.substr(0, bytes.find('\0'));
}

bool RegValueDword(const RegValue& value, uint32_t& out) {
  if (value.data.size() > 4) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < value.data.size(); ++i) v |= static_cast<uint32_t>(value.data[i]) << (8 * i);
  out = v;
  return true;
}

static bool ReadValue(RegRoot root, std::u16string_view subkey, std::u16string_view name, RegValue& value) {
  RegKey key = RegKey::Open(root, subkey);
  return key.IsOpen() && key.QueryValue(name, value);
}

int RegGetString(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string& out,
                 std::u16string_view def) {
  out.assign(def);
  RegValue value;
  if (!ReadValue(root, subkey, name, value)) return 0;
  out = RegValueText(value);
  return 1;
}

int RegGetStringA(RegRoot root, std::string_view subkey, std::string_view name, std::string& out,
                  std::string_view def) {
  out.assign(def);
  RegValue value;
  if (!ReadValue(root, AnsiStringToWide(std::string(subkey)), AnsiStringToWide(std::string(name)), value)) return 0;
  out = RegValueTextA(value);
  return 1;
}

int RegGetDword(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t& out, uint32_t def) {
  out = def;
  RegValue value;
  uint32_t v = 0;
  if (!ReadValue(root, subkey, name, value) || !RegValueDword(value, v)) return 0;
  out = v;
  return 1;
}

int RegGetDword(RegRoot root, std::u16string_view subkey, std::u16string_view name, int& out, int def) {
  uint32_t v;
  int ok = RegGetDword(root, subkey, name, v, static_cast<uint32_t>(def));
  out = static_cast<int>(v);
  return ok;
}

int RegSetString(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string_view text) {
  std::vector<uint8_t> data;
  data.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  RegKey key = RegKey::Open(root, subkey);
  return key.IsOpen() && key.SetValue(name, REG_SZ, data.data(), data.size()) ? 1 : 0;
}

int RegSetDword(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t value) {
  uint8_t data[4];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  RegKey key = RegKey::Open(root, subkey);
  return key.IsOpen() && key.SetValue(name, REG_DWORD, data, sizeof data) ? 1 : 0;
}

int RegEnumSubkeys(const RegKey& key, std::vector<std::u16string>& list) {
  key.EnumSubkeys(list);  // clears the list; a key that cannot be listed leaves it empty
  return 1;
}
