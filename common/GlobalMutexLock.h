// Scope lock on a machine-wide named mutex: serialises, across every thread and process of
// the server, the operations that read and then change one table or shared topic.
//
// Names are the program's prefix (ProgramIdentity.h: "Global\VelmoraDesktopOnDemandMutex" for the
// server, "Global\VelmoraOnDemandMutex" for the connector) followed by a suffix naming what is guarded
// ("Users", "Entries", "LogError"...). Where locks of different names nest they are taken
// outermost first: topic locks of the web API, table locks, the connection pool's own lock,
// "LogError".
#pragma once

#include <memory>
#include <string>

class NamedMutex;

// The same for a name only this process uses (a suffix made from a GUID of its own, such as a
// print job's record lock): it excludes the threads of this process and takes no descriptor.
class CProcessMutexLock {
 public:
  explicit CProcessMutexLock(std::u16string suffix);
  ~CProcessMutexLock();

  CProcessMutexLock(const CProcessMutexLock&) = delete;
  CProcessMutexLock& operator=(const CProcessMutexLock&) = delete;

 private:
  std::unique_ptr<NamedMutex> mutex_;  // the held lock
};

class CGlobalMutexLock {
 public:
  // Waits without a time-out for the lock of the suffix. A thread that holds it already takes
  // it again without blocking. A lock whose holder died is taken over.
  explicit CGlobalMutexLock(std::u16string suffix);
  // Releases this level of the lock.
  ~CGlobalMutexLock();

  CGlobalMutexLock(const CGlobalMutexLock&) = delete;
  CGlobalMutexLock& operator=(const CGlobalMutexLock&) = delete;

 private:
  std::unique_ptr<NamedMutex> mutex_;  // the held lock
};
