// The job road against what real CUPS clients do, on the private scheduler with the connector's
// policy on the watched queue and Debian's stock policy as the scheduler's default: a document
// that arrives slowly (Create-Job, then Send-Document over seconds), one that never completes,
// a job's owner (a real local user made for the test) acting on his held job, and a connector
// restarted while a released job waits on a stopped printer.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Grisholt/JobInfo.h"
#include "Grisholt/PrintGate.h"
#include "Grisholt/Quorreth.h"
#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "platform/service/ScriptedServiceManager.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/SpoolData.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/FilterProcesses.h"
#include "Grisholt/DocumentFilters.h"
#include "Grisholt/UncountedJobs.h"
#include "endtoend/RealServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"
#include "endtoend/service/JobCupsFixtures.h"

namespace {

using namespace std::chrono_literals;
using jobcups::Bytes;
using jobcups::JobFiltersCupsTest;
using jobcups::InterpretersOf;
using jobcups::JobIntegrityCupsTest;
using jobcups::LocalUser;
using jobcups::ManyPagePdf;
using jobcups::WaitUntil;

// Create-Job, then the document in pieces over ten seconds: while it arrives CUPS shows an
// ordinary held job with nothing in it. The connector waits for the whole document.
TEST_F(JobIntegrityCupsTest, ADocumentArrivingOverSecondsPrintsWholeAndIsChargedOnce) {
  StartServer();
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const std::string data = Bytes(200000, 7);
  std::atomic<int> jobId{0};
  std::thread sender([&] {
    http_t* http = httpConnect2(cups_.socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                nullptr);
    if (!http) return;
    const int id = cupsCreateJob(http, queue_.name().c_str(), "slow arrival", 0, nullptr);
    jobId = id;
    if (id <= 0) ADD_FAILURE() << "Create-Job: " << cupsLastErrorString();
    if (id > 0 && cupsStartDocument(http, queue_.name().c_str(), id, "slow arrival", CUPS_FORMAT_RAW, 1) ==
                      HTTP_STATUS_CONTINUE) {
      const size_t piece = data.size() / 10;
      for (size_t at = 0; at < data.size(); at += piece) {
        cupsWriteRequestData(http, data.data() + at, std::min(piece, data.size() - at));
        std::this_thread::sleep_for(1s);
      }
      if (cupsFinishDocument(http, queue_.name().c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        ADD_FAILURE() << "Send-Document: " << cupsLastErrorString();
    }
    httpClose(http);
  });
  ASSERT_TRUE(WaitUntil([&] { return jobId > 0; }, 10s));
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(0, Entries());  // nothing asked while the document arrives
  sender.join();
  EXPECT_TRUE(data == queue_.Printed(static_cast<uint32_t>(jobId.load())));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  const int64_t charged = Account(quota);
  EXPECT_LT(charged, 50000);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(charged, Account(quota));
}

// A job of several documents is decided once the scheduler takes no more of them: lp of two
// files by a local user (the second large), and Create-Job with a second document eight seconds
// after the first. Each prints whole once and is logged and charged once.
TEST_F(JobIntegrityCupsTest, AJobOfSeveralDocumentsPrintsWholeAndIsChargedOnce) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  const uint32_t mine = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));

  const std::string small = Bytes(3000, 21);
  const std::string large = Bytes(16u << 20, 22);
  const uint32_t id = queue_.SubmitAs(owner.name(), std::vector<std::string>{small, large}, {"-o", "raw", "-t", "two files"});
  ASSERT_NE(0u, id);
  EXPECT_TRUE(small + large == queue_.Printed(id, 60s));

  std::atomic<int> created{0};
  const std::string first = Bytes(5000, 23), second = Bytes(7000, 24);
  std::thread sender([&] {
    http_t* http = httpConnect2(cups_.socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                nullptr);
    if (!http) return;
    const int job = cupsCreateJob(http, queue_.name().c_str(), "late second document", 0, nullptr);
    auto send = [&](const std::string& data, int last) {
      if (cupsStartDocument(http, queue_.name().c_str(), job, "part", CUPS_FORMAT_RAW, last) != HTTP_STATUS_CONTINUE)
        return false;
      cupsWriteRequestData(http, data.data(), data.size());
      return cupsFinishDocument(http, queue_.name().c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    };
    if (job > 0 && send(first, 0)) {
      created = job;
      std::this_thread::sleep_for(8s);
      if (!send(second, 1)) ADD_FAILURE() << "second Send-Document: " << cupsLastErrorString();
    } else {
      ADD_FAILURE() << "Create-Job or first Send-Document: " << cupsLastErrorString();
    }
    httpClose(http);
  });
  ASSERT_TRUE(WaitUntil([&] { return created > 0; }, 10s));
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(queue_.WasPrinted(static_cast<uint32_t>(created.load())));
  sender.join();
  EXPECT_TRUE(first + second == queue_.Printed(static_cast<uint32_t>(created.load())));

  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(2, Entries());
  EXPECT_EQ(2, server_->Scalar(u"SELECT COUNT(*) FROM Entries WHERE Charged = 1 AND Status = 1"));
  EXPECT_EQ(50000 - server_->Scalar(u"SELECT Cost FROM Entries WHERE Document = 'two files'"), Account(quota));
  EXPECT_EQ(50000 - server_->Scalar(u"SELECT Cost FROM Entries WHERE Document = 'late second document'"), Account(mine));
  const std::map<uint32_t, int> counts = queue_.PrintCounts();
  EXPECT_EQ(1, counts.at(id));
  EXPECT_EQ(1, counts.at(static_cast<uint32_t>(created.load())));
}

// A job whose document never comes is cancelled at the spooling limit: not asked, not printed.
TEST_F(JobIntegrityCupsTest, ADocumentThatNeverCompletesIsCancelledUncharged) {
  StartServer();
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  watcher_.SpoolingLimitSeconds = 3;
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  http_t* http = httpConnect2(cups_.socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                              nullptr);
  ASSERT_NE(nullptr, http);
  const int id = cupsCreateJob(http, queue_.name().c_str(), "never whole", 0, nullptr);
  httpClose(http);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return JobState(static_cast<uint32_t>(id)) & JOB_STATUS_DELETED || JobState(static_cast<uint32_t>(id)) == 0; }, 20s));
  EXPECT_FALSE(queue_.WasPrinted(static_cast<uint32_t>(id)));
  EXPECT_EQ(0, Entries());
  EXPECT_EQ(50000, Account(quota));
}

