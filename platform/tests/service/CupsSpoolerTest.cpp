// The CUPS spooler against the private scheduler of scripts/services/cupsd.sh: every test
// makes queues of its own, so tests running at once never share one.
#include "platform/spooler/CupsSpooler.h"
#include "platform/spooler/QueueEvents.h"
#include "platform/tests/helper/CupsTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << server_.missing();
      GTEST_SKIP() << server_.missing();
    }
    spooler_ = std::make_unique<CupsSpooler>(server_.Options());
  }

  // Binary data of every byte value, longer than one read.
  static std::string SpoolData(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return data;
  }

  std::string ReadAll(const std::u16string& printer, uint32_t jobId, size_t chunk) {
    std::unique_ptr<SpoolDataReader> reader;
    EXPECT_EQ(0, spooler_->OpenJobForRead(printer, jobId, reader));
    if (!reader) return {};
    std::string data;
    std::string buffer(chunk, '\0');
    for (;;) {
      size_t n = 0;
      EXPECT_EQ(0, reader->Read(buffer.data(), buffer.size(), n));
      if (n == 0) break;
      data.append(buffer.data(), n);
    }
    return data;
  }

  // Waits (by real time) until the queue's watch reports a change whose fetch lists the job.
  bool SeenInWatch(JobChangeWatch& watch, uint32_t jobId, std::chrono::seconds bound = 10s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      if (!watch.Wait(500ms)) continue;
      std::vector<JobNotifyData> data;
      if (watch.Fetch(data) != 0) continue;
      if (std::any_of(data.begin(), data.end(), [&](const JobNotifyData& d) { return d.JobId == jobId; })) return true;
    }
    return false;
  }

  CupsTestServer server_;
  std::unique_ptr<CupsSpooler> spooler_;
};

TEST_F(CupsSpoolerTest, UnknownPrinterAndJobAreRefused) {
  std::unique_ptr<SpoolerPrinter> printer;
  EXPECT_EQ(ENOENT, spooler_->OpenPrinter(u"velmora_no_such_queue", printer));
  EXPECT_EQ(ENOENT, spooler_->OpenPrinter(u"bad/name", printer));
  CupsTestQueue queue(server_, true);
  ASSERT_TRUE(queue.ok());
  ASSERT_EQ(0, spooler_->OpenPrinter(queue.wideName(), printer));
  JOB_INFO_2W job;
  EXPECT_EQ(EINVAL, printer->GetJob(999999, job, nullptr));
  EXPECT_EQ(EINVAL, printer->SetJob(999999, JobControl::Resume));
  std::unique_ptr<SpoolDataReader> reader;
  EXPECT_EQ(EINVAL, spooler_->OpenJobForRead(queue.wideName(), 999999, reader));
}

