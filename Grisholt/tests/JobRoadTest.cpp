// The road of print jobs through the connector on the in-memory spooler: a queue watcher holds
// every job, its job thread asks a scripted server (TLS on 127.0.0.1) and releases, deletes or
// keeps the job waiting as the answers say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "Grisholt/CommandHandlers.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PrintGate.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/UncountedJobs.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/FakeConverter.h"
#include "Grisholt/tests/ScriptedServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "common/Registry.h"
#include "platform/service/ScriptedServiceManager.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const std::u16string kPrinter = u"Laser1";

// A generous deadline for what must happen: a busy machine still meets it, and a passing test
// waits only as long as the event takes.
constexpr milliseconds kDeadline = 120s;

bool WaitUntil(const std::function<bool()>& condition, milliseconds wait = kDeadline) {
  const auto end = steady_clock::now() + wait;
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// The lines of the connector's print log of today (UTF-16LE), after its header.
std::vector<std::u16string> PrintLogLines(const std::string& folder) {
  std::vector<std::u16string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.size() != 14 || name.substr(10) != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(u"\r\n", at);
      if (end == std::u16string::npos) end = text.size();
      std::u16string line = text.substr(at, end - at);
      if (line.size() > 20 && line[4] == u'-' && line[19] == u'\t') lines.push_back(line.substr(20));
      at = end + 2;
    }
  }
  return lines;
}

// A converter that counts a job (3 pages, black) and stops running once it has: the job's page
// images then find none. failReads: the job's data cannot be read any more after its count.
class CountThenStop {
 public:
  CountThenStop(const ConnectorEnvironment& env, MemorySpooler& spooler, bool failReads = false)
      : converter_(env / "Quorreth") {
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    CurrentConverterPolling() = ConverterPolling{20ms, 90, 60, 90};
    conversion_ = converter_.Start([this, &spooler, failReads](const std::string& name, const std::string&, const std::string&) {
      if (name.rfind("PRE", 0) != 0) return FakeConverter::Outputs{};
      if (failReads) spooler.FailReadsAfter(0);
      services_.AddService("Quorreth", {{0, ServiceStatus{1, 0, 0}}});
      return FakeConverter::Outputs{{"_pagescount.txt", "3"}, {"_pre_done_ok", ""}};
    });
  }
  ~CountThenStop() {
    converter_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
  }

 private:
  ScriptedServiceManager services_;
  FakeConverter converter_;
  ScriptScope conversion_;
};

class JobRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = env_ / "logs";
    std::filesystem::create_directories(logs_);
    Set(u"LogPrintDirectory", Utf8ToWide(logs_));
    Set(u"ConnectorHost", u"127.0.0.1");
    SetDword(u"ConnectorHostPort", server_.Port());
    Set(u"ConnectorHostCert", Utf8ToWide(server_.CertFile()));
    Set(u"ConnectorPrintServer", u"PRINTSRV");
    Set(u"ConnectorHostPass", u"secret-a");
    SetDword(u"ConnectorWait", 60);  // the server's answers are waited for generously
    SetDword(u"RecalcEnable", 0);
    ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
    spooler_.AddPrinter(kPrinter);
    watcher_.RecalcEnable = 0;  // as the service gives it from the registry
    watcher_.JobRoutine = CJobInfo::RoadRoutine();
  }
  void TearDown() override { watcher_.StopWatch(); }

  static void Set(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  static void SetDword(const char16_t* name, uint32_t value) {
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }

  uint32_t Submit(const std::string& data, bool spooling = false) {
    MemorySpooler::JobSpec spec;
    spec.data = data;
    spec.document = u"quarterly report.pdf";
    spec.spooling = spooling;
    spec.totalPages = 3;
    return spooler_.SubmitJob(kPrinter, spec);
  }
  void Watch() { ASSERT_EQ(1, watcher_.RunWatch(kPrinter)); }
  // The job's record once its thread is done with it.
  bool Finished(uint32_t id) {
    return WaitUntil([&] {
      CProcessMutexLock lock(watcher_.LockPrefix);
      auto it = watcher_.Jobs.find(static_cast<int32_t>(id));
      return it != watcher_.Jobs.end() && it->second->State == 2 && it->second->DoneEvent.IsSet();
    });
  }
  std::vector<std::string> Printed() {
    std::vector<std::string> data;
    for (const auto& job : spooler_.Printed(kPrinter)) data.push_back(job.data);
    return data;
  }
  std::vector<std::u16string> Events() {
    std::vector<std::u16string> lines;
    CLogWriter().ReadEventLines(lines, time(nullptr));
    return lines;
  }
  bool EventStartsWith(const std::u16string& prefix) {
    for (const std::u16string& line : Events())
      if (line.find(prefix) != std::u16string::npos) return true;
    return false;
  }

  ConnectorEnvironment env_;
  std::string logs_;
  ManualSpoolerClock clock_{system_clock::now()};
  MemorySpooler spooler_{clock_};
  ScopedSpooler scoped_{spooler_};
  ScriptedServer server_{env_ / ""};
  CPrinterWatchThread1 watcher_;
};

