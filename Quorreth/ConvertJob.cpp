#include "Quorreth/ConvertJob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  settings_.Load(programFolder_ + "/settings.ini");
  if (!inPath_.empty()) settings_.Load(inPath_ + ".ini");
}

CConvertJob::CConvertJob(std::string programFolder) : CConvertJob(std::move(programFolder), std::string()) {}

ConvertJobKind CConvertJob::Kind() const {
  std::string_view name(name_);
  if (name.starts_with("CNV")) return ConvertJobKind::Conversion;
  if (name.starts_with("PRE")) return ConvertJobKind::PreCalculation;
  if (name.starts_with("TFM")) return ConvertJobKind::Transform;
  if (settings_.WMEnable || settings_.GrayEnable) return ConvertJobKind::Transform;
  return ConvertJobKind::None;
}

bool CConvertJob::WriteMarker(std::string_view suffix, std::string_view text) const {
  // Written aside under a name no job's pattern matches, then renamed into place: the
  // connector never finds a marker that is not complete yet.
  std::string temporary = outFolder_ + "/.marker-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0660) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  std::string path = outFolder_ + "/" + name_ + std::string(suffix);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool CConvertJob::WriteDoneMarker(bool success) const { return WriteMarker("_done", success ? "done" : "error"); }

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

void DeleteMatchingFiles(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
      names.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) unlink((folder + "/" + name).c_str());
}
