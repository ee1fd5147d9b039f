#include "common/WorkerThreadControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

bool WaitUntil(const std::function<bool()>& condition, int waitMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

using std::chrono::milliseconds;

TEST(WorkerThreadControlTest, NeverStartedBlockStopsAtOnceTwice) {
  WorkerThreadControl control;
  EXPECT_TRUE(control.doneEvent.IsSet());
  bool late = false;
  control.Stop(milliseconds(1), [&] { late = true; });
  control.Stop(milliseconds(1), [&] { late = true; });
  EXPECT_FALSE(late);
}

TEST(WorkerThreadControlTest, StartStopStartRunsANewBodyThatTheNextStopWaitsFor) {
  WorkerThreadControl control;
  std::atomic<int> runs{0};
  std::atomic<int> running{0};
  auto body = [&](WorkerThreadControl& c) {
    ++runs;
    ++running;
    while (!WorkerShouldStop(c, milliseconds(20))) {
    }
    --running;
  };
  ASSERT_TRUE(control.Start(body));
  EXPECT_FALSE(control.doneEvent.IsSet());
  control.Stop(milliseconds(5000));
  EXPECT_EQ(0, running.load());
  EXPECT_TRUE(control.doneEvent.IsSet());

  // The earlier stop request must not end the new body at once.
  ASSERT_TRUE(control.Start(body));
  EXPECT_FALSE(control.stopEvent.IsSet());
  EXPECT_TRUE(WaitUntil([&] { return running.load() == 1; }));
  EXPECT_FALSE(control.doneEvent.IsSet());
  control.Stop(milliseconds(5000));
  EXPECT_EQ(2, runs.load());
  EXPECT_EQ(0, running.load());
}

TEST(WorkerThreadControlTest, LateWorkerIsReportedAndStillWaitedFor) {
  WorkerThreadControl control;
  CManualResetEvent stepEnds;
  std::atomic<bool> left{false};
  // A body inside a long step that does not look at its stop event until the step ends.
  ASSERT_TRUE(control.Start([&](WorkerThreadControl&) {
    stepEnds.Wait();
    left = true;
  }));
  int reports = 0;
  control.Stop(milliseconds(10), [&] {
    ++reports;
    stepEnds.Set();
  });
  EXPECT_EQ(1, reports);
  EXPECT_TRUE(left.load());
  EXPECT_FALSE(control.Running());
}

TEST(WorkerThreadControlTest, ABodyThatThrowsStillSignalsDone) {
  WorkerThreadControl control;
  ASSERT_TRUE(control.Start([](WorkerThreadControl&) { throw std::runtime_error("step failed"); }));
  EXPECT_TRUE(control.doneEvent.WaitFor(milliseconds(5000)));
  control.Stop(milliseconds(5000));
}

}  // namespace