// The job's owner, a real local user, under the connector's policy: he cannot print as someone
// else, nor release, change, hold anew or restart his job; he may cancel it. What prints and
// what is charged are what the connector decided.
TEST_F(JobIntegrityCupsTest, TheOwnerCannotActOnWhatTheConnectorDecides) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  const std::string data = Bytes(30000, 3);

  // Impersonation: refused before a job exists.
  EXPECT_EQ(0u, queue_.SubmitAs(owner.name(), data, {"-o", "raw", "-U", "root"}));

  const uint32_t id = queue_.SubmitAs(owner.name(), data, {"-o", "raw", "-t", "owners job"});
  ASSERT_NE(0u, id);
  EXPECT_NE(0, AsUser(owner.name(), {"lp", "-i", JobName(id), "-H", "resume"}));
  EXPECT_NE(0, AsUser(owner.name(), {"lp", "-i", JobName(id), "-n", "50"}));
  EXPECT_NE(0, AsUser(owner.name(), {"lp", "-i", JobName(id), "-H", "immediate"}));
  // His own job he may cancel.
  const uint32_t second = queue_.SubmitAs(owner.name(), data, {"-o", "raw"});
  ASSERT_NE(0u, second);
  EXPECT_EQ(0, AsUser(owner.name(), {"cancel", JobName(second)}));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(queue_.WasPrinted(id));

  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  EXPECT_TRUE(data == queue_.Printed(id));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  EXPECT_EQ(1, server_->Scalar(u"SELECT Copies FROM Entries"));
  const int64_t charged = Account(quota);
  EXPECT_LT(charged, 50000);
  // A reprint of the finished job by its owner is refused too.
  EXPECT_NE(0, AsUser(owner.name(), {"lp", "-i", JobName(id), "-H", "restart"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(1, Entries());
  EXPECT_FALSE(queue_.WasPrinted(second));
}

// A held job whose copies root changes after its verdict (the owner may not, under the policy):
// the verdict priced another job, so its entry is given back and the changed one asked again
// under its same identity and priced anew; what prints is what the last release was charged for.
TEST_F(JobIntegrityCupsTest, AJobChangedAfterItsVerdictIsPricedAnew) {
  StartServer(1);  // the verdict waits at the release station
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsQueryPause", 1));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 120));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const std::string data = Bytes(20000, 5);
  const uint32_t id = queue_.Submit(data, {"-o", "raw", "-t", "changed"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  ASSERT_EQ(1, server_->Scalar(u"SELECT Copies FROM Entries"));
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", JobName(id), "-n", "7"}));
  auto release = [&](int64_t entry) {
    server_->Server().Web().PrintJob({{u"id", Utf8ToWide(std::to_string(entry))}});
  };
  release(server_->Scalar(u"SELECT ID FROM Entries"));
  // Asked again: a second entry for seven copies, waiting in its turn; the first given back.
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2; }));
  EXPECT_EQ(7, server_->Scalar(u"SELECT Copies FROM Entries ORDER BY ID DESC LIMIT 1"));
  EXPECT_EQ(7, server_->Scalar(u"SELECT TotalPages FROM Entries ORDER BY ID DESC LIMIT 1"));  // 1 page, 7 times
  EXPECT_EQ(120, server_->Scalar(u"SELECT Status * 1000 + Reason FROM Entries ORDER BY ID LIMIT 1"));
  EXPECT_EQ(1, server_->Scalar(u"SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt"));
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(queue_.WasPrinted(id));
  release(server_->Scalar(u"SELECT MAX(ID) FROM Entries"));
  EXPECT_TRUE(data == queue_.Printed(id));
  EXPECT_EQ(7, queue_.PrintedCopies(id));
  const int64_t sevenCopies = server_->Scalar(u"SELECT Cost FROM Entries WHERE Copies = 7 AND Charged = 1");
  EXPECT_GT(sevenCopies, 0);
  EXPECT_EQ(50000 - server_->Scalar(u"SELECT SUM(Cost) FROM Entries WHERE Charged = 1"), Account(quota));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(2, Entries());
}

// A job released to a stopped printer and cancelled there by its owner never prints: its charge
// is given back, once, across restarts of the connector before and after the cancel.
TEST_F(JobIntegrityCupsTest, AReleasedJobItsOwnerCancelsIsGivenBackOnce) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  ASSERT_EQ(0, cups_.Tool("cupsdisable", {queue_.name()}));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const uint32_t id = queue_.SubmitAs(owner.name(), Bytes(15000, 17), {"-o", "raw", "-t", "cancelled"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return (JobState(id) & JOB_STATUS_PAUSED) == 0; }));  // released, waiting
  EXPECT_LT(Account(quota), 50000);
  watcher_.StopWatch();
  EXPECT_EQ(0, AsUser(owner.name(), {"cancel", JobName(id)}));

  CPrinterWatchThread1 restarted;
  Prepare(restarted);
  ASSERT_EQ(1, restarted.RunWatch(queue_.wideName()));
  ASSERT_TRUE(WaitUntil([&] { return Account(quota) == 50000; }));
  EXPECT_EQ(120, server_->Scalar(u"SELECT Status * 1000 + Reason FROM Entries"));  // not printed, cancelled
  restarted.StopWatch();
  ASSERT_EQ(1, restarted.RunWatch(queue_.wideName()));
  ASSERT_EQ(0, cups_.Tool("cupsenable", {queue_.name()}));
  std::this_thread::sleep_for(2s);
  restarted.StopWatch();
  EXPECT_EQ(50000, Account(quota));
  EXPECT_EQ(1, Entries());
  EXPECT_FALSE(queue_.WasPrinted(id));
}

// A job moved with lpmove after its verdict to another watched queue, of another price: priced
// there under its one identity, the first queue's charge given back; printed once.
TEST_F(JobIntegrityCupsTest, AJobMovedAfterItsVerdictIsChargedOnceWhereItPrints) {
  StartServer();
  CupsTestQueue dearer(cups_, true, "velmora");
  ASSERT_TRUE(dearer.ok());
  server_->AddPrinter(dearer.wideName(), CAmount{1000});
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(0, cups_.Tool("cupsdisable", {queue_.name()}));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  CPrinterWatchThread1 dearerWatcher;
  struct StopAtEnd {
    CPrinterWatchThread1& watcher;
    ~StopAtEnd() { watcher.StopWatch(); }
  } stopAtEnd{dearerWatcher};
  Prepare(dearerWatcher);
  ASSERT_EQ(1, dearerWatcher.RunWatch(dearer.wideName()));
  const std::string data = Bytes(15000, 19);
  const uint32_t id = queue_.Submit(data, {"-o", "raw", "-t", "moved"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return (JobState(id) & JOB_STATUS_PAUSED) == 0; }));
  const int64_t firstCost = 50000 - Account(quota);
  ASSERT_GT(firstCost, 0);

  ASSERT_EQ(0, cups_.Tool("lpmove", {JobName(id), dearer.name()}));
  EXPECT_TRUE(data == dearer.Printed(id));
  // Charged where it printed, at that queue's price; the first entry given back.
  const std::u16string printedAt = u"SELECT Printers.Name FROM Entries INNER JOIN Printers ON Printers.ID = "
                                   u"Entries.PrinterID WHERE Entries.Status = 1 AND Entries.Charged = 1";
  ASSERT_TRUE(WaitUntil([&] { return server_->Text(printedAt) == dearer.wideName(); }));
  const int64_t cost = server_->Scalar(u"SELECT Cost FROM Entries WHERE Status = 1");
  EXPECT_EQ(0, cost % 1000);  // by the sheet
  EXPECT_NE(firstCost, cost);
  ASSERT_TRUE(WaitUntil([&] { return Account(quota) == 50000 - cost; })) << Account(quota);
  std::this_thread::sleep_for(1s);
  dearerWatcher.StopWatch();
  EXPECT_EQ(50000 - cost, Account(quota));
  EXPECT_EQ(2, Entries());
  EXPECT_EQ(120, server_->Scalar(u"SELECT Status * 1000 + Reason FROM Entries WHERE Status <> 1"));
  EXPECT_FALSE(queue_.WasPrinted(id));
}

// A watched queue reaches its device only through the connector's gate. A local user's job
// sent with no hold (lp -H immediate) starts at once, but the gate sends it back to held: it is
// decided, charged once and printed once; one over the quota never reaches the device.
TEST_F(JobIntegrityCupsTest, AJobSentWithNoHoldGoesThroughTheConnector) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  std::string device;
  ASSERT_EQ(0, cups_.Tool("lpstat", {"-v", queue_.name()}, &device));
  EXPECT_NE(std::string::npos, device.find(": velmora:capture")) << device;
  PrinterInfo info;
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue_.wideName(), printer));
  ASSERT_EQ(0, printer->GetPrinter(info));
  EXPECT_EQ(0u, info.DeviceUri.rfind(u"capture:", 0));  // the device behind the gate

  const std::string data = Bytes(25000, 11);
  const uint32_t id = queue_.SubmitAs(owner.name(), data, {"-o", "raw", "-H", "immediate", "-t", "at once"});
  ASSERT_NE(0u, id);
  EXPECT_TRUE(data == queue_.Printed(id));
  EXPECT_EQ(1, queue_.PrintedCopies(id));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  const int64_t charged = Account(quota);
  EXPECT_LT(charged, 50000);

  LocalUser poor("p");
  ASSERT_TRUE(poor.ok());
  const uint32_t poorQuota = AddUser(poor.name(), 3);
  const uint32_t refused = queue_.SubmitAs(poor.name(), data, {"-o", "raw", "-H", "immediate"});
  ASSERT_NE(0u, refused);
  ASSERT_TRUE(WaitUntil([&] { return JobState(refused) == 0; }));  // cancelled
  EXPECT_FALSE(queue_.WasPrinted(refused));
  EXPECT_EQ(3, Account(poorQuota));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(2, Entries());
  EXPECT_EQ(charged, Account(quota));
}