TEST_F(CupsSpoolerTest, HeldQueueKeepsTheJobUntilItIsReleasedAndPrintsItByteForByte) {
  CupsTestQueue queue(server_);
  ASSERT_TRUE(queue.ok());
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue.wideName(), printer));
  PrinterInfo info;
  ASSERT_EQ(0, printer->GetPrinter(info));
  EXPECT_FALSE(info.HoldsNewJobs);
  ASSERT_EQ(0, printer->HoldNewJobs());
  ASSERT_EQ(0, printer->GetPrinter(info));
  EXPECT_TRUE(info.HoldsNewJobs);
  EXPECT_EQ(queue.wideName(), info.Name);

  std::string data = SpoolData(300000);
  uint32_t id = queue.Submit(data, {"-o", "raw", "-t", "Quarterly report", "-n", "2", "-o", "media=iso_a4_210x297mm",
                                    "-o", "sides=two-sided-long-edge"});
  ASSERT_NE(0u, id);

  JOB_INFO_2W job;
  DEVMODEW dev;
  ASSERT_EQ(0, printer->GetJob(id, job, &dev));
  EXPECT_EQ(id, job.JobId);
  EXPECT_EQ(queue.wideName(), job.pPrinterName);
  EXPECT_EQ(u"Quarterly report", job.pDocument);
  EXPECT_FALSE(job.pUserName.empty());
  EXPECT_EQ(u"\\\\localhost", job.pMachineName);
  EXPECT_EQ(u"RAW", job.pDatatype);
  EXPECT_EQ(JOB_STATUS_PAUSED, job.Status);
  EXPECT_EQ((300000u + 1023u) / 1024u * 1024u, job.Size);  // the scheduler counts kilobytes
  EXPECT_NE(0, job.Submitted.wYear);
  ASSERT_EQ(&dev, job.pDevMode);
  EXPECT_EQ(DMPAPER_A4, dev.dmPaperSize);
  EXPECT_EQ(2100, dev.dmPaperWidth);
  EXPECT_EQ(2970, dev.dmPaperLength);
  EXPECT_EQ(2, dev.dmCopies);
  EXPECT_EQ(DMDUP_VERTICAL, dev.dmDuplex);
  const uint32_t named = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_COPIES | DM_DUPLEX;
  EXPECT_EQ(named, dev.dmFields & named);

  // Held: the spool data can be read, in small and in large pieces, and nothing printed.
  EXPECT_EQ(data, ReadAll(queue.wideName(), id, 1000));
  EXPECT_EQ(data, ReadAll(queue.wideName(), id, 262144));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(queue.WasPrinted(id));
  EXPECT_EQ(0, printer->SetJob(id, JobControl::Pause));  // held already

  ASSERT_EQ(0, printer->SetJob(id, JobControl::Resume));
  EXPECT_EQ(data, queue.Printed(id));
}

TEST_F(CupsSpoolerTest, DeletedJobNeverPrints) {
  CupsTestQueue queue(server_, true);
  ASSERT_TRUE(queue.ok());
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue.wideName(), printer));
  uint32_t id = queue.Submit("over quota", {"-o", "raw"});
  ASSERT_NE(0u, id);
  ASSERT_EQ(0, printer->SetJob(id, JobControl::Delete));
  std::vector<JOB_INFO_2W> jobs;
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(EINVAL, printer->SetJob(id, JobControl::Resume));
  EXPECT_EQ("", queue.Printed(id, 500ms));
}

TEST_F(CupsSpoolerTest, PauseHoldsAJobOfAQueueThatDoesNotHoldAndResumeOfAWaitingJobSucceeds) {
  CupsTestQueue queue(server_);
  ASSERT_TRUE(queue.ok());
  ASSERT_EQ(0, server_.Tool("cupsdisable", {queue.name()}));  // jobs wait, not held
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue.wideName(), printer));
  PrinterInfo info;
  ASSERT_EQ(0, printer->GetPrinter(info));
  EXPECT_TRUE(info.Status & PRINTER_STATUS_PAUSED);

  uint32_t id = queue.Submit("first", {"-o", "raw"});
  ASSERT_NE(0u, id);
  JOB_INFO_2W job;
  ASSERT_EQ(0, printer->GetJob(id, job, nullptr));
  EXPECT_EQ(0u, job.Status & JOB_STATUS_PAUSED);
  EXPECT_EQ(0, printer->SetJob(id, JobControl::Resume));  // not held: nothing to do
  ASSERT_EQ(0, printer->SetJob(id, JobControl::Pause));
  ASSERT_EQ(0, printer->GetJob(id, job, nullptr));
  EXPECT_EQ(JOB_STATUS_PAUSED, job.Status & JOB_STATUS_PAUSED);

  ASSERT_EQ(0, server_.Tool("cupsenable", {queue.name()}));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(queue.WasPrinted(id));
  ASSERT_EQ(0, printer->SetJob(id, JobControl::Resume));
  EXPECT_EQ("first", queue.Printed(id));
}

