// The real connector program as a child process with a small open-file limit, on a scheduler of
// the test's own (scripts/services/cupsd.sh: Debian's stock policy, the connector's policy on the
// watched queue) and the real server in this process: hundreds of jobs sent at once each print
// once and are logged and charged once, while the connector's open descriptors and runtime
// folder stay flat; a connector stopped with jobs in flight ends in order and, started again,
// finishes them.
#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/SpoolData.h"
#include "Grisholt/tests/ConnectorProcess.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "testsupport/TestCert.h"
#include "platform/tests/helper/ProcessGone.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

using namespace std::chrono_literals;

// Below what one descriptor per job would need long before the soak ends.
constexpr rlim_t kOpenFileLimit = 64;

class ConnectorSoakCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_ = std::make_unique<PrivateCupsScheduler>(env_ / "services");
    if (!cups_->started()) {
      const char* ci = std::getenv("CI");
      if ((ci && std::string(ci) == "true") || access("/usr/sbin/cupsd", X_OK) == 0) FAIL() << cups_->why();
      GTEST_SKIP() << cups_->why();
    }
    scheduler_ = std::make_unique<CupsTestServer>(cups_->folder());
    queue_ = std::make_unique<CupsTestQueue>(*scheduler_, true, "velmora");
    ASSERT_TRUE(queue_->ok());
    logs_ = env_ / "logs";
    std::filesystem::create_directories(logs_);
    std::filesystem::create_directories(env_ / "connector-run");
    std::filesystem::create_directories(env_ / "connector-tmp");
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(logs_)));
    server_ = std::make_unique<RealServer>(env_ / "", logs_, prsMode_);
    ASSERT_EQ("", server_->Why());
    server_->AddPrinter(queue_->wideName());
    server_->AddComputer(u"\\\\localhost", 2000000000);
    quota_ = server_->AddUser(QualifyUserName(Utf8ToWide(getpwuid(getuid())->pw_name)), 2000000000);
  }
  void TearDown() override {
    connector_.reset();
    server_.reset();
    queue_.reset();
  }

  void StartConnector() {
    connector_ = std::make_unique<ConnectorProcess>(
        env_ / ("connector-" + std::to_string(++starts_)),
        std::map<std::string, std::string>{{"VELMORA_RUN_DIR", env_ / "connector-run"},
                                           {"TMPDIR", env_ / "connector-tmp/"},
                                           {"CUPS_SERVER", scheduler_->socket()},
                                           {"VELMORA_LISTEN_ADDRESS", "127.0.0.1"},
                                           {"VELMORA_PORT_1565", "0"}},
        kOpenFileLimit);
    ASSERT_TRUE(connector_->WaitReady()) << connector_->Output();
  }

  // Sends `count` small raw jobs from four clients at once (Create-Job, then Send-Document);
  // their ids.
  std::vector<uint32_t> SubmitBurst(int count) {
    std::atomic<int> next{0};
    std::mutex mutex;
    std::vector<uint32_t> ids;
    auto client = [&] {
      http_t* http = httpConnect2(scheduler_->socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                  30000, nullptr);
      if (!http) return;
      for (int i = next++; i < count; i = next++) {
        const std::string title = "soak " + std::to_string(submitted_ + i);
        const std::string data = title + "\n" + std::string(2000, static_cast<char>('a' + i % 26));
        const int id = cupsCreateJob(http, queue_->name().c_str(), title.c_str(), 0, nullptr);
        if (id <= 0) continue;
        if (cupsStartDocument(http, queue_->name().c_str(), id, title.c_str(), CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE)
          continue;
        cupsWriteRequestData(http, data.data(), data.size());
        if (cupsFinishDocument(http, queue_->name().c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) continue;
        std::lock_guard lock(mutex);
        ids.push_back(static_cast<uint32_t>(id));
      }
      httpClose(http);
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) clients.emplace_back(client);
    for (std::thread& t : clients) t.join();
    submitted_ += count;
    return ids;
  }

  // Every listed job printed (the device's count of each).
  bool AllPrinted(const std::vector<uint32_t>& ids) {
    const std::map<uint32_t, int> counts = queue_->PrintCounts();
    for (uint32_t id : ids)
      if (!counts.count(id)) return false;
    return true;
  }
  int64_t Scalar(const std::u16string& sql) { return server_->Scalar(sql); }
  // The entries of documents logged more than once or without an identity, for a failure's message.
  std::string Logged() {
    return "\nlogged again or without an identity: " +
           WideToUtf8NoThrow(server_->Text(
               u"SELECT group_concat(Document || ' ' || IFNULL(JobGUID, '-') || ' ' || Status || '/' || Reason, '; ') "
               u"FROM Entries e LEFT JOIN EntriesExt x ON x.ID = e.ID WHERE x.JobGUID IS NULL OR Document IN "
               u"(SELECT Document FROM Entries GROUP BY Document HAVING COUNT(*) > 1)"));
  }
  int64_t Account() { return Scalar(u"SELECT Account FROM Quotas WHERE ID = " + Utf8ToWide(std::to_string(quota_))); }
  // The runtime folder's entries once the pass marks of the printed jobs are gone: the watcher
  // drops them on its next look at the queue, also when no job comes after them.
  size_t RuntimeEntries() {
    const std::filesystem::path released = std::filesystem::path(env_ / "connector-run") / "released";
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(released, ec))
            if (entry.path().extension() == ".passed") return false;
          return true;
        },
        30s))
        << "pass marks of printed jobs are kept";
    return CountEntries(env_ / "connector-run");
  }
  // The descriptors of the connector by kind once the jobs' roads have ended and nothing else moves.
  std::map<std::string, int> SettledDescriptors() {
    std::map<std::string, int> last = connector_->DescriptorKinds();
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(250ms);
      std::map<std::string, int> now = connector_->DescriptorKinds();
      if (now == last) return now;
      last = std::move(now);
    }
    return last;
  }
  static int Sockets(const std::map<std::string, int>& kinds) {
    const auto it = kinds.find("socket");
    return it == kinds.end() ? 0 : it->second;
  }
  static int Total(const std::map<std::string, int>& kinds) {
    int total = 0;
    for (const auto& [kind, count] : kinds) total += count;
    return total;
  }
  static std::string Listed(const std::map<std::string, int>& kinds) {
    std::string out;
    for (const auto& [kind, count] : kinds) out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    return out;
  }
  static bool Clean(const std::string& output) {
    return output.find("runtime error") == std::string::npos && output.find("Sanitizer") == std::string::npos;
  }

  ConnectorEnvironment env_;
  std::unique_ptr<PrivateCupsScheduler> cups_;
  std::unique_ptr<CupsTestServer> scheduler_;
  std::unique_ptr<CupsTestQueue> queue_;
  std::string logs_;
  // The end of each of the connector's logs, for a failure's message.
  // The connector's print-log lines of each document, with their outcome word ("soak 7\tok").
  std::map<std::string, int> PrintLogLines() const {
    std::map<std::string, int> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs_)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.size() != 14 || !name.ends_with(".log")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::erase(text, '\0');
      std::istringstream rows(text);
      for (std::string row; std::getline(rows, row);) {
        const size_t at = row.find("\tsoak ");
        if (at == std::string::npos) continue;
        const size_t end = row.find('\t', at + 1);
        const std::string document = row.substr(at + 1, end - at - 1);
        const bool ok = row.find("\tok\t") != std::string::npos || row.ends_with("\tok");
        ++lines[document + (ok ? "\tok" : "\tnot ok")];
      }
    }
    return lines;
  }
  std::string ConnectorPrintLog() const {
    std::string out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::erase(text, '\0');
      // The lines of jobs not printed, wherever they are in a long log.
      std::istringstream rows(text);
      std::string unprinted;
      for (std::string row; std::getline(rows, row);)
        if (row.find("\tsoak ") != std::string::npos && !row.ends_with("\tok\tOK")) unprinted += row + "\n";
      if (!unprinted.empty()) out += "\n== not printed, in " + entry.path().string() + "\n" + unprinted;
      out += "\n== " + entry.path().string() + "\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }
    return out;
  }
  // Each of the `count` jobs printed once, has one entry under one identity, and one print-log
  // line that says it printed; the quota paid what the entries cost, from `before`.
  // againAllowed: jobs the device may have got twice (printing when the scheduler stopped).
  void ExpectEachOnce(int count, int64_t before, const std::set<uint32_t>& againAllowed = {}) {
    for (const auto& [id, times] : queue_->PrintCounts()) {
      const int most = againAllowed.count(id) != 0 ? 2 : 1;
      EXPECT_LE(times, most) << "job " << id;
      EXPECT_GE(times, 1) << "job " << id;
    }
    EXPECT_EQ(count, Scalar(u"SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt")) << Logged() << ConnectorPrintLog();
    EXPECT_EQ(count, Scalar(u"SELECT COUNT(DISTINCT Document) FROM Entries"));
    EXPECT_EQ(count, Scalar(u"SELECT COUNT(*) FROM Entries")) << Logged();
    EXPECT_EQ(before - Account(), Scalar(u"SELECT SUM(Cost) FROM Entries"));
    // A job released at the door has its line written once the connector sees it leave the queue:
    // on a loaded machine, for a burst, well after the last charge.
    ASSERT_TRUE(WaitUntil([&] { return PrintLogLines().size() >= static_cast<size_t>(count); }, 120s))
        << PrintLogLines().size() << " of " << count << " lines\n"
        << ConnectorPrintLog();
    const std::map<std::string, int> lines = PrintLogLines();
    EXPECT_EQ(static_cast<size_t>(count), lines.size()) << ConnectorPrintLog();
    for (const auto& [line, times] : lines) {
      EXPECT_EQ(1, times) << line;
      EXPECT_TRUE(line.ends_with("\tok")) << line;
    }
  }
  std::unique_ptr<RealServer> server_;
  int32_t prsMode_ = 0;  // the server's release station: 1 holds each verdict until released there
  uint32_t quota_ = 0;
  std::unique_ptr<ConnectorProcess> connector_;
  int submitted_ = 0;
  int starts_ = 0;
};

