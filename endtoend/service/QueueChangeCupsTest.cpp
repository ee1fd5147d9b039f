// What is done to a watched queue or its jobs by someone other than the connector, on the test
// scheduler with the converter counting and real local users: an administrator changing the queue
// (its device, its driver, its hold of new jobs), an owner holding his job while it is counted, a
// document of no page.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/PrintGate.h"
#include "common/GlobalMutexLock.h"
#include "endtoend/service/JobCupsFixtures.h"
#include "platform/tests/helper/CupsTestServer.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

using namespace std::chrono_literals;
using jobcups::InterpretersOf;
using jobcups::JobFiltersCupsTest;
using jobcups::LocalUser;
using jobcups::ManyPagePdf;
using jobcups::WaitUntil;

class QueueChangeCupsTest : public JobFiltersCupsTest {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
    JobFiltersCupsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(owner_.ok());
    StartServer();
    server_->AddPrinter(PpdQueue());
    quota_ = AddUser(owner_.name(), 500000);
  }
  // The job as the queue lists it now: false when it does not.
  bool Listed(const std::u16string& queue, uint32_t id, JOB_INFO_2W& job) {
    std::unique_ptr<SpoolerPrinter> printer;
    return spooler_->OpenPrinter(queue, printer) == 0 && printer->GetJob(id, job, nullptr) == 0;
  }
  // The job is no longer among the queue's unfinished jobs.
  bool Finished(const std::u16string& queue, uint32_t id) {
    std::unique_ptr<SpoolerPrinter> printer;
    std::vector<JOB_INFO_2W> jobs;
    if (spooler_->OpenPrinter(queue, printer) != 0 || printer->EnumJobs(jobs) != 0) return false;
    for (const JOB_INFO_2W& job : jobs)
      if (job.JobId == id) return false;
    return true;
  }
  // The watcher's record of the job is there and its thread is done with it.
  static bool RecordDone(CPrinterWatchThread1& watcher, uint32_t id) {
    CProcessMutexLock lock(watcher.LockPrefix);
    auto it = watcher.Jobs.find(static_cast<int32_t>(id));
    return it != watcher.Jobs.end() && it->second->State.load() == kJobFinished;
  }
  // How often the device in that folder got the job.
  static int TimesPrinted(const std::string& folder, uint32_t id) {
    std::ifstream in(folder + "/printed.log");
    int times = 0;
    for (uint32_t printed = 0; in >> printed;) times += printed == id;
    return times;
  }
  // One entry of that many pages, one print-log line that says it printed, and the account
  // charged what the entries cost.
  void ExpectChargedOnce(const std::string& title, int pages) {
    ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; }, 60s)) << title;
    EXPECT_EQ(pages, Field("TotalPages", title)) << title;
    int printed = 0;
    EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(title, &printed) == 1 && printed == 1; })) << title;
    EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 500000 - server_->Scalar(u"SELECT SUM(Cost) FROM Entries"); },
                          30s))
        << Account(quota_);
  }

  LocalUser owner_;
  uint32_t quota_ = 0;
};

// An administrator changes the watched queue: moves its device, gives it its driver again, makes
// it hold every new job, moves the device back. Each time the queue is gated again, with its new
// jobs waiting at the gate's door, before the next job, which is decided, printed once and charged.
TEST_F(QueueChangeCupsTest, AWatchedQueueStaysGatedWhateverAnAdministratorChanges) {
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  TestFolder moved;
  chmod(moved.path().c_str(), 0777);
  auto gated = [&] {
    std::unique_ptr<SpoolerPrinter> printer;
    PrinterInfo info;
    return spooler_->OpenPrinter(PpdQueue(), printer) == 0 && printer->GetPrinter(info) == 0 &&
           info.GateSocket == PrintGate::SocketPath() && info.HoldNewJobsUntil == "no-hold";
  };
  ASSERT_TRUE(gated());
  const std::string pdf = Pdf(3);
  struct Case {
    std::string name;
    std::vector<std::string> change;
    std::string device;  // the device's folder after the change
  } cases[] = {
      {"device moved", {"-v", "capture:" + moved.path()}, moved.path()},
      {"driver given again", {"-m", "drv:///sample.drv/generic.ppd"}, moved.path()},
      {"new jobs held", {"-o", "job-hold-until-default=indefinite"}, moved.path()},
      {"device moved back", {"-v", "capture:" + ppd_.folder()}, ppd_.folder()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-p", ppd_.name()};
    args.insert(args.end(), c.change.begin(), c.change.end());
    ASSERT_EQ(0, cups_.Tool("lpadmin", args));
    ASSERT_TRUE(WaitUntil(gated, 30s));
    const std::string title = "after " + c.name;
    const uint32_t id = Lp(owner_.name(), {"-t", title, pdf});
    ASSERT_NE(0u, id);
    const std::string printed = c.device + "/job-" + std::to_string(id) + ".prn";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(printed) && Finished(PpdQueue(), id); }, 120s));
    ExpectChargedOnce(title, 3);
    EXPECT_EQ(1, TimesPrinted(c.device, id));
  }
  EXPECT_NE(std::string::npos, Events().find("Print gate set again\tPrinter: " + ppd_.name())) << Events();
}

