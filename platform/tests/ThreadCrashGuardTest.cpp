#include "platform/crash/ThreadCrashGuard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace {

stack_t CurrentStack() {
  stack_t s{};
  sigaltstack(nullptr, &s);
  return s;
}

}  // namespace

TEST(ThreadCrashGuardTest, GivesAWorkerAStackForTheHandlersAndTakesItBack) {
  std::thread([] {
    stack_t before = CurrentStack();
    {
      CThreadCrashGuard guard;
      stack_t during = CurrentStack();
      EXPECT_FALSE(during.ss_flags & SS_DISABLE);
      if (!(before.ss_flags & SS_DISABLE)) {
        EXPECT_EQ(during.ss_sp, before.ss_sp);  // an existing stack is kept
      }
      {
        CThreadCrashGuard nested;  // finds the stack set and leaves it alone
        EXPECT_EQ(CurrentStack().ss_sp, during.ss_sp);
      }
      EXPECT_EQ(CurrentStack().ss_sp, during.ss_sp);
    }
    stack_t after = CurrentStack();
    EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
    if (!(before.ss_flags & SS_DISABLE)) {
      EXPECT_EQ(after.ss_sp, before.ss_sp);
    }
  }).join();
}
