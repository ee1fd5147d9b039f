// A manual-reset event between the connector's threads: set, reset, tested or waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ThreadEvent {
 public:
  explicit ThreadEvent(bool signalled = false) : signalled_(signalled) {}
  ThreadEvent(const ThreadEvent&) = delete;
  ThreadEvent& operator=(const ThreadEvent&) = delete;

  void Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  // Blocks until the event is set.
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return signalled_; });
  }
  // True when the event is set within the time.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};
