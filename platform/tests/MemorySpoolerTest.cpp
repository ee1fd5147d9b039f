// The in-memory spooler: queues that hold and print like a spooler's, the failures a test can
// switch on, and its injected clock.
#include "platform/spooler/MemorySpooler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

const auto kStart = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC

class MemorySpoolerTest : public ::testing::Test {
 protected:
  MemorySpoolerTest() : clock_(kStart), spooler_(clock_) { spooler_.AddPrinter(u"Office"); }

  std::unique_ptr<SpoolerPrinter> Open(const std::u16string& name = u"Office") {
    std::unique_ptr<SpoolerPrinter> printer;
    EXPECT_EQ(0, spooler_.OpenPrinter(name, printer));
    return printer;
  }

  static MemorySpooler::JobSpec Spec(std::string data, bool spooling = false) {
    MemorySpooler::JobSpec spec;
    spec.data = std::move(data);
    spec.spooling = spooling;
    return spec;
  }

  ManualSpoolerClock clock_;
  MemorySpooler spooler_;
};

TEST_F(MemorySpoolerTest, QueueThatDoesNotHoldPrintsACompleteJobAtOnce) {
  uint32_t id = spooler_.SubmitJob(u"Office", Spec("direct"));
  EXPECT_FALSE(spooler_.HasJob(id));
  auto printed = spooler_.Printed(u"Office");
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ("direct", printed[0].data);
  EXPECT_EQ(kStart, printed[0].at);
}

TEST_F(MemorySpoolerTest, HoldingQueueKeepsJobsUntilResumedAndDeleteDropsThem) {
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  uint32_t kept = spooler_.SubmitJob(u"Office", Spec("kept"));
  uint32_t dropped = spooler_.SubmitJob(u"Office", Spec("dropped"));
  EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(kept));
  EXPECT_TRUE(spooler_.Printed(u"Office").empty());

  std::vector<JOB_INFO_2W> jobs;
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  ASSERT_EQ(2u, jobs.size());
  EXPECT_EQ(kept, jobs[0].JobId);
  EXPECT_EQ(2u, jobs[1].Position);

  EXPECT_EQ(0, printer->SetJob(dropped, JobControl::Delete));
  EXPECT_EQ(0, printer->SetJob(kept, JobControl::Resume));
  auto printed = spooler_.Printed(u"Office");
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ(kept, printed[0].jobId);
  EXPECT_EQ(std::vector<uint32_t>{dropped}, spooler_.Deleted(u"Office"));
  // Both have left the queue: the spooler no longer knows them.
  EXPECT_EQ(EINVAL, printer->SetJob(kept, JobControl::Pause));
  EXPECT_EQ(EINVAL, printer->SetJob(dropped, JobControl::Resume));
}

TEST_F(MemorySpoolerTest, SpoolingJobWaitsForItsEndAndAPausedOneForItsRelease) {
  uint32_t id = spooler_.SubmitJob(u"Office", Spec("part one", true));
  EXPECT_EQ(JOB_STATUS_SPOOLING, spooler_.JobStatus(id));
  auto printer = Open();
  ASSERT_EQ(0, printer->SetJob(id, JobControl::Pause));
  spooler_.AppendData(id, ", part two");
  spooler_.EndSpooling(id);
  EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(id));
  ASSERT_EQ(0, printer->SetJob(id, JobControl::Resume));
  ASSERT_EQ(1u, spooler_.Printed(u"Office").size());
  EXPECT_EQ("part one, part two", spooler_.Printed(u"Office")[0].data);
}

