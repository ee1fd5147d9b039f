// The converter service: the queue thread that turns every complete new file in "in" into a
// job in one of its job slots, the job threads (as many doing work at once as the configured
// number of interpreters), and the clean-up thread that deletes old files from "in", "out" and
// "temp".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quorreth/ConvertSteps.h"
#include "platform/event/WaitableEvent.h"

class CFolderWatcher;

// The service's time limits; tests shorten them.
struct ConverterTiming {
  // A job working (its interpreter's turn taken) longer than this is aborted, looked at every
  // slotRetry; the wait for its turn does not count.
  std::chrono::milliseconds overrun{300000};
  std::chrono::milliseconds slotRetry{1000};     // wait between scans while every slot is busy
  std::chrono::milliseconds cleanupTick{1000};   // the clean-up looks for a stop this often...
  int cleanupTicks = 300;                        // ...and makes a pass after this many looks
  std::chrono::milliseconds lockRetry{50};       // a waiting job looks at its abort event this often
  // A file reported closed after writing, or moved in, is complete and taken at once. One
  // found only by a listing (at start, or after lost changes), which may still be being
  // written, is taken once it has kept its size and time this long; an empty one, which is
  // most likely still to be filled, this long however it was reported.
  std::chrono::milliseconds settle{300};
  std::chrono::milliseconds emptySettle{5000};
  size_t queueCapacity = 1000;                   // change records waiting at most
  // The queue touches "out/.alive" this often while it runs: the connector tells a converter
  // that takes no work from one that is busy by it.
  std::chrono::milliseconds beat{2000};
  // Page-image jobs that waited this long get one more run beside the others, two more after
  // twice as long, and so on: the connector waits for page images only so long.
  std::chrono::milliseconds backgroundPatience{30000};
};

// Job slots at least; more when more interpreters may run at once.
constexpr int kJobSlotCount = 10;
constexpr size_t kChangeQueueCapacity = 1000;

// One job slot, owned by the queue thread.
struct JobSlot {
  std::string fileName;                              // full path of the job's spool file
  std::chrono::steady_clock::time_point startTime;   // when the job thread was created
  // When the job took its turn to work (nanoseconds of the steady clock); 0 while it waits.
  std::atomic<int64_t> workStart{0};
  uint64_t ticket = 0;  // the job's place in the line for a permit: the order jobs were started
  bool background = false;  // page images: no printer waits for them
  std::thread thread;                                // not joinable while the slot is free
  std::atomic<bool> ended{false};                    // the job thread has returned
  std::atomic<bool> overrun{false};                  // aborted for running too long
  CWaitableEvent abort;                              // tells the job to stop: service stop or overrun
};

class CConverterService {
 public:
  // The converter living in programFolder; steps and runner must outlive the service. At most
  // `interpreters` jobs do their work at once (0: as many as the machine has processors).
  CConverterService(std::string programFolder, IConvertSteps& steps, IInterpreterRunner& runner,
                    ConverterTiming timing = {}, int interpreters = 0);
  // Stop.
  ~CConverterService();

  CConverterService(const CConverterService&) = delete;
  CConverterService& operator=(const CConverterService&) = delete;

  // Makes the folders "in", "out" and "temp" when missing and starts the queue and clean-up
  // threads. Work folders a previous run left in "temp" are removed, and every file of "in"
  // whose job has not been answered (its marker written) is taken as a new job, whatever its
  // age: a restart loses no job. "in" belongs to the service's user and a group the connector
  // is in (the program folder's for a folder made here; an existing one keeps its own), mode
  // 2770, as does "out";
  // "temp" is the service's alone. False when a thread could not start, or a folder is not the
  // service's own or could not be given its group or mode (without "in" no job runs).
  bool Start();
  // Stops the clean-up, then the queue: every job in a slot is aborted (its interpreter's
  // process group killed at once) and leaves neither marker nor results, so the next start
  // runs it again; the call returns when every thread has ended.
  void Stop();

  // One clean-up pass over one folder: deletes every entry other than a folder whose creation
  // (its birth time where the file system keeps one, else its last change) lies more than
  // `seconds` seconds back, except the files of jobs that run or wait in a slot.
  void CleanupFolder(const std::string& folder, int64_t seconds);

  // Job threads that have not returned yet (a test's view of the slots).
  int RunningJobs() const { return runningJobs_.load(); }
  // Jobs started since Start.
  uint64_t JobsStarted() const { return jobsStarted_.load(); }
  // Listings of "in" made because change records were lost.
  uint64_t Rescans() const { return rescans_.load(); }
  // Jobs taken back by the connector (their file left "in") before they were answered.
  uint64_t JobsWithdrawn() const { return withdrawn_.load(); }
  int SlotCount() const { return static_cast<int>(slots_.size()); }

