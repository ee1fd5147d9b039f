#include "Ondreth/HelperRegistry.h"

bool RegRemoveValue(std::u16string_view key, std::u16string_view name) {
  RegKey opened = RegKey::Open(HKEY_LOCAL_MACHINE, key);
  return opened.IsOpen() && opened.DeleteValue(name);
}

uint32_t ReadSettingInOrder(std::u16string_view name, uint32_t def) {
  uint32_t value = def;
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey})
    if (RegGetDword(HKEY_LOCAL_MACHINE, key, name, value, def)) return value;
  return def;
}

void WriteDwordToAllKeys(std::u16string_view name, uint32_t value) {
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey}) RegSetDword(HKEY_LOCAL_MACHINE, key, name, value);
}

std::u16string ReadTextInOrder(std::u16string_view name, std::u16string_view def) {
  std::u16string value;
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey})
    if (RegGetString(HKEY_LOCAL_MACHINE, key, name, value, def)) return value;
  return std::u16string(def);
}

void WriteTextToAllKeys(std::u16string_view name, std::u16string_view text) {
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey}) RegSetString(HKEY_LOCAL_MACHINE, key, name, text);
}
