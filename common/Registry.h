// Reading and writing single registry values (platform/registry/RegistryStore.h holds the
// store). Every function opens the key, does one thing and closes it again; the result is 1
// when done and 0 when not. None creates a key and none throws. Readers first set their output
// to the caller's default, so the output is usable whatever the result.
#pragma once

#include "platform/registry/RegistryStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The product key of the server, the helper service and the tray assistant, and the connector's.
inline constexpr std::u16string_view kProductKey = u"Software\\Brannoch\\Velmora4";
inline constexpr std::u16string_view kConnectorKey = u"Software\\Brannoch\\VelmoraConnector4";

// The value's data as UTF-16 text up to its first NUL, whatever the value's type (a DWORD's
// bytes read as characters). 1 also for an empty text; 0 for a missing key or value.
int RegGetString(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string& out,
                 std::u16string_view def);

// The same through the narrow interface: key path, name and result are ANSI text. Text values
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are converted to ANSI; other data is taken as bytes.
int RegGetStringA(RegRoot root, std::string_view subkey, std::string_view name, std::string& out,
                  std::string_view def);

// The data of any value of at most 4 bytes as a little-endian 32-bit number (a shorter value is
// filled with zero bytes): a REG_SZ "1" reads as 49. A longer value (a REG_QWORD) gives 0 and
// the default.
int RegGetDword(RegRoot root, std::u16string_view subkey, std::u16string_view name, int& out, int def);
int RegGetDword(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t& out, uint32_t def);

// What RegGetString, RegGetStringA and RegGetDword give for a value already read; the last is
// false for a value longer than 4 bytes.
std::u16string RegValueText(const RegValue& value);
std::string RegValueTextA(const RegValue& value);
bool RegValueDword(const RegValue& value, uint32_t& out);

// Writes the text as REG_SZ, (length + 1) * 2 bytes with the terminating NUL, into an existing
// key; 0 when the key does not exist or the write fails.
int RegSetString(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string_view text);

// Writes a REG_DWORD into an existing key; 0 when the key does not exist or the write fails.
int RegSetDword(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t value);

// Clears the list and appends the names of the key's subkeys; always 1 (a key that cannot be
// listed has no subkeys). A root can be passed as the key: RegEnumSubkeys(HKEY_USERS, list).
int RegEnumSubkeys(const RegKey& key, std::vector<std::u16string>& list);
