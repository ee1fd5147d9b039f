#include "platform/registry/RegistryStore.h"

#include "platform/text/Utf16Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

static constexpr const char* kValuesFile = ".values";
// A values file larger than this is not a registry key's: it reads as unreadable.
static constexpr size_t kMaxValuesFile = 16u << 20;
static constexpr size_t kMaxSubkeyName = 254;

static const char* HiveName(RegRoot root) {
  switch (root) {
    case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegRoot::Users: return "HKEY_USERS";
  }
  return "HKEY_LOCAL_MACHINE";
}

std::string RegistryRootFolder() {
  const char* env = std::getenv("VELMORA_REGISTRY_DIR");
  return env && *env ? env : "/etc/velmora/registry";
}

std::string RegistryHiveFolder(RegRoot root) {
  if (root == RegRoot::CurrentUser) {
    const char* env = std::getenv("VELMORA_REGISTRY_DIR");
    if (!(env && *env)) {
      const char* config = std::getenv("XDG_CONFIG_HOME");
      const char* home = std::getenv("HOME");
      std::string base = config && *config ? config : std::string(home && *home ? home : "") + "/.config";
      return base + "/velmora/registry/" + HiveName(root);
    }
  }
  return RegistryRootFolder() + "/" + HiveName(root);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string RegKeyFolderName(std::u16string_view name) {
  if (name.empty() || name.size() > 255) return {};
  if (name.find(u'\0') != std::u16string_view::npos || name.find(u'\\') != std::u16string_view::npos) return {};
  bool exact = true;
  std::string bytes = PlatformUtf16ToUtf8(name, &exact);
  if (!exact) return {};
  std::string folder;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '%')
      folder += "%25";
    else if (c == '/')
      folder += "%2F";
    else if (c == '.' && i == 0)
      folder += "%2E";
    else
      folder += c;
  }
  if (folder.size() > 255) return {};
  return folder;
}

// The key name a folder stands for; false for folders that are not keys.
static bool FolderKeyName(const char* folder, std::u16string& name) {
  if (folder[0] == '.' || folder[0] == '\0') return false;
  std::string bytes;
  for (const char* p = folder; *p; ++p) {
    if (*p == '%' && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
      bytes += static_cast<char>(HexDigit(p[1]) * 16 + HexDigit(p[2]));
      p += 2;
    } else {
      bytes += *p;
    }
  }
  return PlatformUtf8ToUtf16(bytes, name) && !name.empty();
}

static bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  parts.clear();
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t sep = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, sep == std::u16string_view::npos ? std::u16string_view::npos : sep - start);
    if (part.empty()) return false;
    parts.push_back(part);
    if (sep == std::u16string_view::npos) return true;
    start = sep + 1;
  }
}

