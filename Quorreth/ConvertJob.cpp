#include "Quorreth/ConvertJob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

bool IsCompanionFileName(std::string_view name) {
  return name.find(".ini") != std::string_view::npos || name.find(".txt") != std::string_view::npos;
}

bool IsJobFileNameShape(std::string_view name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '{' || c == '}';
    if (!ok) return false;
  }
  return true;
}

std::string GetFileNamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

CConvertJob::CConvertJob(std::string programFolder, std::string inPath)
    : programFolder_(std::move(programFolder)),
      inPath_(std::move(inPath)),
      inFolder_(programFolder_ + "/in"),
      outFolder_(programFolder_ + "/out"),
      tempFolder_(programFolder_ + "/temp"),
      name_(GetFileNamePart(inPath_)) {
  pagesCountPath_ = outFolder_ + "/" + name_ + "_pagescount.txt";
  colorCoveragePath_ = outFolder_ + "/" + name_ + "_colorcoverage.txt";
  paperSizePath_ = outFolder_ + "/" + name_ + "_papersize.txt";
  settings_.Load(ConverterSettingsPath(programFolder_));
  if (!inPath_.empty()) settings_.Load(inPath_ + ".ini");
}

CConvertJob::CConvertJob(std::string programFolder) : CConvertJob(std::move(programFolder), std::string()) {}

ConvertJobKind CConvertJob::Kind() const {
  std::string_view name(name_);
  if (IsConversionName(name)) return ConvertJobKind::Conversion;
  if (name.starts_with("PRE")) return ConvertJobKind::PreCalculation;
  if (name.starts_with("TFM")) return ConvertJobKind::Transform;
  if (settings_.WMEnable || settings_.GrayEnable) return ConvertJobKind::Transform;
  return ConvertJobKind::None;
}

CConvertJob::~CConvertJob() { RemoveWorkFolder(); }

bool CConvertJob::WriteMarker(std::string_view suffix, std::string_view text) const {
  // The connector never finds a marker that is not complete yet.
  return WriteResult(suffix, text);
}

bool CConvertJob::WriteResult(std::string_view suffix, std::string_view data) const {
  return WriteFileAtomically(outFolder_, name_ + std::string(suffix), data);
}

bool CConvertJob::WriteResultWith(std::string_view suffix, const std::function<bool(int)>& fill) const {
  return WriteFileAtomicallyWith(outFolder_, name_ + std::string(suffix), fill);
}

bool CConvertJob::PublishResult(const std::string& workFile, std::string_view suffix) const {
  std::string target = outFolder_ + "/" + name_ + std::string(suffix);
  int fd = open(workFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The connector reads it through the group: a file that cannot be given that mode is copied
  // instead, and the copy's mode is checked again.
  if (regular && fchmod(fd, 0640) == 0 && rename(workFile.c_str(), target.c_str()) == 0) {
    close(fd);
    return true;
  }
  bool ok = regular && WriteResultWith(suffix, [fd](int out) { return CopyFileBytes(fd, 0, UINT64_MAX, out); });
  close(fd);
  unlink(workFile.c_str());
  return ok;
}

namespace {

// A new empty folder "temp/<name>.XXXXXX" into `folder`, unless it is made already.
bool MakeJobFolder(const std::string& temp, const std::string& name, std::string& folder) {
  if (!folder.empty()) return true;
  std::string made = temp + "/" + name + ".XXXXXX";
  if (!mkdtemp(made.data())) return false;
  folder = made;
  return true;
}

}  // namespace

bool CConvertJob::MakeWorkFolder() { return MakeJobFolder(tempFolder_, name_, workFolder_); }

bool CConvertJob::MakeDataFolder() { return MakeJobFolder(tempFolder_, name_, dataFolder_); }

void CConvertJob::RemoveWorkFolder() {
  for (std::string* folder : {&workFolder_, &dataFolder_}) {
    if (folder->empty()) continue;
    RemoveFolderTree(*folder);
    folder->clear();
  }
  sections_.clear();
}

bool CConvertJob::WriteDoneMarker(bool success) const { return WriteMarker("_done", success ? "done" : "error"); }

bool CConvertJob::WriteFailure() const {
  return WriteResult(kCountFailureSuffix, failure_.empty() ? std::string_view("the count failed") : failure_);
}

bool CConvertJob::WritePreMarker(bool success) const {
  return success ? WriteMarker("_pre_done_ok", "pre done") : WriteMarker("_pre_done_error", "pre error");
}

bool CConvertJob::WriteTransformMarker(bool success) const {
  return success ? WriteMarker("_transform_done_ok", "transform done")
                 : WriteMarker("_transform_done_error", "transform error");
}

int CConvertJob::OpenInFile() const {
  int fd = open(inPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

void RemoveEntries(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) continue;
    int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    RemoveEntries(sub);
    unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

}  // namespace

void RemoveFolderTree(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) RemoveEntries(fd);
  rmdir(folder.c_str());
}

bool WriteFileAtomically(const std::string& folder, const std::string& name, std::string_view data) {
  return WriteFileAtomicallyWith(folder, name, [data](int fd) {
    for (size_t done = 0; done < data.size();) {
      ssize_t put = write(fd, data.data() + done, data.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  });
}

bool CopyFileBytes(int from, uint64_t offset, uint64_t length, int to) {
  std::vector<char> piece(64 << 10);
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), length));
    ssize_t got = pread(from, piece.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return length == UINT64_MAX;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, piece.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    offset += static_cast<uint64_t>(got);
    if (length != UINT64_MAX) length -= static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteFileAtomicallyWith(const std::string& folder, const std::string& name,
                             const std::function<bool(int)>& fill) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  // A hidden name no job's pattern matches, made exclusively.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ".result-%08x%04x", static_cast<unsigned>(arc4random()), attempt);
    temporary = tail;
    fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    close(dir);
    return false;
  }
  bool ok = fchmod(fd, 0640) == 0 && fill(fd);
  ok = close(fd) == 0 && ok;
  if (!ok || renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    unlinkat(dir, temporary.c_str(), 0);
    ok = false;
  }
  close(dir);
  return ok;
}