TEST_F(JobRoadTest, NothingPrintsBeforeTheVerdictThenOkPrintsByteForByte) {
  std::mutex mutex;
  std::condition_variable answer;
  bool release = false;
  auto script = server_.SetScript([&](const std::string& command, const std::u16string&) {
    if (command != "process") return std::string();
    std::unique_lock<std::mutex> lock(mutex);
    answer.wait_for(lock, 20s, [&] { return release; });
    return ScriptedServer::ProcessAnswer("ok");
  });
  const std::string data("%!PS\r\n\0\xff job bytes", 19);
  Watch();
  const uint32_t id = Submit(data);
  ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 1; }));
  EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(id).value_or(0));
  EXPECT_TRUE(Printed().empty());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  answer.notify_all();
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, kDeadline));
  EXPECT_EQ(std::vector<std::string>{data}, Printed());
  ASSERT_TRUE(Finished(id));
  const std::vector<ScriptedServer::Request> requests = server_.Requests();
  ASSERT_EQ(1u, requests.size());  // RecalcEnable off: no preprocess
  EXPECT_EQ("process", requests[0].command);
  EXPECT_NE(std::u16string::npos, requests[0].message.find(u"<Document>quarterly report.pdf</Document>"));
  EXPECT_NE(std::u16string::npos, requests[0].message.find(u"<TotalPages>3</TotalPages>"))
      << WideToUtf8NoThrow(requests[0].message);
  const auto lines = PrintLogLines(logs_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find(kPrinter + u"\t"));
  EXPECT_TRUE(EndsWith(lines[0], u"\t3\tLetter\t19\t1\tMonochrome\tSimlpex\tquarterly report.pdf\t\tok\tOK")) << WideToUtf8NoThrow(lines[0]);
}

// The scheduler fails the open of the job's queue and the release of a job the server has
// logged a few times (a dropped connection, no descriptor to spare, a restart): the job is asked
// about and released all the same, neither left held unasked nor charged and unprinted, however
// long the scheduler takes to take the release.
TEST_F(JobRoadTest, AReleaseTheSchedulerFailsForAMomentIsMadeAgain) {
  auto script = server_.SetScript([](const std::string&, const std::u16string&) { return ScriptedServer::ProcessAnswer("ok"); });
  Watch();
  spooler_.FailResume(kPrinter, 2);
  spooler_.FailOpen(kPrinter, EIO, 2);  // and opened at the third
  const uint32_t first = Submit("released at the third try");
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, kDeadline));
  ASSERT_TRUE(Finished(first));
  spooler_.FailResume(kPrinter, 6);
  const uint32_t second = Submit("released at the seventh try");
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 2, kDeadline));
  ASSERT_TRUE(Finished(second));
  EXPECT_EQ(2u, Printed().size());
  const auto lines = PrintLogLines(logs_);
  ASSERT_EQ(2u, lines.size());
  EXPECT_TRUE(EndsWith(lines[0], u"\tok\tOK")) << WideToUtf8NoThrow(lines[0]);
  EXPECT_TRUE(EndsWith(lines[1], u"\tok\tOK")) << WideToUtf8NoThrow(lines[1]);
}

