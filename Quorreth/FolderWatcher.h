// Tells the queue thread about every file that is ready in a watched folder: one watch thread
// reads inotify and puts change records into a bounded queue, whose descriptor is readable
// while records wait.
//
// Only complete files are reported: a file closed after being written, or one moved into the
// folder. A file still being written produces nothing until it is closed. A file deleted or
// moved out is reported as removed (its job, if any, is taken back). When the kernel's own
// event queue overflows, or this queue was full and dropped a record, the watcher says so
// (TakeRescan): the consumer then lists the folder, since changes were lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event/WaitableEvent.h"

// Action codes of a change record (the values the system's folder notifications use).
enum ChangeAction : uint32_t {
  kFileAdded = 1,
  kFileRemoved = 2,     // deleted or moved out
  kFileModified = 3,    // closed after writing
  kFileRenamedOld = 4,
  kFileRenamedNew = 5,  // moved into the folder
};

class CFolderWatcher {
 public:
  // An idle watcher whose queue holds at most `capacity` records; no thread yet.
  explicit CFolderWatcher(size_t capacity);
  // Terminate, then frees the queue.
  ~CFolderWatcher();

  CFolderWatcher(const CFolderWatcher&) = delete;
  CFolderWatcher& operator=(const CFolderWatcher&) = delete;

  // Watches the folder (not its subfolders), starting the watch thread when it does not run
  // yet. False when the folder cannot be watched: no record will arrive for it.
  bool AddFolder(const std::string& folder);

  // Readable (POLLIN) while records wait; each Pop that answers true takes one count.
  int GetWaitHandle() const { return semaphore_; }

  // Takes the oldest record: the action code and the full path ("<folder>/<name>"). False,
  // with the count brought back to 0, when the queue is empty.
  bool Pop(uint32_t& action, std::string& path);

  // Ends the watch thread and closes every watch; waits for the thread. Does nothing when no
  // thread runs. Records still queued stay poppable.
  void Terminate();

  // Turns one read of inotify events into records; an overflow of the kernel's queue asks for
  // a listing. Called by the watch thread for every read.
  void HandleEvents(const char* data, size_t size);

  // Records dropped because the queue was full (a full queue drops each further record until
  // the consumer takes one).
  uint64_t Dropped() const;

  // Whether changes were lost (a dropped record, an overflow of the kernel's queue, a failed
  // read) since the last call; the consumer lists the folders then. The wait handle is made
  // readable when it turns true.
  bool TakeRescan();

 private:
  void Push(uint32_t action, std::string path);
  void WatchThreadProc();
  // Changes were lost: the consumer is to list the folders.
  void AskRescan();

  size_t capacity_;
  int semaphore_;  // eventfd in semaphore mode: its count is the number of records waiting
  mutable std::mutex queueLock_;
  std::deque<std::pair<uint32_t, std::string>> records_;  // oldest first
  uint64_t dropped_ = 0;
  bool rescan_ = false;

  std::mutex watchLock_;                // guards the watch table
  int inotify_ = -1;                     // created with the first folder
  std::map<int, std::string> folders_;  // watch descriptor -> folder
  CWaitableEvent terminate_;
  std::thread thread_;  // the watch thread; not joinable while idle
};