TEST_F(ConnectorSoakCupsTest, FiveHundredJobsPrintOnceLogOnceWithFlatDescriptors) {
  StartConnector();
  const int64_t before = Account();

  std::vector<uint32_t> ids = SubmitBurst(100);
  ASSERT_EQ(100u, ids.size());
  ASSERT_TRUE(WaitUntil([&] { return AllPrinted(ids) && Scalar(u"SELECT COUNT(*) FROM Entries") >= 100; }, 120s))
      << queue_->PrintCounts().size() << " printed; " << Scalar(u"SELECT COUNT(*) FROM Entries") << " logged; " << connector_->Output();
  const std::map<std::string, int> descriptorsAt100 = SettledDescriptors();
  const size_t runtimeAt100 = RuntimeEntries();

  const std::vector<uint32_t> more = SubmitBurst(400);
  ASSERT_EQ(400u, more.size());
  ids.insert(ids.end(), more.begin(), more.end());
  ASSERT_TRUE(WaitUntil([&] { return AllPrinted(ids) && Scalar(u"SELECT COUNT(*) FROM Entries") >= 500; }, 240s))
      << queue_->PrintCounts().size() << " printed; " << Scalar(u"SELECT COUNT(*) FROM Entries") << " logged; "
      << connector_->Output() << Logged() << ConnectorPrintLog();
  const std::map<std::string, int> descriptorsAt500 = SettledDescriptors();
  const size_t runtimeAt500 = RuntimeEntries();

  std::this_thread::sleep_for(500ms);
  for (const auto& [id, times] : queue_->PrintCounts()) EXPECT_EQ(1, times) << "job " << id;
  EXPECT_EQ(500u, queue_->PrintCounts().size());
  EXPECT_EQ(500, Scalar(u"SELECT COUNT(*) FROM Entries")) << Logged();
  EXPECT_EQ(500, Scalar(u"SELECT COUNT(DISTINCT Document) FROM Entries"));
  EXPECT_EQ(500, Scalar(u"SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt"));
  EXPECT_EQ(before - Account(), Scalar(u"SELECT SUM(Cost) FROM Entries"));
  EXPECT_GT(before - Account(), 0);

  // Flat: what a job took is given back, whatever the count of jobs. Its connections to the
  // scheduler are kept between jobs, up to their bound, so its sockets move within that bound as
  // the burst's jobs overlapped more or less; a socket per job would pass it.
  const std::string both = Listed(descriptorsAt100) + " at 100 jobs; " + Listed(descriptorsAt500) + " at 500";
  EXPECT_LE(Sockets(descriptorsAt500), Sockets(descriptorsAt100) + static_cast<int>(CupsSpoolerOptions{}.maxConnections))
      << both;
  EXPECT_LE(Total(descriptorsAt500) - Sockets(descriptorsAt500), Total(descriptorsAt100) - Sockets(descriptorsAt100) + 2)
      << both;
  EXPECT_LE(runtimeAt500, runtimeAt100 + 4) << runtimeAt100 << " at 100 jobs";
  std::printf("connector: %d descriptors and %zu runtime entries at 100 jobs, %d and %zu at 500\n%s\n",
              Total(descriptorsAt100), runtimeAt100, Total(descriptorsAt500), runtimeAt500, both.c_str());

  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();
}

