#include "Kestrum/DbWeb30/JobArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "platform/text/CharsetConvert.h"
#include "common/Md5.h"
#include "common/RandomToken.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/Amount.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "platform/process/ProgramFolder.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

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
// Copies the rest of source into fd, a block at a time.
bool CopyWhole(int fd, int source) {
  std::vector<char> block(256 * 1024);
  for (;;) {
    const ssize_t got = read(source, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteWhole(fd, std::string_view(block.data(), static_cast<size_t>(got)))) return false;
  }
}

// The bytes, or (source >= 0) the content of that file.
bool StoreFile(const std::string& folder, std::string_view name, std::string_view bytes, int source = -1) {
  const std::string target = folder + "/" + std::string(name);
  const std::string temp = folder + "/." + std::string(name) + "." + WideToUtf8NoThrow(MakeRandomToken(12)) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const bool written = source >= 0 ? lseek(source, 0, SEEK_SET) == 0 && CopyWhole(fd, source) : WriteWhole(fd, bytes);
  bool ok = written && fsync(fd) == 0;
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

// The folder of an archived job below the archive's real path `base`; empty when the root is
// not a folder or a level is not what it must be. The date levels come from the connector as
// well: plain numbers only.
static fs::path ArchivedJobPath(const std::string& root, long year, long month, long day, long hour,
                                std::u16string_view guid, fs::path& base) {
  if (!IsFolder(root) || !IsJobGuidText(guid)) return {};
  for (long level : {year, month, day, hour})
    if (level < 0) return {};
  std::error_code ec;
  base = fs::weakly_canonical(root, ec);
  if (ec) return {};
  return base / std::to_string(year) / std::to_string(month) / std::to_string(day) / std::to_string(hour) /
         WideToUtf8NoThrow(std::u16string(guid));
}

std::string JobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                             std::u16string_view guid) {
  fs::path base;
  const fs::path folder = ArchivedJobPath(root, year, month, day, hour, guid, base);
  if (folder.empty()) return {};
  std::error_code ec;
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
  if (StoreFile(folder, name, bytes)) return true;
  // The clean-up may have taken the new, still empty job folder away: make it once more.
  if (errno != ENOENT) return false;
  const std::string again = JobArchiveFolder(root, year, month, day, hour, guid);
  return !again.empty() && StoreFile(again, name, bytes);
}

bool CopyArchiveFile(const std::string& root, long year, long month, long day, long hour, std::u16string_view guid,
                     std::string_view name, const std::string& sourcePath) {
  const std::string folder = JobArchiveFolder(root, year, month, day, hour, guid);
  if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos) return false;
  const int source = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) return false;
  bool stored = StoreFile(folder, name, {}, source);
  if (!stored && errno == ENOENT) {
    const std::string again = JobArchiveFolder(root, year, month, day, hour, guid);
    stored = !again.empty() && StoreFile(again, name, {}, source);
  }
  close(source);
  return stored;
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

std::u16string ArchiveXmlText(std::u16string_view text) {
  std::u16string out = XmlEscape(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
    bool lone = false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF)
        ++i;
      else
        lone = true;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      lone = true;
    }
    if (control || lone || c == 0xFFFE || c == 0xFFFF) out[i] = u'\uFFFD';
  }
  return out;
}

// ---- Finding an archived job ----

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The id and md5 texts of a job description; false when it cannot be read or parsed.
bool ReadJobDescription(const std::string& path, std::u16string& id, std::u16string& md5) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > (1u << 20)) break;  // a description is a few hundred bytes
  }
  close(fd);
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return false;
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  CXmlDocument doc;
  if (!doc.ParseText(text) || !doc.IsDocumentValid()) return false;
  if (!FindElementText(doc, u"id", id)) id.clear();
  if (!FindElementText(doc, u"md5", md5)) md5.clear();
  return true;
}

bool SpoolMatches(const std::string& folder, const std::u16string& md5) {
  if (md5.empty()) return false;
  const std::string digest = cMD5().DigestFile((folder + "/spooler.spl").c_str());
  return !digest.empty() && UpperAscii(md5) == Utf8ToWide(digest);
}

