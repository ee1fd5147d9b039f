#include "Kestrum/DbEngine30/SettingsSecrets.h"

#include "common/Registry.h"

#include <cstdint>
#include <vector>

SecretRead ReadSecret(std::u16string_view name, std::u16string& password) {
  password.clear();
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, kSecretsKey);
  RegValue value;
  if (!key.IsOpen() || !key.QueryValue(name, value)) return SecretRead::Missing;
  if (!key.ValuesArePrivate()) return SecretRead::NotPrivate;
  // REG_SZ: UTF-16LE up to the first NUL.
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (c == 0) break;
    password += c;
  }
  return SecretRead::Found;
}

bool StoreSecret(std::u16string_view name, std::u16string_view password) {
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, kSecretsKey);
  if (password.empty()) {
    RegValue value;
    if (!key.IsOpen() || !key.QueryValue(name, value)) return true;
    return key.DeleteValue(name);
  }
  if (!key.IsOpen()) {
    if (!RegistryCreatePrivateKey(HKEY_LOCAL_MACHINE, kSecretsKey)) return false;
    key = RegKey::Open(HKEY_LOCAL_MACHINE, kSecretsKey);
  }
  std::vector<uint8_t> bytes;
  bytes.reserve((password.size() + 1) * 2);
  for (char16_t c : password) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return key.SetPrivateValue(name, REG_SZ, bytes.data(), bytes.size());
}