TEST_F(JobRoadTest, CancelDeletesTheJob) {
  auto script = server_.SetScript([](const std::string&, const std::u16string&) {
    return ScriptedServer::ProcessAnswer("cancel", "QUOTA_USER");
  });
  Watch();
  const uint32_t id = Submit("over quota");
  ASSERT_TRUE(Finished(id));
  EXPECT_FALSE(spooler_.HasJob(id));
  EXPECT_EQ(std::vector<uint32_t>{id}, spooler_.Deleted(kPrinter));
  EXPECT_TRUE(Printed().empty());
  const auto lines = PrintLogLines(logs_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(EndsWith(lines[0], u"\t\tcancel\tQUOTA_USER"));
}

// The job id a job message names.
uint32_t JobIdOf(const std::u16string& message) {
  const size_t at = message.find(u"<JobId>");
  return at == std::u16string::npos ? 0 : static_cast<uint32_t>(WideTextToInt(message.substr(at + 7, 10)));
}

std::u16string ElementOf(const std::u16string& message, const std::u16string& name) {
  const size_t at = message.find(u"<" + name + u">");
  if (at == std::u16string::npos) return {};
  const size_t from = at + name.size() + 2;
  return message.substr(from, message.find(u"</" + name + u">", from) - from);
}

const std::string kGivenBack = ScriptedServer::Answer("refund_job", "<result id=\"x\" pid=\"7\">ok</result>");

// A job cancelled while its verdict is on its way never prints: the charge of the answer (its
// entry, pid) goes back to the server under the job's identity.
TEST_F(JobRoadTest, AJobGoneBeforeItsReleaseHasItsChargeGivenBack) {
  auto script = server_.SetScript([&](const std::string& command, const std::u16string& message) {
    if (command == "refund_job") return kGivenBack;
    std::unique_ptr<SpoolerPrinter> printer;
    if (spooler_.OpenPrinter(kPrinter, printer) == 0) printer->SetJob(JobIdOf(message), JobControl::Delete);
    return ScriptedServer::ProcessAnswer("ok");
  });
  Watch();
  const uint32_t id = Submit("cancelled by its owner");
  ASSERT_TRUE(Finished(id));
  ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 2; }));
  const std::vector<ScriptedServer::Request> requests = server_.Requests();
  EXPECT_EQ("refund_job", requests[1].command);
  EXPECT_EQ(ElementOf(requests[0].message, u"JobGUID"), ElementOf(requests[1].message, u"JobGUID"));
  EXPECT_EQ(u"7", ElementOf(requests[1].message, u"pid"));
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(WaitUntil([] { return ReleasedJobStore().PendingGiveBacks().empty(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(2u, server_.Requests().size());
}

// A job changed after its verdict is asked again under its one identity, once what the first
// answer charged has been given back; one that keeps changing is cancelled, its last charge
// given back too.
TEST_F(JobRoadTest, AJobChangedAfterItsVerdictIsGivenBackBeforeItIsAskedAgain) {
  struct Case {
    int changes;  // the answers after which the job changes
    bool prints;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {1, true, {"process", "refund_job", "process"}},
      {3, false, {"process", "refund_job", "process", "refund_job", "process", "refund_job"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    const size_t before = server_.Requests().size();
    const size_t printedBefore = Printed().size();
    std::atomic<int> changed{0};
    auto script = server_.SetScript([&](const std::string& command, const std::u16string& message) {
      if (command == "refund_job") return kGivenBack;
      if (changed++ < c.changes) spooler_.AppendData(JobIdOf(message), " and more");
      return ScriptedServer::ProcessAnswer("ok");
    });
    if (watcher_.Jobs.empty()) Watch();
    const uint32_t id = Submit("changes");
    ASSERT_TRUE(Finished(id));
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == before + c.commands.size(); }));
    std::vector<ScriptedServer::Request> requests = server_.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> commands;
    for (const auto& r : requests) {
      commands.push_back(r.command);
      EXPECT_EQ(ElementOf(requests[0].message, u"JobGUID"), ElementOf(r.message, u"JobGUID"));
    }
    EXPECT_EQ(c.commands, commands);
    EXPECT_EQ(c.prints ? printedBefore + 1 : printedBefore, Printed().size());
    EXPECT_TRUE(WaitUntil([] { return ReleasedJobStore().PendingGiveBacks().empty(); }));
  }
}

// The paused words, with the status_job answers during the wait.
TEST_F(JobRoadTest, PausedWordsWaitForTheFinalWord) {
  struct Case {
    const char* process;
    std::vector<std::string> statusJob;  // the last repeats
    uint32_t printIfEndTime;
    bool prints;
    size_t statusQueries;
  };
  const std::vector<Case> cases = {
      {"ok_paused", {"ok_paused", "ok"}, 0, true, 2},
      {"ok_paused", {"cancel"}, 1, false, 1},
      {"cancel_paused", {"cancel_paused", "ok"}, 0, true, 2},
      {"ok_paused", {"ok_paused"}, 2, true, 0},        // until the time is over
      {"cancel_paused", {"unknown"}, 2, false, 0},     // until the time is over
      {"cancel_paused", {"ok_paused"}, 0, true, 0},    // the last paused word decides
  };
  SetDword(u"PrsQueryPause", 1);
  SetDword(u"PrsWaitSeconds", 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " then " + c.statusJob.front());
    SetDword(u"PrsPrintIfEndTime", c.printIfEndTime);
    std::atomic<size_t> asked{0};
    auto script = server_.SetScript([&](const std::string& command, const std::u16string&) {
      if (command == "process") return ScriptedServer::ProcessAnswer(c.process);
      const size_t n = asked++;
      return ScriptedServer::StatusJobAnswer(c.statusJob.at(std::min(n, c.statusJob.size() - 1)));
    });
    const size_t printedBefore = Printed().size();
    const size_t deletedBefore = spooler_.Deleted(kPrinter).size();
    if (watcher_.Jobs.empty()) Watch();
    const uint32_t id = Submit("paused job");
    ASSERT_TRUE(Finished(id));
    EXPECT_EQ(c.prints ? printedBefore + 1 : printedBefore, Printed().size());
    EXPECT_EQ(c.prints ? deletedBefore : deletedBefore + 1, spooler_.Deleted(kPrinter).size());
    if (c.statusQueries) EXPECT_EQ(c.statusQueries, asked.load());
    else EXPECT_GE(asked.load(), 30u);  // 35 s of one-second pauses
  }
}

TEST_F(JobRoadTest, UnreachableServerLeavesTheDecisionToConnectorHostNotAvail) {
  // A port where nobody listens.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t length = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  SetDword(u"ConnectorHostPort", ntohs(sa.sin_port));
  SetDword(u"PrsQueryPause", 1);
  SetDword(u"PrsWaitSeconds", 1);
  SetDword(u"PrsPrintIfEndTime", 2);

  struct Case {
    int notAvail;  // -1: no value
    bool prints;
    const char16_t* ending;
  };
  const std::vector<Case> cases = {
      {-1, true, u"\tok\tHost Error"}, {1, true, u"\tok\tHost Error"},     {0, false, u"\tcancel\tHost Error"},
      {2, false, u"\tcancel\tHost Error"}, {3, true, u"\tok\tHost Error"}, {7, true, u"\tok\tHost Error"},
  };
  Watch();
  size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notAvail);
    if (c.notAvail < 0) RegKey::Open(HKEY_LOCAL_MACHINE, kConnectorKey).DeleteValue(u"ConnectorHostNotAvail");
    else SetDword(u"ConnectorHostNotAvail", static_cast<uint32_t>(c.notAvail));
    const size_t printedBefore = Printed().size();
    const uint32_t id = Submit("server away");
    ASSERT_TRUE(Finished(id));
    EXPECT_EQ(c.prints, Printed().size() == printedBefore + 1);
    EXPECT_EQ(!c.prints, !spooler_.HasJob(id) && Printed().size() == printedBefore);
    const auto lines = PrintLogLines(logs_);
    ASSERT_EQ(++logged, lines.size());
    EXPECT_TRUE(EndsWith(lines.back(), c.ending)) << WideToUtf8NoThrow(lines.back());
  }
  close(fd);
  EXPECT_TRUE(EventStartsWith(u"Host Error\tCode: "));
}

