// A manual-reset event of this process that can also be waited on with poll(2): its descriptor
// is readable while the event is set. Used where a thread waits for a stop together with other
// descriptors (a pipe, a change queue).
#pragma once

#include <chrono>
#include <mutex>

class CWaitableEvent {
 public:
  explicit CWaitableEvent(bool signalled = false);
  ~CWaitableEvent();

  CWaitableEvent(const CWaitableEvent&) = delete;
  CWaitableEvent& operator=(const CWaitableEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is set within the time (at once when it is set already).
  bool WaitFor(std::chrono::milliseconds timeout) const;
  // Readable (POLLIN) while set; -1 only when the kernel refused an eventfd, in which case
  // WaitFor still works and pollers fall back to short waits.
  int Fd() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  bool signalled_;
  int fd_;  // eventfd holding 1 while set
};
