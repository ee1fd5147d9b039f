#include "Kestrum/notifier/NotifyDeliveryPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// A generous bound for things that must happen; a busy machine still meets it.
constexpr auto kDeadline = std::chrono::seconds(60);

struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> done;
  int running = 0, most = 0;

  void Start() {
    std::lock_guard<std::mutex> lock(mutex);
    most = std::max(most, ++running);
  }
  void End(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    done.push_back(n);
    changed.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return done.size() >= count; });
  }
};

// A delivery that hangs until it is cancelled: a push service that never answers.
void Hang(const std::atomic<bool>& cancel, std::atomic<int>& hanging) {
  ++hanging;
  while (!cancel) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  --hanging;
}

TEST(NotifyDeliveryPoolTest, ALaneThatNeverEndsHoldsOnlyItself) {
  CNotifyDeliveryPool pool(2, 8, 100);
  Log log;
  std::atomic<int> hanging{0};
  // The dead lane is served first each time, as a dead push service listed first would be.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Post("https://dead", [&](const std::atomic<bool>& cancel) { Hang(cancel, hanging); }));
    ASSERT_TRUE(pool.Post("https://live", [&log, i](const std::atomic<bool>&) {
      log.Start();
      log.End(i);
    }));
  }
  ASSERT_TRUE(log.WaitFor(6)) << "the live lane waited behind the dead one";
  EXPECT_LE(hanging.load(), 2) << "a lane runs at most its share at once";
  pool.Stop();
  EXPECT_EQ(hanging.load(), 0);
  // Stopped pools start again with the next delivery.
  ASSERT_TRUE(pool.Post("https://live", [&log](const std::atomic<bool>&) {
    log.Start();
    log.End(6);
  }));
  pool.WaitIdle();
  EXPECT_EQ(log.done.size(), 7u);
}

// A lane of one runs its deliveries one at a time and in the order they came, as mail does.
TEST(NotifyDeliveryPoolTest, ALaneOfOneKeepsItsOrder) {
  CNotifyDeliveryPool pool(1, 1, 100);
  Log log;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(pool.Post("", [&log, i](const std::atomic<bool>&) {
      log.Start();
      std::this_thread::yield();
      log.End(i);
    }));
  pool.WaitIdle();
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(log.done, expected);
  EXPECT_EQ(log.most, 1);
}

TEST(NotifyDeliveryPoolTest, TooManyWaitingAreRefused) {
  CNotifyDeliveryPool pool(1, 1, 2);
  std::atomic<int> hanging{0};
  ASSERT_TRUE(pool.Post("", [&](const std::atomic<bool>& cancel) { Hang(cancel, hanging); }));
  // The first may or may not have started yet; at most two more wait, so the fourth is refused.
  pool.Post("", [](const std::atomic<bool>&) {});
  pool.Post("", [](const std::atomic<bool>&) {});
  EXPECT_FALSE(pool.Post("", [](const std::atomic<bool>&) {}));
  pool.Stop();
}

}  // namespace
