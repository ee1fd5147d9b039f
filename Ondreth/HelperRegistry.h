// How the helper service reads and writes the registry of its own machine, spread over the keys
// of the three products that may be installed there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/Registry.h"

// The maker's cloud product.
inline constexpr std::u16string_view kCloudKey = u"Software\\Brannoch\\VelmoraCloud";

// Deletes a value under HKEY_LOCAL_MACHINE; false when the key cannot be opened or the value is
// not there.
bool RegRemoveValue(std::u16string_view key, std::u16string_view name);
// Whether the key exists under HKEY_LOCAL_MACHINE.
bool RegKeyExists(std::u16string_view key);

// A number read from the product key, then the connector key, then the cloud key: the first key
// that holds the value wins; the default when none does.
uint32_t ReadSettingInOrder(std::u16string_view name, uint32_t def);

// Writes the number under the product, connector and cloud keys, in that order. A missing key is
// not created; its write fails without effect on the others. True when the number went into
// every key that exists, and one exists at least: a product that is not installed is no fault,
// a key that is there and was not written is.
bool WriteDwordToAllKeys(std::u16string_view name, uint32_t value);

// A text read from the product key, then the connector key, then the cloud key: the first key
// that holds the value wins; the default when none does.
std::u16string ReadTextInOrder(std::u16string_view name, std::u16string_view def);

// Writes the text under the product, connector and cloud keys that exist; true as
// WriteDwordToAllKeys.
bool WriteTextToAllKeys(std::u16string_view name, std::u16string_view text);
// The same over the keys given, in their order.
bool WriteTextToKeys(std::initializer_list<std::u16string_view> keys, std::u16string_view name, std::u16string_view text);
