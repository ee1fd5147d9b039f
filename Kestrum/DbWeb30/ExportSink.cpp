#include "Kestrum/DbWeb30/ExportSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/text/CharsetConvert.h"

namespace {

std::string TemporaryFolder() {
  const char* configured = std::getenv("TMPDIR");
  return configured && *configured == '/' ? configured : "/tmp";
}

// A file in a folder of its own (mode 0700), unlinked with its folder before it is used.
int MakeUnlinkedFile(const std::string& parent) {
  std::string folder = parent + "/velmora-export-XXXXXX";
  if (!mkdtemp(folder.data())) return -1;
  std::string name = folder + "/export-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  rmdir(folder.c_str());
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CFileExportSink::CFileExportSink(std::string folder) : folder_(folder.empty() ? TemporaryFolder() : std::move(folder)) {}

CFileExportSink::~CFileExportSink() {
  if (fd_ >= 0) close(fd_);
}

bool CFileExportSink::Open() {
  if (fd_ >= 0) return true;
  fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Not every file system makes unnamed files.
  if (fd_ < 0) fd_ = MakeUnlinkedFile(folder_);
  return fd_ >= 0;
}

void CFileExportSink::Write(std::u16string_view text) {
  if (failed_) return;
  pending_ += text;
  if (pending_.size() >= kPieceUnits) Flush(false);
}

void CFileExportSink::Flush(bool last) {
  if (failed_ || pending_.empty()) return;
  // A surrogate pair split between two writes is converted whole, with the next piece.
  size_t take = pending_.size();
  if (!last && pending_[take - 1] >= 0xD800 && pending_[take - 1] <= 0xDBFF) --take;
  std::string bytes;
  try {
    bytes = WideToUtf8(pending_.substr(0, take));
  } catch (const std::exception&) {
    failed_ = true;
    return;
  }
  // The strict conversion ends at a NUL; a piece that holds one is cut as the whole text is.
  if (pending_.find(u'\0') < take) {
    failed_ = true;
    return;
  }
  if (fd_ < 0 || !WriteAll(fd_, bytes)) {
    failed_ = true;
    return;
  }
  written_ += bytes.size();
  pending_.erase(0, take);
}

void CFileExportSink::Restart() {
  pending_.clear();
  failed_ = fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0;
  written_ = 0;
}

bool CFileExportSink::Finish(uint64_t& size) {
  Flush(true);
  if (failed_ || fd_ < 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    failed_ = true;
    return false;
  }
  size = written_;
  return true;
}

int CFileExportSink::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}