TEST_F(CupsSpoolerTest, WatchReportsNewJobsWithTheirFields) {
  CupsTestQueue queue(server_, true);
  ASSERT_TRUE(queue.ok());
  uint32_t before = queue.Submit("waiting before the watch", {"-o", "raw", "-t", "early"});
  ASSERT_NE(0u, before);
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue.wideName(), printer));
  std::unique_ptr<JobChangeWatch> watch;
  ASSERT_EQ(0, printer->WatchJobs(watch));

  // The first wait answers at once and lists what waits already.
  ASSERT_TRUE(watch->Wait(0ms));
  std::vector<JobNotifyData> data;
  ASSERT_EQ(0, watch->Fetch(data));
  ASSERT_EQ(23u, data.size());
  EXPECT_EQ(before, data[0].JobId);
  auto field = [&](uint16_t f) {
    return *std::find_if(data.begin(), data.end(), [&](const JobNotifyData& d) { return d.Field == f; });
  };
  EXPECT_EQ(u"early", field(JOB_NOTIFY_FIELD_DOCUMENT).Text);
  EXPECT_EQ(JOB_STATUS_PAUSED, field(JOB_NOTIFY_FIELD_STATUS).Number);
  EXPECT_TRUE(field(JOB_NOTIFY_FIELD_SUBMITTED).Submitted.has_value());

  uint32_t after = queue.Submit("new", {"-o", "raw"});
  ASSERT_NE(0u, after);
  EXPECT_TRUE(SeenInWatch(*watch, after));

  // Wake lets a waiting thread go at once.
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    watch->Wake();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch->Wait(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  waker.join();
}

TEST_F(CupsSpoolerTest, PrinterWatchSeesANewQueue) {
  std::unique_ptr<PrinterChangeWatch> watch;
  ASSERT_EQ(0, spooler_->WatchPrinters(watch));
  ASSERT_TRUE(watch->Wait(0ms));
  CupsTestQueue queue(server_);
  ASSERT_TRUE(queue.ok());
  bool seen = false;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!seen && std::chrono::steady_clock::now() < end) {
    if (!watch->Wait(500ms)) continue;
    std::vector<std::u16string> names;
    ASSERT_EQ(0, watch->Fetch(names));
    seen = std::find(names.begin(), names.end(), queue.wideName()) != names.end();
  }
  EXPECT_TRUE(seen);
  std::vector<std::u16string> names;
  ASSERT_EQ(0, spooler_->EnumPrinters(names));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), queue.wideName()));
}

TEST_F(CupsSpoolerTest, RawPrintingQueuesAJobThatAHoldingQueueHoldsToo) {
  CupsTestQueue queue(server_, true);
  ASSERT_TRUE(queue.ok());
  std::string data = SpoolData(70000);
  std::unique_ptr<RawPrintDocument> doc;
  ASSERT_EQ(0, spooler_->StartDocPrinter(queue.wideName(), u"Reprint", doc));
  uint32_t id = doc->JobId();
  size_t written = 0;
  ASSERT_EQ(0, doc->WritePrinter(data.data(), 1000, written));
  ASSERT_EQ(0, doc->WritePrinter(data.data() + 1000, data.size() - 1000, written));
  ASSERT_EQ(0, doc->EndDocPrinter());
  doc.reset();

  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue.wideName(), printer));
  JOB_INFO_2W job;
  ASSERT_EQ(0, printer->GetJob(id, job, nullptr));
  EXPECT_EQ(u"Reprint", job.pDocument);
  EXPECT_EQ(JOB_STATUS_PAUSED, job.Status);
  EXPECT_EQ(data, ReadAll(queue.wideName(), id, 4096));
  ASSERT_EQ(0, printer->SetJob(id, JobControl::Resume));
  EXPECT_EQ(data, queue.Printed(id));

  // Over TCP on 127.0.0.1 as over the socket; a document dropped unfinished never prints, and
  // its job is its maker's to cancel.
  CupsSpooler tcp(server_.Options(true));
  size_t taken = 0;
  uint32_t second = 0;
  ASSERT_EQ(0, PrintRawData(tcp, queue.wideName(), u"Second", "second", taken, &second));
  EXPECT_EQ(6u, taken);
  EXPECT_NE(0u, second);
  ASSERT_EQ(0, tcp.StartDocPrinter(queue.wideName(), u"Dropped", doc));
  uint32_t dropped = doc->JobId();
  ASSERT_EQ(0, doc->WritePrinter("dro", 3, taken));
  doc.reset();
  EXPECT_EQ("", queue.Printed(dropped, 300ms));
  EXPECT_EQ(0, printer->SetJob(dropped, JobControl::Delete));
  int rc = printer->GetJob(dropped, job, nullptr);
  EXPECT_TRUE(rc == EINVAL || (rc == 0 && (job.Status & JOB_STATUS_DELETED))) << rc << " " << job.Status;
  EXPECT_EQ(ENOENT, PrintRawData(tcp, u"velmora_no_such_queue", u"x", "x", taken));
}

