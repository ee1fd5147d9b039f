// The queue watcher on the in-memory spooler: records and threads for new jobs, notifications
// to existing records, the deletion of old finished records, restarts and reused job ids.
#include "Grisholt/PrinterWatchThread1.h"

#include "common/GlobalMutexLock.h"
#include "platform/spooler/MemorySpooler.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

const auto kStart = std::chrono::system_clock::from_time_t(1700000000);

class PrinterWatchTest : public ::testing::Test {
 protected:
  PrinterWatchTest() : clock_(kStart), spooler_(clock_), scoped_(spooler_) {
    spooler_.AddPrinter(u"Office");
    // The job road of these tests: note the job, then hold it until stopped, or finish with
    // it at once.
    watcher_.JobRoutine = [this](CJobInfo& job) {
      {
        std::lock_guard lock(mutex_);
        started_.insert(job.JobId);
      }
      if (!finishAtOnce_) job.StopEvent.Wait();
      job.State = kJobFinished;
      return 0;
    };
  }
  ~PrinterWatchTest() override { watcher_.StopWatch(); }

  uint32_t Submit(const std::u16string& document = u"Doc") {
    MemorySpooler::JobSpec spec;
    spec.document = document;
    spec.data = "data";
    return spooler_.SubmitJob(u"Office", spec);
  }

  // Waits (real time) until the job has had a thread.
  bool Started(uint32_t id, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (started_.count(static_cast<int32_t>(id))) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  size_t Records() {
    CProcessMutexLock lock(watcher_.LockPrefix);
    return watcher_.Jobs.size();
  }

  TestEnvironment env_;
  ManualSpoolerClock clock_;
  MemorySpooler spooler_;
  ScopedSpooler scoped_;
  CPrinterWatchThread1 watcher_;
  std::mutex mutex_;
  std::set<int32_t> started_;
  std::atomic<bool> finishAtOnce_{false};
};

TEST_F(PrinterWatchTest, WaitingAndNewJobsGetARecordAndAThreadAndTheQueueHoldsThem) {
  uint32_t waiting = Submit(u"waiting");  // not held yet: this queue prints it at once
  ASSERT_EQ(1u, spooler_.Printed(u"Office").size());
  ASSERT_EQ(1, watcher_.RunWatch(u"Office"));
  uint32_t first = Submit(u"first");
  uint32_t second = Submit(u"second");
  EXPECT_TRUE(Started(first));
  EXPECT_TRUE(Started(second));
  EXPECT_FALSE(Started(waiting, 50ms));
  // Held by the queue: nothing new printed without a verdict.
  EXPECT_EQ(1u, spooler_.Printed(u"Office").size());
  EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(first));

  // The rest of the job's fields follow its first one.
  std::u16string document;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (document.empty() && std::chrono::steady_clock::now() < end) {
    CProcessMutexLock lock(watcher_.LockPrefix);
    ASSERT_EQ(1u, watcher_.Jobs.count(static_cast<int32_t>(first)));
    CJobInfo& record = *watcher_.Jobs[static_cast<int32_t>(first)];
    CProcessMutexLock recordLock(record.LockName);
    document = record.Document;
    if (document.empty()) continue;
    EXPECT_EQ(&watcher_, record.Watcher);
    EXPECT_EQ(u"alice", record.UserName);
    std::string idText = std::to_string(first);
    EXPECT_EQ(watcher_.LockPrefix + std::u16string(idText.begin(), idText.end()), record.LockName);
  }
  EXPECT_EQ(u"first", document);
}

// A watcher ended while it watches (a test that stops early, a connector that ends on an
// error) stops its watch and its jobs first, and its end returns.
TEST_F(PrinterWatchTest, AWatcherEndedWhileWatchingStopsItsWatchFirst) {
  auto watcher = std::make_unique<CPrinterWatchThread1>();
  watcher->JobRoutine = watcher_.JobRoutine;
  ASSERT_EQ(1, watcher->RunWatch(u"Office"));
  EXPECT_TRUE(Started(Submit()));
  watcher.reset();
}

TEST_F(PrinterWatchTest, JobsWaitingAtStartAreTakenUpAndARestartDoesNotTakeThemAgain) {
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_.OpenPrinter(u"Office", printer));
  ASSERT_EQ(0, printer->HoldNewJobs());
  uint32_t early = Submit();
  ASSERT_EQ(1, watcher_.RunWatch(u"Office"));
  EXPECT_TRUE(Started(early));
  ASSERT_EQ(1, watcher_.StopWatch());
  EXPECT_EQ(0u, Records());
  {
    std::lock_guard lock(mutex_);
    started_.clear();
  }
  ASSERT_EQ(1, watcher_.RunWatch(u"Office"));
  uint32_t later = Submit();
  EXPECT_TRUE(Started(later));
  EXPECT_FALSE(Started(early, 100ms));
}

TEST_F(PrinterWatchTest, FinishedRecordsGoOnePerPassOnceOldEnoughAndAReusedIdIsANewJob) {
  watcher_.RecordLifetimeSeconds = 60;
  finishAtOnce_ = true;
  ASSERT_EQ(1, watcher_.RunWatch(u"Office"));
  uint32_t a = Submit();
  uint32_t b = Submit();
  ASSERT_TRUE(Started(a));
  ASSERT_TRUE(Started(b));
  EXPECT_EQ(2u, Records());
  // The clock moves 5 ms a pass; a pass runs per notification. Old enough after 60 s.
  clock_.Advance(61s);
  uint32_t c = Submit();  // a notification: the passes run again
  ASSERT_TRUE(Started(c));
  // Old finished records go, one a pass, the first in id order first; a young one stays.
  auto end = std::chrono::steady_clock::now() + 10s;
  auto has = [&](uint32_t id) {
    CProcessMutexLock lock(watcher_.LockPrefix);
    return watcher_.Jobs.count(static_cast<int32_t>(id)) != 0;
  };
  while (has(a) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(has(a));
  EXPECT_TRUE(has(c));

  // The spooler counts from 1 again: a job with the id of a dropped record is a new job.
  {
    std::lock_guard lock(mutex_);
    started_.clear();
  }
  spooler_.SetNextJobId(a);
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_.OpenPrinter(u"Office", printer));
  ASSERT_EQ(0, printer->SetJob(a, JobControl::Delete));
  clock_.Advance(2s);
  uint32_t reused = Submit(u"reused");
  ASSERT_EQ(a, reused);
  EXPECT_TRUE(Started(reused));

  // The same with the id of a finished record still kept: the new job replaces it.
  spooler_.SetNextJobId(b);
  ASSERT_EQ(0, printer->SetJob(b, JobControl::Delete));
  clock_.Advance(2s);
  ASSERT_EQ(b, Submit(u"reused again"));
  EXPECT_TRUE(Started(b));
}

TEST_F(PrinterWatchTest, PrinterThatCannotBeOpenedOrWatched) {
  spooler_.FailOpen(u"Office");
  EXPECT_EQ(0, watcher_.RunWatch(u"Office"));
  EXPECT_TRUE(watcher_.DoneEvent.IsSet());
  EXPECT_EQ(1, watcher_.StopWatch());
  spooler_.FailOpen(u"Office", 0);

  spooler_.FailWatch(u"Office");
  EXPECT_EQ(1, watcher_.RunWatch(u"Office"));
  EXPECT_TRUE(watcher_.DoneEvent.WaitFor(10s));
  EXPECT_EQ(1, watcher_.StopWatch());
}

}  // namespace
