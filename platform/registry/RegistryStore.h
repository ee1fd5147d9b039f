// The registry store: the stand-in for the Windows registry.
//
// Each root (hive) is a folder, each key a folder below it, and a key's values live in one
// file ".values" in the key's folder (RegValuesFile.h). Layout:
//
//   <registry root>/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values
//   <registry root>/HKEY_USERS/...
//
// The registry root is $VELMORA_REGISTRY_DIR, else /etc/velmora/registry. HKEY_CURRENT_USER
// is the user's own: $VELMORA_REGISTRY_DIR/HKEY_CURRENT_USER when that is set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/velmora/registry/HKEY_CURRENT_USER.
//
// A key path is split at "\"; each name becomes one folder, with "%", "/" and a leading "."
// written as "%25", "%2F" and "%2E", so no name can reach outside its parent (and ".values"
// and temporary files are never key names). Key and value names match without regard to ASCII
// case, as in the registry.
//
// Keys are made only by installation (RegistryCreateKey), except the server's key of secrets,
// which the server makes when missing (RegistryCreatePrivateKey); opening never creates one. Value
// writes are read-modify-write under an flock on the key's folder, written to a temporary file
// and renamed over the values file, so readers never see a half-written file and need no lock.
// Writing needs write access to the key's folder; the new file keeps the mode of the one it
// replaces. A values file that cannot be read or parsed reads as a key without values; writes
// into such a key fail rather than overwrite it.
#pragma once

#include "platform/registry/RegValuesFile.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class RegRoot { LocalMachine, CurrentUser, Users };

// The predefined roots under the names the system's code uses.
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;
inline constexpr RegRoot HKEY_CURRENT_USER = RegRoot::CurrentUser;
inline constexpr RegRoot HKEY_USERS = RegRoot::Users;

// $VELMORA_REGISTRY_DIR, else /etc/velmora/registry.
std::string RegistryRootFolder();
// The folder of a root (see above).
std::string RegistryHiveFolder(RegRoot root);

// An open key: a handle on the key's folder. Move-only; closed by the destructor.
class RegKey {
 public:
  RegKey() = default;
  // The root itself (open when its folder exists), so a root can be passed where an open key
  // is expected, as with the predefined handles.
  RegKey(RegRoot root);
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key; the result is not open when the key is missing, the path is not a
  // valid key path, or the folder cannot be opened. An empty path opens the root.
  static RegKey Open(RegRoot root, std::u16string_view subkey);
  // Opens an existing subkey of this key.
  RegKey OpenSubkey(std::u16string_view subkey) const;

  bool IsOpen() const { return fd_ >= 0; }

  // Reads one value; false when the key is not open, the value is missing, or the values file
  // is unreadable or corrupt.
  bool QueryValue(std::u16string_view name, RegValue& value) const;
  // Reads all values in file order; false (and empty) as QueryValue.
  bool QueryValues(std::vector<RegValue>& values) const;
  // Writes one value with its type and bytes, replacing a value of the same name.
  bool SetValue(std::u16string_view name, uint32_t type, const void* data, size_t size) const;
  // As SetValue, for a secret: the values file is rewritten with mode 0600 and this user as its
  // owner, whatever it had, so every value of the key is then private (ValuesArePrivate).
  bool SetPrivateValue(std::u16string_view name, uint32_t type, const void* data, size_t size) const;
  // Removes one value; false when it did not exist or could not be removed.
  bool DeleteValue(std::u16string_view name) const;
  // The names of the subkeys (names of up to 254 UTF-16 units), in case-insensitive order.
  bool EnumSubkeys(std::vector<std::u16string>& names) const;
  // Whether the key's values file exists and only its owner, this user or root, may read or
  // change it (mode 0600 or stricter): the test before a secret is taken from the key.
  bool ValuesArePrivate() const;

 private:
  explicit RegKey(int fd) : fd_(fd) {}
  int fd_ = -1;  // O_DIRECTORY descriptor of the key's folder
};

// Creates a key and its missing parents (folders of mode 0755), as installation does; also
// used by tests. The program's readers and writers never create keys (but see below).
bool RegistryCreateKey(RegRoot root, std::u16string_view subkey);
// The same, with the key's own folder (when made here) of mode 0700: a key that holds secrets.
bool RegistryCreatePrivateKey(RegRoot root, std::u16string_view subkey);

// The folder name of one key name; empty when the name is not a valid key name.
std::string RegKeyFolderName(std::u16string_view name);
