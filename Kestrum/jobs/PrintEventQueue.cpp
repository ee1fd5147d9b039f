#include "Kestrum/jobs/PrintEventQueue.h"

#include <utility>

#include "Kestrum/jobs/PrintEventScript.h"

// The owner hears of runs left out at once the first time, then at most this often.
static constexpr auto kLeftOutReportPause = std::chrono::minutes(1);

PrintEventQueue::PrintEventQueue(size_t runners, size_t capacity, LeftOutReport report, ScriptLimits limits)
    : runners_(std::max<size_t>(runners, 1)),
      capacity_(std::max<size_t>(capacity, 1)),
      report_(std::move(report)),
      workers_(ScriptWorkerPool::WorkerProgram(), runners_, true),
      limits_(limits) {
  limits_.workers = &workers_;
}

PrintEventQueue::~PrintEventQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  // A run taken just now may reach its worker after a pass: end the busy ones until none runs.
  {
    std::unique_lock lock(mutex_);
    while (running_ != 0) {
      lock.unlock();
      workers_.EndBusyWorkers();
      lock.lock();
      idle_.wait_for(lock, std::chrono::milliseconds(20), [&] { return running_ == 0; });
    }
  }
  for (std::thread& thread : threads_) thread.join();
}

bool PrintEventQueue::Push(Run run) {
  uint64_t tell = 0;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (waiting_.size() >= capacity_) {
      ++leftOut_;
      ++leftOutUntold_;
      const Clock::time_point now = Clock::now();
      if (!toldOnce_ || now - toldAt_ >= kLeftOutReportPause) {
        tell = leftOutUntold_;
        leftOutUntold_ = 0;
        toldAt_ = now;
        toldOnce_ = true;
      }
    } else {
      waiting_.push_back(std::move(run));
      queued = true;
      // The threads start with the first run: an engine that never runs a script has none.
      if (threads_.empty())
        for (size_t i = 0; i < runners_; ++i) threads_.emplace_back([this] { Serve(); });
    }
  }
  if (queued) wake_.notify_one();
  if (tell != 0 && report_) report_(tell);
  return queued;
}

void PrintEventQueue::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Run run = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    // A run that cannot even be set up (memory) is one run lost, not the server.
    try {
      RunOnPrintScript(*run.script, std::move(run.user), std::move(run.printer), std::move(run.printServer),
                       std::move(run.computer), std::move(run.document), std::move(run.paperType), run.pages,
                       run.size, run.color, run.duplex, run.cost, run.printed, std::move(run.reasonName),
                       run.notPrinted, limits_);
    } catch (...) {
    }
    lock.lock();
    --running_;
    ++finished_;
    idle_.notify_all();
  }
}

bool PrintEventQueue::WaitIdle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return waiting_.empty() && running_ == 0; });
}

uint64_t PrintEventQueue::Finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

uint64_t PrintEventQueue::LeftOut() {
  std::lock_guard lock(mutex_);
  return leftOut_;
}