// A slow server and more jobs at once than the connector's calls to it: a job that waits for
// its turn longer than ConnectorWait is not "server out of reach" and never prints unasked.
// (The proportions of 8 s answers with ConnectorWait 30, made short.)
TEST_F(JobRoadTest, JobsWaitingForATurnToASlowServerAreAskedNotPrinted) {
  ScriptedServer slow(env_ / "", true);
  std::atomic<int> answering{0}, most{0};
  auto script = slow.SetScript([&](const std::string& command, const std::u16string&) {
    const int now = ++answering;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(700ms);
    --answering;
    return command == "process" ? ScriptedServer::ProcessAnswer("cancel", "QUOTA_USER") : std::string();
  });
  SetDword(u"ConnectorHostPort", slow.Port());
  Set(u"ConnectorHostCert", Utf8ToWide(slow.CertFile()));
  SetDword(u"ConnectorWait", 1);
  SetDword(u"ConnectorHostNotAvail", 1);
  Watch();
  std::vector<uint32_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(Submit("over quota " + std::to_string(i)));
  for (uint32_t id : ids) ASSERT_TRUE(Finished(id)) << id;
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(16u, spooler_.Deleted(kPrinter).size());
  EXPECT_EQ(16u, slow.Requests().size());  // each job asked once; a call not sent never arrives
  EXPECT_LE(most.load(), 4);
  const auto lines = PrintLogLines(logs_);
  ASSERT_EQ(16u, lines.size());
  for (const std::u16string& line : lines) EXPECT_TRUE(EndsWith(line, u"\tcancel\tQUOTA_USER")) << WideToUtf8NoThrow(line);
}