// A class whose one printer is a watched queue. CUPS keeps a class's job under the class and
// runs it on the printer it gives it to: the class's watcher decides it, the printer's watcher
// leaves it alone, and the gate lets it through there. A job that reaches the printer before the
// class is watched goes back to held and is decided once the class is.
TEST_F(JobIntegrityCupsTest, AJobSentToAClassIsDecidedOnceAndPrintsOnceOnItsPrinter) {
  StartServer();
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  const std::string cls = queue_.name() + "_class";
  struct RemovedClass {
    const CupsTestServer& cups;
    std::string name;
    ~RemovedClass() { cups.Tool("lpadmin", {"-x", name}); }
  } removed{cups_, cls};
  ASSERT_EQ(0, cups_.Tool("lpadmin", {"-p", queue_.name(), "-c", cls}));
  ASSERT_EQ(0, cups_.Tool("cupsenable", {cls}));
  ASSERT_EQ(0, cups_.Tool("cupsaccept", {cls}));
  server_->AddPrinter(Utf8ToWide(cls));
  auto submit = [&](const std::string& data, const std::string& title) -> uint32_t {
    const std::string file = env_ / title;
    std::ofstream(file, std::ios::binary) << data;
    std::string out;
    if (cups_.Tool("lp", {"-d", cls, "-o", "raw", "-t", title, file}, &out) != 0) return 0;
    const size_t at = out.find(cls + "-");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + cls.size() + 1)));
  };
  auto heldInClass = [&](uint32_t id) {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    return spooler_->OpenPrinter(Utf8ToWide(cls), printer) == 0 && printer->GetJob(id, job, nullptr) == 0 &&
           (job.Status & JOB_STATUS_PAUSED) != 0;
  };
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));

  const std::string early = Bytes(14000, 17);
  const uint32_t first = submit(early, "before the class is watched");
  ASSERT_NE(0u, first);
  // It waits at its printer's door, under the class, until the class is watched.
  ASSERT_TRUE(WaitUntil([&] { return PrintGate::IsWaiting(cls, first); }));
  EXPECT_FALSE(heldInClass(first));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(queue_.WasPrinted(first));
  EXPECT_EQ(0, Entries());

  CPrinterWatchThread1 classWatcher;
  Prepare(classWatcher);
  struct Stopped {
    CPrinterWatchThread1& watcher;
    ~Stopped() { watcher.StopWatch(); }
  } stopped{classWatcher};
  ASSERT_EQ(1, classWatcher.RunWatch(Utf8ToWide(cls)));
  EXPECT_TRUE(early == queue_.Printed(first));
  const std::string later = Bytes(16000, 19);
  const uint32_t second = submit(later, "sent to the watched class");
  ASSERT_NE(0u, second);
  EXPECT_TRUE(later == queue_.Printed(second));

  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(2, Entries());
  EXPECT_EQ(2, server_->Scalar(u"SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt"));
  EXPECT_EQ(2, server_->Scalar(u"SELECT COUNT(*) FROM Entries e JOIN Printers p ON p.ID = e.PrinterID WHERE e.Charged = 1 "
                               u"AND p.Name = '" + Utf8ToWide(cls) + u"'"));
  EXPECT_LT(Account(quota), 50000);
  EXPECT_EQ(50000 - server_->Scalar(u"SELECT SUM(Cost) FROM Entries"), Account(quota));
  const std::map<uint32_t, int> counts = queue_.PrintCounts();
  EXPECT_EQ((std::map<uint32_t, int>{{first, 1}, {second, 1}}), counts);
}

// With the connector stopped, nothing prints unaccounted: a job sent with no hold waits at the
// gate's door until the connector is back, and is then decided and printed once.
TEST_F(JobIntegrityCupsTest, WithTheConnectorStoppedAJobWaitsAtTheDoor) {
  StartServer();
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  watcher_.StopWatch();
  const std::string data = Bytes(12000, 13);
  const uint32_t id = queue_.Submit(data, {"-o", "raw", "-H", "immediate"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return (JobState(id) & JOB_STATUS_PRINTING) != 0; }, 10s));
  std::this_thread::sleep_for(3s);
  EXPECT_NE(0, JobState(id) & JOB_STATUS_PRINTING);
  EXPECT_FALSE(queue_.WasPrinted(id));
  EXPECT_EQ(0, Entries());

  CPrinterWatchThread1 back;
  Prepare(back);
  ASSERT_EQ(1, back.RunWatch(queue_.wideName()));
  EXPECT_TRUE(data == queue_.Printed(id));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  back.StopWatch();
  EXPECT_LT(Account(quota), 50000);
  EXPECT_EQ(1, Entries());
}

// A connector restarted while the job it released waits on a stopped printer asks about it, if
// at all, under the same identity; the job prints once.
TEST_F(JobIntegrityCupsTest, ARestartedConnectorKeepsAReleasedJobsIdentity) {
  StartServer();
  AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(0, cups_.Tool("cupsdisable", {queue_.name()}));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const std::string data = Bytes(15000, 9);
  const uint32_t id = queue_.Submit(data, {"-o", "raw", "-t", "waits"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return (JobState(id) & JOB_STATUS_PAUSED) == 0; }));
  watcher_.StopWatch();

  CPrinterWatchThread1 restarted;
  Prepare(restarted);
  ASSERT_EQ(1, restarted.RunWatch(queue_.wideName()));
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(0, cups_.Tool("cupsenable", {queue_.name()}));
  EXPECT_TRUE(data == queue_.Printed(id));
  restarted.StopWatch();
  EXPECT_EQ(1, server_->Scalar(u"SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(queue_.WasPrinted(id + 1));
}

// lp of a 3-page and a 5-page PDF, and Create-Job with the same two documents the second eight
// seconds late: each job prints all 8 pages once through the filters and is charged 8 once.
TEST_F(JobFiltersCupsTest, ASeveralDocumentJobPrintsWholeOnceAndIsChargedForAllItsPages) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  const uint32_t mine = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const std::string three = Pdf(3), five = Pdf(5);

  const uint32_t id = Lp(owner.name(), {"-t", "two pdfs", three, five});
  ASSERT_NE(0u, id);
  EXPECT_EQ(8, PrintedPages(id));

  std::atomic<int> created{0};
  std::thread sender([&] {
    http_t* http = httpConnect2(cups_.socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                nullptr);
    if (!http) return;
    const std::string& queue = ppd_.name();
    const int job = cupsCreateJob(http, queue.c_str(), "late pdf", 0, nullptr);
    auto send = [&](const std::string& file, int last) {
      std::ifstream in(file, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cupsStartDocument(http, queue.c_str(), job, "part", CUPS_FORMAT_PDF, last) != HTTP_STATUS_CONTINUE) return false;
      cupsWriteRequestData(http, data.data(), data.size());
      return cupsFinishDocument(http, queue.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    };
    if (job > 0 && send(three, 0)) {
      created = job;
      std::this_thread::sleep_for(8s);
      if (!send(five, 1)) ADD_FAILURE() << "second Send-Document: " << cupsLastErrorString();
    } else {
      ADD_FAILURE() << "Create-Job or first Send-Document: " << cupsLastErrorString();
    }
    httpClose(http);
  });
  sender.join();
  ASSERT_GT(created.load(), 0);
  EXPECT_EQ(8, PrintedPages(static_cast<uint32_t>(created.load())));

  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(2, Entries());
  EXPECT_EQ(8, Field("TotalPages", "two pdfs"));
  EXPECT_EQ(8, Field("TotalPages", "late pdf"));
  EXPECT_EQ(50000 - Field("Cost", "two pdfs"), Account(quota));
  EXPECT_EQ(50000 - Field("Cost", "late pdf"), Account(mine));
  EXPECT_EQ(1, ppd_.PrintCounts()[id]);
  EXPECT_EQ(1, ppd_.PrintCounts()[static_cast<uint32_t>(created.load())]);
}

// A job of two PDFs that ends at the gate's door while its filters still run (the server slow
// to decide it): cancelled by its owner, refused for an owner over his quota, or held by root
// and later released. The queue goes on printing the next job; a released job prints once.
TEST_F(JobFiltersCupsTest, AJobThatEndsAtTheDoorLeavesTheQueuePrinting) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  LocalUser owner, poor("p");
  ASSERT_TRUE(owner.ok() && poor.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  AddUser(poor.name(), 0);
  // The server's time away must never make the connector decide a job without it.
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 120));
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  // Large enough that the filters still write when the job ends.
  const std::string three = Pdf(150), five = Pdf(150);
  auto state = [&](uint32_t id) {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    if (spooler_->OpenPrinter(PpdQueue(), printer) != 0 || printer->GetJob(id, job, nullptr) != 0) return 0u;
    return job.Status;
  };
  int64_t spent = 0;
  for (const std::string how : {"cancelled", "refused", "held"}) {
    SCOPED_TRACE(how);
    const std::string& user = how == "refused" ? poor.name() : owner.name();
    // The server is away for a while: the job waits at the door, its filters running.
    std::atomic<bool> back{false};
    std::jthread away([&] { back = server_->Restart(12s); });
    std::this_thread::sleep_for(300ms);
    const std::string title = how + " at the door";
    const uint32_t id = Lp(user, {"-t", title, three, five});
    ASSERT_NE(0u, id);
    ASSERT_TRUE(WaitUntil([&] { return PrintGate::IsWaiting(ppd_.name(), id); }));
    // The door reads the filters' output as it comes: stopped by someone else before its last
    // document was filtered, a job of several documents leaves CUPS 2.4's queue busy whatever its
    // backend does, so they act once the filters are done (the connector waits for that itself).
    ASSERT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead(ppd_.name(), id, 60s));
    if (how == "cancelled") {
      EXPECT_EQ(0, AsUser(owner.name(), {"cancel", ppd_.name() + "-" + std::to_string(id)}));
    }
    if (how == "held") {
      EXPECT_EQ(0, cups_.Tool("lp", {"-i", ppd_.name() + "-" + std::to_string(id), "-H", "hold"}));
    }
    away.join();
    ASSERT_TRUE(back.load());
    if (how == "held") {
      // Held by someone else, its count (if still running) ends and is made again once it is
      // released; decided before or after, it prints once and is logged once.
      std::this_thread::sleep_for(2s);
      EXPECT_NE(0u, state(id) & JOB_STATUS_PAUSED);
      EXPECT_LE(Field("COUNT(*)", title), 1);
      EXPECT_EQ(0, cups_.Tool("lp", {"-i", ppd_.name() + "-" + std::to_string(id), "-H", "resume"}));
      EXPECT_EQ(300, PrintedPages(id));
      ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; }, 60s));
      spent += Field("Cost", title);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return state(id) == 0 || (state(id) & JOB_STATUS_DELETED) != 0; }, 60s));
    }
    // The next job prints.
    const std::string after = how + " then a plain job";
    const uint32_t next = Lp(owner.name(), {"-t", after, Pdf(1)});
    ASSERT_NE(0u, next);
    EXPECT_EQ(1, PrintedPages(next, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", after) == 1; }))
        << Field("COUNT(*)", after) << " entries of the plain job; in all: "
        << WideToUtf8NoThrow(server_->Text(u"SELECT group_concat(Document || '/' || Status || '/' || TotalPages, '; ') "
                                           u"FROM Entries"));
    spent += Field("Cost", after);
    EXPECT_EQ(how == "held" ? 1 : 0, ppd_.PrintCounts()[id]);
    // What did not print is not charged (given back if it was), and not logged as printed.
    EXPECT_TRUE(WaitUntil([&] { return Account(quota) == 50000 - spent; }, 40s)) << Account(quota);
    int printed = 0;
    EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(after) == 1; }));
    PrintLogLines(title, &printed);
    EXPECT_EQ(how == "held" ? 1 : 0, printed);
    EXPECT_LE(PrintLogLines(title), 1);
  }
}