// Stopped while a burst is on its road: the connector ends in order, every job it let print
// printed once, and a connector started again finishes the rest, each job under one identity.
TEST_F(ConnectorSoakCupsTest, AConnectorStoppedWithJobsInFlightEndsInOrderAndTheRestFinishLater) {
  StartConnector();
  const int64_t before = Account();
  const std::vector<uint32_t> ids = SubmitBurst(200);
  ASSERT_EQ(200u, ids.size());
  ASSERT_TRUE(WaitUntil([&] { return queue_->PrintCounts().size() >= 5; }, 120s)) << connector_->Output();
  ASSERT_LT(queue_->PrintCounts().size(), ids.size());  // the stop meets jobs on their road
  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();

  StartConnector();
  ASSERT_TRUE(WaitUntil([&] { return AllPrinted(ids); }, 180s))
      << queue_->PrintCounts().size() << " printed; " << connector_->Output();
  std::this_thread::sleep_for(500ms);
  ExpectEachOnce(200, before);
  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();
}

// A connector restart and a scheduler restart while bursts are on their road (some sent while
// the connector is stopped, waiting at the door): every job prints once, is logged once with one
// print-log line that says it printed, and is charged once.
TEST_F(ConnectorSoakCupsTest, ConnectorAndSchedulerRestartsInFlightLoseNothing) {
  StartConnector();
  const int64_t before = Account();
  std::vector<uint32_t> ids = SubmitBurst(150);
  ASSERT_EQ(150u, ids.size());
  ASSERT_TRUE(WaitUntil([&] { return queue_->PrintCounts().size() >= 5; }, 120s)) << connector_->Output();
  EXPECT_EQ(0, connector_->Stop());
  const std::vector<uint32_t> whileAway = SubmitBurst(50);
  ASSERT_EQ(50u, whileAway.size());
  ids.insert(ids.end(), whileAway.begin(), whileAway.end());
  StartConnector();
  const size_t printedBefore = queue_->PrintCounts().size();
  ASSERT_TRUE(WaitUntil([&] { return queue_->PrintCounts().size() >= printedBefore + 5; }, 120s)) << connector_->Output();
  // A job the device has printed but the scheduler has not yet seen end when it stops is run again
  // by the restarted scheduler, as CUPS does without Velmora: it may reach the device twice, but
  // it is logged and charged once. Such a job's device run ends right at the stop: the jobs whose
  // first run is among the last before the restart or comes before the old scheduler has ended
  // (a loaded machine prints several meanwhile), or that CUPS shows printing.
  auto printedOrder = [&] {
    std::vector<uint32_t> order;
    std::ifstream in(queue_->folder() + "/printed.log");
    for (uint32_t id = 0; in >> id;) order.push_back(id);
    return order;
  };
  std::set<uint32_t> printing;
  {
    CupsSpooler spooler(scheduler_->Options());
    std::unique_ptr<SpoolerPrinter> printer;
    std::vector<JOB_INFO_2W> jobs;
    ASSERT_EQ(0, spooler.OpenPrinter(queue_->wideName(), printer));
    // A loaded scheduler may not answer at once.
    ASSERT_TRUE(WaitUntil([&] { return printer->EnumJobs(jobs) == 0; }, 30s));
    for (const JOB_INFO_2W& job : jobs)
      if ((job.Status & JOB_STATUS_PRINTING) != 0) printing.insert(job.JobId);
  }
  const size_t printedAtStop = printedOrder().size();
  // What the device got until the old scheduler had ended (its successor prints nothing before it
  // has read its configuration and jobs again, far longer than a look every 2 ms).
  const pid_t old = cups_->Pid();
  ASSERT_NE(0, old);
  std::atomic<bool> restartDone{false};
  size_t printedAtEnd = 0;
  std::thread ending([&] {
    while (!ProcessGone(old) && !restartDone.load()) std::this_thread::sleep_for(2ms);
    printedAtEnd = printedOrder().size();
  });
  const bool restarted = cups_->Restart(0);
  restartDone = true;
  ending.join();
  ASSERT_TRUE(restarted);
  const std::vector<uint32_t> order = printedOrder();
  for (size_t at = printedAtStop >= 3 ? printedAtStop - 3 : 0; at < order.size() && at <= printedAtEnd; ++at)
    printing.insert(order[at]);
  ASSERT_TRUE(WaitUntil([&] { return AllPrinted(ids) && Scalar(u"SELECT COUNT(*) FROM Entries") >= 200; }, 300s))
      << queue_->PrintCounts().size() << " printed; " << connector_->Output() << Logged() << ConnectorPrintLog();
  std::this_thread::sleep_for(1s);
  ExpectEachOnce(200, before, printing);
  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();
}

