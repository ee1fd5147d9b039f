#include "platform/mutex/NamedMutex.h"

#include "platform/runtime/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// The state of one lock file in this process. `mutex` guards owner and depth; the flock
// descriptor is touched only by the owning thread.
struct NamedMutex::Entry {
  std::string path;  // lock file; empty: in-process only
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  int depth = 0;  // levels the owner holds
  int fd = -1;    // open lock file while held across processes
};

// Entries are keyed by lock file path, so one name in two runtime folders (tests switch the
// folder) gives two locks. They live for the process: there are only a few dozen names.
static std::shared_ptr<NamedMutex::Entry> EntryFor(std::u16string_view name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<NamedMutex::Entry>> registry;
  std::string path = RuntimeObjectPath(name, ".mutex");
  // Without a runtime folder the name itself keys the in-process lock.
  std::string key = path.empty() ? "\n" + RuntimeObjectFileName(name, "") : path;
  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& slot = registry[key];
  if (!slot) {
    slot = std::make_shared<NamedMutex::Entry>();
    slot->path = path;
  }
  return slot;
}

// Opens the lock file and takes its flock; -1 when that is not possible (the lock then holds
// inside the process only) or, with `wait` false, when another process holds it (`busy`).
static int TakeFileLock(const std::string& path, bool wait, bool& busy) {
  busy = false;
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    busy = errno == EWOULDBLOCK;
    close(fd);
    return -1;
  }
  return fd;
}

static void DropFileLock(int fd) {
  if (fd < 0) return;
  // Unlock explicitly: a child forked meanwhile may still share the open file.
  flock(fd, LOCK_UN);
  close(fd);
}

NamedMutex::NamedMutex(std::u16string_view name) : entry_(EntryFor(name)) {}

NamedMutex::~NamedMutex() = default;

void NamedMutex::Lock() {
  Entry& e = *entry_;
  std::thread::id me = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lk(e.mutex);
    if (e.depth > 0 && e.owner == me) {
      ++e.depth;
      return;
    }
    e.released.wait(lk, [&] { return e.depth == 0; });
    e.owner = me;
    e.depth = 1;
  }
  // Wait for other processes outside the entry's mutex, so Unlock of other names and the
  // waiting threads of this one are not held up.
  bool busy;
  e.fd = TakeFileLock(e.path, true, busy);
}

bool NamedMutex::TryLock() {
  Entry& e = *entry_;
  std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lk(e.mutex);
    if (e.depth > 0 && e.owner == me) {
      ++e.depth;
      return true;
    }
    if (e.depth > 0) return false;
    e.owner = me;
    e.depth = 1;
  }
  bool busy;
  e.fd = TakeFileLock(e.path, false, busy);
  if (!busy) return true;
  std::lock_guard<std::mutex> lk(e.mutex);
  e.depth = 0;
  e.owner = std::thread::id();
  e.released.notify_one();
  return false;
}

void NamedMutex::Unlock() {
  Entry& e = *entry_;
  std::lock_guard<std::mutex> lk(e.mutex);
  if (e.depth == 0 || e.owner != std::this_thread::get_id()) return;
  if (--e.depth > 0) return;
  DropFileLock(e.fd);
  e.fd = -1;
  e.owner = std::thread::id();
  e.released.notify_one();
}

const std::string& NamedMutex::LockFilePath() const { return entry_->path; }
