#include "Kestrum/jobs/PrintEventQueue.h"
#include "Kestrum/jobs/tests/ToldLines.h"
#include "common/Format.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

PrintEventQueue::Run OnPrintRun(const std::shared_ptr<const std::u16string>& script, int job, uint64_t generation = 1) {
  PrintEventQueue::Run run;
  run.script = script;
  run.generation = generation;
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
  PrintEventQueue queue(2, 64, nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(queue.Push(OnPrintRun(script, i)));
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(queue.Finished(), 40u);
  EXPECT_EQ(queue.LeftOut(), 0u);
}

// A ledger whose clock stands still, and the lines it tells.
struct Ledger {
  ToldLines told;
  std::unique_ptr<ScriptRunLedger> ledger =
      std::make_unique<ScriptRunLedger>(told.Sink(), [] { return Clock::time_point{}; });
  std::vector<std::u16string> Lines() { return told.Get(); }
};

// An OnPrint that never ends holds its runners to its time cap; what does not fit the queue
// meanwhile is left out, never waited for, and the administrator hears of it once, not per run;
// a stop drops what still waits or runs, and says so.
TEST(PrintEventQueueTest, AnEndlessOnPrintFillsTheQueueAndTheRestIsLeftOut) {
  const auto endless = std::make_shared<const std::u16string>(u"function OnPrint() { for (;;) {} } // endless");
  Ledger told;
  ScriptLimits limits;
  limits.timeLimitMs = 60000;
  auto queue = std::make_unique<PrintEventQueue>(1, 4, told.ledger.get(), limits);
  int queued = 0;
  for (int i = 0; i < 40; ++i) queued += queue->Push(OnPrintRun(endless, i)) ? 1 : 0;
  // The runner took one at most; four wait.
  EXPECT_GE(queued, 4);
  EXPECT_LE(queued, 5);
  EXPECT_EQ(queue->LeftOut(), static_cast<uint64_t>(40 - queued));
  ASSERT_EQ(told.Lines().size(), 1u);
  EXPECT_EQ(told.Lines()[0], u"Print-event script OnPrint: 0 failed, 0 timed out, 1 left out, 0 dropped");
  // A stop ends the endless run at once rather than after its minute.
  const auto start = Clock::now();
  queue.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  told.ledger->Close();
  ASSERT_EQ(told.Lines().size(), 2u);
  EXPECT_EQ(told.Lines()[1], u"Print-event script OnPrint: 0 failed, 0 timed out, " +
                                 std::u16string(u"") + Format(u"%d left out, %d dropped", 39 - queued, queued));
}

// A changed script's runs come next: the runs of the one it replaced, waiting or running, are
// dropped and counted, long before the old script's cap; a job that still brings the old text
// afterwards is dropped too. The new script's run is seen by the failure it is written to give.
TEST(PrintEventQueueTest, AChangedScriptDropsTheRunsOfTheOldOne) {
  const auto endless = std::make_shared<const std::u16string>(u"function OnPrint() { for (;;) {} }");
  const auto fixed = std::make_shared<const std::u16string>(u"function OnPrint() { throw new Error('the new one ran'); }");
  Ledger told;
  ScriptLimits limits;
  limits.timeLimitMs = 120000;
  PrintEventQueue queue(2, 16, told.ledger.get(), limits);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.Push(OnPrintRun(endless, i)));
  const auto start = Clock::now();
  ASSERT_TRUE(queue.Push(OnPrintRun(fixed, 10, 2)));
  EXPECT_FALSE(queue.Push(OnPrintRun(std::make_shared<const std::u16string>(*endless), 11)));
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(60)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(queue.Dropped(), 11u);
  EXPECT_EQ(told.ledger->Total(ScriptFunction::OnPrint, ScriptRunFate::Dropped), 11u);
  EXPECT_EQ(told.ledger->Total(ScriptFunction::OnPrint, ScriptRunFate::Failed), 1u);
  told.ledger->Close();
  bool newOneTold = false;
  for (const std::u16string& line : told.Lines())
    newOneTold = newOneTold || line.find(u"first error: Error: the new one ran") != std::u16string::npos;
  EXPECT_TRUE(newOneTold);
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

// A script set back to an earlier text is a change like any other: after A, B and A again the
// restored A's runs run, and only the runs of the texts it replaced are dropped.
TEST(PrintEventQueueTest, AScriptSetBackToAnEarlierTextRuns) {
  const auto a = std::make_shared<const std::u16string>(u"function OnPrint() { throw new Error('A ran'); }");
  const auto b = std::make_shared<const std::u16string>(u"function OnPrint() { throw new Error('B ran'); }");
  Ledger told;
  PrintEventQueue queue(2, 16, told.ledger.get());
  ASSERT_TRUE(queue.Push(OnPrintRun(a, 0, 1)));
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(60)));
  ASSERT_TRUE(queue.Push(OnPrintRun(b, 1, 2)));
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(60)));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(queue.Push(OnPrintRun(std::make_shared<const std::u16string>(*a), i, 3))) << i;
  EXPECT_FALSE(queue.Push(OnPrintRun(b, 6, 2)));  // read the settings before A came back
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(queue.Dropped(), 1u);
  EXPECT_EQ(told.ledger->Total(ScriptFunction::OnPrint, ScriptRunFate::Failed), 6u);  // 1 + 1 + 4, each ran
}
