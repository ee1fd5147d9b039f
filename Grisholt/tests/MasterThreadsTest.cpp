// The connector's master threads on the in-memory spooler: a printer added while the connector
// runs gets one watcher, and the release pass resumes only the held jobs the connector is done
// with and meant to print.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "Grisholt/Grisholt.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "common/Amount.h"
#include "common/GlobalMutexLock.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, milliseconds wait = 10s) {
  const auto end = steady_clock::now() + wait;
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class MasterThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDword(u"RecalcEnable", 0);
    spooler_.AddPrinter(u"P1");
    std::unique_ptr<SpoolerPrinter> printer;
    ASSERT_EQ(0, spooler_.OpenPrinter(u"P1", printer));
    ASSERT_EQ(0, printer->HoldNewJobs());
  }
  static void SetDword(const char16_t* name, uint32_t value) {
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  uint32_t Submit(const std::string& data) {
    MemorySpooler::JobSpec spec;
    spec.data = data;
    return spooler_.SubmitJob(u"P1", spec);
  }
  // A watcher of P1 that runs no thread, holding records the test makes.
  CPrinterWatchThread1& Watcher() {
    CProcessMutexLock lock(service_.GuidLockName);
    auto& slot = service_.Watchers[u"P1"];
    if (!slot) slot = std::make_unique<CPrinterWatchThread1>();
    return *slot;
  }
  CJobInfo& Record(uint32_t id, int32_t state, int32_t decision, int32_t releaseWaiting = 0) {
    CPrinterWatchThread1& watcher = Watcher();
    CProcessMutexLock lock(watcher.LockPrefix);
    auto job = std::make_unique<CJobInfo>(static_cast<int32_t>(id), u"P1",
                                          watcher.LockPrefix + IntToText(static_cast<int32_t>(id)), 0);
    job->Watcher = &watcher;
    job->Paused = 1;
    job->State = state;
    job->Decision = decision;
    job->ReleaseWaiting = releaseWaiting;
    CJobInfo& made = *job;
    watcher.Jobs[static_cast<int32_t>(id)] = std::move(job);
    return made;
  }
  size_t PrintedCount() { return spooler_.Printed(u"P1").size(); }

  ConnectorEnvironment env_;
  ManualSpoolerClock clock_{system_clock::now()};
  MemorySpooler spooler_{clock_};
  ScopedSpooler scoped_{spooler_};
  CGrisholt service_;
};

TEST_F(MasterThreadsTest, TheReleasePassResumesOnlyJobsTheConnectorIsDoneWithAndMeantToPrint) {
  const uint32_t done = Submit("finished, release failed");
  const uint32_t waiting = Submit("waits at the release station");
  const uint32_t deleting = Submit("cancelled, delete failed");
  const uint32_t asking = Submit("still asking the server");
  const uint32_t foreign = Submit("held by someone else");
  Record(done, 2, 1);
  Record(waiting, 1, 1, 1);
  Record(deleting, 2, 0);
  Record(asking, 1, -1);

  clock_.Advance(9min);
  service_.ReleasePausedJobs(600);
  EXPECT_EQ(0u, PrintedCount());  // nine minutes: too young

  clock_.Advance(2min);
  service_.ReleasePausedJobs(600);
  ASSERT_EQ(1u, PrintedCount());
  EXPECT_EQ(done, spooler_.Printed(u"P1")[0].jobId);
  for (uint32_t id : {waiting, deleting, asking, foreign}) EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(id)) << id;
}

TEST_F(MasterThreadsTest, AtStopEveryJobTheConnectorIsDoneWithIsResumedHoweverYoung) {
  const uint32_t young = Submit("a second old");
  const uint32_t foreign = Submit("held by someone else");
  Record(young, 2, 1);
  clock_.Advance(1s);
  ASSERT_TRUE(service_.RunWatchMasterThread());
  service_.StopMasterThreads();  // the release thread's last pass
  ASSERT_EQ(1u, PrintedCount());
  EXPECT_EQ(young, spooler_.Printed(u"P1")[0].jobId);
  EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(foreign));
}

TEST_F(MasterThreadsTest, APrinterAddedWhileRunningGetsOneWatcher) {
  service_.RecalcEnable = 0;
  service_.StartWatching();
  {
    CProcessMutexLock lock(service_.GuidLockName);
    ASSERT_EQ(1u, service_.Watchers.size());
  }
  spooler_.AddPrinter(u"P2");
  spooler_.AddPrinter(u"P3");
  ASSERT_TRUE(WaitUntil([&] {
    CProcessMutexLock lock(service_.GuidLockName);
    return service_.Watchers.size() == 3;
  }));
  spooler_.SetPrinterStatus(u"P2", PRINTER_STATUS_PAUSED);  // a change of a watched printer
  std::this_thread::sleep_for(300ms);
  {
    CProcessMutexLock lock(service_.GuidLockName);
    EXPECT_EQ(3u, service_.Watchers.size());
    for (const auto& [name, watcher] : service_.Watchers) {
      EXPECT_EQ(name, watcher->PrinterName);
      EXPECT_EQ(0, watcher->RecalcEnable.load());
    }
  }
  // The new queue's jobs are held and asked for: with no server, ConnectorHostNotAvail 0 deletes.
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", u"pw"));
  ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
  SetDword(u"ConnectorHostNotAvail", 0);
  SetDword(u"ConnectorHostPort", 1);
  MemorySpooler::JobSpec spec;
  spec.data = "to the new printer";
  const uint32_t id = spooler_.SubmitJob(u"P3", spec);
  EXPECT_TRUE(WaitUntil([&] { return !spooler_.HasJob(id); }));
  EXPECT_TRUE(spooler_.Printed(u"P3").empty());
  service_.StopWatching();
}

TEST_F(MasterThreadsTest, APrinterRemovedWhileRunningLosesItsWatcher) {
  service_.RecalcEnable = 0;
  spooler_.AddPrinter(u"P2");
  service_.StartWatching();
  auto watched = [&] {
    CProcessMutexLock lock(service_.GuidLockName);
    std::vector<std::u16string> names;
    for (const auto& [name, watcher] : service_.Watchers) names.push_back(name);
    return names;
  };
  ASSERT_EQ((std::vector<std::u16string>{u"P1", u"P2"}), watched());
  spooler_.RemovePrinter(u"P2");
  ASSERT_TRUE(WaitUntil([&] { return watched().size() == 1; }));
  EXPECT_EQ(std::vector<std::u16string>{u"P1"}, watched());
  EXPECT_FALSE(service_.WatchesPrinter(u"P2"));
  spooler_.AddPrinter(u"P2");  // back again: one new watcher
  ASSERT_TRUE(WaitUntil([&] { return watched().size() == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ((std::vector<std::u16string>{u"P1", u"P2"}), watched());
  service_.StopWatching();
}

}  // namespace