// A job the gate let through stays known as passed across a restart of the connector: the
// scheduler restarted while the device still has the job runs it again, and it comes back to the
// door of the new connector, which asks the server again (answered from its log) and writes no
// second line.
TEST_F(ConnectorSoakCupsTest, AJobThatPassedIsLoggedOnceWhenARestartedSchedulerRunsItAgain) {
  const int64_t before = Account();
  // Sent while no connector watches: the queue holds it.
  const std::vector<uint32_t> ids = SubmitBurst(1);
  ASSERT_EQ(1u, ids.size());
  const uint32_t id = ids[0];
  // Its first device run stays with the device: the file it writes first is a pipe nobody reads.
  const std::string copies = queue_->folder() + "/job-" + std::to_string(id) + ".copies";
  ASSERT_EQ(0, mkfifo(copies.c_str(), 0666));
  ASSERT_EQ(0, chmod(copies.c_str(), 0666));
  StartConnector();
  ASSERT_TRUE(WaitUntil([&] { return PrintLogLines().size() == 1; }, 120s)) << connector_->Output() << ConnectorPrintLog();
  EXPECT_EQ(0, connector_->Stop());
  StartConnector();
  std::this_thread::sleep_for(2s);
  unlink(copies.c_str());
  ASSERT_TRUE(cups_->Restart(0));
  ASSERT_TRUE(WaitUntil([&] { return AllPrinted(ids); }, 120s)) << connector_->Output() << ConnectorPrintLog();
  std::this_thread::sleep_for(3s);
  ExpectEachOnce(1, before, {id});
  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();
}