// The owner holds his job until the weekend while its pages are counted (Debian's stock policy
// lets him): the count is taken back, and his hold stands as he set it, through the count and a
// restart of the connector. Cancelled by him, it never printed and costs him nothing.
TEST_F(QueueChangeCupsTest, AnOwnersHoldDuringTheCountIsHis) {
  CupsTestQueue stock{cups_, false, "", "drv:///sample.drv/generic.ppd"};
  ASSERT_TRUE(stock.ok());
  server_->AddPrinter(stock.wideName());
  auto first = std::make_unique<CPrinterWatchThread1>();
  CPrinterWatchThread1 back;
  Prepare(*first);
  Prepare(back);
  first->RecalcEnable = 1;
  back.RecalcEnable = 1;
  struct Stopped {
    std::unique_ptr<CPrinterWatchThread1>& first;
    CPrinterWatchThread1& back;
    ~Stopped() {
      if (first) first->StopWatch();
      back.StopWatch();
    }
  } stopped{first, back};
  ASSERT_EQ(1, first->RunWatch(stock.wideName()));

  const std::string title = "held for the weekend";
  // Long enough that the owner's hold comes while it is counted, on a quiet machine too.
  const int pages = 20000;
  const uint32_t id = Lp(owner_.name(), {"-t", title, ManyPagePdf(stock.folder() + "/many.pdf", pages)}, &stock);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return InterpretersOf(converter_) > 0; }, 120s));
  const std::string job = stock.name() + "-" + std::to_string(id);
  ASSERT_EQ(0, AsUser(owner_.name(), {"lp", "-i", job, "-o", "job-hold-until=weekend"}));
  // Held, and not "indefinite" as a hold of the connector's would be: CUPS 2.4 goes on showing the
  // job-hold-until a printing job was made with when its owner changes it.
  auto his = [&] {
    JOB_INFO_2W listed;
    return Listed(stock.wideName(), id, listed) && (listed.Status & JOB_STATUS_PAUSED) != 0 &&
           listed.pHoldUntil != u"indefinite";
  };
  ASSERT_TRUE(WaitUntil(his, 30s)) << [&] {
    JOB_INFO_2W listed;
    std::string state;
    cups_.Tool("lpstat", {"-l", "-W", "all", "-o", stock.name()}, &state);
    return Listed(stock.wideName(), id, listed)
               ? state + " status " + std::to_string(listed.Status) + " until " + WideToUtf8NoThrow(listed.pHoldUntil)
               : state;
  }();
  // The count is taken back, and the job's thread leaves it as it is.
  EXPECT_TRUE(WaitUntil([&] { return InterpretersOf(converter_) == 0; }, 60s));
  ASSERT_TRUE(WaitUntil([&] { return RecordDone(*first, id); }, 120s));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(his());
  EXPECT_FALSE(stock.WasPrinted(id));
  EXPECT_EQ(std::string::npos, Events().find(title + "\theld until")) << Events();

  // The connector restarts: the job is still his.
  first->StopWatch();
  first.reset();
  ASSERT_EQ(1, back.RunWatch(stock.wideName()));
  ASSERT_TRUE(WaitUntil([&] { return RecordDone(back, id); }, 300s));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(his());
  EXPECT_FALSE(stock.WasPrinted(id));

  ASSERT_EQ(0, AsUser(owner_.name(), {"cancel", job}));
  EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 500000; }, 60s)) << Account(quota_);
  int printed = 0;
  PrintLogLines(title, &printed);
  EXPECT_EQ(0, printed);
  EXPECT_FALSE(stock.WasPrinted(id));
}

