// The control block of one background worker (the server's workers, the connector's master
// threads): a stop request, a done signal and the thread.
// A block that never ran reads as done, so stopping it returns at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A manual-reset event: stays set until reset, so a set is never lost to a late waiter.
class CManualResetEvent {
 public:
  explicit CManualResetEvent(bool signalled = false) : signalled_(signalled) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // True when set within the time.
  bool WaitFor(std::chrono::milliseconds timeout) const;
  void Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_;
};

class WorkerThreadControl {
 public:
  CManualResetEvent stopEvent{false};
  CManualResetEvent doneEvent{true};

  WorkerThreadControl() = default;
  ~WorkerThreadControl();
  WorkerThreadControl(const WorkerThreadControl&) = delete;
  WorkerThreadControl& operator=(const WorkerThreadControl&) = delete;

  // Resets both events, then runs the body on a new thread; the done event is set as the body
  // leaves, however it leaves. False (and done set) when no thread could be made.
  bool Start(std::function<void(WorkerThreadControl&)> body);
  // Sets the stop event and waits for the done event, then joins the thread. A body still
  // running after `bound` is reported through `late` (once) and waited for further: a
  // worker's step is never cut short.
  void Stop(std::chrono::milliseconds bound, const std::function<void()>& late = {});
  bool Running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

// The usual rhythm of a worker body: true when the stop event is set within the pause (at
// most one second, so a stop is noticed soon).
bool WorkerShouldStop(WorkerThreadControl& control, std::chrono::milliseconds pause = std::chrono::seconds(1));
