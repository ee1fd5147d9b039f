#include "platform/crash/ThreadCrashGuard.h"

#include <signal.h>

#include <new>
#include <utility>

namespace {

// Room for the reporter's handler, which formats a backtrace.
const size_t kStackSize = 64 * 1024;

}  // namespace

CThreadCrashGuard::CThreadCrashGuard() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  std::unique_ptr<char[]> memory(new (std::nothrow) char[kStackSize]);
  if (!memory) return;
  stack_t mine{};
  mine.ss_sp = memory.get();
  mine.ss_size = kStackSize;
  if (sigaltstack(&mine, nullptr) == 0) stack_ = std::move(memory);
}

CThreadCrashGuard::~CThreadCrashGuard() {
  if (!stack_) return;
  stack_t current{};
  // Only take down our own stack, and never while a handler runs on it.
  if (sigaltstack(nullptr, &current) != 0 || current.ss_sp != stack_.get() || (current.ss_flags & SS_ONSTACK)) {
    (void)stack_.release();  // leaked rather than freed under a live signal stack
    return;
  }
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
}
