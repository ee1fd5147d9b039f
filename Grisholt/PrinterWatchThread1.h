// The watcher of one print queue: it puts the queue's device behind the print gate (or, where
// that cannot be, makes the queue hold every new job), runs the thread that receives the queue's
// job notifications, makes a job record (CJobInfo) with a job thread for every new job, passes
// later notifications of the job to its record, has JobOutcome settle the released jobs that
// left the queue, tells once of a queue the scheduler has wedged, and deletes finished records
// once they are more than twenty minutes old. It also keeps what the job threads of the printer
// share: the transformed-job list and the MD5 cache of spool files.
//
// Job ids are not taken to rise (a restarted spooler may count from 1 again): a job is known
// again by its id and its submission time, not by an id at or below the highest one dropped.
#pragma once

#include "Grisholt/JobInfo.h"
#include "Grisholt/SpoolData.h"
#include "Grisholt/ThreadEvent.h"
#include "platform/spooler/Spooler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class CPrinterWatchThread1 {
 public:
  // A reprint of the connector's own, by the size key of its file.
  struct TransformedJob {
    std::u16string UserName;
    std::u16string Document;
    int64_t Time = 0;  // seconds since 1970
  };

  CPrinterWatchThread1();
  // Clears the records; the owner has stopped the watcher (StopWatch) before.
  ~CPrinterWatchThread1();
  CPrinterWatchThread1(const CPrinterWatchThread1&) = delete;
  CPrinterWatchThread1& operator=(const CPrinterWatchThread1&) = delete;

  // Starts watching the printer: 1 when the notification thread runs, 0 (DoneEvent set) when
  // the printer cannot be opened or the thread not started. Again after StopWatch: jobs known
  // before are not taken up again.
  int RunWatch(const std::u16string& printerName);
  // Tells the notification thread and every job thread to stop, without waiting.
  void SignalStop();
  // Ends the notification thread, waits for it and deletes the records (each job thread is
  // stopped first); 1.
  int StopWatch();
  // Stops and deletes every job record.
  void Clear();
  // After StopWatch, for a queue that was deleted: the charges of the jobs it was released to
  // print and never printed are given back.
  void QueueRemoved();

  std::u16string PrinterName;
  std::u16string LockPrefix;  // the job-map lock; with a job id, that job's record lock
  std::unique_ptr<SpoolerPrinter> PrinterHandle;
  ThreadEvent StopEvent{false};
  ThreadEvent DoneEvent{true};
  std::map<int32_t, std::unique_ptr<CJobInfo>> Jobs;  // under the job-map lock
  int32_t LastJobId = -1;                             // the highest id dropped, for the traces
  std::atomic<int32_t> RecalcEnable{1};
  // Under the watcher's lock (Md5Cache.lockName: PrinterName + "_MD5").
  std::list<std::u16string> TransformedKeys;
  std::map<std::u16string, std::u16string> TransformedUsers;
  std::map<std::u16string, TransformedJob> TransformedJobs;
  SpoolMd5Cache Md5Cache;
  // What every job thread of this queue runs (the job road).
  CJobInfo::ThreadRoutine JobRoutine;
  // Finished records older than this are deleted, one per pass.
  int64_t RecordLifetimeSeconds = 1200;
  // Given to each new record (CJobInfo::SpoolingLimitSeconds).
  int64_t SpoolingLimitSeconds = 80;
  // Whether the queue's jobs wait for their verdict at the gate's door rather than held: a
  // gated queue that is not a class.
  bool JobsWaitAtGate() const { return waitAtGate_.load(); }
  // Whether the queue's jobs reach their devices through the gate (a class's: its printers').
  bool UsesGate() const { return gated_; }
  // Whether the queue's device is behind the gate: a released job's record lasts until it
  // passes the gate or leaves the queue.
  bool DeviceGated() const { return deviceGated_.load(); }
  // When the watch was set up (seconds since 1970, the spooler's clock).
  int64_t WatchStarted() const { return watchStarted_.load(); }

 private:
  void NotificationThread();
  // Under the job-map lock: deletes the first finished record older than the lifetime.
  void DropOneOldRecord();
  // Under the job-map lock: stops the record's thread and deletes it, remembering the job.
  void DropRecord(std::map<int32_t, std::unique_ptr<CJobInfo>>::iterator it);
  // fetched: when the listing was asked for.
  void HandleNotifications(const std::vector<JobNotifyData>& data, std::chrono::steady_clock::time_point fetched);
  // Stops using the print gate.
  void LeaveGate();
  // Puts the queue's device behind the gate where it can be, and sets how the queue holds new
  // jobs (at the gate's door, or on arrival); a device that cannot be gated is told in the
  // event log.
  void SetUpGate();
  // Sets the gate up again when the queue's device or its hold of new jobs is no longer as
  // SetUpGate left them (an administrator changed the queue).
  void KeepGated();
  // Whether the queue, as listed, is as SetUpGate left it.
  bool GateKept(const PrinterInfo& info) const;
  // Tells once when the queue has shown a job printing that it does not have for a minute.
  void CheckWedged();

  // The submission time of each record's job as the spooler first listed it.
  std::map<int32_t, SYSTEMTIME> submittedAtStart_;
  // Jobs whose records were dropped, with their submission time, while they stay in the queue.
  std::map<int32_t, SYSTEMTIME> dropped_;
  std::unique_ptr<JobChangeWatch> watch_;
  bool gated_ = false;  // this watcher uses the print gate
  std::optional<std::u16string> ungatable_;  // the device the gate could not be set up for
  std::optional<std::u16string> unkept_;      // the queue as it was when it could not be set up again
  std::atomic<bool> deviceGated_{false};  // and its queue's device is behind it (kept after StopWatch)
  bool giveBacks_ = false;  // this watcher uses the give-back sender
  std::chrono::steady_clock::time_point lastForget_{};
  std::chrono::steady_clock::time_point lastWedgeLook_{};
  std::optional<std::chrono::system_clock::time_point> wedgedSince_;  // by the spooler's clock
  bool wedgeTold_ = false;
  std::map<int32_t, int> cameBack_;  // finished jobs the gate keeps waiting, how often, while listed
  std::atomic<bool> waitAtGate_{false};
  ThreadEvent pauseCut_{false};  // ends the pause between listings: a job at the door, or a stop
  size_t lastListedJobs_ = 0;    // jobs the last listing held
  std::atomic<int64_t> watchStarted_{0};
  std::thread thread_;
};
