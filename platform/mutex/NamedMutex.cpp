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
  // The lock file, opened at the first lock and kept: opening it for every lock cost more
  // than the guarded work. Touched only by the owning thread.
  int fd = -1;
  bool fileLocked = false;  // the owner holds the flock
};

// Entries are keyed by lock file path, so one name in two runtime folders (tests switch the
// folder) gives two locks. They live for the process: there are only a few dozen names.
// A name met before under the same folder setting is found without looking at the folder again.
static std::shared_ptr<NamedMutex::Entry> EntryFor(std::u16string_view name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<NamedMutex::Entry>> registry;
  static std::map<std::pair<std::string, std::u16string>, std::shared_ptr<NamedMutex::Entry>> known;
  std::pair<std::string, std::u16string> seen{RuntimeFolderPath(), std::u16string(name)};
  {
    std::lock_guard<std::mutex> guard(registry_mutex);
    auto it = known.find(seen);
    if (it != known.end()) return it->second;
  }
  std::string path = RuntimeObjectPath(name, ".mutex");
  // Without a runtime folder the name itself keys the in-process lock.
  std::string key = path.empty() ? "\n" + RuntimeObjectFileName(name, "") : path;
  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& slot = registry[key];
  if (!slot) {
    slot = std::make_shared<NamedMutex::Entry>();
    slot->path = path;
  }
  known[std::move(seen)] = slot;
  return slot;
}

// Takes the flock of the entry's lock file, opening the file when it is not open yet; false
// when that is not possible (the lock then holds inside the process only) or, with `wait`
// false, when another process holds it (`busy`).
static bool TakeFileLock(NamedMutex::Entry& e, bool wait, bool& busy) {
  busy = false;
  if (e.path.empty()) return false;
  if (e.fd < 0) e.fd = open(e.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (e.fd < 0) return false;
  int rc;
  do {
    rc = flock(e.fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    busy = errno == EWOULDBLOCK;
    return false;
  }
  return true;
}

static void DropFileLock(NamedMutex::Entry& e) {
  // Unlock explicitly: a child forked meanwhile may still share the open file.
  if (e.fileLocked) flock(e.fd, LOCK_UN);
  e.fileLocked = false;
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
  e.fileLocked = TakeFileLock(e, true, busy);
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
  e.fileLocked = TakeFileLock(e, false, busy);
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
  DropFileLock(e);
  e.owner = std::thread::id();
  e.released.notify_one();
}

const std::string& NamedMutex::LockFilePath() const { return entry_->path; }
