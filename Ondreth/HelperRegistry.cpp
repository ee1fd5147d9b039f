#include "Ondreth/HelperRegistry.h"

namespace {

// Runs write on every key of the list that exists: true when each of them was written and one
// existed at least.
template <typename Write>
bool WriteToExistingKeys(std::initializer_list<std::u16string_view> keys, Write write) {
  bool any = false, all = true;
  for (std::u16string_view key : keys) {
    if (write(key)) {
      any = true;
    } else if (RegKeyExists(key)) {
      any = true;
      all = false;
    }
  }
  return any && all;
}

}  // namespace

bool RegRemoveValue(std::u16string_view key, std::u16string_view name) {
  RegKey opened = RegKey::Open(HKEY_LOCAL_MACHINE, key);
  return opened.IsOpen() && opened.DeleteValue(name);
}

bool RegKeyExists(std::u16string_view key) { return RegKey::Open(HKEY_LOCAL_MACHINE, key).IsOpen(); }

uint32_t ReadSettingInOrder(std::u16string_view name, uint32_t def) {
  uint32_t value = def;
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey})
    if (RegGetDword(HKEY_LOCAL_MACHINE, key, name, value, def)) return value;
  return def;
}

bool WriteDwordToAllKeys(std::u16string_view name, uint32_t value) {
  return WriteToExistingKeys({kProductKey, kConnectorKey, kCloudKey},
                             [&](std::u16string_view key) { return RegSetDword(HKEY_LOCAL_MACHINE, key, name, value) != 0; });
}

std::u16string ReadTextInOrder(std::u16string_view name, std::u16string_view def) {
  std::u16string value;
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey})
    if (RegGetString(HKEY_LOCAL_MACHINE, key, name, value, def)) return value;
  return std::u16string(def);
}

bool WriteTextToAllKeys(std::u16string_view name, std::u16string_view text) {
  return WriteTextToKeys({kProductKey, kConnectorKey, kCloudKey}, name, text);
}

bool WriteTextToKeys(std::initializer_list<std::u16string_view> keys, std::u16string_view name, std::u16string_view text) {
  return WriteToExistingKeys(keys, [&](std::u16string_view key) { return RegSetString(HKEY_LOCAL_MACHINE, key, name, text) != 0; });
}