// A job of two PDFs sent while the connector is stopped, or while it stops, waits at the door
// until the connector is back eight seconds later: printed once, logged and charged once.
TEST_F(JobFiltersCupsTest, AJobWaitsAtTheDoorWhileTheConnectorIsAway) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  const std::string three = Pdf(3), five = Pdf(5);
  int64_t spent = 0;
  for (const std::string when : {"stopped", "stopping"}) {
    SCOPED_TRACE(when);
    CPrinterWatchThread1 first;
    Prepare(first);
    first.RecalcEnable = 1;
    ASSERT_EQ(1, first.RunWatch(PpdQueue()));
    const std::string title = "sent while the connector is " + when;
    uint32_t id = 0;
    if (when == "stopped") {
      first.StopWatch();
      id = Lp(owner.name(), {"-t", title, three, five});
    } else {
      std::thread stop([&] { first.StopWatch(); });
      id = Lp(owner.name(), {"-t", title, three, five});
      stop.join();
    }
    ASSERT_NE(0u, id);
    std::this_thread::sleep_for(8s);
    EXPECT_FALSE(std::filesystem::exists(ppd_.folder() + "/job-" + std::to_string(id) + ".prn"));

    CPrinterWatchThread1 back;
    Prepare(back);
    back.RecalcEnable = 1;
    ASSERT_EQ(1, back.RunWatch(PpdQueue()));
    EXPECT_EQ(8, PrintedPages(id));
    ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; }));
    std::this_thread::sleep_for(1s);
    back.StopWatch();
    EXPECT_EQ(1, Field("COUNT(*)", title));
    EXPECT_EQ(8, Field("TotalPages", title));
    spent += Field("Cost", title);
    EXPECT_EQ(50000 - spent, Account(quota));
    EXPECT_EQ(1, ppd_.PrintCounts()[id]);
    int printed = 0;
    EXPECT_EQ(1, PrintLogLines(title, &printed));
    EXPECT_EQ(1, printed);
  }
}

// What the filters print is what is priced: a page range of a 10-page PDF is 3 pages, priced on
// the document's A4 (not the queue's Letter); banner pages around 3 black pages leave the
// document 3 pages, black and white.
TEST_F(JobFiltersCupsTest, PageRangesAndBannersArePricedAsTheDocumentPrints) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  AddUser(me, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t ranged = Lp(me, {"-t", "ranged", "-o", "page-ranges=1-3", Pdf(10, "a4")});
  const uint32_t bannered = Lp(me, {"-t", "bannered", "-o", "job-sheets=standard,standard", Pdf(3)});
  ASSERT_NE(0u, ranged);
  ASSERT_NE(0u, bannered);
  EXPECT_EQ(3, PrintedPages(ranged));
  EXPECT_EQ(5, PrintedPages(bannered));  // the document and its two banners
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2; }));
  EXPECT_EQ(3, Field("TotalPages", "ranged"));
  EXPECT_EQ(9, Field("(SELECT PaperID FROM PaperTypes WHERE ID = PaperTypeID)", "ranged"));
  EXPECT_EQ(3, Field("TotalPages", "bannered"));
  EXPECT_EQ(0, Field("Color", "bannered"));  // black and white
  EXPECT_EQ(0, Field("Color", "ranged"));
}

// Text and images are counted as the filters print them, alone and beside PDF and PostScript
// in one job: each charged the pages the device got, in colour only where there is colour.
TEST_F(JobFiltersCupsTest, TextAndImagesAreChargedThePagesTheDeviceGot) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  AddUser(me, 500000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t text = Lp(me, {"-t", "notes", Text(150)});
  const uint32_t longText = Lp(me, {"-t", "long notes", Text(3000)});
  const uint32_t photo = Lp(me, {"-t", "photo", Jpeg()});
  const uint32_t mixed = Lp(me, {"-t", "mixed", Pdf(2), PostScript(3), Text(150), Jpeg()});
  for (uint32_t id : {text, longText, photo, mixed}) ASSERT_NE(0u, id);
  const int textPages = PrintedPages(text), longPages = PrintedPages(longText), photoPages = PrintedPages(photo),
            mixedPages = PrintedPages(mixed);
  EXPECT_EQ(3, textPages);
  EXPECT_GT(longPages, 40);
  EXPECT_EQ(1, photoPages);
  EXPECT_EQ(2 + 3 + 3 + 1, mixedPages);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 4; }));
  EXPECT_EQ(textPages, Field("TotalPages", "notes"));
  EXPECT_EQ(longPages, Field("TotalPages", "long notes"));
  EXPECT_EQ(photoPages, Field("TotalPages", "photo"));
  EXPECT_EQ(mixedPages, Field("TotalPages", "mixed"));
  EXPECT_EQ(0, Field("Color", "notes"));
  EXPECT_EQ(0, Field("Color", "long notes"));
  EXPECT_NE(0, Field("Color", "photo"));
  EXPECT_NE(0, Field("Color", "mixed"));
}

