// The server's script workers: a few processes of the program KestrumScript, started once and
// kept, each running one script request at a time over a socket of its own. No process is
// started per run: a worker is only replaced when it died, overran a run's time (it is killed)
// or its engine failed beyond repair.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrum/jobs/ScriptWire.h"

// Set in a run's worker slot (see Run) by an owner that ends the run before a worker took it.
inline constexpr pid_t kScriptRunEnded = -2;

class ScriptWorkerPool {
 public:
  enum class Outcome {
    Reported,    // the report is filled in
    TimedOut,    // the deadline passed while a worker ran the request (it was killed)
    WaitedOut,   // the deadline passed before any worker was free
    Lost,        // the worker ended without a report
    NotStarted,  // no worker could be started
  };

  // program: the worker's path; maxWorkers: most workers at once (runs beyond wait for one);
  // background: its workers run at the lowest CPU priority there is (SCHED_IDLE, nice 19), on
  // time nothing else wants; otherwise at the server's.
  ScriptWorkerPool(std::string program, size_t maxWorkers, bool background = false);
  ~ScriptWorkerPool();  // closes every idle worker's socket, so that it leaves, and reaps it
  ScriptWorkerPool(const ScriptWorkerPool&) = delete;
  ScriptWorkerPool& operator=(const ScriptWorkerPool&) = delete;

  // The pool of the process: KestrumScript beside the running program, or the path in
  // VELMORA_SCRIPT_WORKER (set by the test build, whose test programs live elsewhere).
  static ScriptWorkerPool& Shared();
  // The worker program the pools of this process start.
  static std::string WorkerProgram();

  // Starts workers until count are idle (at most the pool's size), so that the first runs
  // find them ready.
  void Warm(size_t count);

  // Sends the encoded request to an idle worker and waits for its report for at most runLimit,
  // counted from the moment the worker has the request (a worker's start and the wait for a
  // free one are not the run's time); no worker free by waitDeadline gives WaitedOut. A worker
  // that misses its run's limit is killed; one that ends or fails is not reused. A run
  // still going after a quarter of a second (scripts take milliseconds) goes on at a lower CPU priority,
  // so that a script that never ends takes no time the server's requests want; that worker is
  // not reused either.
  // running, when given, holds the id of the worker running the request for as long as it
  // does (-1 otherwise), so that its owner can end that run (EndRun); kScriptRunEnded there
  // ends the run before it starts (then Lost).
  Outcome Run(const std::string& encodedRequest, ScriptReport& report, std::chrono::steady_clock::duration runLimit,
              std::chrono::steady_clock::time_point waitDeadline, std::atomic<pid_t>* running = nullptr);

  // Ends the run whose worker slot (Run's running) this is, now or before it starts: the slot
  // holds kScriptRunEnded from then on, and a run in progress ends at once as Lost. A worker
  // killed so never serves another run, even when its report came in before the signal.
  void EndRun(std::atomic<pid_t>& running);

  // Kills the workers that are running a request: each of those runs ends at once as Lost.
  // For an owner that stops and must not wait out its runs' time.
  void EndBusyWorkers();

  // The workers' process ids, idle and busy, and those of the busy ones; for tests that watch
  // them or stop one from outside.
  std::vector<pid_t> WorkerIds();
  std::vector<pid_t> BusyWorkerIds();
  // Requests handed to a worker so far.
  uint64_t RequestCount();

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;  // the server's end of the socket
  };

  bool Start(Worker& worker);
  // Kills a busy worker and remembers it, so that its run never gives it back; under the lock.
  void KillBusyLocked(pid_t pid);
  static void End(Worker& worker);  // kills it, reaps it, closes the socket

  const std::string program_;
  const size_t maxWorkers_;
  const bool background_;
  std::mutex mutex_;
  std::condition_variable idleAgain_;  // a worker went back to idle, or one ended
  std::vector<Worker> idle_;           // ready for a run
  std::vector<pid_t> busy_;            // running a request
  std::vector<pid_t> killed_;          // busy ones killed by their owner: never idle again
  size_t starting_ = 0;                // being started, counted against the size
  uint64_t requests_ = 0;              // requests handed to a worker
};
