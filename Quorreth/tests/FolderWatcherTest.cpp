#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <cstdio>
#include <filesystem>

#include "Quorreth/FolderWatcher.h"
#include "QuorrethTestSupport.h"

namespace {

using namespace std::chrono_literals;

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

std::vector<std::pair<uint32_t, std::string>> Drain(CFolderWatcher& watcher, int settleMs = 200) {
  std::vector<std::pair<uint32_t, std::string>> records;
  while (Readable(watcher.GetWaitHandle(), settleMs)) {
    uint32_t action;
    std::string path;
    if (!watcher.Pop(action, path)) break;
    records.emplace_back(action, path);
  }
  return records;
}

// A file written in several pieces is reported once, when it is closed.
TEST(FolderWatcherTest, ReportsAFileOnceItIsClosed) {
  TestFolder folder;
  CFolderWatcher watcher(1000);
  ASSERT_TRUE(watcher.AddFolder(folder.path()));
  FILE* file = std::fopen((folder / "CNV1.tmp").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 3; ++i) {
    std::fputs("piece\n", file);
    std::fflush(file);
  }
  EXPECT_FALSE(Readable(watcher.GetWaitHandle(), 200));
  std::fclose(file);
  auto records = Drain(watcher);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, kFileModified);
  EXPECT_EQ(records[0].second, folder / "CNV1.tmp");
}

TEST(FolderWatcherTest, ReportsAFileMovedIn) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "in");
  WriteWholeFile(folder / "staged", "data");
  CFolderWatcher watcher(1000);
  ASSERT_TRUE(watcher.AddFolder(folder / "in"));
  std::filesystem::rename(folder / "staged", folder / "in/PRE2.tmp");
  auto records = Drain(watcher);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, kFileRenamedNew);
  EXPECT_EQ(records[0].second, folder / "in/PRE2.tmp");
}

// Records beyond the capacity are dropped until the consumer takes one; an empty pop brings
// the count back to 0.
TEST(FolderWatcherTest, FullQueueDropsFurtherRecords) {
  TestFolder folder;
  CFolderWatcher watcher(5);
  ASSERT_TRUE(watcher.AddFolder(folder.path()));
  for (int i = 0; i < 7; ++i) WriteWholeFile(folder / ("f" + std::to_string(i)), "x");
  ASSERT_TRUE(WaitUntil([&] { return watcher.Dropped() == 2; }));
  auto records = Drain(watcher);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[4].second, folder / "f4");
  uint32_t action;
  std::string path;
  EXPECT_FALSE(watcher.Pop(action, path));
  EXPECT_FALSE(Readable(watcher.GetWaitHandle(), 0));
}

// Lost changes, by a full queue or an overflow of the kernel's, ask the consumer to list the
// folder, and wake it.
TEST(FolderWatcherTest, LostChangesAskForAListing) {
  TestFolder folder;
  CFolderWatcher watcher(2);
  ASSERT_TRUE(watcher.AddFolder(folder.path()));
  EXPECT_FALSE(watcher.TakeRescan());
  for (int i = 0; i < 3; ++i) WriteWholeFile(folder / ("f" + std::to_string(i)), "x");
  ASSERT_TRUE(WaitUntil([&] { return watcher.Dropped() == 1; }));
  EXPECT_EQ(Drain(watcher).size(), 2u);
  EXPECT_TRUE(watcher.TakeRescan());
  EXPECT_FALSE(watcher.TakeRescan());

  alignas(inotify_event) char overflow[sizeof(inotify_event)] = {};
  reinterpret_cast<inotify_event*>(overflow)->wd = -1;
  reinterpret_cast<inotify_event*>(overflow)->mask = IN_Q_OVERFLOW;
  watcher.HandleEvents(overflow, sizeof overflow);
  EXPECT_TRUE(Readable(watcher.GetWaitHandle(), 0));
  uint32_t action;
  std::string path;
  EXPECT_FALSE(watcher.Pop(action, path));
  EXPECT_TRUE(watcher.TakeRescan());
}

TEST(FolderWatcherTest, MissingFolderAndTerminate) {
  TestFolder folder;
  CFolderWatcher watcher(10);
  EXPECT_FALSE(watcher.AddFolder(folder / "missing"));
  watcher.Terminate();  // no thread: returns at once
  ASSERT_TRUE(watcher.AddFolder(folder.path()));
  watcher.Terminate();
  WriteWholeFile(folder / "late", "x");
  EXPECT_FALSE(Readable(watcher.GetWaitHandle(), 200));
}

}  // namespace
