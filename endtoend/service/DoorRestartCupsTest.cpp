// Jobs at the gate's door across restarts and reloads of their scheduler (one of the test's own,
// restarted as scripts/services/cupsd.sh restarts it: the scheduler alone, or as systemd stops
// its unit; reloaded by SIGHUP, as systemctl reload and cupsctl do) while
// two watched PPD queues print at once: CUPS 2.4's shutdown keeps the first of its printing jobs
// pending and finalizes the other as completed, its document files removed, before it stops that
// job's door. Each job still prints once, is charged
// once and has one print-log line; a job cancelled or held at the door stays so across a restart.
// A job changed after its count (its page ranges, number-up or copies), held for its release,
// pending after its verdict or at a door the reload ran again, is charged as it prints.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/PrintGate.h"
#include "Grisholt/ReleasedJobStore.h"
#include "Grisholt/tests/FilterProcesses.h"
#include "endtoend/service/JobCupsFixtures.h"
#include "platform/spooler/PrinterStatusBits.h"
#include "platform/tests/helper/CupsTestServer.h"
#include "platform/tests/helper/ProcessGone.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

using namespace std::chrono_literals;
using jobcups::JobFiltersCupsTest;
using jobcups::LocalUser;
using jobcups::WaitUntil;

// The scheduler of the test's own, started before the fixture reads its details.
class OwnScheduler {
 protected:
  TestFolder schedulerFolder_;
  PrivateCupsScheduler scheduler_{schedulerFolder_ / "services"};
};

