#include "Grisholt/backend/DoorInput.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Grisholt/backend/DoorSignals.h"

namespace {

// The free space the spool aside leaves its file system: the larger of these.
constexpr uint64_t kReserveBytes = 256ull << 20;
constexpr uint64_t kReservePercent = 5;

std::string AsideFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp == '/' ? tmp : "/tmp";
}

// Whether a process other than this one and the scheduler (which keeps both ends of a job's
// pipe) may still have the input pipe open for writing: a filter that may yet write. A process
// that cannot be looked at (confinement) counts as one.
bool InputHasWriter() {
  struct stat in {};
  if (fstat(STDIN_FILENO, &in) != 0 || !S_ISFIFO(in.st_mode)) return false;
  const std::string target = "pipe:[" + std::to_string(in.st_ino) + "]";
  const pid_t self = getpid(), parent = getppid();
  DIR* proc = opendir("/proc");
  if (!proc) return true;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self || pid == parent) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    DIR* fds = opendir((base + "/fd").c_str());
    if (!fds) {
      if (errno == ENOENT) continue;  // gone meanwhile
      found = true;
      break;
    }
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[64];
      const ssize_t n = readlink((base + "/fd/" + fd->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0 || target.compare(0, std::string::npos, link, static_cast<size_t>(n)) != 0) continue;
      FILE* info = std::fopen((base + "/fdinfo/" + fd->d_name).c_str(), "re");
      unsigned long flags = 0;
      if (info) {
        char line[128];
        while (std::fgets(line, sizeof line, info))
          if (std::sscanf(line, "flags: %lo", &flags) == 1) break;
        std::fclose(info);
      }
      if ((flags & O_ACCMODE) != O_RDONLY) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

bool WriteAllOut(int out, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(out, data, size);
    if (n < 0 && errno == EINTR && !gTerminated) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

SpoolAside::~SpoolAside() {
  if (fd_ >= 0) close(fd_);
}

void SpoolAside::Take() {
  if (!pending_.empty()) return;
  char buffer[65536];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) ended_ = true;
  if (n <= 0) return;
  pending_.assign(buffer, static_cast<size_t>(n));
  Flush();
}

void SpoolAside::Flush() {
  if (pending_.empty()) return;
  if (fd_ < 0 && !Create()) return;
  if ((written_ >> 22) != checkedAt_ && !RoomLeft()) return;
  checkedAt_ = written_ >> 22;
  const ssize_t n = write(fd_, pending_.data(), pending_.size());
  if (n <= 0) return;
  pending_.erase(0, static_cast<size_t>(n));
  written_ += static_cast<uint64_t>(n);
}

bool SpoolAside::CopyTo(int out) {
  if (fd_ >= 0) {
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      if (!WriteAllOut(out, buffer, static_cast<size_t>(n))) return false;
      at += n;
    }
  }
  return WriteAllOut(out, pending_.data(), pending_.size());
}

bool SpoolAside::Create() {
  const std::string folder = AsideFolder();
  fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string path = folder + "/velmora-door-XXXXXX";
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(path.c_str());
  }
  return fd_ >= 0;
}

bool SpoolAside::RoomLeft() const {
  struct statvfs fs {};
  if (fstatvfs(fd_, &fs) != 0) return true;
  const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  uint64_t reserve = total / 100 * kReservePercent;
  if (reserve < kReserveBytes) reserve = kReserveBytes;
  return free > reserve + pending_.size();
}

bool InputEndsEmpty(const SpoolAside& aside, const char* file) {
  if (file) {
    struct stat document {};
    return stat(file, &document) == 0 && S_ISREG(document.st_mode) && document.st_size == 0;
  }
  if (!aside.Empty()) return false;
  if (aside.Ended()) return true;
  // tee looks at the pipe's first byte without taking it; it needs a pipe to copy it to.
  int scratch[2];
  if (pipe2(scratch, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool empty = false;
  while (!gTerminated) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalFd(), POLLIN, 0}};
    const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || gTerminated) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = tee(STDIN_FILENO, scratch[1], 1, SPLICE_F_NONBLOCK);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    empty = n == 0;
    break;
  }
  close(scratch[0]);
  close(scratch[1]);
  return empty && !gTerminated;
}

void DrainInput(bool stopping) {
  char buffer[65536];
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 250);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
      continue;
    }
    if (stopping && !InputHasWriter()) return;
  }
}

bool DropAvailableInput() {
  char buffer[65536];
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
  }
}
