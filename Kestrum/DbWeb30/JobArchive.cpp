#include "Kestrum/DbWeb30/JobArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/CharsetConvert.h"
#include "common/RandomToken.h"
#include "common/Registry.h"

namespace fs = std::filesystem;

namespace {

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// Temporary file in the folder, then rename: a reader (the archive look-up, the clean-up
// worker) never sees a half-written file.
bool StoreFile(const std::string& folder, std::string_view name, std::string_view bytes) {
  const std::string target = folder + "/" + std::string(name);
  const std::string temp = folder + "/." + std::string(name) + "." + WideToUtf8NoThrow(MakeRandomToken(12)) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, bytes) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace

std::string GetArchiveDirectory(const std::string& programFolder) {
  std::u16string configured;
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"ArchivePrintDirectory", configured, u"");
  if (!configured.empty()) {
    std::string path = WideToUtf8NoThrow(configured);
    for (char& c : path)
      if (c == '\\') c = '/';
    if (IsFolder(path)) return path;
  }
  std::string beside = programFolder + "/Archive";
  if (!programFolder.empty() && IsFolder(beside)) return beside;
  return {};
}

bool IsJobGuidText(std::u16string_view guid) {
  if (guid.size() == 38) {
    if (guid.front() != u'{' || guid.back() != u'}') return false;
    guid = guid.substr(1, 36);
  }
  if (guid.size() != 36) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != u'-' : !IsHex(guid[i])) return false;
  }
  return true;
}

std::string JobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                             std::u16string_view guid) {
  if (!IsFolder(root) || !IsJobGuidText(guid)) return {};
  // The date levels come from the connector as well: plain numbers only.
  for (long level : {year, month, day, hour})
    if (level < 0) return {};
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return {};
  fs::path folder = base / std::to_string(year) / std::to_string(month) / std::to_string(day) /
                    std::to_string(hour) / WideToUtf8NoThrow(std::u16string(guid));
  const fs::path relative = folder.lexically_normal().lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return {};
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return {};
  return folder.string();
}

bool WriteArchiveBinaryFile(const std::string& root, long year, long month, long day, long hour,
                            std::u16string_view guid, std::string_view name, std::string_view bytes) {
  const std::string folder = JobArchiveFolder(root, year, month, day, hour, guid);
  if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos) return false;
  return StoreFile(folder, name, bytes);
}

bool WriteArchiveTextFile(const std::string& root, long year, long month, long day, long hour,
                          std::u16string_view guid, std::string_view name, std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return WriteArchiveBinaryFile(root, year, month, day, hour, guid, name, bytes);
}

std::string FindJobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                                 std::u16string_view guid) {
  if (!IsFolder(root) || !IsJobGuidText(guid)) return {};
  for (long level : {year, month, day, hour})
    if (level < 0) return {};
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return {};
  const fs::path folder = base / std::to_string(year) / std::to_string(month) / std::to_string(day) /
                          std::to_string(hour) / WideToUtf8NoThrow(std::u16string(guid));
  // A level that is a link could lead out of the archive.
  const fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return {};
  const fs::path relative = real.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return {};
  if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return {};
  return folder.string();
}

bool RemoveArchivedJob(const std::string& root, long year, long month, long day, long hour, std::u16string_view guid) {
  const std::string folder = FindJobArchiveFolder(root, year, month, day, hour, guid);
  if (folder.empty()) return false;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return !ec;
}