class DoorRestartCupsTest : protected OwnScheduler, public JobFiltersCupsTest {
 protected:
  DoorRestartCupsTest() : JobFiltersCupsTest(schedulerFolder_ / "services") {}
  void SetUp() override {
    if (!scheduler_.started()) {
      const char* ci = std::getenv("CI");
      if ((ci && std::string(ci) == "true") || access("/usr/sbin/cupsd", X_OK) == 0) FAIL() << scheduler_.why();
      GTEST_SKIP() << scheduler_.why();
    }
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
    JobFiltersCupsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(other_.ok());
    StartServer();
    server_->AddPrinter(PpdQueue());
    server_->AddPrinter(other_.wideName());
    ASSERT_TRUE(owner_.ok());
    quota_ = AddUser(owner_.name(), 50000);
    // The server's time away must never make the connector decide a job without it.
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 120));
    ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
    Prepare(otherWatcher_);
    otherWatcher_.RecalcEnable = 1;
    ASSERT_EQ(1, otherWatcher_.RunWatch(other_.wideName()));
    three_ = Pdf(3);
    five_ = Pdf(5);
  }
  void TearDown() override {
    otherWatcher_.StopWatch();
    JobFiltersCupsTest::TearDown();
  }
  // The job's status bits on that queue; 0 when the queue does not list it.
  uint32_t Status(const CupsTestQueue& queue, uint32_t id) {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    if (spooler_->OpenPrinter(queue.wideName(), printer) != 0 || printer->GetJob(id, job, nullptr) != 0) return 0;
    return job.Status;
  }
  // Printing in CUPS and waiting at the gate's door: a job of the scheduler that runs now.
  bool AtTheDoor(const CupsTestQueue& queue, uint32_t id) {
    return PrintGate::IsWaiting(queue.name(), id) && (Status(queue, id) & JOB_STATUS_PRINTING) != 0;
  }
  // One entry, charged, with one print-log line that says it printed.
  void ExpectChargedOnce(const std::string& title, int pages) {
    ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; })) << title;
    EXPECT_EQ(pages, Field("TotalPages", title)) << title;
    int printed = 0;
    EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(title) == 1; })) << title;
    PrintLogLines(title, &printed);
    EXPECT_EQ(1, printed) << title;
  }

  // A 1-document job on the PPD queue and a 2-document job on the other, in either order, titled
  // after what happens to them.
  void SendBoth(const std::string& what, bool twoFirst, uint32_t& one, std::string& oneTitle, uint32_t& two,
                std::string& twoTitle) {
    oneTitle = "one pdf " + what + ", " + (twoFirst ? "second" : "first");
    twoTitle = "two pdfs " + what + ", " + (twoFirst ? "first" : "second");
    if (twoFirst) two = Lp(owner_.name(), {"-t", twoTitle, three_, five_}, &other_);
    one = Lp(owner_.name(), {"-t", oneTitle, three_});
    if (!twoFirst) two = Lp(owner_.name(), {"-t", twoTitle, three_, five_}, &other_);
  }
  // Both printed once and whole, charged once with one print-log line each; spent: what the owner
  // has paid so far, these included once they are charged.
  void ExpectBothPrintedOnce(uint32_t one, const std::string& oneTitle, uint32_t two, const std::string& twoTitle,
                             int64_t& spent) {
    EXPECT_EQ(3, PrintedPages(one));
    EXPECT_EQ(8, PrintedPages(two, 90s, &other_));
    ExpectChargedOnce(oneTitle, 3);
    ExpectChargedOnce(twoTitle, 8);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(1, ppd_.PrintCounts()[one]);
    EXPECT_EQ(1, other_.PrintCounts()[two]);
    EXPECT_EQ(1, Field("COUNT(*)", oneTitle));
    EXPECT_EQ(1, Field("COUNT(*)", twoTitle));
    spent += Field("Cost", oneTitle) + Field("Cost", twoTitle);
    EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 50000 - spent; }, 30s)) << Account(quota_);
  }
  // A job that printed without a document root removed: the device got the pages of the others,
  // charged once for them with one print-log line that says so, and the job, stopped by CUPS for
  // the missing one, does not stay in the queue. spent: what the owner has paid so far.
  void ExpectChargedWhatPrinted(uint32_t id, const std::string& title, int pages, int64_t& spent) {
    EXPECT_EQ(pages, PrintedPages(id, 120s));
    const std::string charged = " FROM Entries WHERE Document = '" + title + "' AND Charged = 1";
    ASSERT_TRUE(WaitUntil([&] { return server_->Scalar(Utf8ToWide("SELECT COUNT(*)" + charged)) == 1; }, 60s));
    EXPECT_EQ(pages, server_->Scalar(Utf8ToWide("SELECT SUM(TotalPages)" + charged)));
    spent += server_->Scalar(Utf8ToWide("SELECT SUM(Cost)" + charged));
    EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 50000 - spent; }, 30s)) << Account(quota_);
    int printed = 0;
    std::string line;
    EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(title, &printed, &line) == 1; })) << line;
    EXPECT_EQ(1, printed) << line;
    EXPECT_NE(std::string::npos, line.find("\t" + std::to_string(pages) + "\tA4 Sheet\t")) << line;
    // Not left stopped ("Filter failed") in the queue.
    EXPECT_TRUE(WaitUntil([&] { return Status(ppd_, id) == 0; }, 60s)) << std::hex << Status(ppd_, id);
    EXPECT_EQ(1, ppd_.PrintCounts()[id]);
    EXPECT_EQ(std::string::npos, Events().find("Recount failed")) << Events();
  }
  // The doors the scheduler runs now, by job id.
  std::map<uint32_t, pid_t> Doors() {
    std::map<uint32_t, pid_t> doors;
    const pid_t scheduler = scheduler_.Pid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm(entry.path() / "comm"), stat(entry.path() / "stat"), cmdline(entry.path() / "cmdline");
      std::string command, text, program, job;
      if (!std::getline(comm, command) || command != "velmora" || !std::getline(stat, text)) continue;
      const size_t close = text.rfind(')');
      if (close == std::string::npos || std::atoi(text.c_str() + close + 4) != scheduler) continue;
      if (std::getline(cmdline, program, '\0') && std::getline(cmdline, job, '\0'))
        doors[static_cast<uint32_t>(std::strtoul(job.c_str(), nullptr, 10))] = std::stoi(name);
    }
    return doors;
  }
  // A document of the job in the scheduler's spool (the first is 1).
  std::string Document(uint32_t id, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/d%05u-%03d", id, number);
    return cups_.Options().spoolDirectory + name;
  }
  CupsTestQueue other_{cups_, false, "velmora", "drv:///sample.drv/generic.ppd"};
  std::string three_, five_;  // PDFs of 3 and 5 pages, made by SetUp
  CPrinterWatchThread1 otherWatcher_;
  LocalUser owner_;
  uint32_t quota_ = 0;
};