// A server restarted within the reply time of the connector's messages is not out of reach:
// with ConnectorHostNotAvail 0 (cancel a job the server cannot decide) no job of a burst is
// cancelled for it, and each prints, is logged and is charged once.
TEST_F(ConnectorSoakCupsTest, AServerRestartedWithinConnectorWaitCancelsNothing) {
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostNotAvail", 0));
  // Well past the restart, started server included, on a slow machine too.
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 120));
  StartConnector();
  const int64_t before = Account();
  std::vector<uint32_t> ids;
  std::thread sender([&] { ids = SubmitBurst(120); });
  ASSERT_TRUE(WaitUntil([&] { return queue_->PrintCounts().size() >= 5; }, 120s)) << connector_->Output();
  ASSERT_TRUE(server_->Restart(5s));
  sender.join();
  ASSERT_EQ(120u, ids.size());
  ASSERT_TRUE(WaitUntil([&] { return AllPrinted(ids) && Scalar(u"SELECT COUNT(*) FROM Entries") >= 120; }, 300s))
      << queue_->PrintCounts().size() << " printed; " << Scalar(u"SELECT COUNT(*) FROM Entries") << " logged; "
      << connector_->Output() << ConnectorPrintLog();
  std::this_thread::sleep_for(500ms);
  for (const auto& [id, times] : queue_->PrintCounts()) EXPECT_EQ(1, times) << "job " << id;
  EXPECT_EQ(120, Scalar(u"SELECT COUNT(*) FROM Entries")) << Logged();
  EXPECT_EQ(120, Scalar(u"SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt"));
  EXPECT_EQ(before - Account(), Scalar(u"SELECT SUM(Cost) FROM Entries"));
  const std::string log = ConnectorPrintLog();
  EXPECT_EQ(std::string::npos, log.find("\tcancel\tHost Error")) << log;
  EXPECT_EQ(std::string::npos, log.find("\tok\tHost Error")) << log;
  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();
}