// Manual two-sided printing and several pages a sheet: the pages the filters lay out.
TEST_F(JobFiltersCupsTest, PageSetAndNumberUpArePricedAsTheFiltersLayThePagesOut) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  AddUser(me, 500000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t odd = Lp(me, {"-t", "odd", "-o", "page-set=odd", Pdf(10)});
  const uint32_t even = Lp(me, {"-t", "even text", "-o", "page-set=even", Text(150)});
  const uint32_t twoUp = Lp(me, {"-t", "two up", "-o", "number-up=2", Pdf(9)});
  for (uint32_t id : {odd, even, twoUp}) ASSERT_NE(0u, id);
  EXPECT_EQ(5, PrintedPages(odd));
  // The even pages of 3: the filters add a blank back to the last sheet.
  const int evenPages = PrintedPages(even);
  EXPECT_LT(evenPages, 3);
  EXPECT_EQ(5, PrintedPages(twoUp));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 3; }));
  EXPECT_EQ(5, Field("TotalPages", "odd"));
  EXPECT_EQ(evenPages, Field("TotalPages", "even text"));
  EXPECT_EQ(5, Field("TotalPages", "two up"));
}

// With page images on, every report after the release starts from the job's count: read once
// the page images are stored, page-set and number-up are charged as they printed, and a job of a
// monochrome PDF and a colour JPEG is colour in either order.
class CountedJobCupsTest : public JobFiltersCupsTest {
 protected:
  void TearDown() override {
    StopWaitingForConverter();
    ConverterWaitInterval() = std::chrono::milliseconds(2000);
    CurrentCountFilterBounds() = CountFilterBounds{};
    JobFiltersCupsTest::TearDown();
  }
  void StartServerWithImages() {
    StartServer();
    server_->AddPrinter(PpdQueue());
    ASSERT_TRUE(server_->Server().Engine().UpdateSettings([](ServerSettings& s) {
      s.Transform.ImagesIsSave = 1;
      TransfImage everyone;
      everyone.Value = u"1";
      s.Transform.TransfImages = {everyone};
    }));
  }
  // The entry of the document once its page images are stored with it.
  bool ImagesStored(const std::string& document) {
    const std::u16string info = server_->Text(
        Utf8ToWide("SELECT Info FROM EntriesExt WHERE ID = (SELECT ID FROM Entries WHERE Document = '" + document + "')"));
    return info.find(u"<Image ") != std::u16string::npos;
  }
  int Lines(const std::string& text) {
    const std::string events = Events();
    int lines = 0;
    for (size_t at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) ++lines;
    return lines;
  }
  // A JPEG of a few KB whose header claims 65000 x 65000 pixels.
  std::string Bomb() {
    const std::string path = Jpeg();
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t sof = data.find("\xFF\xC0");
    EXPECT_NE(std::string::npos, sof);
    for (size_t at : {sof + 5, sof + 7}) data[at] = static_cast<char>(0xFD), data[at + 1] = static_cast<char>(0xE8);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    return path;
  }
  // A text of form feeds that the filters make into 200,000 pages.
  std::string Expanding() {
    const std::string path = ppd_.folder() + "/pages-" + std::to_string(++files_) + ".txt";
    std::ofstream(path, std::ios::binary) << "x" + std::string(200000, '\f');
    chmod(path.c_str(), 0644);
    return path;
  }
};

TEST_F(CountedJobCupsTest, PageImagesKeepTheChargeOfWhatPrinted) {
  StartServerWithImages();
  const std::string me = getpwuid(getuid())->pw_name;
  const uint32_t quota = AddUser(me, 500000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t odd = Lp(me, {"-t", "odd of ten", "-o", "page-set=odd", Pdf(10)});
  const uint32_t twoUp = Lp(me, {"-t", "ten two up", "-o", "number-up=2", Pdf(10)});
  const uint32_t monoFirst = Lp(me, {"-t", "mono then colour", Pdf(3), Jpeg()});
  const uint32_t colourFirst = Lp(me, {"-t", "colour then mono", Jpeg(), Pdf(3)});
  for (uint32_t id : {odd, twoUp, monoFirst, colourFirst}) ASSERT_NE(0u, id);
  EXPECT_EQ(5, PrintedPages(odd));
  EXPECT_EQ(5, PrintedPages(twoUp));
  EXPECT_EQ(4, PrintedPages(monoFirst));
  EXPECT_EQ(4, PrintedPages(colourFirst));
  for (const char* document : {"odd of ten", "ten two up", "mono then colour", "colour then mono"})
    ASSERT_TRUE(WaitUntil([&] { return Entries() == 4 && ImagesStored(document); }, 120s)) << document;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(5, Field("TotalPages", "odd of ten"));
  EXPECT_EQ(5, Field("TotalPages", "ten two up"));
  EXPECT_EQ(0, Field("Color", "odd of ten"));
  EXPECT_EQ(Field("Cost", "odd of ten"), Field("Cost", "ten two up"));
  for (const char* document : {"mono then colour", "colour then mono"}) {
    SCOPED_TRACE(document);
    EXPECT_EQ(4, Field("TotalPages", document));
    EXPECT_NE(0, Field("Color", document));
  }
  EXPECT_EQ(Field("Cost", "mono then colour"), Field("Cost", "colour then mono"));
  EXPECT_GT(Field("Cost", "mono then colour"), Field("Cost", "odd of ten") * 4 / 5);
  int64_t spent = 0;
  for (const char* document : {"odd of ten", "ten two up", "mono then colour", "colour then mono"})
    spent += Field("Cost", document);
  EXPECT_EQ(500000 - spent, Account(quota));
}

// With the converter stopped a text job is held uncharged, with an event line; once the
// converter runs it is counted, printed once and charged its pages once, with nobody releasing it.
TEST_F(CountedJobCupsTest, AJobWaitsHeldUnchargedForTheConverter) {
  StartServerWithImages();
  const std::string me = getpwuid(getuid())->pw_name;
  const uint32_t quota = AddUser(me, 500000);
  ConverterWaitInterval() = std::chrono::milliseconds(200);
  services_.AddService("Quorreth", {{0, ServiceStatus{1, 0, 0}}});
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t id = Lp(me, {"-t", "waits for the converter", Text(150)});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Lines("waits for the converter\theld until its pages can be counted") == 1; }, 60s));
  auto state = [&] {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    if (spooler_->OpenPrinter(PpdQueue(), printer) != 0 || printer->GetJob(id, job, nullptr) != 0) return 0u;
    return job.Status;
  };
  EXPECT_TRUE(WaitUntil([&] { return (state() & JOB_STATUS_PAUSED) != 0; }, 60s)) << state();
  // Its owner reads why, held as it is.
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = LongStatus(ppd_, id);
    return status.find("Status: Waiting for the page counter (converter) to run") != std::string::npos;
  }, 10s)) << status;
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(0, Entries());
  EXPECT_FALSE(ppd_.WasPrinted(id));
  EXPECT_EQ(500000, Account(quota));
  EXPECT_NE(std::string::npos, Events().find("the converter is not running"));

  services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
  EXPECT_EQ(3, PrintedPages(id));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1 && ImagesStored("waits for the converter"); }, 120s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(3, Field("TotalPages", "waits for the converter"));
  EXPECT_EQ(500000 - Field("Cost", "waits for the converter"), Account(quota));
  EXPECT_EQ(1, ppd_.PrintCounts()[id]);
  EXPECT_EQ(1, Lines("waits for the converter\theld until its pages can be counted"));
}