// A 1-document job on one queue and a 2-document job on the other wait at the door (the server
// away) across two scheduler restarts, either of them sent first: CUPS passes over the later of
// its printing jobs at its shutdown. Once the server is back each prints once, whole.
TEST_F(DoorRestartCupsTest, JobsAtTheDoorPrintOnceAcrossSchedulerRestarts) {
  int64_t spent = 0;
  for (const bool twoFirst : {false, true}) {
    SCOPED_TRACE(twoFirst ? "two documents sent first" : "one document sent first");
    std::atomic<bool> back{false};
    std::jthread away([&] { back = server_->Restart(50s); });
    std::this_thread::sleep_for(300ms);
    uint32_t one = 0, two = 0;
    std::string oneTitle, twoTitle;
    SendBoth("restarted", twoFirst, one, oneTitle, two, twoTitle);
    ASSERT_NE(0u, one);
    ASSERT_NE(0u, two);
    for (int restart = 1; restart <= 2; ++restart) {
      ASSERT_TRUE(WaitUntil([&] { return AtTheDoor(ppd_, one) && AtTheDoor(other_, two); }, 40s))
          << "before restart " << restart;
      // First its process alone, then as its service manager stops it with all of its jobs' processes.
      ASSERT_TRUE(restart == 1 ? scheduler_.Restart(0) : scheduler_.RestartUnit(0)) << restart;
    }
    away.join();
    ASSERT_TRUE(back.load());
    ExpectBothPrintedOnce(one, oneTitle, two, twoTitle, spent);
  }
}

// A count running when the scheduler restarts (away longer than a document's read waits for it)
// is made again by the connector once the scheduler answers: the job prints once, charged for
// the pages the device got and logged once, never held for an administrator.
TEST_F(DoorRestartCupsTest, ACountCutShortByASchedulerRestartIsMadeAgain) {
  const std::string title = "counted across a restart";
  const uint32_t id = Lp(owner_.name(), {"-t", title, Text(12000), Pdf(2)});
  ASSERT_NE(0u, id);
  // The first document's filters run; the second is read from the scheduler after them.
  ASSERT_TRUE(WaitUntil([] { return CountFiltersRunning() > 0; }, 60s));
  ASSERT_TRUE(scheduler_.Restart(25));
  const int pages = PrintedPages(id, 240s);
  EXPECT_GT(pages, 2);
  ExpectChargedOnce(title, pages);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, ppd_.PrintCounts()[id]);
  EXPECT_EQ(std::string::npos, Events().find("Recount failed")) << Events();
  EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 50000 - Field("Cost", title); }, 30s)) << Account(quota_);
}

