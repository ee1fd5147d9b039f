#include "common/WorkerThreadControl.h"

#include <system_error>

#include "platform/crash/ThreadCrashGuard.h"

void CManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

void CManualResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool CManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool CManualResetEvent::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return signalled_; });
}

void CManualResetEvent::Wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return signalled_; });
}

WorkerThreadControl::~WorkerThreadControl() { Stop(std::chrono::milliseconds::max()); }

bool WorkerThreadControl::Start(std::function<void(WorkerThreadControl&)> body) {
  CThreadCrashGuard guard;
  // A thread of an earlier run has signalled done already; collect it before replacing it.
  if (thread_.joinable()) thread_.join();
  stopEvent.Reset();
  doneEvent.Reset();
  try {
    thread_ = std::thread([this, body = std::move(body)] {
      {
        CThreadCrashGuard workerGuard;
        try {
          body(*this);
        } catch (...) {
          // Whatever the body throws, the stop operation must not wait for it for ever.
        }
      }
      doneEvent.Set();
    });
  } catch (const std::system_error&) {
    doneEvent.Set();
    return false;
  }
  return true;
}

void WorkerThreadControl::Stop(std::chrono::milliseconds bound, const std::function<void()>& late) {
  stopEvent.Set();
  if (bound != std::chrono::milliseconds::max() && !doneEvent.WaitFor(bound) && late) late();
  doneEvent.Wait();
  if (thread_.joinable()) thread_.join();
}

bool WorkerShouldStop(WorkerThreadControl& control, std::chrono::milliseconds pause) {
  if (pause > std::chrono::seconds(1)) pause = std::chrono::seconds(1);
  return control.stopEvent.WaitFor(pause);
}
