// The print-event script's OnPrint runs, off the connector's answer. OnPrint's outcome changes
// nothing of a job, so the job pipeline queues its run and answers at once; the queue's own
// threads run the queued runs in order on script workers of their own, which run at the lowest
// CPU priority there is (ScriptWorkerPool's background workers). A script whose OnPrint loops or allocates without end then costs its own runs
// (each still ends at the limits' time and memory caps), never the intake's time or cores.
//
// The queue is bounded: a run that finds it full is left out. A run of a newer script (its
// settings generation: a return to an earlier text is a change too) drops the runs of the
// script it replaced, waiting or running, so that the new script's runs come next. Runs that fail, time out, are left out or dropped (a stop drops what is left) are
// counted in the owner's ledger, which tells the administrator.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/jobs/ScriptEngine.h"
#include "Kestrum/jobs/ScriptRunLedger.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"

class PrintEventQueue {
 public:
  // One OnPrint run: RunOnPrintScript's arguments. The script text is shared with the settings
  // it came from, not copied per job.
  struct Run {
    std::shared_ptr<const std::u16string> script;
    uint64_t generation = 0;  // the settings generation the script came with
    std::u16string user, printer, printServer, computer, document, paperType;
    uint32_t pages = 0, size = 0;
    int32_t color = 0, duplex = 0;
    float cost = 0;
    int32_t printed = 0;
    std::u16string reasonName;
    int32_t notPrinted = 0;
  };
  using Clock = std::chrono::steady_clock;

  // runners: runs at once (threads, and workers of the queue's own); capacity: runs waiting at
  // most; ledger: where the runs' fates are counted (may be null; must outlive the queue). The
  // threads and workers start with the first run queued.
  PrintEventQueue(size_t runners, size_t capacity, ScriptRunLedger* ledger, ScriptLimits limits = {});
  // Drops the waiting runs, ends the running ones at once and joins the threads.
  ~PrintEventQueue();
  PrintEventQueue(const PrintEventQueue&) = delete;
  PrintEventQueue& operator=(const PrintEventQueue&) = delete;

  // Queues the run; false when the queue is full and the run is left out, or when its script
  // was replaced already (an older generation: a job that read the settings just before the
  // change) and it is dropped.
  bool Push(Run run);
  // Waits until no run waits or runs, or until the deadline; true when none does.
  bool WaitIdle(Clock::time_point deadline);
  // Runs finished so far (whatever their outcome), left out and dropped so far.
  uint64_t Finished();
  uint64_t LeftOut();
  uint64_t Dropped();

 private:
  // A runner's run in progress.
  struct Running {
    const std::u16string* script = nullptr;  // null while the runner waits
    uint64_t generation = 0;
    std::atomic<pid_t> worker{-1};
    bool dropped = false;
  };
  void Serve(Running& mine);
  // A newer generation: the runs of older ones are dropped; under the lock. Gives the count.
  uint64_t ChangeLocked(uint64_t generation);

  const size_t runners_;
  const size_t capacity_;
  ScriptRunLedger* const ledger_;
  ScriptWorkerPool workers_;
  ScriptLimits limits_;  // its workers are workers_

  std::mutex mutex_;
  std::condition_variable wake_;  // a run was queued, or the queue stops
  std::condition_variable idle_;  // a run finished
  std::deque<Run> waiting_;
  size_t running_ = 0;
  bool stopping_ = false;
  uint64_t finished_ = 0;
  uint64_t leftOut_ = 0;
  uint64_t dropped_ = 0;
  uint64_t generation_ = 0;  // the newest settings generation queued
  bool seenAny_ = false;
  std::deque<Running> slots_;         // one per runner (a deque: their addresses stay)
  std::vector<std::thread> threads_;  // started with the first run
};