// A job held at the door by an administrator (the connector's policy leaves holds to them) and a
// job its owner cancels there, the scheduler restarted right after the cancel: the held one stays
// held and prints once when released; the cancelled one never prints and costs nothing; each
// queue prints the plain job sent after.
TEST_F(DoorRestartCupsTest, AJobStoppedAtTheDoorStaysStoppedAcrossARestart) {
  const std::string& three = three_;
  const std::string& five = five_;
  server_->Down();
  const uint32_t cancelled = Lp(owner_.name(), {"-t", "cancelled at the door", three, five});
  const uint32_t held = Lp(owner_.name(), {"-t", "held at the door", three, five}, &other_);
  ASSERT_NE(0u, cancelled);
  ASSERT_NE(0u, held);
  ASSERT_TRUE(WaitUntil([&] { return AtTheDoor(ppd_, cancelled) && AtTheDoor(other_, held); }, 60s));
  // Stopped once the filters are done, as the connector stops a job itself: a job of several
  // documents stopped before that leaves CUPS 2.4's queue busy whatever its backend does.
  ASSERT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead(ppd_.name(), cancelled, 60s));
  ASSERT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead(other_.name(), held, 60s));
  // Counted before its owner holds it: a hold during the count takes the count back, and the job
  // is counted and asked only once released.
  std::string status;
  ASSERT_TRUE(WaitUntil([&] {
    status = LongStatus(other_, held);
    return status.find("Status: Waiting for print accounting to allow it") != std::string::npos;
  }, 300s)) << status;
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", other_.name() + "-" + std::to_string(held), "-H", "hold"}));
  // Its door gone: CUPS itself would take a held job still printing at its shutdown back to pending.
  ASSERT_TRUE(WaitUntil([&] {
    return (Status(other_, held) & JOB_STATUS_PAUSED) != 0 && !PrintGate::IsWaiting(other_.name(), held);
  }));
  EXPECT_EQ(0, AsUser(owner_.name(), {"cancel", ppd_.name() + "-" + std::to_string(cancelled)}));
  ASSERT_TRUE(scheduler_.Restart(0));
  ASSERT_TRUE(server_->Up());

  const uint32_t afterCancel = Lp(owner_.name(), {"-t", "after the cancel", Pdf(1)});
  const uint32_t afterHold = Lp(owner_.name(), {"-t", "after the hold", Pdf(1)}, &other_);
  EXPECT_EQ(1, PrintedPages(afterCancel, 60s));
  EXPECT_EQ(1, PrintedPages(afterHold, 60s, &other_));
  // Asked once the server is back, after its retry and the scheduler's restart: slow on a busy machine.
  ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", "held at the door") == 1; }, 150s));
  EXPECT_NE(0u, Status(other_, held) & JOB_STATUS_PAUSED);
  EXPECT_EQ(0u, other_.PrintCounts()[held]);
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", other_.name() + "-" + std::to_string(held), "-H", "resume"}));
  EXPECT_EQ(8, PrintedPages(held, 90s, &other_));

  ExpectChargedOnce("held at the door", 8);
  ExpectChargedOnce("after the cancel", 1);
  ExpectChargedOnce("after the hold", 1);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, other_.PrintCounts()[held]);
  EXPECT_EQ(0, ppd_.PrintCounts()[cancelled]);
  const int64_t spent = Field("Cost", "held at the door") + Field("Cost", "after the cancel") +
                        Field("Cost", "after the hold");
  // What did not print is not charged (given back if it was), and not logged as printed.
  EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 50000 - spent; }, 40s)) << Account(quota_);
  int printed = 0;
  EXPECT_LE(PrintLogLines("cancelled at the door", &printed), 1);
  EXPECT_EQ(0, printed);
}

// The scheduler reloaded (SIGHUP: systemctl reload, cupsctl, a configuration change) with a
// 1-document and a 2-document job at the doors of two queues, either sent first: it frees and
// loads every job again in the same process, passing over one of its printing jobs, whose
// documents it removes. Each job runs again and prints once, whole, charged once, one line.
TEST_F(DoorRestartCupsTest, JobsAtTheDoorPrintOnceAcrossSchedulerReloads) {
  int64_t spent = 0;
  for (const bool twoFirst : {false, true}) {
    SCOPED_TRACE(twoFirst ? "two documents sent first" : "one document sent first");
    server_->Down();
    uint32_t one = 0, two = 0;
    std::string oneTitle, twoTitle;
    SendBoth("reloaded", twoFirst, one, oneTitle, two, twoTitle);
    ASSERT_NE(0u, one);
    ASSERT_NE(0u, two);
    ASSERT_TRUE(WaitUntil([&] { return AtTheDoor(ppd_, one) && AtTheDoor(other_, two); }, 40s));
    std::map<uint32_t, pid_t> before;
    ASSERT_TRUE(WaitUntil([&] { return (before = Doors()).size() == 2; }));
    ASSERT_TRUE(scheduler_.Reload());
    // It reloads once its printing jobs end or its ReloadTimeout (30 s) passed, and looks at a
    // pending reload only when something wakes it (a request does): the doors go.
    ASSERT_TRUE(WaitUntil([&] { return (Status(ppd_, one), ProcessGone(before[one]) && ProcessGone(before[two])); }, 90s));
    // Loaded again, both run again: each at a door of its own anew.
    ASSERT_TRUE(WaitUntil([&] {
      const auto now = Doors();
      return now.count(one) && now.count(two) && now.at(one) != before[one] && now.at(two) != before[two] &&
             AtTheDoor(ppd_, one) && AtTheDoor(other_, two);
    }, 150s)) << "one: " << std::hex << Status(ppd_, one) << LongStatus(ppd_, one) << "\ntwo: " << Status(other_, two)
              << LongStatus(other_, two);  // the filters run again first: slow on a busy machine
    ASSERT_TRUE(server_->Up());
    ExpectBothPrintedOnce(one, oneTitle, two, twoTitle, spent);
  }
}

