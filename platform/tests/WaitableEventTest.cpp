#include "platform/event/WaitableEvent.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// The descriptor follows the state however often it is set or reset.
TEST(WaitableEventTest, DescriptorFollowsTheState) {
  CWaitableEvent event;
  ASSERT_GE(event.Fd(), 0);
  EXPECT_FALSE(Readable(event.Fd()));
  event.Set();
  event.Set();
  EXPECT_TRUE(Readable(event.Fd()));
  EXPECT_TRUE(event.WaitFor(0ms));
  event.Reset();
  EXPECT_FALSE(Readable(event.Fd()));
  EXPECT_FALSE(event.WaitFor(20ms));
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_TRUE(CWaitableEvent(true).IsSet());
}

TEST(WaitableEventTest, WaitEndsWhenAnotherThreadSets) {
  CWaitableEvent event;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.Set();
  });
  EXPECT_TRUE(event.WaitFor(10s));
  setter.join();
}

}  // namespace