static bool IsDirectoryEntry(int dirfd, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st;
  return fstatat(dirfd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Calls fn(folder name, key name) for every subkey folder of dirfd.
template <typename Fn>
static bool ForEachSubkeyFolder(int dirfd, Fn fn) {
  int dup_fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup_fd < 0) return false;
  DIR* dir = fdopendir(dup_fd);
  if (!dir) {
    close(dup_fd);
    return false;
  }
  while (struct dirent* entry = readdir(dir)) {
    std::u16string name;
    if (!FolderKeyName(entry->d_name, name) || !IsDirectoryEntry(dirfd, entry)) continue;
    if (!fn(entry->d_name, name)) break;
  }
  closedir(dir);
  return true;
}

// Opens one subkey folder, matching the name without regard to ASCII case when the exact
// folder is not there.
static int OpenChild(int dirfd, std::u16string_view name) {
  std::string folder = RegKeyFolderName(name);
  if (folder.empty()) return -1;
  int fd = openat(dirfd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::string match;
  ForEachSubkeyFolder(dirfd, [&](const char* entry_folder, const std::u16string& key) {
    if (!RegNamesEqual(key, name)) return true;
    match = entry_folder;
    return false;
  });
  if (match.empty()) return -1;
  return openat(dirfd, match.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

static int OpenPath(int fd, std::u16string_view subkey) {
  std::vector<std::u16string_view> parts;
  if (fd < 0 || !SplitKeyPath(subkey, parts)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  for (std::u16string_view part : parts) {
    int child = OpenChild(fd, part);
    close(fd);
    if (child < 0) return -1;
    fd = child;
  }
  return fd;
}

enum class ValuesState { Present, Missing, Bad };

static ValuesState ReadValuesFile(int dirfd, std::vector<RegValue>& values) {
  values.clear();
  int fd = openat(dirfd, kValuesFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? ValuesState::Missing : ValuesState::Bad;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxValuesFile) {
      close(fd);
      return ValuesState::Bad;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ParseRegValues(text, values) ? ValuesState::Present : ValuesState::Bad;
}

static bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the values file of the key folder with `values`; the caller holds the key's flock.
// A forced mode (0 or more) is given to the new file instead of the kept one.
static bool ReplaceValuesFile(int dirfd, const std::vector<RegValue>& values, int forcedMode) {
  std::string text;
  if (!FormatRegValues(values, text)) return false;
  // Keep the mode of the file being replaced; a key's first file follows the key folder's
  // mode, so a folder only its owner may read gets a file only its owner may read.
  struct stat st;
  mode_t mode;
  if (fstatat(dirfd, kValuesFile, &st, AT_SYMLINK_NOFOLLOW) == 0)
    mode = st.st_mode & 07777;
  else if (fstat(dirfd, &st) == 0)
    mode = st.st_mode & 0666;
  else
    return false;
  if (forcedMode >= 0) mode = static_cast<mode_t>(forcedMode);
  static std::atomic<unsigned> counter{0};
  std::string temp = std::string(kValuesFile) + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  int fd = openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  // A key belongs to the service that uses it; a write by root (the helper service) leaves it so.
  if (ok && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0) && fchown(fd, st.st_uid, st.st_gid) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && renameat(dirfd, temp.c_str(), dirfd, kValuesFile) == 0) return true;
  unlinkat(dirfd, temp.c_str(), 0);
  return false;
}

// Runs change(values) on the key's values under the key's flock and writes the result when
// change answers true.
template <typename Change>
static bool ModifyValues(int key_fd, Change change, int forcedMode = -1) {
  if (key_fd < 0) return false;
  // A descriptor of our own: flock excludes per open file, also between our own threads.
  int lock_fd = openat(key_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd < 0) return false;
  int rc;
  do {
    rc = flock(lock_fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  bool ok = false;
  std::vector<RegValue> values;
  if (rc == 0 && ReadValuesFile(lock_fd, values) != ValuesState::Bad && change(values))
    ok = ReplaceValuesFile(lock_fd, values, forcedMode);
  close(lock_fd);  // drops the flock
  return ok;
}

RegKey::RegKey(RegRoot root) : fd_(open(RegistryHiveFolder(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

RegKey::~RegKey() {
  if (fd_ >= 0) close(fd_);
}

RegKey::RegKey(RegKey&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RegKey RegKey::Open(RegRoot root, std::u16string_view subkey) {
  RegKey hive(root);
  return hive.OpenSubkey(subkey);
}

RegKey RegKey::OpenSubkey(std::u16string_view subkey) const {
  if (fd_ < 0) return RegKey();
  int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return RegKey(OpenPath(fd, subkey));
}

bool RegKey::ValuesArePrivate() const {
  struct stat st;
  if (fd_ < 0 || fstatat(fd_, kValuesFile, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 077) == 0;
}

bool RegKey::QueryValues(std::vector<RegValue>& values) const {
  values.clear();
  if (fd_ < 0) return false;
  return ReadValuesFile(fd_, values) != ValuesState::Bad;
}

bool RegKey::QueryValue(std::u16string_view name, RegValue& value) const {
  std::vector<RegValue> values;
  if (!QueryValues(values)) return false;
  for (RegValue& v : values) {
    if (RegNamesEqual(v.name, name)) {
      value = std::move(v);
      return true;
    }
  }
  return false;
}

static bool SetValueIn(int fd, std::u16string_view name, uint32_t type, const void* data, size_t size, int forcedMode) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  return ModifyValues(fd, [&](std::vector<RegValue>& values) {
    auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return RegNamesEqual(v.name, name); });
    if (it == values.end()) {
      values.emplace_back();
      it = values.end() - 1;
      it->name = std::u16string(name);
    }
    it->type = type;
    it->data.assign(bytes, bytes + size);
    return true;
  }, forcedMode);
}

bool RegKey::SetValue(std::u16string_view name, uint32_t type, const void* data, size_t size) const {
  return SetValueIn(fd_, name, type, data, size, -1);
}

bool RegKey::SetPrivateValue(std::u16string_view name, uint32_t type, const void* data, size_t size) const {
  return SetValueIn(fd_, name, type, data, size, 0600);
}

bool RegKey::DeleteValue(std::u16string_view name) const {
  return ModifyValues(fd_, [&](std::vector<RegValue>& values) {
    auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return RegNamesEqual(v.name, name); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
  });
}

static char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool RegKey::EnumSubkeys(std::vector<std::u16string>& names) const {
  names.clear();
  if (fd_ < 0) return false;
  bool ok = ForEachSubkeyFolder(fd_, [&](const char*, const std::u16string& name) {
    if (name.size() <= kMaxSubkeyName) names.push_back(name);
    return true;
  });
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return FoldAscii(x) < FoldAscii(y); });
  });
  return ok;
}

static bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static bool CreateKey(RegRoot root, std::u16string_view subkey, mode_t leafMode) {
  std::vector<std::u16string_view> parts;
  if (!SplitKeyPath(subkey, parts)) return false;
  std::string hive = RegistryHiveFolder(root);
  // The hive's own parents (the registry root, or the user's config folder).
  for (size_t slash = hive.find('/', 1); slash != std::string::npos; slash = hive.find('/', slash + 1))
    if (!MakeFolder(hive.substr(0, slash))) return false;
  if (!MakeFolder(hive)) return false;
  int fd = open(hive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::u16string_view part = parts[i];
    if (fd < 0) return false;
    int child = OpenChild(fd, part);
    if (child < 0) {
      std::string folder = RegKeyFolderName(part);
      mode_t mode = i + 1 == parts.size() ? leafMode : 0755;
      if (folder.empty() || (mkdirat(fd, folder.c_str(), mode) != 0 && errno != EEXIST)) {
        close(fd);
        return false;
      }
      child = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    close(fd);
    fd = child;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RegistryCreateKey(RegRoot root, std::u16string_view subkey) { return CreateKey(root, subkey, 0755); }

bool RegistryCreatePrivateKey(RegRoot root, std::u16string_view subkey) { return CreateKey(root, subkey, 0700); }