// An administrator removes the second document of each of two jobs at the doors by hand, then the
// scheduler restarts: the door of the job CUPS's shutdown passed over puts back the first
// document, which the scheduler removed, and never the one the administrator removed.
TEST_F(DoorRestartCupsTest, ADocumentAnAdministratorRemovedIsNotPutBack) {
  server_->Down();
  const uint32_t first = Lp(owner_.name(), {"-t", "trimmed first", three_, five_});
  const uint32_t second = Lp(owner_.name(), {"-t", "trimmed second", three_, five_}, &other_);
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, second);
  ASSERT_TRUE(WaitUntil([&] { return AtTheDoor(ppd_, first) && AtTheDoor(other_, second); }, 60s));
  ASSERT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead(ppd_.name(), first, 60s));
  ASSERT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead(other_.name(), second, 60s));
  for (const uint32_t id : {first, second}) ASSERT_EQ(0, unlink(Document(id, 2).c_str())) << id;
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(scheduler_.Restart(0));
  // Both jobs have their first document (kept by CUPS, or put back by the door); neither has
  // the second.
  for (const uint32_t id : {first, second}) {
    EXPECT_TRUE(std::filesystem::exists(Document(id, 1))) << id;
    EXPECT_FALSE(std::filesystem::exists(Document(id, 2))) << id;
  }
  cups_.Tool("cancel", {"-a", ppd_.name()});
  cups_.Tool("cancel", {"-a", other_.name()});
  ASSERT_TRUE(server_->Up());
}

// A counted job of three documents (3, 2 and 3 pages) waits at the door for its verdict (the
// server away), all of its input read, when root removes its second document from the spool;
// then the scheduler's unit stops and starts, with the connector running or stopped and started
// meanwhile, or only the connector restarts (it counts the job again at the door that read the
// document). CUPS runs the job again without that document (its filter fails, the others print)
// and stops the job: it is charged the 6 pages its device got, once, its print-log line says so,
// and the job does not stay stopped in the queue.
TEST_F(DoorRestartCupsTest, AJobMissingADocumentIsChargedWhatPrinted) {
  struct Restart {
    const char* title;
    bool scheduler, connector;
  };
  const std::string two = Pdf(2);
  int64_t spent = 0;
  for (const Restart restart : {Restart{"in part", true, false}, Restart{"in part, connector restarted", true, true},
                                Restart{"in part, connector alone restarted", false, true}}) {
    const std::string title = restart.title;
    SCOPED_TRACE(title);
    server_->Down();
    const uint32_t id = Lp(owner_.name(), {"-t", title, three_, two, three_});
    ASSERT_NE(0u, id);
    ASSERT_TRUE(WaitUntil([&] {
      return AtTheDoor(ppd_, id) &&
             LongStatus(ppd_, id).find("Status: Waiting for print accounting to allow it") != std::string::npos;
    }, 120s)) << LongStatus(ppd_, id);
    ASSERT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead(ppd_.name(), id, 60s));
    ASSERT_EQ(0, unlink(Document(id, 2).c_str()));
    std::this_thread::sleep_for(500ms);
    if (restart.connector) watcher_.StopWatch();
    if (restart.scheduler) {
      ASSERT_TRUE(scheduler_.RestartUnit(0));
    }
    if (restart.connector) {
      ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
    }
    ASSERT_TRUE(server_->Up());
    ExpectChargedWhatPrinted(id, title, 6, spent);
  }
}