std::string HourFolder(const std::string& root, long year, long month, long day, long hour) {
  return root + "/" + std::to_string(year) + "/" + std::to_string(month) + "/" + std::to_string(day) + "/" +
         std::to_string(hour);
}

// The job folder named by the GUID: a folder with its spool file, whose description (when it
// has one) names the entry and its spool file.
bool GuidFolderMatches(const std::string& folder, std::u16string_view idText) {
  if (!IsFolder(folder) || !IsFile(folder + "/spooler.spl")) return false;
  const std::string info = folder + "/info.xml";
  if (!IsFile(info)) return true;
  std::u16string id, md5;
  return ReadJobDescription(info, id, md5) && id == idText && SpoolMatches(folder, md5);
}

// Calls each for every hour folder of the tree (root/year/month/day/hour) until it gives true.
bool EachHourFolder(const std::string& root, const std::function<bool(const std::string&)>& each) {
  std::error_code ec;
  std::vector<std::string> level{root};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> next;
    for (const std::string& folder : level)
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) next.push_back(it->path().string());
    level = std::move(next);
  }
  for (const std::string& hour : level)
    if (each(hour)) return true;
  return false;
}

}  // namespace

bool FindArchivedJob(const std::string& root, long year, long month, long day, long hour, std::u16string_view idText,
                     std::string& infoPath, std::string& spoolPath, std::u16string_view guid) {
  if (root.empty()) return false;
  const std::string hourFolder = HourFolder(root, year, month, day, hour);
  std::error_code ec;
  if (IsFolder(hourFolder)) {
    for (fs::directory_iterator it(hourFolder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
      const std::string folder = it->path().string();
      std::u16string id, md5;
      if (!ReadJobDescription(folder + "/info.xml", id, md5) || id != idText || !SpoolMatches(folder, md5)) continue;
      infoPath = folder + "/info.xml";
      spoolPath = folder + "/spooler.spl";
      return true;
    }
  }
  if (!IsJobGuidText(guid)) return false;
  const std::string name = WideToUtf8NoThrow(std::u16string(guid));
  auto found = [&](const std::string& folder) {
    if (!GuidFolderMatches(folder, idText)) return false;
    infoPath = IsFile(folder + "/info.xml") ? folder + "/info.xml" : std::string();
    spoolPath = folder + "/spooler.spl";
    return true;
  };
  if (found(hourFolder + "/" + name)) return true;
  return EachHourFolder(root, [&](const std::string& other) { return other != hourFolder && found(other + "/" + name); });
}

bool FindArchivedEntry(CDbWeb30& web, const EntryRecord& entry, std::string& infoPath, std::string& spoolPath) {
  const std::string root = GetArchiveDirectory(GetProgramFolder());
  if (root.empty() || entry.ID <= 0) return false;
  tm local{};
  const time_t when = entry.DTime;
  if (!localtime_r(&when, &local)) return false;
  std::u16string ext, guid;
  if (!web.DbEngine.QuickGetEntryExt(entry.ID, ext) || !JobGuidOfInfo(ext, guid)) guid.clear();
  std::string info, spool;
  if (!FindArchivedJob(root, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, IntToText(entry.ID),
                       info, spool, guid))
    return false;
  if (info.empty()) {
    // Uploaded before the entry was logged: describe it now, under the rules of the archive.
    const std::string folder = spool.substr(0, spool.rfind('/'));
    const std::string md5 = cMD5().DigestFile(spool.c_str());
    std::u16string text;
    if (md5.empty() || !web.BuildArchivedJobInfo(guid, u"<md5>" + Utf8ToWide(md5) + u"</md5>", text)) return false;
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    if (!StoreFile(folder, "info.xml", bytes)) return false;
    info = folder + "/info.xml";
  }
  infoPath = info;
  spoolPath = spool;
  return true;
}

// ---- Keeping the archive within its size ----

void ListArchiveFolders(const std::string& root, const std::string& folder, std::vector<ArchiveFolderInfo>& list) {
  struct stat own {};
  if (lstat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return;
  ArchiveFolderInfo info;
  info.Created = own.st_mtime;
  info.Path = folder;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> subfolders;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are neither followed nor counted: the archive holds none of its own.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode))
      subfolders.push_back(folder + "/" + name);
    else if (S_ISREG(st.st_mode))
      info.Size += static_cast<int64_t>(st.st_size);
  }
  closedir(dir);
  for (const std::string& sub : subfolders) ListArchiveFolders(root, sub, list);
  if (folder != root) list.push_back(std::move(info));
}

