#include "common/WorkerClock.h"

namespace {

class SystemClock : public WorkerClock {
 public:
  time_t Now() override { return time(nullptr); }
  bool Pause(WorkerThreadControl& control, std::chrono::milliseconds pause) override {
    return WorkerShouldStop(control, pause);
  }
};

}  // namespace

WorkerClock& SystemWorkerClock() {
  static SystemClock clock;
  return clock;
}

ManualWorkerClock::ManualWorkerClock(time_t start) : nowMs_(static_cast<int64_t>(start) * 1000) {}

time_t ManualWorkerClock::Now() {
  std::lock_guard lock(mutex_);
  return static_cast<time_t>(nowMs_ / 1000);
}

bool ManualWorkerClock::Pause(WorkerThreadControl& control, std::chrono::milliseconds pause) {
  if (pause > std::chrono::seconds(1)) pause = std::chrono::seconds(1);
  std::unique_lock lock(mutex_);
  ++pausesBegun_;
  ++waiting_;
  changed_.notify_all();
  const int64_t end = nowMs_ + pause.count();
  const uint64_t generation = generation_;
  // The stop event has a wait of its own; it is looked at every few milliseconds of real time.
  while (nowMs_ < end && generation == generation_ && !control.stopEvent.IsSet())
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  --waiting_;
  changed_.notify_all();
  return control.stopEvent.IsSet();
}

void ManualWorkerClock::Advance(std::chrono::milliseconds step) {
  std::lock_guard lock(mutex_);
  nowMs_ += step.count();
  changed_.notify_all();
}

void ManualWorkerClock::Set(time_t when) {
  std::lock_guard lock(mutex_);
  nowMs_ = static_cast<int64_t>(when) * 1000;
  ++generation_;
  changed_.notify_all();
}

uint64_t ManualWorkerClock::PausesBegun() {
  std::lock_guard lock(mutex_);
  return pausesBegun_;
}

bool ManualWorkerClock::WaitForPause(uint64_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return pausesBegun_ >= count && waiting_ > 0; });
}