// An administrator moves a job from the door of one watched queue to another while its pages are
// counted: the first queue's connector lets it go (it does not hold it where it went), and the
// job is decided and printed once on its new queue, charged once.
TEST_F(QueueChangeCupsTest, AJobMovedAtTheDoorPrintsOnceOnItsNewQueue) {
  CupsTestQueue other{cups_, false, "velmora", "drv:///sample.drv/generic.ppd"};
  ASSERT_TRUE(other.ok());
  server_->AddPrinter(other.wideName());
  CPrinterWatchThread1 otherWatcher;
  Prepare(otherWatcher);
  otherWatcher.RecalcEnable = 1;
  struct Stopped {
    CPrinterWatchThread1& watcher;
    ~Stopped() { watcher.StopWatch(); }
  } stopped{otherWatcher};
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  ASSERT_EQ(1, otherWatcher.RunWatch(other.wideName()));
  const std::string title = "moved at the door";
  const int pages = 150;
  const uint32_t id = Lp(owner_.name(), {"-t", title, ManyPagePdf(ppd_.folder() + "/moved.pdf", pages)});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return PrintGate::IsWaiting(ppd_.name(), id) && InterpretersOf(converter_) > 0; }, 120s));
  ASSERT_EQ(0, cups_.Tool("lpmove", {ppd_.name() + "-" + std::to_string(id), other.name()}));
  EXPECT_EQ(pages, PrintedPages(id, 300s, &other));
  ExpectChargedOnce(title, pages);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, other.PrintCounts()[id]);
  EXPECT_EQ(0, ppd_.PrintCounts()[id]);
  EXPECT_EQ(1, Field("COUNT(*)", title));
}

// A PDF with no page (its page tree counts 0), sent with five copies to a queue without a driver
// and to one with: counted as no page, so the job is one page, decided, not held for an
// administrator, and sent on as CUPS sends it. Without a driver the device gets the document:
// charged one page. With the driver Debian's filters make nothing of it (and stop the job, as
// they do without the connector): the device gets nothing, and the charge goes back.
TEST_F(QueueChangeCupsTest, ADocumentOfNoPageIsOnePageChargedAsItReachesTheDevice) {
  server_->AddPrinter(queue_.wideName());
  CPrinterWatchThread1 raw;
  Prepare(raw);
  raw.RecalcEnable = 1;
  struct Stopped {
    CPrinterWatchThread1& watcher;
    ~Stopped() { watcher.StopWatch(); }
  } stopped{raw};
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  ASSERT_EQ(1, raw.RunWatch(queue_.wideName()));
  const std::string empty = ManyPagePdf(ppd_.folder() + "/empty.pdf", 0);
  struct Case {
    const CupsTestQueue* queue;
    bool reachesDevice;
  } cases[] = {{&queue_, true}, {&ppd_, false}};
  for (const Case& c : cases) {
    const std::string title = "no page on " + c.queue->name();
    SCOPED_TRACE(title);
    const uint32_t id = Lp(owner_.name(), {"-t", title, "-n", "5", empty}, c.queue);
    ASSERT_NE(0u, id);
    // The device's backend ran, with what the filters made of the job.
    ASSERT_TRUE(WaitUntil([&] { return c.queue->WasPrinted(id); }, 120s));
    EXPECT_EQ(c.reachesDevice, !c.queue->Printed(id).empty());
    ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; }, 60s));
    EXPECT_EQ(1, Field("TotalPages", title));
    if (c.reachesDevice) {
      EXPECT_GT(Field("Cost", title), 0);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Field("Cost", title) == 0; }, 60s)) << Field("Cost", title);
    }
    EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 500000 - server_->Scalar(u"SELECT SUM(Cost) FROM Entries"); },
                          30s))
        << Account(quota_);
    // The connector writes its line after the charge: on a busy machine, a moment later.
    EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(title) == 1; }, 30s)) << PrintLogLines(title);
    JOB_INFO_2W listed;
    EXPECT_FALSE(Listed(c.queue->wideName(), id, listed) && (listed.Status & JOB_STATUS_PAUSED) != 0);
    EXPECT_EQ(std::string::npos, Events().find("Recount failed")) << Events();
  }
}

}  // namespace