// A job of three documents (3, 2 and 3 pages) on a stopped queue loses its first or its second
// document to root before it starts: while the connector is stopped, so that it is counted
// without it once the connector is back, or once it was counted and released to print. The
// queue enabled, CUPS prints the documents left and stops the job for the missing one: it is
// charged the pages its device got, once (a charge for the whole job given back), never held
// for an administrator, and the job does not stay stopped in the queue. Page images are on: their
// report pictures what was counted.
TEST_F(DoorRestartCupsTest, AJobMissingADocumentBeforeItStartsIsChargedWhatPrinted) {
  struct Removed {
    int document;
    int printed;  // the pages of the documents left
  };
  ASSERT_TRUE(server_->Server().Engine().UpdateSettings([](ServerSettings& s) {
    s.Transform.ImagesIsSave = 1;
    TransfImage everyone;
    everyone.Value = u"1";
    s.Transform.TransfImages = {everyone};
  }));
  const std::string two = Pdf(2);
  int64_t spent = 0;
  for (const bool released : {false, true})
    for (const Removed removed : {Removed{1, 5}, Removed{2, 6}}) {
      const std::string title =
          std::string(released ? "released" : "counted after") + " without document " + std::to_string(removed.document);
      SCOPED_TRACE(title);
      ASSERT_EQ(0, cups_.Tool("cupsdisable", {ppd_.name()}));
      if (!released) watcher_.StopWatch();
      const uint32_t id = Lp(owner_.name(), {"-t", title, three_, two, three_});
      ASSERT_NE(0u, id);
      if (released) {
        ASSERT_TRUE(WaitUntil([&] {
          for (const ReleasedJob& job : ReleasedJobStore().JobsOf(ppd_.name()))
            if (job.jobId == id) return true;
          return false;
        }, 120s));
      } else {
        // All of its documents in the spool.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Document(id, 3)); }));
      }
      ASSERT_EQ(0, unlink(Document(id, removed.document).c_str()));
      if (!released) {
        ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
        ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) >= 1; }, 120s)) << Events();
      }
      ASSERT_EQ(0, cups_.Tool("cupsenable", {ppd_.name()}));
      ExpectChargedWhatPrinted(id, title, removed.printed, spent);
    }
}

// While a job waits at the door its owner reads why in lpstat -l: its pages being counted (a
// long text), then print accounting's verdict (the server away).
TEST_F(DoorRestartCupsTest, TheOwnerReadsWhyAJobWaitsAtTheDoor) {
  server_->Down();
  const uint32_t id = Lp(owner_.name(), {"-t", "counted at the door", Text(40000)}, &other_);
  ASSERT_NE(0u, id);
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = LongStatus(other_, id);
    return AtTheDoor(other_, id) && status.find("Status: Waiting for print accounting to count its pages") != std::string::npos;
  }, 120s)) << status;
  EXPECT_TRUE(WaitUntil([&] {
    status = LongStatus(other_, id);
    return status.find("Status: Waiting for print accounting to allow it") != std::string::npos;
  }, 300s)) << status;
  EXPECT_TRUE(AtTheDoor(other_, id));
  cups_.Tool("cancel", {other_.name() + "-" + std::to_string(id)});
  ASSERT_TRUE(server_->Up());
}

// Where a job is when it changes after its count.
enum class ChangedAt { kHeldForRelease, kPendingAfterVerdict, kAtTheDoorWithAReload };

