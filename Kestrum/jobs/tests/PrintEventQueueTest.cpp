#include "Kestrum/jobs/PrintEventQueue.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

PrintEventQueue::Run OnPrintRun(const std::shared_ptr<const std::u16string>& script, int job) {
  PrintEventQueue::Run run;
  run.script = script;
  run.user = u"alice";
  run.printer = u"Laser 1";
  run.document = u"report " + std::u16string(1, static_cast<char16_t>(u'a' + job % 26));
  run.pages = 3;
  run.printed = 1;
  run.reasonName = u"OK";
  return run;
}

}  // namespace

// Every run queued is run, in the queue's own time.
TEST(PrintEventQueueTest, QueuedRunsAreAllRun) {
  const auto script = std::make_shared<const std::u16string>(u"function OnPrint(u, p) { var n = u + p; } // run");
  PrintEventQueue queue(2, 64, {});
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(queue.Push(OnPrintRun(script, i)));
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(queue.Finished(), 40u);
  EXPECT_EQ(queue.LeftOut(), 0u);
}

// An OnPrint that never ends holds its runners to its time cap; what does not fit the queue
// meanwhile is left out, never waited for, and the owner hears of it once, not per run.
TEST(PrintEventQueueTest, AnEndlessOnPrintFillsTheQueueAndTheRestIsLeftOut) {
  const auto endless = std::make_shared<const std::u16string>(u"function OnPrint() { for (;;) {} } // endless");
  std::atomic<int> told{0};
  std::atomic<uint64_t> toldCount{0};
  ScriptLimits limits;
  limits.timeLimitMs = 60000;
  auto queue = std::make_unique<PrintEventQueue>(1, 4, [&](uint64_t leftOut) {
    ++told;
    toldCount += leftOut;
  }, limits);
  int queued = 0;
  for (int i = 0; i < 40; ++i) queued += queue->Push(OnPrintRun(endless, i)) ? 1 : 0;
  // The runner took one at most; four wait.
  EXPECT_GE(queued, 4);
  EXPECT_LE(queued, 5);
  EXPECT_EQ(queue->LeftOut(), static_cast<uint64_t>(40 - queued));
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(toldCount.load(), 1u);
  // A stop ends the endless run at once rather than after its minute.
  const auto start = Clock::now();
  queue.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

// The queue's workers run at the lowest CPU priority: an endless script there takes only the
// time nothing else of the server wants.
TEST(PrintEventQueueTest, BackgroundWorkersRunAtTheLowestPriority) {
  ScriptWorkerPool pool(ScriptWorkerPool::WorkerProgram(), 2, true);
  pool.Warm(2);
  const std::vector<pid_t> workers = pool.WorkerIds();
  ASSERT_EQ(workers.size(), 2u);
  for (pid_t pid : workers) {
    EXPECT_EQ(sched_getscheduler(pid), SCHED_IDLE) << pid;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 19) << pid;
  }
}