 private:
  void QueueThreadProc();
  void CleanupThreadProc();
  // A reported path: a file of job shape is put on the pending list (or its time there starts
  // again when it has changed), unless that very file has had its job. `complete`: the report
  // is a close after writing or a move into the folder, so the file need not settle.
  void NoteFile(const std::string& path, bool complete = false);
  // Every file of "in", noted again (changes were lost); a job whose file is gone is taken back.
  void RescanIn();
  // The file left "in": its job is not started, or ended at once without marker or results
  // (its interpreter's process group killed), as at a stop.
  void Withdraw(const std::string& path);
  // Touches the beat file of "out" when it is due; the time until the next beat.
  std::chrono::milliseconds Beat();
  // Every file of "in" noted, whatever its age.
  void ListIn();
  // The answered jobs' records read into processed_; records whose spool file is gone are
  // removed.
  void LoadAnswered();
  // Removes the work folders of "temp" a previous run left behind.
  void RemoveStaleWorkFolders();
  // Starts the jobs of pending files that have settled, while slots are free. Answers how long
  // to wait before looking again (-1: nothing pending).
  int DispatchPending();
  // Waits for a work permit, given in the order the jobs were started; false when the job was
  // aborted first.
  bool EnterWork(JobSlot& slot);
  // Takes a started job out of the line for a permit (it wants none, or ends); nothing when it
  // is no longer in it.
  void LeaveLine(const JobSlot& slot);
  void LeaveWork();
  // Scans the slots once: the index of a free slot, or -1.
  int FindFreeSlot();
  // Tells every job older than the overrun limit to end; whether any job runs.
  bool EndOverruns();
  void ReleaseSlot(JobSlot& slot);
  void StartJob(JobSlot& slot, const std::string& path, const std::string& identity);
  void JobThreadProc(JobSlot& slot, std::string path, std::string identity);
  bool IsActiveJobFile(const std::string& name);

  std::string programFolder_;
  IConvertSteps& steps_;
  IInterpreterRunner& runner_;
  ConverterTiming timing_;
  bool inFolderSafe_ = false;

  CWaitableEvent queueStop_;
  CWaitableEvent cleanupStop_;
  std::unique_ptr<CFolderWatcher> watcher_;  // made by Start, so that "in" is watched once it returns
  bool watching_ = false;
  std::thread queueThread_;
  std::thread cleanupThread_;

  std::deque<JobSlot> slots_;  // touched by the queue thread only, once started
  CWaitableEvent slotEnded_;   // set by a job thread as it returns

  std::mutex workLock_;
  std::condition_variable workFreed_;
  int workFree_;                      // permits left of the interpreters' number
  int backgroundMost_;                // page-image jobs in slots at once, at most
  // The tickets of started jobs that have not yet had a permit, from their start: a job whose
  // thread is slow to come to the line still goes before the jobs started after it.
  std::set<uint64_t> workLine_;
  uint64_t nextTicket_ = 0;               // queue thread only

  struct Pending {
    uint64_t order;  // first report first
    std::chrono::steady_clock::time_point since;
    struct stat state;
    bool complete = false;  // reported complete in this state (NoteFile)
  };
  std::map<std::string, Pending> pending_;  // queue thread only
  uint64_t nextOrder_ = 0;
  std::atomic<uint64_t> rescans_{0};
  std::atomic<uint64_t> withdrawn_{0};
  std::chrono::steady_clock::time_point nextBeat_{};  // queue thread only
  std::atomic<int> runningJobs_{0};
  std::atomic<uint64_t> jobsStarted_{0};

  // Identity of the file each path had when its job was started, so that each file is
  // processed once however often it is reported.
  struct FileIdentity {
    dev_t device;
    ino_t inode;
    int64_t modifiedNs;
    off_t size;
    bool operator==(const FileIdentity&) const = default;
  };
  std::map<std::string, FileIdentity> processed_;  // queue thread only (and Start)
  // One record per job, "out/.state/<name>" (a folder of the service's alone, mode 0700),
  // holding the spool file's identity as its job saw it, so that a restart tells answered files
  // from those still owed a marker: made ("0 <identity>") before the job works, so that marking
  // it answered ("1" over its first byte) needs no new space; documents write only in "temp",
  // never there. Made after the spool file, it is cleaned up after it. A record that could not
  // be written is reported and tried again.
  static constexpr char kStateFolder[] = "out/.state";
  // Records of an earlier version, "temp/.answered-<name>", still read.
  static constexpr char kAnsweredPrefix[] = ".answered-";
  // The queue's beat (ConverterTiming::beat), kept by the clean-up.
  static constexpr char kBeatFile[] = "out/.alive";
  // Opens the job's record as not answered yet; -1 (reported) when it can't be made.
  int ReserveRecord(const std::string& name, const std::string& identity);
  // Marks the job answered through its reserved record (fd, closed here; -1: none), else by a
  // new record; a failure is reported and the record kept for RetryRecords.
  void RecordAnswered(const std::string& name, const std::string& identity, int fd);
  // Writes the records that failed before; whether any is still owed.
  bool RetryRecords();
  std::mutex recordLock_;
  std::vector<std::pair<std::string, std::string>> unrecorded_;  // name, identity

  std::mutex activeLock_;
  std::multiset<std::string> activeNames_;  // names of the jobs in slots, kept from the clean-up
};