// A printing job waits on the urgent lane (the print gate's look at it): a burst of held jobs
// that has every pooled connection busy must not stall it.
TEST_F(CupsSpoolerTest, TheUrgentLaneAnswersWhileEveryPooledConnectionIsBusy) {
  CupsTestQueue queue(server_, true);
  ASSERT_TRUE(queue.ok());
  CupsSpoolerOptions options = server_.Options();
  options.maxConnections = 1;
  options.timeout = std::chrono::seconds(1);
  CupsSpooler spooler(options);
  size_t taken = 0;
  ASSERT_EQ(0, PrintRawData(spooler, queue.wideName(), u"Listed", "listed", taken));
  // A document being sent holds the pool's only connection.
  std::unique_ptr<RawPrintDocument> doc;
  ASSERT_EQ(0, spooler.StartDocPrinter(queue.wideName(), u"Arriving", doc));
  std::unique_ptr<SpoolerPrinter> printer;
  EXPECT_EQ(ECONNREFUSED, spooler.OpenPrinter(queue.wideName(), printer));
  ASSERT_EQ(0, spooler.Urgent().OpenPrinter(queue.wideName(), printer));
  std::vector<JOB_INFO_2W> jobs;
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  ASSERT_FALSE(jobs.empty());
  JOB_INFO_2W job;
  ASSERT_EQ(0, printer->GetJob(jobs.front().JobId, job, nullptr));
  EXPECT_EQ(u"Listed", job.pDocument);
  ASSERT_EQ(0, doc->WritePrinter("arriving", 8, taken));
  EXPECT_EQ(0, doc->EndDocPrinter());
}

// What the print gate compares of a job, as text.
std::string SettingsText(const JOB_INFO_2W& job) {
  std::string text = std::to_string(job.TotalPages) + " " + std::to_string(job.Size) + " " +
                     std::string(job.pJobUuid.begin(), job.pJobUuid.end());
  if (const DEVMODEW* d = job.pDevMode)
    for (long v : {long(d->dmFields), long(d->dmCopies), long(d->dmPaperSize), long(d->dmPaperLength),
                   long(d->dmPaperWidth), long(d->dmColor), long(d->dmDuplex)})
      text += " " + std::to_string(v);
  return text;
}

