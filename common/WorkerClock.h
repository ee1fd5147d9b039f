// The time the server's background workers go by: the calendar time and the pauses between
// their steps. Tests give the workers a clock they move themselves, so no test waits for the
// wall clock to reach midnight or a backup time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "common/WorkerThreadControl.h"

class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  // The calendar time now.
  virtual time_t Now() = 0;
  // Pauses for about `pause` (at most one second of it at a time) unless the worker's stop
  // event is set; true when it is set, before or during the pause.
  virtual bool Pause(WorkerThreadControl& control, std::chrono::milliseconds pause) = 0;
};

// The system's clock; pauses wait on the stop event.
WorkerClock& SystemWorkerClock();

// A clock that a test moves. A pause ends once Advance (or Set) has moved the clock past its
// end, or when the stop event is set; Now never moves by itself.
class ManualWorkerClock : public WorkerClock {
 public:
  explicit ManualWorkerClock(time_t start);
  time_t Now() override;
  bool Pause(WorkerThreadControl& control, std::chrono::milliseconds pause) override;
  // Moves the clock forward and wakes the pauses that end by then.
  void Advance(std::chrono::milliseconds step);
  // Puts the clock at a calendar time, backwards too (a clock change); pauses under way end.
  void Set(time_t when);
  // How many pauses have begun so far.
  uint64_t PausesBegun();
  // Waits (in real time, up to `bound`) until at least `count` pauses have begun and one of
  // them is still waiting; false when the bound passed first.
  bool WaitForPause(uint64_t count, std::chrono::milliseconds bound = std::chrono::seconds(60));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t nowMs_;             // milliseconds since the epoch
  uint64_t generation_ = 0;   // raised by Set: pauses under way end
  uint64_t pausesBegun_ = 0;
  int waiting_ = 0;           // pauses under way
};
