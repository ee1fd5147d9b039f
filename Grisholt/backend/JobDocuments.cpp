#include "Grisholt/backend/JobDocuments.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Grisholt/backend/DoorInput.h"
#include "Grisholt/backend/DoorSignals.h"
#include "Grisholt/backend/StatusLine.h"

namespace {

// The most documents of a job the door holds; a job of more is not held at all.
constexpr int kMostDocuments = 500;

// Copies the whole of in to out from their starts: false on any failure.
bool CopyWhole(int in, int out) {
  off_t from = 0;
  for (;;) {
    const ssize_t n = copy_file_range(in, &from, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;  // not between these files: the plain way
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = pread(in, buffer, sizeof buffer, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = write(out, buffer + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += w;
    }
    from += n;
  }
}

}  // namespace

void JobDocuments::Hold(const char* jobId) {
  const char* root = std::getenv("CUPS_REQUESTROOT");
  if (geteuid() != 0 || !root || *root != '/' || !jobId || !*jobId || std::strlen(jobId) > 9) return;
  for (const char* c = jobId; *c; ++c)
    if (*c < '0' || *c > '9') return;
  jobId_ = jobId;
  scheduler_ = getppid();
  const long id = std::strtol(jobId, nullptr, 10);
  // Watched before the documents are opened: none leaves unseen.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, root, IN_DELETE | IN_MOVED_FROM) < 0) {
    close(watch_);
    watch_ = -1;
  }
  if (watch_ < 0) {
    unheld_ = true;
    return;
  }
  for (int file = 1;; ++file) {
    char name[64];
    std::snprintf(name, sizeof name, "d%05ld-%03d", id, file);
    Document document;
    document.name = name;
    document.path = std::string(root) + "/" + name;
    const bool room = file <= kMostDocuments;
    document.fd = room ? open(document.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    const bool last = document.fd < 0 && (room ? errno == ENOENT : access(document.path.c_str(), F_OK) != 0);
    if (document.fd >= 0 && (fstat(document.fd, &document.kept) != 0 || !S_ISREG(document.kept.st_mode))) {
      close(document.fd);
      document.fd = -1;
    }
    if (document.fd < 0) {
      // All of them or none: a job written back in part would print in part.
      if (!last) {
        Release();
        unheld_ = true;
      }
      break;
    }
    documents_.push_back(std::move(document));
  }
  if (documents_.empty()) Release();
}

void JobDocuments::TakeRemovals() {
  if (watch_ < 0) return;
  // The watch only wakes the door: the names themselves are looked at, so that a watch that
  // overflowed on a busy spool misses nothing.
  alignas(inotify_event) char buffer[8192];
  while (read(watch_, buffer, sizeof buffer) > 0) {
  }
  for (Document& document : documents_) {
    struct stat there {};
    if (document.done || lstat(document.path.c_str(), &there) == 0 || errno != ENOENT) continue;
    document.done = true;
    if (!StatusPipeClosed()) {
      // The scheduler keeps the job: not its removal, never put back.
      close(document.fd);
      document.fd = -1;
      continue;
    }
    std::string why;
    if (!PutBack(document, why))
      LogError(jobId_, "The scheduler let go of the job and removed its document " + document.name +
                           ", which could not be put back (" + why + "): the job cannot run again whole");
  }
}

void JobDocuments::KeepUntilDone(int64_t untilMs) {
  bool input = true;
  while (watch_ >= 0) {
    TakeRemovals();
    if (AllDone()) return;
    if (getppid() != scheduler_) {
      // It ended: what it removed is in the watch by now.
      TakeRemovals();
      return;
    }
    const int64_t left = untilMs - NowMs();
    if (left <= 0) return;
    pollfd fds[2] = {{watch_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, input ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 100)));
    if (ready > 0 && input && (fds[1].revents & (POLLIN | POLLHUP))) input = DropAvailableInput();
  }
}

bool JobDocuments::AllDone() const {
  for (const Document& document : documents_)
    if (!document.done) return false;
  return true;
}

namespace {

// Whether the data of the held document is still what the scheduler wrote: a secure removal
// (CUPS's Classification setting) overwrites it as it removes the file.
bool Unchanged(int fd, const struct stat& kept) {
  struct stat now {};
  return fstat(fd, &now) == 0 && now.st_size == kept.st_size && now.st_mtim.tv_sec == kept.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == kept.st_mtim.tv_nsec;
}

}  // namespace

bool JobDocuments::PutBack(const Document& document, std::string& why) const {
  if (!Unchanged(document.fd, document.kept)) {
    why = "it was overwritten as it was removed";
    return false;
  }
  const size_t slash = document.path.rfind('/') + 1;
  std::string temp = document.path.substr(0, slash) + ".velmora-" + document.name + "-XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool written = fchown(out, document.kept.st_uid, document.kept.st_gid) == 0 &&
                 fchmod(out, document.kept.st_mode & 07777) == 0 && CopyWhole(document.fd, out);
  if (!written) why = std::strerror(errno);
  if (written && !Unchanged(document.fd, document.kept)) {
    written = false;
    why = "it was overwritten as it was removed";
  }
  if (close(out) != 0 && written) {
    written = false;
    why = std::strerror(errno);
  }
  if (written && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, document.path.c_str(), RENAME_NOREPLACE) != 0) {
    why = errno == EEXIST ? "another file has its name now" : std::strerror(errno);
    written = false;
  }
  if (!written) unlink(temp.c_str());
  return written;
}

void JobDocuments::Release() {
  for (Document& document : documents_)
    if (document.fd >= 0) close(document.fd);
  documents_.clear();
  if (watch_ >= 0) close(watch_);
  watch_ = -1;
}