// A job changed after it was counted and decided, by its owner under CUPS's stock policy or by
// root under the connector's: with page ranges, or with number-up, while it is held for its release, pending on a
// stopped queue after its verdict, or at the door with its verdict asked and the scheduler
// reloaded (its filters run again on the changed job). What prints is counted again and asked
// again: it is charged the pages the device got, once; the first charge is given back.
TEST_F(DoorRestartCupsTest, AJobChangedAfterItsCountIsChargedThePagesPrinted) {
  struct Change {
    const char* what;
    bool byRoot;
    std::vector<std::string> sent, changed;
  };
  const std::vector<Change> changes = {
      {"ranged by its owner", false, {"-P", "1"}, {"-P", "1-10"}},
      {"ranged by root", true, {"-P", "1"}, {"-P", "1-10"}},
      {"two up by its owner", false, {"-o", "number-up=2"}, {"-o", "number-up=1"}},
  };
  const std::string ten = Pdf(10);
  int64_t spent = 0;
  for (const ChangedAt at : {ChangedAt::kHeldForRelease, ChangedAt::kPendingAfterVerdict, ChangedAt::kAtTheDoorWithAReload})
    for (const Change& change : changes) {
      const std::string title = std::string(change.what) + (at == ChangedAt::kHeldForRelease       ? ", held for release"
                                                             : at == ChangedAt::kPendingAfterVerdict ? ", pending"
                                                                                                     : ", at the door");
      SCOPED_TRACE(title);
      auto entry = [&](const char* which) {
        return Field(std::string(which) + "(ID)", title);
      };
      auto release = [&](int64_t id) { server_->Server().Web().PrintJob({{u"id", Utf8ToWide(std::to_string(id))}}); };
      // The owner acts under CUPS's stock policy, root under the connector's.
      ASSERT_EQ(0, cups_.Tool("lpadmin", {"-p", ppd_.name(), "-o",
                                          std::string("printer-op-policy=") + (change.byRoot ? "velmora" : "default")}));
      const bool held = at == ChangedAt::kHeldForRelease;
      ASSERT_TRUE(server_->Server().Engine().UpdateSettings([held](ServerSettings& s) { s.PrsMode = held ? 1 : 0; }));
      ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsQueryPause", held ? 1 : 0));
      ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 120));
      if (at == ChangedAt::kPendingAfterVerdict) {
        ASSERT_EQ(0, cups_.Tool("cupsdisable", {ppd_.name()}));
      }
      if (at == ChangedAt::kAtTheDoorWithAReload) server_->Down();

      std::vector<std::string> args = {"-t", title};
      args.insert(args.end(), change.sent.begin(), change.sent.end());
      args.push_back(ten);
      const uint32_t id = Lp(owner_.name(), args);
      ASSERT_NE(0u, id);
      std::map<uint32_t, pid_t> doors;
      if (at == ChangedAt::kAtTheDoorWithAReload) {
        // Counted, its verdict asked of a server away.
        ASSERT_TRUE(WaitUntil([&] {
          return AtTheDoor(ppd_, id) &&
                 LongStatus(ppd_, id).find("Status: Waiting for print accounting to allow it") != std::string::npos;
        }, 120s)) << LongStatus(ppd_, id);
        ASSERT_TRUE(WaitUntil([&] { return (doors = Doors()).count(id) != 0; }));
      } else {
        ASSERT_TRUE(WaitUntil([&] { return entry("COUNT") == 1; }, 60s));
        // Held for its release, or released to a stopped queue.
        ASSERT_TRUE(WaitUntil([&] {
          if (held) return (Status(ppd_, id) & JOB_STATUS_PAUSED) != 0;
          for (const ReleasedJob& released : ReleasedJobStore().JobsOf(ppd_.name()))
            if (released.jobId == id) return true;
          return false;
        }));
      }

      std::vector<std::string> lp = {"-i", ppd_.name() + "-" + std::to_string(id)};
      lp.insert(lp.end(), change.changed.begin(), change.changed.end());
      if (!change.byRoot) lp.insert(lp.begin(), "lp");
      ASSERT_EQ(0, change.byRoot ? cups_.Tool("lp", lp) : AsUser(owner_.name(), lp));

      if (held) {
        release(entry("MIN"));
        // Counted and asked again: a second entry, waiting for its release in turn.
        ASSERT_TRUE(WaitUntil([&] { return entry("COUNT") == 2; }, 60s));
        EXPECT_FALSE(ppd_.WasPrinted(id));
        release(entry("MAX"));
      } else if (at == ChangedAt::kPendingAfterVerdict) {
        ASSERT_EQ(0, cups_.Tool("cupsenable", {ppd_.name()}));
      } else {
        ASSERT_TRUE(scheduler_.Reload());
        // Loaded again, the job runs its filters again and comes back to a door of its own.
        ASSERT_TRUE(WaitUntil([&] {
          Status(ppd_, id);
          const auto now = Doors();
          return ProcessGone(doors[id]) && now.count(id) && now.at(id) != doors[id] && AtTheDoor(ppd_, id);
        }, 90s));
        ASSERT_TRUE(server_->Up());
      }

      EXPECT_EQ(10, PrintedPages(id));
      ASSERT_TRUE(WaitUntil([&] {
        return Field("COUNT(*)", title) >= 1 && server_->Scalar(Utf8ToWide("SELECT COUNT(*) FROM Entries WHERE Document = '" + title + "' AND Charged = 1 AND Status = 1")) == 1;
      }, 60s));
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(1, ppd_.PrintCounts()[id]);
      const std::string charged = " FROM Entries WHERE Document = '" + title + "' AND Charged = 1";
      EXPECT_EQ(10, server_->Scalar(Utf8ToWide("SELECT SUM(TotalPages)" + charged)));
      spent += server_->Scalar(Utf8ToWide("SELECT SUM(Cost)" + charged));
      EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 50000 - spent; }, 30s)) << Account(quota_);
      int printed = 0;
      EXPECT_EQ(1, PrintLogLines(title, &printed));
      EXPECT_EQ(1, printed);
    }
}

