// The queue watcher on the private CUPS scheduler of scripts/services/cupsd.sh: a job sent with
// lp is held from its arrival, reaches its job thread with its fields, and prints byte for byte
// only when the thread releases it; a deleted job never prints.
#include "Grisholt/PrintGate.h"
#include "Grisholt/PrinterWatchThread1.h"

#include "Grisholt/SpoolData.h"
#include "common/GlobalMutexLock.h"
#include "platform/tests/helper/CupsTestServer.h"
#include "testsupport/ScriptScope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace {

using namespace std::chrono_literals;

class QueueWatchCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << server_.missing();
      GTEST_SKIP() << server_.missing();
    }
    spooler_ = std::make_unique<CupsSpooler>(server_.Options());
    scoped_ = std::make_unique<ScopedSpooler>(*spooler_);
    // The connector's temporary copies go to a folder of this test.
    std::filesystem::create_directories(env_ / "tmp");
    setenv("TMPDIR", (env_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    watcher_.StopWatch();
    scoped_.reset();
    unsetenv("TMPDIR");
  }

  TestEnvironment env_;
  CupsTestServer server_;
  std::unique_ptr<CupsSpooler> spooler_;
  std::unique_ptr<ScopedSpooler> scoped_;
  CPrinterWatchThread1 watcher_;
};

TEST_F(QueueWatchCupsTest, JobIsHeldUntilItsThreadDecides) {
  CupsTestQueue queue(server_);  // the watcher makes it hold new jobs
  ASSERT_TRUE(queue.ok());

  struct Seen {
    std::u16string document, user, copy;
    uint32_t status = 0;
    bool printedBefore = true;
  };
  std::mutex mutex;
  std::map<int32_t, Seen> seen;
  const std::string keepWord = "keep";
  watcher_.JobRoutine = [&](CJobInfo& job) {
    // What the job road does first: open the printer, wait for the record to be complete.
    if (CurrentSpooler().OpenPrinter(job.WatchedPrinter, job.PrinterHandle) != 0) return 1;
    for (int i = 0; i < 300 && !job.StopEvent.IsSet(); ++i) {
      if (job.IsInfoComplete() && !job.IsSpooling()) break;
      std::this_thread::sleep_for(20ms);
    }
    // As the road does: the whole job is held (the gate may have held it already).
    const uint32_t id = static_cast<uint32_t>(job.JobId);
    for (int i = 0; i < 100 && job.PrinterHandle->SetJob(id, JobControl::Pause) != 0; ++i)
      std::this_thread::sleep_for(20ms);
    JOB_INFO_2W now;
    Seen s;
    s.status = job.PrinterHandle->GetJob(id, now, nullptr) == 0 ? now.Status : 0;
    {
      CProcessMutexLock lock(job.LockName);
      s.document = job.Document;
      s.user = job.UserName;
    }
    s.printedBefore = queue.WasPrinted(static_cast<uint32_t>(job.JobId));
    SpoolDataHandle handle = OpenJobForRead(job.PrinterName, static_cast<uint32_t>(job.JobId));
    std::u16string copy = CopySpoolToTempFile(handle, u"CNV");
    s.copy = copy;
    bool keep = s.document == std::u16string(keepWord.begin(), keepWord.end());
    if (keep) {
      // As the road does: the print gate lets through only a job released with its state kept.
      ReleasedJob released;
      std::u16string uuid;
      released.queue = queue.name();
      released.jobId = static_cast<uint32_t>(job.JobId);
      ReadPricedAttributes(*job.PrinterHandle, released.jobId, released.priced, &uuid);
      released.uuid = std::string(uuid.begin(), uuid.end());
      EXPECT_EQ(0, ReleasedJobStore().Record(released));
    }
    job.PrinterHandle->SetJob(static_cast<uint32_t>(job.JobId), keep ? JobControl::Resume : JobControl::Delete);
    job.State = kJobFinished;
    std::lock_guard lock(mutex);
    seen[job.JobId] = s;
    return 0;
  };
  // The job threads run the routine above, which reads this body's locals: they end with it.
  const ScriptScope watch([this] { watcher_.StopWatch(); });
  ASSERT_EQ(1, watcher_.RunWatch(queue.wideName()));

  std::string data(150000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 % 256);
  uint32_t kept = queue.Submit(data, {"-o", "raw", "-t", keepWord});
  uint32_t deleted = queue.Submit("over quota", {"-o", "raw", "-t", "drop"});
  ASSERT_NE(0u, kept);
  ASSERT_NE(0u, deleted);

  EXPECT_EQ(data, queue.Printed(kept));
  auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (seen.size() == 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  const Seen& k = seen[static_cast<int32_t>(kept)];
  EXPECT_EQ(u"keep", k.document);
  EXPECT_FALSE(k.user.empty());
  EXPECT_TRUE(k.status & JOB_STATUS_PAUSED);
  EXPECT_FALSE(k.printedBefore);
  ASSERT_FALSE(k.copy.empty());
  EXPECT_EQ(std::u16string(u"150000"), SpoolFileSizeKey(k.copy));
  EXPECT_EQ("", queue.Printed(deleted, 500ms));
}

}  // namespace
