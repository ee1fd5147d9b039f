#include "deskutil/NativeRegistry.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/text/CharsetConvert.h"

bool IsRunningUnderWow64() {
  if constexpr (sizeof(void*) != 4) {
    return false;
  } else {
    struct utsname u;
    if (uname(&u) != 0) return false;
    return std::strstr(u.machine, "64") != nullptr;
  }
}

// The folder of an existing key: each name as RegKey::Open matches it, the exact folder first,
// else the subkey whose name equals it without regard to ASCII case. Empty when it is missing.
static std::string KeyFolder(RegRoot root, std::u16string_view subkey) {
  std::string path = RegistryHiveFolder(root);
  RegKey key(root);
  if (!subkey.empty() && subkey.back() == u'\\') subkey.remove_suffix(1);
  while (!subkey.empty()) {
    size_t sep = subkey.find(u'\\');
    std::u16string_view part = subkey.substr(0, sep);
    subkey = sep == std::u16string_view::npos ? std::u16string_view() : subkey.substr(sep + 1);
    std::string folder = RegKeyFolderName(part);
    if (folder.empty()) return {};
    if (access((path + "/" + folder).c_str(), F_OK) != 0) {
      std::vector<std::u16string> names;
      key.EnumSubkeys(names);
      folder.clear();
      for (const std::u16string& name : names) {
        if (!RegNamesEqual(name, part)) continue;
        folder = RegKeyFolderName(name);
        break;
      }
      if (folder.empty()) return {};
    }
    key = key.OpenSubkey(part);
    if (!key.IsOpen()) return {};
    path += "/" + folder;
  }
  return key.IsOpen() ? path : std::string();
}

// Whether the key exists and this process may write it: the open with full rights.
static bool OpenFullRights(RegRoot root, std::u16string_view subkey) {
  std::string folder = KeyFolder(root, subkey);
  return !folder.empty() && faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

bool RegGetDwordNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t& out,
                       uint32_t def) {
  out = def;
  return OpenFullRights(root, subkey) && RegGetDword(root, subkey, name, out, def) == 1;
}

bool RegGetStringNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string& out,
                        std::u16string_view def) {
  out.assign(def);
  return OpenFullRights(root, subkey) && RegGetString(root, subkey, name, out, def) == 1;
}

bool RegGetStringNativeA(RegRoot root, std::string_view subkey, std::string_view name, std::string& out,
                         std::string_view def) {
  out.assign(def);
  return OpenFullRights(root, AnsiStringToWide(std::string(subkey))) &&
         RegGetStringA(root, subkey, name, out, def) == 1;
}

bool RegSetDwordNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, uint32_t value) {
  return OpenFullRights(root, subkey) && RegSetDword(root, subkey, name, value) == 1;
}

bool RegSetStringNative(RegRoot root, std::u16string_view subkey, std::u16string_view name, std::u16string_view text) {
  return OpenFullRights(root, subkey) && RegSetString(root, subkey, name, text) == 1;
}

bool RegDeleteValueNative(RegRoot root, std::u16string_view subkey, std::u16string_view name) {
  if (!OpenFullRights(root, subkey)) return false;
  RegKey key = RegKey::Open(root, subkey);
  return key.IsOpen() && key.DeleteValue(name);
}