class ConnectorReleaseCupsTest : public ConnectorSoakCupsTest {
 protected:
  ConnectorReleaseCupsTest() { prsMode_ = 1; }
};

// The release station's verdict arrives while the scheduler is down for eight seconds: the
// connector carries it out once the scheduler is back, without a restart of its own; the job
// prints once and is charged once.
TEST_F(ConnectorReleaseCupsTest, AVerdictWhileTheSchedulerIsDownIsCarriedOutWhenItIsBack) {
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsQueryPause", 1));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 300));
  StartConnector();
  const int64_t before = Account();
  const std::string data = "released while the scheduler is down\n" + std::string(30000, 'r');
  const uint32_t id = queue_->Submit(data, {"-o", "raw", "-t", "release while down"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Scalar(u"SELECT COUNT(*) FROM Entries") == 1; }, 60s)) << connector_->Output();
  std::atomic<bool> restarted{false};
  std::thread restart([&] { restarted = cups_->Restart(8); });
  std::this_thread::sleep_for(2s);
  server_->Server().Web().PrintJob({{u"id", Utf8ToWide(std::to_string(Scalar(u"SELECT ID FROM Entries")))}});
  restart.join();
  ASSERT_TRUE(restarted.load());
  EXPECT_TRUE(data == queue_->Printed(id, 60s)) << connector_->Output() << ConnectorPrintLog();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(1, queue_->PrintCounts()[id]);
  EXPECT_EQ(1, Scalar(u"SELECT COUNT(*) FROM Entries"));
  EXPECT_EQ(1, Scalar(u"SELECT COUNT(*) FROM Entries WHERE Charged = 1"));
  EXPECT_EQ(before - Account(), Scalar(u"SELECT SUM(Cost) FROM Entries"));
  EXPECT_EQ(0, connector_->Stop());
  EXPECT_TRUE(Clean(connector_->Output())) << connector_->Output();
}

}  // namespace
