#include "platform/mutex/NamedMutex.h"

#include "platform/tests/helper/LockHolderProcess.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

class NamedMutexTest : public ::testing::Test {
 protected:
  TestEnvironment env_;
};

// TryLock from another thread, so the answer is about other owners, not this thread.
static bool TryFromOtherThread(std::u16string_view name) {
  return std::async(std::launch::async, [name] {
           NamedMutex m(name);
           bool got = m.TryLock();
           if (got) m.Unlock();
           return got;
         }).get();
}

TEST_F(NamedMutexTest, NestedInOneThreadAndReleasedOnlyAtTheLastLevel) {
  NamedMutex outer(u"Global\\T1"), inner(u"Global\\T1");
  outer.Lock();
  inner.Lock();  // the same thread again: must not block
  EXPECT_TRUE(inner.TryLock());
  EXPECT_FALSE(TryFromOtherThread(u"Global\\T1"));
  inner.Unlock();
  inner.Unlock();
  EXPECT_FALSE(TryFromOtherThread(u"Global\\T1"));
  outer.Unlock();
  EXPECT_TRUE(TryFromOtherThread(u"Global\\T1"));
  EXPECT_TRUE(std::filesystem::exists(env_.run() + "/T1.mutex"));
}

TEST_F(NamedMutexTest, WaitingThreadGetsTheLockAfterRelease) {
  NamedMutex m(u"Global\\T2");
  m.Lock();
  std::atomic<bool> released{false};
  std::atomic<bool> saw_release{false};
  std::thread waiter([&] {
    NamedMutex other(u"Global\\T2");
    other.Lock();
    saw_release = released.load();
    other.Unlock();
  });
  released = true;
  m.Unlock();
  waiter.join();
  EXPECT_TRUE(saw_release);
}

TEST_F(NamedMutexTest, ManyThreadsNeverOverlap) {
  int inside = 0, overlaps = 0, total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      NamedMutex m(u"Global\\T3");
      for (int i = 0; i < 200; ++i) {
        m.Lock();
        if (++inside != 1) ++overlaps;
        ++total;
        --inside;
        m.Unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, 1600);
}

TEST_F(NamedMutexTest, DifferentNamesDoNotExclude) {
  NamedMutex a(u"Global\\A");
  a.Lock();
  EXPECT_TRUE(TryFromOtherThread(u"Global\\B"));
  LockHolderProcess other("try", "Global\\B");
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.ReadLine(), "free");
  a.Unlock();
}

TEST_F(NamedMutexTest, SecondProcessIsExcludedAndWaits) {
  NamedMutex m(u"Global\\P");
  m.Lock();
  {
    LockHolderProcess probe("try", "Global\\P");
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.ReadLine(), "busy");
  }
  LockHolderProcess holder("hold", "Global\\P");
  ASSERT_TRUE(holder.started());
  m.Unlock();
  EXPECT_EQ(holder.ReadLine(), "locked");  // it waited for us and has it now
  EXPECT_FALSE(m.TryLock());
  holder.CloseInput();
  EXPECT_EQ(holder.ReadLine(), "released");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(m.TryLock());
  m.Unlock();
}

TEST_F(NamedMutexTest, KilledHolderIsTakenOver) {
  LockHolderProcess holder("hold", "Global\\K");
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.ReadLine(), "locked");
  NamedMutex m(u"Global\\K");
  EXPECT_FALSE(m.TryLock());
  holder.Kill();
  holder.Wait();
  m.Lock();  // would hang if the dead holder's lock stayed
  m.Unlock();
}

TEST_F(NamedMutexTest, WithoutRuntimeFolderStillExcludesThreads) {
  setenv("VELMORA_RUN_DIR", (env_ / "missing/run").c_str(), 1);
  NamedMutex m(u"Global\\N");
  EXPECT_EQ(m.LockFilePath(), "");
  m.Lock();
  EXPECT_FALSE(TryFromOtherThread(u"Global\\N"));
  m.Unlock();
  EXPECT_TRUE(TryFromOtherThread(u"Global\\N"));
}

TEST_F(NamedMutexTest, UnlockByNonOwnerIsIgnored) {
  NamedMutex m(u"Global\\U");
  m.Lock();
  std::thread([] { NamedMutex(u"Global\\U").Unlock(); }).join();
  EXPECT_FALSE(TryFromOtherThread(u"Global\\U"));
  m.Unlock();
}

// Names made per object (one per print job) must not leave an open file or a lock file each.
TEST_F(NamedMutexTest, ManyShortLivedNamesLeaveNeitherDescriptorsNorFiles) {
  auto openFiles = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  auto lockFiles = [this] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(env_.run())) ++n;
    return n;
  };
  NamedMutex fixed(u"Global\\Fixed");
  fixed.Lock();
  fixed.Unlock();
  const size_t filesBefore = openFiles();
  for (int i = 0; i < 2000; ++i) {
    const std::string number = std::to_string(i);
    const std::u16string name = u"Global\\Job" + std::u16string(number.begin(), number.end());
    NamedMutex m(name);
    m.Lock();
    NamedMutex again(name);
    again.Lock();
    again.Unlock();
    m.Unlock();
  }
  EXPECT_LE(openFiles(), filesBefore + 16);
  EXPECT_LE(lockFiles(), 1u + 16u);
  // A name still in use keeps its lock and its file.
  fixed.Lock();
  EXPECT_FALSE(TryFromOtherThread(u"Global\\Fixed"));
  EXPECT_TRUE(std::filesystem::exists(env_.run() + "/Fixed.mutex"));
  fixed.Unlock();
}

// A lock file removed while this process kept it open (its last user elsewhere removed it): the
// next lock must be taken on the file that others now open under the name.
TEST_F(NamedMutexTest, ALockFileRemovedMeanwhileIsOpenedAnew) {
  NamedMutex m(u"Global\\Gone");
  m.Lock();
  m.Unlock();
  ASSERT_EQ(0, std::remove((env_.run() + "/Gone.mutex").c_str()));
  m.Lock();
  EXPECT_TRUE(std::filesystem::exists(env_.run() + "/Gone.mutex"));
  LockHolderProcess other("try", "Global\\Gone");
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.ReadLine(), "busy");
  m.Unlock();
}

// A name only this process uses excludes its threads, and holds neither a lock file nor a
// descriptor while it is held, however many such locks are held at once.
TEST_F(NamedMutexTest, ProcessScopedLocksExcludeThreadsWithoutFiles) {
  auto descriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  auto tryOther = [](std::u16string name) {
    return std::async(std::launch::async, [name] {
             NamedMutex m(name, NamedMutex::Scope::Process);
             const bool got = m.TryLock();
             if (got) m.Unlock();
             return got;
           }).get();
  };
  const size_t before = descriptors();
  std::vector<std::unique_ptr<NamedMutex>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<NamedMutex>(u"Global\\P" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                     std::u16string(1, static_cast<char16_t>(u'a' + i / 26)),
                                                 NamedMutex::Scope::Process));
    held.back()->Lock();
  }
  EXPECT_LE(descriptors(), before + 2);
  EXPECT_FALSE(tryOther(u"Global\\PAa"));
  // The machine-wide lock of the same name is another lock.
  NamedMutex machine(u"Global\\PAa");
  EXPECT_TRUE(machine.TryLock());
  machine.Unlock();
  for (auto& m : held) m->Unlock();
  EXPECT_TRUE(tryOther(u"Global\\PAa"));
  held.clear();
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(env_.run()))
    files += e.path().filename().string().rfind("P", 0) == 0 && e.path().filename().string() != "PAa.mutex";
  EXPECT_EQ(0u, files);
}