// A 4-page A3 colour PDF sent as A4 monochrome, then given two copies while held for release:
// asked again, it keeps the paper and colour its count found, and is charged A3 colour twice
// over (page images off), in the server's entry and in the connector's print-log line.
TEST_F(DoorRestartCupsTest, AJobAskedAgainKeepsItsCountedPaperAndColour) {
  const std::string path = ppd_.folder() + "/a3-colour.pdf";
  ASSERT_EQ(0, CupsTestServer::Run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a3",
                                    "-dFIXEDMEDIA", "-sOutputFile=" + path, "-c",
                                    "4 { 1 0 0 setrgbcolor 72 72 200 200 rectfill showpage } repeat"}));
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(server_->Server().Engine().UpdateSettings([](ServerSettings& s) { s.PrsMode = 1; }));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsQueryPause", 1));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 120));
  const std::string title = "a3 colour, two copies";
  const uint32_t id =
      Lp(owner_.name(), {"-t", title, "-o", "media=A4", "-o", "print-color-mode=monochrome", path});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; }, 60s));
  auto release = [&](int64_t entry) { server_->Server().Web().PrintJob({{u"id", Utf8ToWide(std::to_string(entry))}}); };
  ASSERT_EQ(8, Field("(SELECT PaperID FROM PaperTypes WHERE ID = PaperTypeID)", title));
  ASSERT_NE(0, Field("Color", title));
  const int64_t once = Field("Cost", title);
  ASSERT_TRUE(WaitUntil([&] { return (Status(ppd_, id) & JOB_STATUS_PAUSED) != 0; }));
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", ppd_.name() + "-" + std::to_string(id), "-n", "2"}));
  release(Field("MIN(ID)", title));
  ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 2; }, 60s));
  const std::string last = " FROM Entries WHERE Document = '" + title + "' ORDER BY ID DESC LIMIT 1";
  auto lastField = [&](const std::string& column) { return server_->Scalar(Utf8ToWide("SELECT " + column + last)); };
  EXPECT_EQ(2, lastField("Copies"));
  EXPECT_EQ(8, lastField("TotalPages"));
  EXPECT_EQ(8, lastField("(SELECT PaperID FROM PaperTypes WHERE ID = PaperTypeID)"));
  EXPECT_NE(0, lastField("Color"));
  const int64_t cost = lastField("Cost");
  EXPECT_EQ(2 * once, cost);
  release(lastField("ID"));
  EXPECT_GT(PrintedPages(id), 0);
  std::string line;
  ASSERT_TRUE(WaitUntil([&] { return PrintLogLines(title, nullptr, &line) == 1; }));
  EXPECT_NE(std::string::npos, line.find("\t4\tA3 sheet\t")) << line;  // the pages of one copy
  EXPECT_NE(std::string::npos, line.find("\t2\tColor\t")) << line;
  EXPECT_TRUE(WaitUntil([&] { return Account(quota_) == 50000 - cost; }, 30s)) << Account(quota_);
}

}  // namespace