// A text that the filters make into 200,000 pages and a JPEG bomb are held within the count's
// bounds, uncharged; a job cancelled while its count's filters run ends them at once.
TEST_F(CountedJobCupsTest, TheCountsFiltersKeepTheirBoundsAndEndWithTheJob) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  AddUser(owner.name(), 500000);
  // A disk bound well under the 58 MB the text expands to, met long before the page filter's
  // memory bound.
  CurrentCountFilterBounds() = CountFilterBounds{16ull << 20, 256ull << 20, 300, 2};
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t expanding = Lp(owner.name(), {"-t", "expanding text", Expanding()});
  const uint32_t bomb = Lp(owner.name(), {"-t", "jpeg bomb", Bomb()});
  ASSERT_NE(0u, expanding);
  ASSERT_NE(0u, bomb);
  // A filter whose write the file-size limit cuts short may end with its own failure instead of
  // the limit's signal; the job is held uncharged all the same.
  for (const char* document : {"expanding text", "jpeg bomb"}) {
    SCOPED_TRACE(document);
    EXPECT_TRUE(WaitUntil([&] {
      const std::string events = Events();
      const std::string held = std::string(document) + "\theld until its pages can be counted\t";
      return events.find(held + "the count's filters met their ") != std::string::npos ||
             (std::string(document) == "expanding text" &&
              events.find(held + "the filters could not lay the document out") != std::string::npos);
    }, 120s)) << Events();
  }
  EXPECT_EQ(0, CountFiltersRunning());
  EXPECT_EQ(0, Entries());
  EXPECT_FALSE(ppd_.WasPrinted(expanding));
  EXPECT_FALSE(ppd_.WasPrinted(bomb));
  for (uint32_t id : {expanding, bomb}) cups_.Tool("cancel", {JobName(id)});

  CurrentCountFilterBounds() = CountFilterBounds{};
  const uint32_t cancelled = Lp(owner.name(), {"-t", "cancelled while counted", Expanding()});
  ASSERT_NE(0u, cancelled);
  ASSERT_TRUE(WaitUntil([] { return CountFiltersRunning() > 0; }, 60s));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(0, AsUser(owner.name(), {"cancel", JobName(cancelled)}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([] { return CountFiltersRunning() == 0; }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // the cancel, not the 300 s bound
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(0, Entries());
  EXPECT_EQ(0, Lines("cancelled while counted\theld until"));
}


// A cover on A5 and a body on A3, two documents of one job: the job is priced on A3, the largest
// sheet of all its documents, whichever comes first.
TEST_F(JobFiltersCupsTest, AJobOfSeveralDocumentsIsPricedOnItsLargestSheet) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  AddUser(me, 500000);
  auto sized = [&](const std::string& name, const char* paper, int pages) {
    const std::string path = ppd_.folder() + "/" + name + ".pdf";
    std::string draw;
    for (int page = 1; page <= pages; ++page) draw += "/Helvetica findfont 24 scalefont setfont 72 72 moveto (" + name + ") show showpage ";
    EXPECT_EQ(0, CupsTestServer::Run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                      std::string("-sPAPERSIZE=") + paper, "-dFIXEDMEDIA", "-sOutputFile=" + path, "-c", draw}));
    chmod(path.c_str(), 0644);
    return path;
  };
  const std::string cover = sized("cover", "a5", 1), body = sized("body", "a3", 3);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t coverFirst = Lp(me, {"-t", "cover then body", cover, body});
  const uint32_t bodyFirst = Lp(me, {"-t", "body then cover", body, cover});
  ASSERT_NE(0u, coverFirst);
  ASSERT_NE(0u, bodyFirst);
  EXPECT_EQ(4, PrintedPages(coverFirst));
  EXPECT_EQ(4, PrintedPages(bodyFirst));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2; }, 60s));
  for (const char* document : {"cover then body", "body then cover"}) {
    SCOPED_TRACE(document);
    EXPECT_EQ(4, Field("TotalPages", document));
    EXPECT_EQ(8, server_->Scalar(Utf8ToWide(std::string("SELECT PaperID FROM PaperTypes WHERE ID = (SELECT PaperTypeID "
                                                        "FROM Entries WHERE Document = '") + document + "')")));
  }
}

// A 20,000-page PDF its owner cancels while the converter counts it keeps no interpreter
// running: the connector takes the work back and the converter ends it at once.
TEST_F(JobFiltersCupsTest, ACancelledJobEndsItsCountInTheConverter) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  AddUser(owner.name(), 500000);
  const std::string pdf = ManyPagePdf(ppd_.folder() + "/many.pdf", 20000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t id = Lp(owner.name(), {"-t", "many pages", pdf});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return InterpretersOf(converter_) > 0; }, 60s));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(0, AsUser(owner.name(), {"cancel", JobName(id)}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return InterpretersOf(converter_) == 0; }, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(0, Entries());
  EXPECT_FALSE(ppd_.WasPrinted(id));
  EXPECT_EQ(std::string::npos, Events().find("many pages\theld until"));
}

// The converter as a program of its own, stopped by a signal: its service still reports it
// running, but it takes no work. The connector says so once, the job waits held and uncharged,
// and once the converter goes on it is counted, printed once and charged once.
TEST_F(JobFiltersCupsTest, AJobWaitsUnchargedForAConverterThatTakesNoWork) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  const uint32_t quota = AddUser(me, 500000);
  ConverterWaitInterval() = std::chrono::milliseconds(200);
  struct Reset {
    ~Reset() {
      StopWaitingForConverter();
      ConverterWaitInterval() = std::chrono::milliseconds(2000);
    }
  } reset;
  service_.Stop();
  std::filesystem::copy_file(VELMORA_BINARY_DIR "/Quorreth/Quorreth", converter_ + "/Quorreth",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string program = converter_ + "/Quorreth";
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Converter {
    pid_t pid;
    ~Converter() {
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  } running{pid};
  const std::string beat = converter_ + "/out/" + kConverterBeatName;
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(beat); }, 30s));
  ASSERT_EQ(0, kill(pid, SIGSTOP));

  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const uint32_t id = Lp(me, {"-t", "waits for a converter", Pdf(3)});
  ASSERT_NE(0u, id);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Events().find("Converter takes no work\t") != std::string::npos; }, 90s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  auto state = [&] {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    if (spooler_->OpenPrinter(PpdQueue(), printer) != 0 || printer->GetJob(id, job, nullptr) != 0) return 0u;
    return job.Status;
  };
  EXPECT_TRUE(WaitUntil([&] { return (state() & JOB_STATUS_PAUSED) != 0; }, 60s)) << state();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(0, Entries());
  EXPECT_FALSE(ppd_.WasPrinted(id));
  EXPECT_EQ(500000, Account(quota));

  ASSERT_EQ(0, kill(pid, SIGCONT));
  EXPECT_EQ(3, PrintedPages(id));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }, 60s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(3, Field("TotalPages", "waits for a converter"));
  EXPECT_EQ(500000 - Field("Cost", "waits for a converter"), Account(quota));
  EXPECT_EQ(1, ppd_.PrintCounts()[id]);
  const std::string events = Events();
  int told = 0;
  for (size_t at = events.find("Converter takes no work\t"); at != std::string::npos;
       at = events.find("Converter takes no work\t", at + 1))
    ++told;
  EXPECT_EQ(1, told);
}

