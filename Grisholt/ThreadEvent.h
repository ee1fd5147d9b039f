// A manual-reset event between the connector's threads: set, reset, tested or waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class ThreadEvent {
 public:
  explicit ThreadEvent(bool signalled = false) : signalled_(signalled) {}
  ThreadEvent(const ThreadEvent&) = delete;
  ThreadEvent& operator=(const ThreadEvent&) = delete;

  void Set() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
      cv_.notify_all();
      hook = onSet_;
    }
    // Outside the lock: what it wakes may test the event.
    if (hook) hook();
  }
  // Runs at every Set, for a waiter that cannot wait on the event itself (a blocked call).
  void OnSet(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onSet_ = std::move(hook);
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
  std::function<void()> onSet_;
};