// The server's reprint of an archived job comes back through the watcher as the job of the
// document's user, not of the account the connector prints with; with RecalcEnable off too.
TEST_F(JobRoadTest, AReprintIsAskedForTheDocumentsUser) {
  auto script = server_.SetScript([](const std::string&, const std::u16string&) { return ScriptedServer::ProcessAnswer("ok"); });
  CGrisholt service;
  {
    CProcessMutexLock lock(service.GuidLockName);
    service.Watchers[kPrinter] = std::make_unique<CPrinterWatchThread1>();
  }
  Watch();
  const std::u16string user = QualifiedComputerName() + u"\\alice";
  const std::u16string document = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><printer>" + kPrinter +
                                  u"</printer><user>" + user + u"</user><document>Again &amp; again</document><source>" +
                                  Utf8ToWide(Base64Encode("archived bytes")) + u"</source></velmo30>";
  std::u16string outcome;
  const std::string reply =
      HandleConnectorCommand("/reprintjob", {{"reprintjob", EscapeUnicode(document)}}, service, outcome);
  EXPECT_NE(std::string::npos, reply.find("<error>Data sent to printer</error>")) << reply;
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, kDeadline));
  EXPECT_EQ(std::vector<std::string>{"archived bytes"}, Printed());
  const auto requests = server_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::u16string::npos, requests[0].message.find(u"<UserName>" + XmlEscape(user) + u"</UserName>"))
      << WideToUtf8NoThrow(requests[0].message);
  EXPECT_NE(std::u16string::npos, requests[0].message.find(u"<Document>Again &amp; again</Document>"));
}

// Released at the stop, a job still waiting for its verdict would print unasked; it stays held
// for the next run of the connector.
TEST_F(JobRoadTest, AStopLeavesUndecidedJobsHeld) {
  auto script = server_.SetScript([](const std::string& command, const std::u16string&) {
    return command == "process" ? ScriptedServer::ProcessAnswer("cancel_paused")
                                : ScriptedServer::StatusJobAnswer("cancel_paused");
  });
  SetDword(u"PrsQueryPause", 1);
  SetDword(u"PrsWaitSeconds", 1000);
  Watch();
  const uint32_t first = Submit("held one");
  const uint32_t second = Submit("held two");
  ASSERT_TRUE(WaitUntil([&] {
    int status = 0;
    for (const auto& r : server_.Requests()) status += r.command == "status_job";
    return status >= 2;
  }));
  EXPECT_TRUE(Printed().empty());
  watcher_.StopWatch();
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(spooler_.HasJob(first));
  EXPECT_TRUE(spooler_.HasJob(second));
  EXPECT_TRUE(PrintLogLines(logs_).empty());  // a break-off writes no print-log line
}