TEST_F(MemorySpoolerTest, JobRecordCarriesTheSubmissionTimeOfTheClockAndTheDeviceSettings) {
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  clock_.Advance(61s);
  MemorySpooler::JobSpec spec = Spec("x");
  DEVMODEW dev;
  dev.dmFields = DM_PAPERSIZE | DM_COPIES;
  dev.dmPaperSize = DMPAPER_A4;
  dev.dmCopies = 3;
  spec.devMode = dev;
  uint32_t id = spooler_.SubmitJob(u"Office", spec);

  JOB_INFO_2W job;
  DEVMODEW out;
  ASSERT_EQ(0, printer->GetJob(id, job, &out));
  EXPECT_EQ(&out, job.pDevMode);
  EXPECT_EQ(3, out.dmCopies);
  EXPECT_EQ(u"alice", job.pUserName);
  EXPECT_EQ(2023, job.Submitted.wYear);
  EXPECT_EQ(22, job.Submitted.wHour);
  EXPECT_EQ(14, job.Submitted.wMinute);
  EXPECT_EQ(21, job.Submitted.wSecond);
  EXPECT_EQ(1u, job.Size);

  uint32_t plain = spooler_.SubmitJob(u"Office", Spec("y"));
  ASSERT_EQ(0, printer->GetJob(plain, job, &out));
  EXPECT_EQ(nullptr, job.pDevMode);
}

TEST_F(MemorySpoolerTest, SwitchedFailures) {
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  uint32_t id = spooler_.SubmitJob(u"Office", Spec("data"));

  // Pause fails the given number of times, then works; every call is on record.
  spooler_.FailPause(u"Office", 2, EBUSY);
  EXPECT_EQ(EBUSY, printer->SetJob(id, JobControl::Pause));
  EXPECT_EQ(EBUSY, printer->SetJob(id, JobControl::Pause));
  EXPECT_EQ(0, printer->SetJob(id, JobControl::Pause));
  auto calls = spooler_.ControlCalls(u"Office");
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(EBUSY, calls[1].result);
  EXPECT_EQ(0, calls[2].result);

  // Opens fail while switched on.
  spooler_.FailOpen(u"Office", EACCES);
  std::unique_ptr<SpoolerPrinter> again;
  EXPECT_EQ(EACCES, spooler_.OpenPrinter(u"Office", again));
  std::unique_ptr<SpoolDataReader> reader;
  EXPECT_EQ(EACCES, spooler_.OpenJobForRead(u"Office", id, reader));
  std::unique_ptr<RawPrintDocument> doc;
  EXPECT_EQ(EACCES, spooler_.StartDocPrinter(u"Office", u"x", doc));
  spooler_.FailOpen(u"Office", 0);
  EXPECT_EQ(ENOENT, spooler_.OpenPrinter(u"Nowhere", again));

  spooler_.FailWatch(u"Office");
  std::unique_ptr<JobChangeWatch> watch;
  EXPECT_EQ(EIO, printer->WatchJobs(watch));
}

TEST_F(MemorySpoolerTest, ShortReadsAreNotTheEndAndAFailingReadIsAnError) {
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  uint32_t id = spooler_.SubmitJob(u"Office", Spec("0123456789"));
  spooler_.SetReadLimit(3);
  std::unique_ptr<SpoolDataReader> reader;
  ASSERT_EQ(0, spooler_.OpenJobForRead(u"Office", id, reader));
  std::string data;
  char buffer[8];
  for (size_t n = 1; n;) {
    ASSERT_EQ(0, reader->Read(buffer, sizeof buffer, n));
    EXPECT_LE(n, 3u);
    data.append(buffer, n);
  }
  EXPECT_EQ("0123456789", data);

  spooler_.SetReadLimit(0);
  spooler_.FailReadsAfter(4);
  ASSERT_EQ(0, spooler_.OpenJobForRead(u"Office", id, reader));
  size_t n = 0;
  ASSERT_EQ(0, reader->Read(buffer, sizeof buffer, n));
  EXPECT_EQ(4u, n);
  EXPECT_EQ(EIO, reader->Read(buffer, sizeof buffer, n));
}

