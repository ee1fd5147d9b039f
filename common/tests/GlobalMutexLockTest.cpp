#include "common/GlobalMutexLock.h"

#include "platform/mutex/NamedMutex.h"
#include "platform/tests/helper/LockHolderProcess.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

static const char kUsersLock[] = "Global\\VelmoraDesktopOnDemandMutexUsers";

class GlobalMutexLockTest : public ::testing::Test {
 protected:
  // Whether another thread could take the lock of the suffix right now.
  static bool FreeForOthers(const std::u16string& suffix) {
    return std::async(std::launch::async, [suffix] {
             NamedMutex m(u"Global\\VelmoraDesktopOnDemandMutex" + suffix);
             bool got = m.TryLock();
             if (got) m.Unlock();
             return got;
           }).get();
  }
  TestEnvironment env_;
};

TEST_F(GlobalMutexLockTest, NestedScopesOfOneThreadDoNotBlock) {
  {
    CGlobalMutexLock outer(u"Users");
    {
      CGlobalMutexLock inner(u"Users");  // a user removal takes "Users" again inside
      EXPECT_FALSE(FreeForOthers(u"Users"));
    }
    EXPECT_FALSE(FreeForOthers(u"Users"));  // still held by the outer scope
  }
  EXPECT_TRUE(FreeForOthers(u"Users"));
}

TEST_F(GlobalMutexLockTest, SecondThreadWaitsForEveryLevel) {
  std::atomic<int> levels{0};
  std::atomic<int> seen_levels{-1};
  std::thread second;
  {
    CGlobalMutexLock outer(u"Users");
    ++levels;
    {
      CGlobalMutexLock inner(u"Users");
      ++levels;
      second = std::thread([&] {
        CGlobalMutexLock lock(u"Users");
        seen_levels = levels.load();
      });
      --levels;
    }
    EXPECT_FALSE(FreeForOthers(u"Users"));
    --levels;
  }
  second.join();
  EXPECT_EQ(seen_levels, 0);
}

TEST_F(GlobalMutexLockTest, ReleasedWhenTheScopeIsLeftByAnException) {
  try {
    CGlobalMutexLock lock(u"Entries");
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(FreeForOthers(u"Entries"));
}

TEST_F(GlobalMutexLockTest, OtherProcessesAreExcludedPerSuffix) {
  {
    CGlobalMutexLock lock(u"Users");
    LockHolderProcess same("try", kUsersLock);
    ASSERT_TRUE(same.started());
    EXPECT_EQ(same.ReadLine(), "busy");
    LockHolderProcess other("try", "Global\\VelmoraDesktopOnDemandMutexGroups");
    EXPECT_EQ(other.ReadLine(), "free");
    LockHolderProcess connector("try", "Global\\VelmoraOnDemandMutexUsers");  // another program's prefix
    EXPECT_EQ(connector.ReadLine(), "free");
  }
  LockHolderProcess after("try", kUsersLock);
  EXPECT_EQ(after.ReadLine(), "free");
}

TEST_F(GlobalMutexLockTest, LockOfAKilledProcessIsTakenOver) {
  LockHolderProcess holder("hold", kUsersLock);
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.ReadLine(), "locked");
  EXPECT_FALSE(FreeForOthers(u"Users"));
  holder.Kill();
  holder.Wait();
  CGlobalMutexLock lock(u"Users");  // would wait for ever if the lock stayed with the dead process
  SUCCEED();
}
