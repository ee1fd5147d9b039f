// Held for the whole procedure of every worker thread, so that a crash on that thread can be
// reported. The crash reporter's handlers run on an alternate signal stack (SA_ONSTACK): that
// stack is per thread, and without one a stack overflow kills the thread's report with it.
#pragma once

#include <cstddef>
#include <memory>

class CThreadCrashGuard {
 public:
  // Gives the calling thread an alternate signal stack unless it has one; failures are ignored.
  CThreadCrashGuard();
  // Removes the stack it gave; must run on the same thread.
  ~CThreadCrashGuard();
  CThreadCrashGuard(const CThreadCrashGuard&) = delete;
  CThreadCrashGuard& operator=(const CThreadCrashGuard&) = delete;

 private:
  std::unique_ptr<char[]> stack_;  // null when the thread had a stack already or none was set
};
