#include "platform/mutex/NamedMutex.h"

#include "platform/runtime/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The state of one lock file in this process. `mutex` guards owner and depth; the flock
// descriptor is touched only by the owning thread, or by the registry once no NamedMutex
// refers to the entry any more.
struct NamedMutex::Entry {
  std::string path;  // lock file; empty: in-process only
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  int depth = 0;  // levels the owner holds
  // The lock file, opened at the first lock and kept while the entry lives: opening it for
  // every lock cost more than the guarded work.
  int fd = -1;
  bool fileLocked = false;  // the owner holds the flock

  // Registry state, under the registry's mutex.
  std::string key;                                            // in the registry
  std::vector<std::pair<std::string, std::u16string>> seen;   // in the name cache
  int users = 0;                                              // NamedMutex objects referring to it
  bool idle = false;                                          // in the list of idle entries
  bool processOnly = false;                                   // Scope::Process
};

namespace {

// Entries live while a NamedMutex refers to them, and a few more, the most recently used, stay
// open while idle, so that the fixed names of a program keep their open file. Names made per
// object (a job's record lock) therefore leave neither a descriptor nor a lock file behind.
const size_t kIdleEntriesKept = 16;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<NamedMutex::Entry>> entries;
  // (runtime folder setting, name) to its entry: a name met before is found without looking
  // at the folder again.
  std::map<std::pair<std::string, std::u16string>, std::shared_ptr<NamedMutex::Entry>> known;
  std::list<NamedMutex::Entry*> idle;  // least recently used first
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: locks may be taken at exit
  return *registry;
}

// Whether fd is still the file at path (no one removed or replaced it since it was opened).
bool StillLinked(int fd, const std::string& path) {
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || held.st_nlink == 0) return false;
  if (stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Closes an idle entry's file and removes the file when no process holds it. The file is
// removed only under its flock; a process that opened it before waits for the flock, then
// finds it unlinked and opens the name anew.
void CloseEntryFile(NamedMutex::Entry& e) {
  if (e.fd < 0) return;
  if (flock(e.fd, LOCK_EX | LOCK_NB) == 0) {
    if (StillLinked(e.fd, e.path)) unlink(e.path.c_str());
    flock(e.fd, LOCK_UN);
  }
  close(e.fd);
  e.fd = -1;
}

// Under the registry's mutex: drops idle entries beyond the number kept.
void TrimIdle(Registry& r) {
  while (r.idle.size() > kIdleEntriesKept) {
    NamedMutex::Entry* e = r.idle.front();
    r.idle.pop_front();
    e->idle = false;
    std::shared_ptr<NamedMutex::Entry> keep = r.entries[e->key];
    for (const auto& seen : e->seen) r.known.erase(seen);
    r.entries.erase(e->key);
    if (keep) CloseEntryFile(*keep);
  }
}

}  // namespace

// Entries are keyed by lock file path, so one name in two runtime folders (tests switch the
// folder) gives two locks. The caller becomes one of the entry's users.
static std::shared_ptr<NamedMutex::Entry> EntryFor(std::u16string_view name, NamedMutex::Scope scope) {
  Registry& r = TheRegistry();
  auto use = [&r](const std::shared_ptr<NamedMutex::Entry>& e) {
    if (e->idle) {
      r.idle.remove(e.get());
      e->idle = false;
    }
    ++e->users;
    return e;
  };
  if (scope == NamedMutex::Scope::Process) {
    std::lock_guard<std::mutex> guard(r.mutex);
    const std::string key = "\r" + RuntimeObjectFileName(name, "");
    auto& slot = r.entries[key];
    if (!slot) {
      slot = std::make_shared<NamedMutex::Entry>();
      slot->key = key;
      slot->processOnly = true;
    }
    return use(slot);
  }
  std::pair<std::string, std::u16string> seen{RuntimeFolderPath(), std::u16string(name)};
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.known.find(seen);
    if (it != r.known.end()) return use(it->second);
  }
  std::string path = RuntimeObjectPath(name, ".mutex");
  // Without a runtime folder the name itself keys the in-process lock.
  std::string key = path.empty() ? "\n" + RuntimeObjectFileName(name, "") : path;
  std::lock_guard<std::mutex> guard(r.mutex);
  auto& slot = r.entries[key];
  if (!slot) {
    slot = std::make_shared<NamedMutex::Entry>();
    slot->path = path;
    slot->key = key;
  }
  if (r.known.emplace(seen, slot).second) slot->seen.push_back(std::move(seen));
  return use(slot);
}

// Takes the flock of the entry's lock file, opening the file when it is not open yet; false
// when that is not possible (the lock then holds inside the process only) or, with `wait`
// false, when another process holds it (`busy`).
static bool TakeFileLock(NamedMutex::Entry& e, bool wait, bool& busy) {
  busy = false;
  if (e.path.empty()) return false;
  for (;;) {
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
    // The file may have been removed by its last user while this one waited: a lock on it
    // would exclude nobody who opens the name now.
    if (StillLinked(e.fd, e.path)) return true;
    flock(e.fd, LOCK_UN);
    close(e.fd);
    e.fd = -1;
  }
}

static void DropFileLock(NamedMutex::Entry& e) {
  // Unlock explicitly: a child forked meanwhile may still share the open file.
  if (e.fileLocked) flock(e.fd, LOCK_UN);
  e.fileLocked = false;
}

NamedMutex::NamedMutex(std::u16string_view name, Scope scope) : entry_(EntryFor(name, scope)) {}

NamedMutex::~NamedMutex() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (--entry_->users > 0 || entry_->depth > 0) return;
  if (entry_->processOnly) {
    // Nothing worth keeping: the next user makes it anew.
    r.entries.erase(entry_->key);
    return;
  }
  entry_->idle = true;
  r.idle.push_back(entry_.get());
  TrimIdle(r);
}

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