// A document the converter cannot count (raw data of no format it reads; a PJL stream with a PCL
// section, and no PCL interpreter here) is not priced as one page by the spooler's figures: the
// job is held, unprinted and unlogged, with an event line that says why.
TEST_F(JobFiltersCupsTest, AJobThatCannotBeCountedIsHeldWithAnEventLine) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  AddUser(me, 500000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const std::string uel = "\x1b%-12345X";
  struct Case {
    std::string name, data, why;
  } cases[] = {
      {"noise", Bytes(20000, 61), "the document is in no known language"},
      {"pcl section", uel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=PCL\r\n\x1b" "E\x1b&l0O page\f\x1b" "E" + uel +
                          "@PJL EOJ\r\n" + uel,
       "a section in PCL, and no PCL interpreter is installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ppd_.folder() + "/" + std::to_string(++files_) + ".bin";
    std::ofstream(path, std::ios::binary) << c.data;
    chmod(path.c_str(), 0644);
    const uint32_t id = Lp(me, {"-t", c.name, "-o", "raw", path});
    ASSERT_NE(0u, id);
    const std::string line = c.name + "\theld until its pages can be counted\t";
    auto failures = [&] {
      const std::string events = Events();
      int lines = 0;
      for (size_t at = events.find(line); at != std::string::npos; at = events.find(line, at + 1)) ++lines;
      return lines;
    };
    ASSERT_TRUE(WaitUntil([&] { return failures() > 0; }, 60s)) << Events();
    auto state = [&] {
      std::unique_ptr<SpoolerPrinter> printer;
      JOB_INFO_2W job;
      if (spooler_->OpenPrinter(PpdQueue(), printer) != 0 || printer->GetJob(id, job, nullptr) != 0) return 0u;
      return job.Status;
    };
    EXPECT_TRUE(WaitUntil([&] { return (state() & JOB_STATUS_PAUSED) != 0; }, 10s));
    std::this_thread::sleep_for(2s);
    const int tries = failures();
    std::this_thread::sleep_for(3s);
    EXPECT_NE(0u, state() & JOB_STATUS_PAUSED);
    EXPECT_FALSE(ppd_.WasPrinted(id));
    EXPECT_EQ(0, Entries());
    // The converter's reason, in the line an administrator reads.
    const std::string events = Events();
    const size_t at = events.find(line);
    ASSERT_NE(std::string::npos, at);
    EXPECT_NE(std::string::npos, events.substr(at, events.find('\n', at) - at).find(c.why)) << events;
    // Held for good: the count is not tried without end (the watcher may try it once more as it
    // sees the hold).
    EXPECT_LE(tries, 2);
    EXPECT_EQ(tries, failures());
    cups_.Tool("cancel", {ppd_.name() + "-" + std::to_string(id)});
  }
}

// A raw document passes no filter, so its page ranges cut nothing: all its pages print and
// are charged.
TEST_F(JobFiltersCupsTest, ARawDocumentIsChargedForEveryPageWhateverItsRanges) {
  StartServer();
  server_->AddPrinter(PpdQueue());
  const std::string me = getpwuid(getuid())->pw_name;
  AddUser(me, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(PpdQueue()));
  const std::string ps = ppd_.folder() + "/raw-4.ps";
  {
    std::ofstream out(ps);
    out << "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (int page = 1; page <= 4; ++page) out << "72 720 moveto (Page " << page << ") show showpage\n";
  }
  chmod(ps.c_str(), 0644);
  const uint32_t id = Lp(me, {"-t", "raw ranged", "-o", "raw", "-o", "page-ranges=1-2", ps});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  EXPECT_EQ(4, Field("TotalPages", "raw ranged"));
}

// An administrator's hold on a released job that waits for its stopped printer stands: the
// connector does not release it again. Released by him, it prints once and is logged once.
TEST_F(JobIntegrityCupsTest, AnAdministratorsHoldOnAReleasedJobStands) {
  StartServer();
  AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(0, cups_.Tool("cupsdisable", {queue_.name()}));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const uint32_t id = queue_.Submit(Bytes(4000, 31), {"-o", "raw", "-t", "held by admin"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", JobName(id), "-H", "hold"}));
  ASSERT_EQ(0, cups_.Tool("cupsenable", {queue_.name()}));
  std::this_thread::sleep_for(20s);
  EXPECT_NE(0u, JobState(id) & JOB_STATUS_PAUSED);
  EXPECT_FALSE(queue_.WasPrinted(id));
  auto logLines = [&] {
    int lines = 0;
    // The connector's print log: one file a day, "YYYY_MM_DD.log".
    for (const auto& file : std::filesystem::recursive_directory_iterator(logs_)) {
      const std::string name = file.path().filename().string();
      if (name.size() != 14 || name.find("_events") != std::string::npos || !name.ends_with(".log")) continue;
      std::ifstream in(file.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // UTF-16 or UTF-8: the document's name as the log holds it.
      std::string wide;
      for (char c : std::string("held by admin")) wide += std::string{c, '\0'};
      for (const std::string& name : {std::string("held by admin"), wide})
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++lines;
    }
    return lines;
  };
  // Logged once it prints, not while it waits.
  EXPECT_EQ(0, logLines());
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", JobName(id), "-H", "resume"}));
  EXPECT_FALSE(queue_.Printed(id, 30s).empty());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, queue_.PrintCounts()[id]);
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(1, logLines());
}

// Two released jobs cancelled within a second on a queue that gets no more jobs: both charges
// come back within 30 seconds.
TEST_F(JobIntegrityCupsTest, ReleasedJobsCancelledOnAQuietQueueAreGivenBackInTime) {
  StartServer();
  const uint32_t quota = AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(0, cups_.Tool("cupsdisable", {queue_.name()}));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const uint32_t first = queue_.Submit(Bytes(3000, 41), {"-o", "raw", "-t", "quiet one"});
  const uint32_t second = queue_.Submit(Bytes(3000, 42), {"-o", "raw", "-t", "quiet two"});
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 2 && Account(quota) < 50000; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(0, cups_.Tool("cancel", {JobName(first)}));
  EXPECT_EQ(0, cups_.Tool("cancel", {JobName(second)}));
  EXPECT_TRUE(WaitUntil([&] { return Account(quota) == 50000; }, 30s));
  cups_.Tool("cupsenable", {queue_.name()});
}

// A submitter's own "hold" stays: the job is decided, and prints only once it is released.
TEST_F(JobIntegrityCupsTest, ASubmittersOwnHoldIsKept) {
  StartServer();
  AddUser(getpwuid(getuid())->pw_name, 50000);
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  // A job held and made in the second the watch began is taken for one the queue held.
  std::this_thread::sleep_for(1100ms);
  const uint32_t id = queue_.Submit(Bytes(2000, 51), {"-o", "raw", "-t", "own hold", "-H", "hold"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(queue_.WasPrinted(id));
  EXPECT_NE(0u, JobState(id) & JOB_STATUS_PAUSED);
  ASSERT_EQ(0, cups_.Tool("lp", {"-i", JobName(id), "-H", "resume"}));
  EXPECT_FALSE(queue_.Printed(id, 30s).empty());
  EXPECT_EQ(1, Entries());
}

}  // namespace

namespace {

// A refused job of two large documents at the door, and the connector stopped while its filters
// still write: it is left at the door, not cancelled (cancelled before its last document is
// filtered, it would leave CUPS's queue busy for good). The next run refuses it again once its
// input is read, and the queue prints the next job.
TEST_F(JobFiltersCupsTest, AStoppingConnectorLeavesARefusedJobAtTheDoor) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  LocalUser owner, poor("p");
  ASSERT_TRUE(owner.ok() && poor.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  AddUser(poor.name(), 0);
  const std::string one = Pdf(400), two = Pdf(400);
  auto first = std::make_unique<CPrinterWatchThread1>();
  Prepare(*first);
  ASSERT_EQ(1, first->RunWatch(PpdQueue()));
  const std::string title = "refused, left at the door";
  const uint32_t id = Lp(poor.name(), {"-t", title, one, two});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return PrintGate::IsWaiting(ppd_.name(), id); }, 60s));
  const bool unread = PrintGate::AwaitInputRead(ppd_.name(), id, 0ms) != PrintGate::DoorWait::kRead;
  const auto stopping = std::chrono::steady_clock::now();
  first->StopWatch();
  first.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 30s);
  if (unread) {
    EXPECT_EQ(0u, static_cast<uint32_t>(JobState(id)) & JOB_STATUS_DELETED) << "cancelled before its input was read";
  }

  CPrinterWatchThread1 back;
  Prepare(back);
  ASSERT_EQ(1, back.RunWatch(PpdQueue()));
  ASSERT_TRUE(WaitUntil([&] { return JobState(id) == 0 || (JobState(id) & JOB_STATUS_DELETED) != 0; }, 120s));
  const std::string after = "a plain job after the refused one";
  const uint32_t next = Lp(owner.name(), {"-t", after, Pdf(1)});
  ASSERT_NE(0u, next);
  EXPECT_EQ(1, PrintedPages(next, 60s));
  ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", after) == 1; }));
  EXPECT_EQ(0, ppd_.PrintCounts()[id]);
  EXPECT_TRUE(WaitUntil([&] { return Account(quota) == 50000 - Field("Cost", after); }, 40s)) << Account(quota);
  int printed = 0;
  EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(after) == 1; }));
  EXPECT_GE(PrintLogLines(title, &printed), 1);
  EXPECT_EQ(0, printed);
  back.StopWatch();
}