// The gate's light read of a job gives what the full read gives. A job that leaves a setting to
// its queue takes the queue's default of now: the defaults an open printer or the light read
// keeps go when the printer watch sees the queue change, and after defaultsMaxAge without one.
TEST_F(CupsSpoolerTest, JobSettingsAreThoseOfTheFullReadWithTheDefaultsOfNow) {
  CupsTestQueue queue(server_, true);
  CupsTestQueue other(server_, true);
  ASSERT_TRUE(queue.ok() && other.ok());
  const uint32_t bare = queue.Submit(SpoolData(5000), {"-o", "raw"});
  const uint32_t named = queue.Submit(SpoolData(5000), {"-o", "raw", "-n", "2", "-o", "media=iso_a4_210x297mm", "-o",
                                                        "sides=two-sided-long-edge", "-o", "print-color-mode=monochrome"});
  ASSERT_NE(0u, bare);
  ASSERT_NE(0u, named);
  // Kept "for ever" unless the watch says otherwise; and not kept at all.
  CupsSpoolerOptions keeping = server_.Options();
  keeping.defaultsMaxAge = std::chrono::hours(1);
  CupsSpooler watched(keeping);
  CupsSpoolerOptions fresh = server_.Options();
  fresh.defaultsMaxAge = 0ms;
  CupsSpooler unwatched(fresh);
  std::unique_ptr<PrinterChangeWatch> watch;
  ASSERT_EQ(0, watched.WatchPrinters(watch));
  ASSERT_TRUE(watch->Wait(0ms));
  auto full = [&](CupsSpooler& spooler, uint32_t id) {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    DEVMODEW dev;
    if (spooler.OpenPrinter(queue.wideName(), printer) != 0 || printer->GetJob(id, job, &dev) != 0) return std::string("?");
    return SettingsText(job);
  };
  auto light = [&](CupsSpooler& spooler, uint32_t id) {
    JOB_INFO_2W job;
    DEVMODEW dev;
    if (spooler.GetJobSettings(queue.wideName(), id, job, &dev) != 0) return std::string("?");
    return SettingsText(job);
  };
  const std::string bareBefore = light(watched, bare), namedBefore = light(watched, named);
  EXPECT_EQ(full(watched, bare), bareBefore);
  EXPECT_EQ(full(watched, named), namedBefore);
  EXPECT_EQ(bareBefore, light(unwatched, bare));
  EXPECT_NE(std::string::npos, bareBefore.find("urn:uuid:"));

  ASSERT_EQ(0, server_.Tool("lpadmin", {"-p", queue.name(), "-o", "sides-default=two-sided-short-edge", "-o",
                                        "copies-default=3", "-o", "media-default=na_letter_8.5x11in"}));
  const std::string bareAfter = full(unwatched, bare);
  EXPECT_NE(bareBefore, bareAfter);
  EXPECT_EQ(bareAfter, light(unwatched, bare));
  EXPECT_EQ(namedBefore, light(unwatched, named));
  bool seen = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !seen && std::chrono::steady_clock::now() < end;)
    seen = watch->Wait(500ms);
  ASSERT_TRUE(seen);
  EXPECT_EQ(bareAfter, light(watched, bare));
  EXPECT_EQ(bareAfter, full(watched, bare));
  EXPECT_EQ(namedBefore, light(watched, named));

  // Only a job of that queue: another queue's, one that is not there, a queue that is not there.
  JOB_INFO_2W job;
  EXPECT_EQ(EINVAL, spooler_->GetJobSettings(other.wideName(), bare, job, nullptr));
  EXPECT_EQ(EINVAL, spooler_->GetJobSettings(queue.wideName(), 999999, job, nullptr));
  EXPECT_NE(0, spooler_->GetJobSettings(u"velmora_no_such_queue", bare, job, nullptr));
  EXPECT_EQ(ENOENT, spooler_->GetJobSettings(u"bad/name", bare, job, nullptr));
}