TEST_F(MemorySpoolerTest, JobIdsNeedNotRise) {
  spooler_.SetNextJobId(500);
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  EXPECT_EQ(500u, spooler_.SubmitJob(u"Office", Spec("a")));
  spooler_.SetNextJobId(7);
  EXPECT_EQ(7u, spooler_.SubmitJob(u"Office", Spec("b")));
}

TEST_F(MemorySpoolerTest, WatchListsTheQueueOnChangesAndWakes) {
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  uint32_t first = spooler_.SubmitJob(u"Office", Spec("a"));
  std::unique_ptr<JobChangeWatch> watch;
  ASSERT_EQ(0, printer->WatchJobs(watch));
  ASSERT_TRUE(watch->Wait(0ms));
  std::vector<JobNotifyData> data;
  ASSERT_EQ(0, watch->Fetch(data));
  ASSERT_EQ(23u, data.size());
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [&](const JobNotifyData& d) { return d.JobId == first; }));
  EXPECT_FALSE(watch->Wait(10ms));  // nothing new

  std::thread submitter([&] {
    std::this_thread::sleep_for(20ms);
    spooler_.SubmitJob(u"Office", Spec("b"));
  });
  EXPECT_TRUE(watch->Wait(10s));
  submitter.join();
  ASSERT_EQ(0, watch->Fetch(data));
  EXPECT_EQ(46u, data.size());

  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    watch->Wake();
  });
  EXPECT_FALSE(watch->Wait(10s));
  waker.join();

  std::unique_ptr<PrinterChangeWatch> printers;
  ASSERT_EQ(0, spooler_.WatchPrinters(printers));
  ASSERT_TRUE(printers->Wait(0ms));
  std::vector<std::u16string> names;
  ASSERT_EQ(0, printers->Fetch(names));
  EXPECT_EQ(std::vector<std::u16string>{u"Office"}, names);
  spooler_.AddPrinter(u"Annex");
  ASSERT_TRUE(printers->Wait(10s));
  ASSERT_EQ(0, printers->Fetch(names));
  EXPECT_EQ((std::vector<std::u16string>{u"Annex", u"Office"}), names);
}

TEST_F(MemorySpoolerTest, RawDocumentIsQueuedWhenEndedAndDroppedWhenNot) {
  auto printer = Open();
  ASSERT_EQ(0, printer->HoldNewJobs());
  size_t written = 0;
  ASSERT_EQ(0, PrintRawData(spooler_, u"Office", u"Reprint", "raw bytes", written));
  EXPECT_EQ(9u, written);
  std::vector<JOB_INFO_2W> jobs;
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ(u"Reprint", jobs[0].pDocument);
  EXPECT_EQ(JOB_STATUS_PAUSED, jobs[0].Status);

  std::unique_ptr<RawPrintDocument> doc;
  ASSERT_EQ(0, spooler_.StartDocPrinter(u"Office", u"Unfinished", doc));
  doc.reset();
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  EXPECT_EQ(1u, jobs.size());
  EXPECT_EQ(ENOENT, PrintRawData(spooler_, u"Nowhere", u"x", "x", written));
}

TEST(ManualSpoolerClockTest, SleepMovesTheClockOrWaitsForTheTest) {
  ManualSpoolerClock clock(kStart);
  clock.Sleep(80s);
  EXPECT_EQ(kStart + 80s, clock.Now());

  // Without auto-advance a sleeper wakes only once the test has moved the clock far enough.
  clock.SetAutoAdvance(false);
  std::atomic<bool> woke{false};
  std::chrono::system_clock::time_point began, wokeAt;
  std::thread sleeper([&] {
    began = clock.Now();
    clock.Sleep(10s);
    wokeAt = clock.Now();
    woke = true;
  });
  while (!woke) {
    clock.Advance(1s);
    std::this_thread::sleep_for(2ms);
  }
  sleeper.join();
  EXPECT_GE(wokeAt - began, 10s);
}

}  // namespace