int64_t SumArchiveSizes(const std::vector<ArchiveFolderInfo>& list) {
  int64_t total = 0;
  for (const ArchiveFolderInfo& folder : list) total += folder.Size;
  return total;
}

void TrimArchive(std::vector<ArchiveFolderInfo>& list, int64_t limitMb) {
  const int64_t limit = std::max<int64_t>(limitMb, 0) * 1024 * 1024;
  const int64_t total = SumArchiveSizes(list);
  if (total <= limit) return;
  std::stable_sort(list.begin(), list.end(), [](const ArchiveFolderInfo& a, const ArchiveFolderInfo& b) {
    return a.Created != b.Created ? a.Created < b.Created : a.Path < b.Path;
  });
  int64_t removed = 0;
  for (const ArchiveFolderInfo& folder : list) {
    removed += folder.Size;
    if (total - removed <= limit || folder.Size == 0) continue;
    DIR* dir = opendir(folder.Path.c_str());
    if (!dir) continue;
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir)) {
      struct stat st {};
      if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        files.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : files) unlink((folder.Path + "/" + name).c_str());
    rmdir(folder.Path.c_str());  // fails, harmlessly, while it still holds sub-folders
  }
}

void RemoveEmptyArchiveFolders(const std::string& root, const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  bool empty = true;
  std::vector<std::string> subfolders;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    struct stat st {};
    // A file (or a link) keeps the folder, but the folders beside it are still looked at.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    subfolders.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const std::string& sub : subfolders) RemoveEmptyArchiveFolders(root, sub);
  if (empty && folder != root) rmdir(folder.c_str());
}

int64_t ArchiveSizeLimitMb(const ServerSettings& settings) {
  if (settings.Transform.SpoolerArchiveSize >= 1) return settings.Transform.SpoolerArchiveSize;
  return settings.MaximumSpoolerArchiveSize;
}

void CleanArchive(const std::string& root, int64_t limitMb, const std::function<bool()>& stopped) {
  if (root.empty()) return;
  std::vector<ArchiveFolderInfo> list;
  ListArchiveFolders(root, root, list);
  if (stopped && stopped()) return;
  TrimArchive(list, limitMb);
  if (stopped && stopped()) return;
  RemoveEmptyArchiveFolders(root, root);
}

void TrimArchiveAfterUpload(const std::string& root, int64_t limitMb) {
  if (root.empty()) return;
  static std::mutex state;
  static bool running = false;
  static bool again = false;
  {
    std::lock_guard lock(state);
    if (running) {
      again = true;
      return;
    }
    running = true;
  }
  for (;;) {
    std::vector<ArchiveFolderInfo> list;
    ListArchiveFolders(root, root, list);
    TrimArchive(list, limitMb);
    std::lock_guard lock(state);
    if (!again) {
      running = false;
      return;
    }
    again = false;
  }
}

std::string FindJobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                                 std::u16string_view guid) {
  fs::path base;
  const fs::path folder = ArchivedJobPath(root, year, month, day, hour, guid, base);
  if (folder.empty()) return {};
  std::error_code ec;
  // A level that is a link could lead out of the archive.
  const fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return {};
  const fs::path relative = real.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return {};
  if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return {};
  return folder.string();
}

std::string FindEntryArchiveFolder(const std::string& root, time_t logged, std::u16string_view guid) {
  if (root.empty() || guid.empty()) return {};
  for (time_t at : {logged, logged + 3600}) {
    tm local{};
    if (!localtime_r(&at, &local)) continue;
    std::string folder = FindJobArchiveFolder(root, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                              local.tm_hour, guid);
    if (!folder.empty()) return folder;
  }
  return {};
}

bool RemoveArchivedJob(const std::string& root, long year, long month, long day, long hour, std::u16string_view guid) {
  const std::string folder = FindJobArchiveFolder(root, year, month, day, hour, guid);
  if (folder.empty()) return false;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return !ec;
}
