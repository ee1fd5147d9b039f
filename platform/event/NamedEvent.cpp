#include "platform/event/NamedEvent.h"

#include "platform/runtime/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

static constexpr const char* kExtension = ".event";

static std::atomic<unsigned> g_changes{0};
static void Changed() { g_changes.fetch_add(1, std::memory_order_acq_rel); }
unsigned NamedEventChangeCount() { return g_changes.load(std::memory_order_acquire); }

// Writes the flag into a new file beside the target and renames it over, so a reader sees the
// old or the new state, never an empty file.
static bool WriteFlagFile(const std::string& path, bool signalled) {
  static std::atomic<unsigned> counter{0};
  std::string temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  char flag = signalled ? '1' : '0';
  ssize_t n;
  do {
    n = write(fd, &flag, 1);
  } while (n < 0 && errno == EINTR);
  bool ok = n == 1;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

// -1: no event; 0: reset; 1: signalled.
static int ReadFlagFile(const std::string& path) {
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  // Only a flag of this user or root that nobody else may change counts as signalled: a switch
  // that turns on tracing is not something another account gets to set.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return 0;
  }
  char flag = 0;
  ssize_t n;
  do {
    n = pread(fd, &flag, 1, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 1 && flag == '1' ? 1 : 0;
}

// Changes the state of an existing event in place: one byte written over one byte, so readers
// see the old or the new state, and an event removed meanwhile is not brought back.
static bool ChangeFlag(const std::string& path, bool signalled) {
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char flag = signalled ? '1' : '0';
  ssize_t n;
  do {
    n = pwrite(fd, &flag, 1, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  Changed();
  return n == 1;
}

std::unique_ptr<NamedEvent> NamedEvent::Create(std::u16string_view name, bool signalled) {
  std::string path = RuntimeObjectPath(name, kExtension);
  if (path.empty() || !WriteFlagFile(path, signalled)) return nullptr;
  Changed();
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(path)));
}

NamedEvent::~NamedEvent() {
  unlink(path_.c_str());
  Changed();
}

bool NamedEvent::Set() const { return ChangeFlag(path_, true); }
bool NamedEvent::Reset() const { return ChangeFlag(path_, false); }
bool NamedEvent::IsSignalled() const { return ReadFlagFile(path_) == 1; }

bool NamedEventExists(std::u16string_view name) { return ReadFlagFile(RuntimeObjectPath(name, kExtension)) >= 0; }
bool NamedEventIsSignalled(std::u16string_view name) { return ReadFlagFile(RuntimeObjectPath(name, kExtension)) == 1; }
bool NamedEventSet(std::u16string_view name) { return ChangeFlag(RuntimeObjectPath(name, kExtension), true); }
bool NamedEventReset(std::u16string_view name) { return ChangeFlag(RuntimeObjectPath(name, kExtension), false); }
