// Registry access of the desktop programs with full rights.
//
// These operations open the key as one that will be written, also to read it: a caller who may
// not write the key (a standard user and a machine-wide key) cannot open it, and the readers
// give their default. Against the registry store (platform/registry/RegistryStore.h) full
// rights mean write access to the key's folder. None creates a key; none throws.
//
// The "native view" is the 64-bit registry of a 32-bit process on a 64-bit system. The store
// has one view for every process, so the view decides nothing here; IsRunningUnderWow64 still
// answers the question for callers that report it.
//
// The read-rights operations of the desktop programs are those of common/Registry.h
// (RegGetString, here also named RegGetStringRead, RegGetStringA, RegSetString, RegEnumSubkeys).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Registry.h"

// True when a 32-bit build runs on a 64-bit kernel.
bool IsRunningUnderWow64();

// The data of any value of at most 4 bytes as a little-endian 32-bit number (a shorter value is
// filled with zero bytes). False and the default for a missing or read-only key, a missing
// value and a longer value (a REG_QWORD).
bool RegGetDwordNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t& out,
                       uint32_t def);
// The value's data as UTF-16 text up to its first NUL, whatever its type; true also for an
// empty text. False and the default as RegGetDwordNative.
bool RegGetStringNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string& out,
                        std::u16string_view def);
// The same with ANSI key path, name and text (text values converted, other data taken as bytes).
bool RegGetStringNativeA(RegRoot root, std::string_view subkey, std::string_view name, std::string& out,
                         std::string_view def);
// Writes a REG_DWORD (4 bytes); false when the key is missing or may not be written.
bool RegSetDwordNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t value);
// Writes a REG_SZ, (length + 1) * 2 bytes with the terminating NUL; false as RegSetDwordNative.
bool RegSetStringNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string_view text);
// Deletes the value; false when the key or the value is missing or the key may not be written.
bool RegDeleteValueNative(RegRoot root, std::u16string_view subkey, std::u16string_view name);

// RegGetString under the desktop programs' name: read rights, so a read-only key reads.
inline int RegGetStringRead(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string& out,
                            std::u16string_view def) {
  return RegGetString(root, subkey, name, out, def);
}