// A server on its way down or up closes connections before their handshake ends: the job is
// asked again within ConnectorWait, never decided as for a server out of reach (here: cancelled).
TEST_F(JobRoadTest, AConnectionClosedBeforeItsHandshakeIsMadeAgain) {
  auto script = server_.SetScript([](const std::string&, const std::u16string&) { return ScriptedServer::ProcessAnswer("ok"); });
  SetDword(u"ConnectorHostNotAvail", 0);
  server_.CloseBeforeTls(4);
  Watch();
  const uint32_t id = Submit("asked again after the restart");
  ASSERT_TRUE(Finished(id));
  EXPECT_EQ(std::vector<std::string>{"asked again after the restart"}, Printed());
  const auto lines = PrintLogLines(logs_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(EndsWith(lines[0], u"\tok\tOK")) << WideToUtf8NoThrow(lines[0]);
}

// A stop while the verdict's call was dropped: the call is not made again, and the job has no
// verdict. It stays held for the next run, never printed by the setting for a server out of reach.
TEST_F(JobRoadTest, AStopAfterADroppedCallLeavesTheJobHeld) {
  std::atomic<bool> asked{false}, stopping{false};
  auto script = server_.SetScript([&](const std::string& command, const std::u16string&) {
    if (command != "process") return std::string();
    asked = true;
    for (int i = 0; i < 500 && !stopping; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // the stop reaches the job meanwhile
    return std::string();                // closed without a reply
  });
  SetDword(u"ConnectorHostNotAvail", 1);
  Watch();
  const uint32_t id = Submit("dropped at the stop");
  ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));
  stopping = true;
  watcher_.StopWatch();
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(spooler_.HasJob(id));
  EXPECT_TRUE(PrintLogLines(logs_).empty());
}

// A job whose data never arrives whole is neither asked about, printed nor charged, whatever
// the setting for an unreachable server says.
TEST_F(JobRoadTest, AJobStillSpoolingAfterTheLimitIsCancelled) {
  for (uint32_t notAvail : {0u, 1u}) {
    SCOPED_TRACE(notAvail);
    SetDword(u"ConnectorHostNotAvail", notAvail);
    if (watcher_.Jobs.empty()) Watch();
    const uint32_t id = Submit("never ends", true);
    ASSERT_TRUE(Finished(id));
    EXPECT_FALSE(spooler_.HasJob(id));
  }
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(PrintLogLines(logs_).empty());
  EXPECT_TRUE(EventStartsWith(u"Job not complete in time\tPrinter: Laser1\t"));
}

TEST_F(JobRoadTest, AJobThatCannotBeHeldPrintsAndTheServerHearsOfThePrinterError) {
  auto script = server_.SetScript([](const std::string&, const std::u16string&) { return ScriptedServer::ProcessAnswer("cancel"); });
  spooler_.FailPause(kPrinter, 11);
  Watch();
  const uint32_t id = Submit("unheld");
  ASSERT_TRUE(Finished(id));
  EXPECT_EQ(1u, Printed().size());
  const auto requests = server_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::u16string::npos, requests[0].message.find(u"<PrinterError>1</PrinterError>"));
  EXPECT_TRUE(PrintLogLines(logs_).empty());
  int pauses = 0;
  for (const auto& call : spooler_.ControlCalls(kPrinter)) pauses += call.control == JobControl::Pause;
  EXPECT_EQ(11, pauses);
}

TEST_F(JobRoadTest, APauseThatSucceedsOnTheEleventhAttemptHoldsTheJob) {
  auto script = server_.SetScript([](const std::string&, const std::u16string&) { return ScriptedServer::ProcessAnswer("cancel"); });
  spooler_.FailPause(kPrinter, 10);
  Watch();
  const uint32_t id = Submit("held late");
  ASSERT_TRUE(Finished(id));
  EXPECT_TRUE(Printed().empty());
  EXPECT_FALSE(spooler_.HasJob(id));
}