// The PPD a job's count is made with is the queue's of now: a kept copy serves only while the
// scheduler says the file is unchanged, also after changes within one second.
TEST_F(CupsSpoolerTest, FilterSetupHasTheQueuesPpdOfNowAlsoWhenACopyIsKept) {
  CupsTestQueue queue(server_, true, "", "drv:///sample.drv/generic.ppd");
  ASSERT_TRUE(queue.ok());
  const uint32_t id = queue.Submit("%!PS-Adobe-3.0\nshowpage\n");
  ASSERT_NE(0u, id);
  auto ppd = [&] {
    JobFilterSetup setup;
    EXPECT_EQ(0, spooler_->GetJobFilterSetup(queue.wideName(), id, setup));
    if (setup.ppd.empty()) return std::string("?");
    std::ifstream in(setup.ppd, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(setup.ppd.c_str());
    return text;
  };
  auto setDefault = [&](const std::string& size) {
    return server_.Tool("lpadmin", {"-p", queue.name(), "-o", "PageSize=" + size});
  };
  auto hasDefault = [](const std::string& text, const std::string& size) {
    return text.find("*DefaultPageSize: " + size + "\n") != std::string::npos;
  };
  // Older than a second: kept, and served again from the copy.
  ASSERT_EQ(0, setDefault("Legal"));
  std::this_thread::sleep_for(2500ms);
  const std::string first = ppd();
  ASSERT_EQ(0u, first.rfind("*PPD-Adobe", 0));
  EXPECT_TRUE(hasDefault(first, "Legal"));
  EXPECT_EQ(first, ppd());
  // Changed, then changed again at once (within the second of the last fetch).
  ASSERT_EQ(0, setDefault("A4"));
  EXPECT_TRUE(hasDefault(ppd(), "A4"));
  ASSERT_EQ(0, setDefault("Letter"));
  EXPECT_TRUE(hasDefault(ppd(), "Letter"));
  ASSERT_EQ(0, setDefault("A4"));
  EXPECT_TRUE(hasDefault(ppd(), "A4"));
}

TEST_F(CupsSpoolerTest, ServerThatIsNotThereIsReportedAsUnreachable) {
  CupsSpoolerOptions options = server_.Options();
  options.server = server_.socket() + ".missing";
  options.timeout = std::chrono::seconds(2);
  CupsSpooler nowhere(options);
  std::vector<std::u16string> names;
  EXPECT_EQ(ECONNREFUSED, nowhere.EnumPrinters(names));
  std::unique_ptr<SpoolerPrinter> printer;
  EXPECT_EQ(ECONNREFUSED, nowhere.OpenPrinter(u"anything", printer));
}

// A watch is woken by the scheduler's push through our notifier; where the scheduler refuses the
// push, it polls at pollInterval. The safety poll is set far beyond the wait, so only the push
// (or the fallback's poll) can explain a job seen in time. A notifier that cannot reach the
// watch leaves it to the safety poll, then to pollInterval: the jobs are still seen.
TEST_F(CupsSpoolerTest, WatchIsWokenByTheNotifierOrPollsWhereThereIsNone) {
  struct Case {
    const char* name;
    const char* notifier;
    std::chrono::milliseconds pollInterval, safetyPollInterval;
    mode_t folderMode;
  } cases[] = {
      {"the notifier's push", "velmora", 60s, 60s, 0755},
      {"no such notifier: the pull at pollInterval", "velmora-missing", 100ms, 60s, 0755},
      // The scheduler's user ("lp" under root) cannot pass the socket's folder.
      {"a notifier that cannot reach the watch", "velmora", 100ms, 2s, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scheduler runs the notifier as its own user: the socket's folder must let it through.
    TestFolder folder;
    chmod(folder.path().c_str(), c.folderMode);
    CupsSpoolerOptions options = server_.Options();
    options.notifier = c.notifier;
    options.eventSocket = folder / QueueEventListener::kSocketName;
    options.pollInterval = c.pollInterval;
    options.safetyPollInterval = c.safetyPollInterval;
    CupsSpooler spooler(options);
    CupsTestQueue queue(server_, true);
    ASSERT_TRUE(queue.ok());
    std::unique_ptr<SpoolerPrinter> printer;
    ASSERT_EQ(0, spooler.OpenPrinter(queue.wideName(), printer));
    std::unique_ptr<JobChangeWatch> watch;
    ASSERT_EQ(0, printer->WatchJobs(watch));
    ASSERT_TRUE(watch->Wait(0ms));  // the first answers at once
    std::vector<JobNotifyData> data;
    ASSERT_EQ(0, watch->Fetch(data));

    for (int job = 0; job < 3; ++job) {
      uint32_t id = queue.Submit("job " + std::to_string(job));
      ASSERT_NE(0u, id);
      EXPECT_TRUE(SeenInWatch(*watch, id, 30s)) << "job " << job;
    }
    // A watch that ends gives its socket back.
    watch.reset();
    EXPECT_NE(0, access(options.eventSocket.c_str(), F_OK));
  }
}

}  // namespace
