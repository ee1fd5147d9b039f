// Machine-wide named mutex: the stand-in for a "Global\..." system mutex.
//
// Inside the process every name has one recursive lock; across processes the holder keeps an
// flock on "<runtime folder>/<name>.mutex". The kernel drops the flock when a holder dies, so
// the lock of a killed process is simply taken over. Without a usable runtime folder the lock
// still excludes the threads of this process, but not other processes.
//
// A name's state and its open lock file live while a NamedMutex of that name exists, and the
// few most recently used stay open after that; the others are closed and their lock files
// removed, so names made per object (a print job's lock) leave nothing behind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class NamedMutex {
 public:
  // Machine: other processes are excluded too (the lock file). Process: a name no other
  // process can know (made from a GUID of the process's own) needs no lock file, and so no
  // descriptor, however many such locks are in use at once; its state goes with its last user.
  enum class Scope { Machine, Process };

  // Refers to the lock of `name` (shared by every NamedMutex of that name and scope in the
  // process). The runtime folder is looked up here, once. Takes nothing.
  explicit NamedMutex(std::u16string_view name, Scope scope = Scope::Machine);
  ~NamedMutex();

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits without a time-out until this thread holds the lock. A thread that holds it already
  // takes it once more and never blocks; it must release it as often as it took it.
  void Lock();
  // Takes the lock when that needs no waiting; false when another thread or process holds it.
  bool TryLock();
  // Releases one level taken by this thread; the last level frees it for others. A call by a
  // thread that does not hold the lock does nothing.
  void Unlock();

  // Path of the lock file; empty when the lock works inside this process only.
  const std::string& LockFilePath() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;  // the process-wide state of this name
};