// A server process stopped by SIGSTOP: its port takes connections into its backlog and nothing
// answers them, not even the TLS handshake.
class StoppedServer {
 public:
  StoppedServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    child_ = fork();
    if (child_ == 0) {
      // Only its own port: a copy of any other socket of the test would outlive its owner.
      if (fd_ > 3) close_range(3, static_cast<unsigned>(fd_) - 1, 0);
      close_range(static_cast<unsigned>(fd_) + 1, ~0U, 0);
      for (;;) pause();
    }
    if (child_ > 0) kill(child_, SIGSTOP);
  }
  ~StoppedServer() { End(); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;
  bool ok() const { return child_ > 0; }
  uint16_t port() const { return port_; }
  // The connections it holds unanswered.
  uint32_t Holding() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_unacked : 0;
  }
  // Gone: its connections are reset.
  void End() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  pid_t child_ = -1;
};

// A stop with jobs at the door, one in the queue and a long count running ends well within the
// service's stop time (half its TimeoutStopSec, 120 s) with ConnectorWait 120, whether the server
// is away (restarting: its port refuses) or does not answer (stopped); the next run prints each
// job once, charged and logged once.
TEST_F(JobFiltersCupsTest, AConnectorStopsInTimeWithJobsAtTheDoorAndACountRunning) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  StartServer();
  server_->AddPrinter(PpdQueue());
  // Two rounds of long jobs: the computer's own quota is no limit here.
  server_->AddComputer(u"\\\\localhost", 2000000000);
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 500000);
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 120));
  uint32_t serverPort = 0;
  ASSERT_TRUE(RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", serverPort, 0));
  int64_t spent = 0;
  for (const bool stopped : {false, true}) {
    const std::string round = stopped ? " (server stopped)" : " (server restarting)";
    SCOPED_TRACE(round);
    auto first = std::make_unique<CPrinterWatchThread1>();
    Prepare(*first);
    first->RecalcEnable = 1;
    ASSERT_EQ(1, first->RunWatch(PpdQueue()));
    std::atomic<bool> up{false};
    std::jthread away;
    std::unique_ptr<StoppedServer> hung;
    if (stopped) {
      hung = std::make_unique<StoppedServer>();
      ASSERT_TRUE(hung->ok());
      ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", hung->port()));
    } else {
      away = std::jthread([&] { up = server_->Restart(30s); });
      std::this_thread::sleep_for(300ms);
    }
    const std::vector<std::string> titles = {"at the door" + round, "in the queue" + round,
                                             "counted at the stop" + round};
    std::vector<uint32_t> ids;
    ids.push_back(Lp(owner.name(), {"-t", titles[0], Pdf(3), Pdf(5)}));
    ids.push_back(Lp(owner.name(), {"-t", titles[1], Pdf(2)}));
    ids.push_back(Lp(owner.name(), {"-t", titles[2], Text(30000)}));
    for (uint32_t id : ids) ASSERT_NE(0u, id);
    // The queue starts one job at a time: the first waits at the door, the others in the queue.
    ASSERT_TRUE(WaitUntil([&] { return PrintGate::IsWaiting(ppd_.name(), ids[0]); }, 60s));
    // A stopped server holds the questions it was sent.
    if (stopped) {
      ASSERT_TRUE(WaitUntil([&] { return hung->Holding() > 0; }, 60s));
    }
    std::this_thread::sleep_for(2s);
    const auto stopping = std::chrono::steady_clock::now();
    first->StopWatch();
    first.reset();
    const auto took = std::chrono::steady_clock::now() - stopping;
    EXPECT_LT(took, 60s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    std::printf("connector stopped in %lld ms with jobs at the door and a count running%s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                round.c_str());
    if (stopped) {
      hung->End();
      ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", serverPort));
    } else {
      away.join();
      ASSERT_TRUE(up.load());
    }

    CPrinterWatchThread1 back;
    Prepare(back);
    back.RecalcEnable = 1;
    ASSERT_EQ(1, back.RunWatch(PpdQueue()));
    EXPECT_EQ(8, PrintedPages(ids[0]));
    EXPECT_EQ(2, PrintedPages(ids[1]));
    EXPECT_GT(PrintedPages(ids[2], 240s), 0);
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(titles[i]);
      ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", titles[i]) == 1; }, 60s));
      EXPECT_EQ(1, ppd_.PrintCounts()[ids[i]]);
      int printed = 0;
      EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(titles[i], &printed) == 1 && printed == 1; }, 30s));
      spent += Field("Cost", titles[i]);
    }
    std::this_thread::sleep_for(1s);
    for (const std::string& title : titles) EXPECT_EQ(1, Field("COUNT(*)", title));
    EXPECT_EQ(500000 - spent, Account(quota));
    back.StopWatch();
  }
}

// A job of three documents cancelled in its first moment leaves a CUPS 2.4 queue showing a job
// printing that it no longer has. The connector says so once; the job sent behind it is charged
// but cannot print until the scheduler restarts, then it prints once, charged and logged once.
TEST_F(JobFiltersCupsTest, AQueueTheSchedulerWedgedIsToldAndItsJobsPrintAfterARestart) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a local user";
  PrivateCupsScheduler scheduler(env_ / "own-cups");
  ASSERT_TRUE(scheduler.started()) << scheduler.why();
  CupsTestServer cups(env_ / "own-cups");
  ASSERT_EQ("", cups.missing());
  CupsTestQueue ppd(cups, false, "velmora", "drv:///sample.drv/generic.ppd");
  ASSERT_TRUE(ppd.ok());
  CupsSpooler spooler(cups.Options());
  scoped_.reset();
  ScopedSpooler scoped(spooler);
  StartServer();
  server_->AddPrinter(ppd.wideName());
  LocalUser owner;
  ASSERT_TRUE(owner.ok());
  const uint32_t quota = AddUser(owner.name(), 50000);
  CPrinterWatchThread1 watcher;
  Prepare(watcher);
  ASSERT_EQ(1, watcher.RunWatch(ppd.wideName()));
  auto lp = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"runuser", "-u", owner.name(), "--", "lp", "-h", cups.socket(), "-d", ppd.name()});
    std::string out;
    CupsTestServer::Run(args, &out);
    const std::string marker = "request id is " + ppd.name() + "-";
    const size_t at = out.find(marker);
    return at == std::string::npos ? 0u : static_cast<uint32_t>(std::strtoul(out.c_str() + at + marker.size(), nullptr, 10));
  };
  const uint32_t wedging = lp({"-t", "three documents cancelled at once", Pdf(30), Pdf(30), Pdf(30)});
  ASSERT_NE(0u, wedging);
  EXPECT_EQ(0, cups.Tool("cancel", {ppd.name() + "-" + std::to_string(wedging)}));
  const std::string title = "sent behind a wedged queue";
  const uint32_t behind = lp({"-t", title, Pdf(2)});
  ASSERT_NE(0u, behind);
  ASSERT_TRUE(WaitUntil([&] { return Field("COUNT(*)", title) == 1; }, 60s));
  const std::string printed = ppd.folder() + "/job-" + std::to_string(behind) + ".prn";
  if (WaitUntil([&] { return std::filesystem::exists(printed); }, 15s)) {
    GTEST_SKIP() << "the scheduler did not wedge the queue this time";
  }
  ASSERT_TRUE(WaitUntil([&] { return Events().find("Queue wedged\tPrinter: " + ppd.name()) != std::string::npos; }, 100s))
      << Events();

  ASSERT_TRUE(scheduler.Restart(0));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(printed); }, 90s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(1, ppd.PrintCounts()[behind]);
  EXPECT_EQ(0, ppd.PrintCounts()[wedging]);
  EXPECT_EQ(1, Field("COUNT(*)", title));
  EXPECT_TRUE(WaitUntil([&] { return Account(quota) == 50000 - Field("Cost", title); }, 30s)) << Account(quota);
  int ok = 0;
  EXPECT_TRUE(WaitUntil([&] { return PrintLogLines(title, &ok) == 1 && ok == 1; }, 30s));
  size_t told = 0;
  for (size_t at = Events().find("Queue wedged"); at != std::string::npos; at = Events().find("Queue wedged", at + 1)) ++told;
  EXPECT_EQ(1u, told);
  watcher.StopWatch();
}

}  // namespace