TEST_F(JobRoadTest, TheSpoolFileGoesUpAfterTheVerdictAndItsCopyIsRemoved) {
  // The converter counts the job, then stops before its page images.
  CountThenStop counter(env_, spooler_);
  watcher_.RecalcEnable = 1;
  SetDword(u"RecalcEnable", 1);
  auto script = server_.SetScript([](const std::string& command, const std::u16string&) {
    if (command == "preprocess")
      return ScriptedServer::Answer("preprocess", "<TransfSpooler><SpoolerEnable>1</SpoolerEnable></TransfSpooler>"
                                                  "<TransfImage><ImagesEnable>1</ImagesEnable></TransfImage>");
    if (command == "process") return ScriptedServer::ProcessAnswer("ok");
    return ScriptedServer::Answer(command, "<result>ok</result>");
  });
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
  Watch();
  const uint32_t id = Submit(data);
  ASSERT_TRUE(Finished(id));
  EXPECT_EQ(std::vector<std::string>{data}, Printed());
  const auto requests = server_.Requests();
  std::vector<std::string> commands;
  for (const auto& r : requests) commands.push_back(r.command);
  EXPECT_EQ((std::vector<std::string>{"preprocess", "process", "process_image", "process_spooler"}), commands);
  ASSERT_EQ(4u, requests.size());
  // No conversion service for the images: the document carries the count's pages alone.
  EXPECT_NE(std::u16string::npos, requests[2].message.find(u"</JobGUID>\r\n<TotalPages>3</TotalPages>\r\n"
                                                           u"<Paper>Unknown</Paper>\r\n<Images>\r\n</Images>"));
  const std::u16string& upload = requests[3].message;
  Md5Context md5;
  md5.Update(data.data(), data.size());
  std::string hex;
  for (uint8_t byte : md5.Final()) {
    char two[3];
    snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  EXPECT_NE(std::u16string::npos, upload.find(u"<SpoolerMD5>" + Utf8ToWide(hex) + u"</SpoolerMD5>"));
  EXPECT_NE(std::u16string::npos, upload.find(u"<Spooler>" + Utf8ToWide(Base64Encode(data)) + u"</Spooler>"));
  EXPECT_EQ(0u, upload.find(u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n\r\n<JobGUID>"));
  // The copy made for the uploads is gone.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(env_ / ""))
    EXPECT_NE(0u, entry.path().filename().string().rfind("CNV", 0)) << entry.path();
}

TEST_F(JobRoadTest, PageImagesThatOnlyTheStoppedConverterCouldMakeNeedNoSpoolCopy) {
  // The job's data is not read for the images: once counted, a read would fail.
  CountThenStop counter(env_, spooler_, true);
  watcher_.RecalcEnable = 1;
  SetDword(u"RecalcEnable", 1);
  auto script = server_.SetScript([](const std::string& command, const std::u16string&) {
    if (command == "preprocess")
      return ScriptedServer::Answer("preprocess", "<TransfImage><ImagesEnable>1</ImagesEnable></TransfImage>");
    if (command == "process") return ScriptedServer::ProcessAnswer("ok");
    return ScriptedServer::Answer(command, "<result>ok</result>");
  });
  Watch();
  const uint32_t id = Submit("raw data, not EMF");
  ASSERT_TRUE(Finished(id));
  EXPECT_EQ(std::vector<std::string>{"raw data, not EMF"}, Printed());
  const auto requests = server_.Requests();
  std::vector<std::string> commands;
  for (const auto& r : requests) commands.push_back(r.command);
  // The server still hears of the job's images: none, and the count's pages.
  EXPECT_EQ((std::vector<std::string>{"preprocess", "process", "process_image"}), commands);
  ASSERT_EQ(3u, requests.size());
  EXPECT_NE(std::u16string::npos, requests[2].message.find(u"</JobGUID>\r\n<TotalPages>3</TotalPages>\r\n"
                                                           u"<Paper>Unknown</Paper>\r\n<Images>\r\n</Images>"));
}

}  // namespace

namespace {

// With the converter not running a job is not priced by the spooler's figures: it stays held,
// the server is not asked, and the event log says why, once. When the converter runs again the
// job is counted, asked about with the converter's count and printed, with nobody releasing it.
TEST_F(JobRoadTest, AJobWaitsHeldForTheConverterAndIsCountedOnceItRuns) {
  ScriptedServiceManager services;
  services.AddService("Quorreth", {{0, ServiceStatus{1, 0, 0}}});
  SetConverterServiceManager(&services);
  ConverterWaitInterval() = 20ms;
  CurrentConverterPolling() = ConverterPolling{20ms, 90, 60, 90};
  FakeConverter converter(env_ / "Quorreth");
  auto conversion = converter.Start([](const std::string& name, const std::string&, const std::string&) {
    if (name.rfind("PRE", 0) != 0) return FakeConverter::Outputs{};
    return FakeConverter::Outputs{{"_pagescount.txt", "47"}, {"_pre_done_ok", ""}};
  });
  struct Reset {
    ~Reset() {
      SetConverterServiceManager(nullptr);
      ConverterWaitInterval() = 2000ms;
      CurrentConverterPolling() = ConverterPolling{};
    }
  } reset;
  watcher_.RecalcEnable = 1;
  SetDword(u"RecalcEnable", 1);
  auto script = server_.SetScript([](const std::string& command, const std::u16string&) {
    if (command == "process") return ScriptedServer::ProcessAnswer("ok");
    return ScriptedServer::Answer(command, "");
  });
  Watch();
  const uint32_t id = Submit("%!PS 47 pages of text");
  ASSERT_TRUE(WaitUntil([&] { return EventStartsWith(u"the converter is not running"); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(JOB_STATUS_PAUSED, spooler_.JobStatus(id).value_or(0));
  EXPECT_TRUE(Printed().empty());

  services.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, kDeadline));
  ASSERT_TRUE(Finished(id));
  const auto requests = server_.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("preprocess", requests[0].command);
  EXPECT_EQ("process", requests[1].command);
  EXPECT_NE(std::u16string::npos, requests[1].message.find(u"<TotalPages>47</TotalPages>"));
  int lines = 0;
  for (const std::u16string& line : Events()) lines += line.find(u"the converter is not running") != std::u16string::npos;
  EXPECT_EQ(1, lines);
  EXPECT_EQ(1u, converter.Jobs().size());
}

// A job the count finds no page in is sent as one page, whatever its copies: the copies are not
// taken for its pages and then multiplied again.
TEST_F(JobRoadTest, AJobCountedAtNoPageIsSentAsOnePageWhateverItsCopies) {
  ScriptedServiceManager services;
  services.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
  SetConverterServiceManager(&services);
  CurrentConverterPolling() = ConverterPolling{20ms, 90, 60, 90};
  FakeConverter converter(env_ / "Quorreth");
  auto conversion = converter.Start([](const std::string& name, const std::string&, const std::string&) {
    if (name.rfind("PRE", 0) != 0) return FakeConverter::Outputs{};
    return FakeConverter::Outputs{{"_pagescount.txt", "0"}, {"_pre_done_ok", ""}};
  });
  struct Reset {
    ~Reset() {
      SetConverterServiceManager(nullptr);
      CurrentConverterPolling() = ConverterPolling{};
    }
  } reset;
  watcher_.RecalcEnable = 1;
  SetDword(u"RecalcEnable", 1);
  auto script = server_.SetScript([](const std::string& command, const std::u16string&) {
    if (command == "process") return ScriptedServer::ProcessAnswer("ok");
    return ScriptedServer::Answer(command, "");
  });
  Watch();
  MemorySpooler::JobSpec spec;
  spec.data = "%!PS nothing drawn";
  spec.document = u"blank.ps";
  spec.totalPages = 0;
  DEVMODEW dev;
  dev.dmFields = DM_COPIES;
  dev.dmCopies = 5;
  spec.devMode = dev;
  const uint32_t id = spooler_.SubmitJob(kPrinter, spec);
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, kDeadline));
  ASSERT_TRUE(Finished(id));
  const auto requests = server_.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("process", requests[1].command);
  EXPECT_NE(std::u16string::npos, requests[1].message.find(u"<TotalPages>1</TotalPages>"))
      << WideToUtf8NoThrow(requests[1].message);
  EXPECT_NE(std::u16string::npos, requests[1].message.find(u"<Copies>5</Copies>"));
}

}  // namespace
