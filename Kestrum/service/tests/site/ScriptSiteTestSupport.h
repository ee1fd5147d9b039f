// A site as print servers and the console meet it, with the print-event script broken in the
// ways administrators break it: the real server (CKestrum) on 127.0.0.1 over its database
// (SQLite here; PostgreSQL and MariaDB in db/), 40 connectors over TLS each from an address
// of its own and kept alive across its jobs, a console asking meanwhile, and the script changed
// through the settings API while jobs come in. Every wait is bounded; the figures asked of the
// site are the checks.
#pragma once

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/jobs/PrintEventQueue.h"
#include "Kestrum/jobs/PrintSubstGate.h"
#include "Kestrum/jobs/ScriptRunLedger.h"
#include "Kestrum/service/Kestrum.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "testsupport/KestrumTestSupport.h"

namespace scriptsite {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline std::string UrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// What became of one request.
enum class Fate { kAnswered, kReset, kClosed, kNoAnswer };

// One client's TLS connection from its own address, kept alive across requests (a new one is
// opened when the server closed the last). A slow client sends each request a few bytes at a
// time, as over a link with latency or from a loaded machine.
class KeptLink {
 public:
  static constexpr size_t kTricklePiece = 48;
  // How long a request of that many bytes takes to send at the trickle.
  static int64_t TrickleMs(size_t bytes, int trickleMs) {
    return trickleMs > 0 ? static_cast<int64_t>(bytes / kTricklePiece) * trickleMs : 0;
  }
  KeptLink(uint16_t port, std::string source, int trickleMs = 0)
      : port_(port), source_(std::move(source)), trickleMs_(trickleMs) {}
  ~KeptLink() { Drop(); }
  KeptLink(const KeptLink&) = delete;
  KeptLink& operator=(const KeptLink&) = delete;

  // Sends the request (with "Connection: keep-alive"), reads the whole reply; body gets its body.
  Fate Exchange(const std::string& request, std::string& body) {
    body.clear();
    if (!ssl_ && !Open()) return lastFate_;
    const size_t piece = trickleMs_ > 0 ? kTricklePiece : request.size();
    for (size_t at = 0; at < request.size(); at += piece) {
      const int n = static_cast<int>(std::min(piece, request.size() - at));
      if (SSL_write(ssl_, request.data() + at, n) != n) return Failed();
      if (trickleMs_ > 0 && at + piece < request.size()) std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs_));
    }
    std::string reply;
    size_t headEnd = std::string::npos;
    size_t length = 0;
    char buffer[8192];
    for (;;) {
      if (headEnd != std::string::npos && reply.size() >= headEnd + 4 + length) break;
      const int got = SSL_read(ssl_, buffer, sizeof buffer);
      if (got <= 0) return Failed();
      reply.append(buffer, static_cast<size_t>(got));
      if (headEnd == std::string::npos && (headEnd = reply.find("\r\n\r\n")) != std::string::npos) {
        const std::string head = reply.substr(0, headEnd);
        const size_t at = head.find("Content-Length: ");
        length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
      }
    }
    body = reply.substr(headEnd + 4, length);
    if (reply.substr(0, headEnd).find("Connection: close") != std::string::npos) Drop();
    return Fate::kAnswered;
  }

 private:
  bool Open() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source_.c_str(), &from.sin_addr);
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connector gives up after its wait; no test waits longer than that for a reply.
    struct timeval tv = {40, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (bind(fd_, reinterpret_cast<struct sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
      lastFate_ = errno == ECONNRESET || errno == ECONNREFUSED ? Fate::kReset : Fate::kNoAnswer;
      Drop();
      return false;
    }
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      Failed();
      return false;
    }
    return true;
  }
  Fate Failed() {
    const int error = errno;
    lastFate_ = error == ECONNRESET || error == EPIPE  ? Fate::kReset
                : error == EAGAIN || error == ETIMEDOUT ? Fate::kNoAnswer
                                                        : Fate::kClosed;
    ERR_clear_error();
    Drop();
    return lastFate_;
  }
  void Drop() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) close(fd_);
    ssl_ = nullptr;
    context_ = nullptr;
    fd_ = -1;
  }

  uint16_t port_;
  std::string source_;
  int trickleMs_;
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  Fate lastFate_ = Fate::kNoAnswer;
};

// The site: the engine's database is made by the test (SQLite by default) before StartSite.
class ScriptSiteTest : public EngineTest {
 protected:
  static constexpr int kConnectors = 40;
  static constexpr int kJobsEach = 3;

  void SetUp() override {
    EngineTest::SetUp();
    program_ = env_ / "program";
    std::filesystem::create_directories(program_ + "/web");
    ASSERT_TRUE(WriteSelfSignedCert(program_ + "/host.cert", program_ + "/host.key"));
  }
  void TearDown() override {
    StopSite();
    EngineTest::TearDown();
  }
  virtual int64_t Scalar(const std::u16string& sql) { return server_->Engine().LeaseDbLiteRead()->executeint64(sql); }

  // printServers: print servers "PS00", "PS01"... made besides PRINTSRV, each with a printer
  // "P1" and the connector password of PRINTSRV.
  void StartSite(const std::u16string& script, int printServers = 0) {
    {
      CDbEngine db;
      db.LoadSettings();
      ASSERT_TRUE(db.UpdateSettings([&](ServerSettings& s) {
        s.AllowScripting = 1;
        s.ScriptCode = script;
        s.EnableClientsPlus = 0;
        s.DefNotifyOnExceeded = 0;
        s.DefNotifySendOnLow = 0;
        s.PrsMode = 0;
        s.UserCookieAuth = 0;  // the console's calls here carry the administrator's Basic login
      }));
      const uint32_t printServer = db.AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1);
      ASSERT_TRUE(db.AddNewAccessServers(printServer, PasswordMd5Hex(u"secret-a"), 1, 2));
      const uint32_t quota = db.AddNewQuota(CAmount{100000000}, 1, 0, 0, CAmount{}, 0);
      db.AddNewUser(0, static_cast<int32_t>(quota), 0, u"alice", 1);
      db.AddNewPrinter(0, printServer, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25, CAmount{8},
                       CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
      for (const char16_t* user : {u"slowuser", u"bob", u"carol", u"dave"}) db.AddNewUser(0, static_cast<int32_t>(quota), 0, user, 1);
      for (int i = 0; i < 10; ++i) db.AddNewUser(0, static_cast<int32_t>(quota), 0, LoopUser(i), 1);
      for (int i = 0; i < printServers; ++i) {
        const uint32_t id = db.AddNewComputer(0, 0, 0, u"\\\\" + PrintServer(i), 1);
        ASSERT_TRUE(db.AddNewAccessServers(id, PasswordMd5Hex(u"secret-a"), 1, 2));
        db.AddNewPrinter(0, id, 0, 0, u"P1", 1, 0, 0, u"P1", 0, CAmount{8}, CAmount{20}, 25, CAmount{8}, CAmount{20}, 25,
                         CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
      }
      const uint32_t admin = db.AddNewUser(0, 0, 0, u"admin", 1);
      ASSERT_TRUE(db.AddNewAccessUsers(admin, PasswordMd5Hex(u"admin-secret"), 1, 1, std::u16string(kDefaultAccessInfo)));
    }
    server_ = std::make_unique<CKestrum>();
    server_->programFolder = program_;
    server_->listen = {"127.0.0.1", 0, 0, 0};
    server_->Init();
    ASSERT_TRUE(server_->Start());
    ASSERT_NE(0, server_->TlsPort());
  }
  void StopSite() {
    if (server_) server_->Stop();
    server_.reset();
  }

  static std::u16string PrintServer(int i) { return Format(u"PS%02d", i); }
  static std::u16string LoopUser(int i) { return Format(u"loop%02d", i); }

  // A connector's "/process" for job number n of the user; its document names the job. The
  // connector logs in as the print server with its password.
  static std::string JobRequest(int n, const std::u16string& user = u"alice", const std::u16string& name = u"job ",
                                const std::u16string& printServer = u"PRINTSRV", const std::u16string& printer = u"Laser1",
                                const std::string& secret = "secret-a") {
    const std::u16string guid = Format(u"5f1c2a3b-0d4e-4f60-9a7b-%012d", n);
    const std::u16string document =
        u"<process30><JobId>" + IntToText(n) + u"</JobId><PrinterName>" + printer + u"</PrinterName><MachineName>\\\\PC1"
        u"</MachineName><UserName>" + user + u"</UserName><Document>" + name + IntToText(n) + u"</Document><TotalPages>2"
        u"</TotalPages><Size>4096</Size><Paper>9</Paper><Copies>1</Copies><Datatype>RAW</Datatype><Info><JobGUID>" +
        guid + u"</JobGUID></Info></process30>";
    const std::string body = "process30=" + EscapeUnicode(document);
    return "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nAuthorization: Basic " +
           Base64Encode("VELMORA_CONNECTOR-" + WideToUtf8(printServer) + ":" + secret) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // An administrator's API call over TLS, on the link given (a browser keeps its connection)
  // or a connection of its own; the reply's body.
  std::string Console(const std::string& path, const std::string& form, Fate* fate = nullptr, KeptLink* kept = nullptr) {
    KeptLink own(server_->TlsPort(), "127.0.0.1");
    KeptLink& link = kept ? *kept : own;
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nAuthorization: Basic " +
                                Base64Encode("admin:admin-secret") +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
    std::string body;
    const Fate f = link.Exchange(request, body);
    if (fate) *fate = f;
    return body;
  }
  // The script replaced through the settings API, as the console saves it.
  void ChangeScript(const std::u16string& script) {
    const std::string reply = Console("/updatesettings", "ScriptCode=" + UrlEncode(WideToUtf8(script)));
    ASSERT_EQ(std::string::npos, reply.find("error=")) << reply;
    ASSERT_EQ(server_->Engine().GetServerSettings()->ScriptCode, script);
  }
  int64_t EventCount(const char16_t* id, const std::u16string& like) {
    return Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '" + std::u16string(id) + u"' AND Info LIKE '" +
                  like + u"'");
  }

  struct JobFigure {
    Fate fate = Fate::kNoAnswer;
    int64_t ms = 0;
  };
  // The jobs not answered, with what became of each and when, for a failure's message.
  static std::string Unanswered(const std::vector<JobFigure>& jobs) {
    static const char* const kFates[] = {"answered", "reset", "closed", "no answer"};
    std::string out;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (jobs[i].fate != Fate::kAnswered)
        out += "job " + std::to_string(i) + ": " + kFates[static_cast<int>(jobs[i].fate)] + " after " +
               std::to_string(jobs[i].ms) + " ms\n";
    return out;
  }

  // 40 connectors at once, 3 jobs each on a kept-alive connection, while a console asks every
  // 200 ms. Each job's time counts from the moment its connector began to send it (its
  // connection's wait for a worker included for the first).
  // The job each connector sends: its number, user and document name.
  struct JobOfConnector {
    std::u16string user = u"alice";
    std::u16string name = u"job ";
    std::u16string printServer = u"PRINTSRV";
    std::u16string printer = u"Laser1";
  };
  using JobChoice = std::function<JobOfConnector(int connector, int n)>;

  void RunConnectors(int trickleMs, int firstJob, std::vector<JobFigure>& jobs, int64_t& slowestConsoleMs,
                     int& consoleFailures, const JobChoice& choose = {}, int connectorCount = kConnectors,
                     int jobsEach = kJobsEach) {
    jobs.assign(static_cast<size_t>(connectorCount * jobsEach), {});
    std::atomic<bool> done{false};
    slowestConsoleMs = 0;
    consoleFailures = 0;
    // The administrator has the console open already: its first page, which warms the server's
    // caches and database sessions after the start, is not one of those timed.
    KeptLink browser(server_->TlsPort(), "127.0.0.1");
    Console("/queryservers", "rows=20", nullptr, &browser);
    std::thread console([&] {
      while (!done.load()) {
        const auto start = Clock::now();
        Fate fate;
        const std::string reply = Console("/queryservers", "rows=20", &fate, &browser);
        slowestConsoleMs = std::max(slowestConsoleMs, MsSince(start));
        if (fate != Fate::kAnswered || reply.find("<velmo30") == std::string::npos) ++consoleFailures;
        std::this_thread::sleep_for(200ms);
      }
    });
    std::vector<std::thread> connectors;
    for (int c = 0; c < connectorCount; ++c) {
      connectors.emplace_back([&, c] {
        KeptLink link(server_->TlsPort(), "127.0.0." + std::to_string(10 + c), trickleMs);
        for (int i = 0; i < jobsEach; ++i) {
          JobFigure& figure = jobs[static_cast<size_t>(c * jobsEach + i)];
          const auto start = Clock::now();
          std::string body;
          const int n = firstJob + c * jobsEach + i;
          const JobOfConnector which = choose ? choose(c, n) : JobOfConnector{};
          figure.fate = link.Exchange(JobRequest(n, which.user, which.name, which.printServer, which.printer), body);
          if (figure.fate == Fate::kAnswered && body.find("</result>") == std::string::npos) figure.fate = Fate::kNoAnswer;
          figure.ms = MsSince(start);
        }
      });
    }
    for (std::thread& t : connectors) t.join();
    done = true;
    console.join();
  }

  // The site stays up with a PrintSubst that never ends: every job is answered within the
  // connector's 30 s wait and none is reset, half of them within 2 s (once the script is found
  // failing it is not waited for: that takes two rounds of overruns one after the other, as the
  // runs of one round count as one, so each connector sends six jobs), the console within a
  // second throughout; the script found failing is said once. Then a correct script saved through the API decides from the next
  // job on, within a second.
  void CheckTheSiteStaysUp(int trickleMs) {
    ASSERT_NO_FATAL_FAILURE(StartSite(u"function PrintSubst(user) {\r\n  for (;;) {}\r\n}"));
    std::vector<JobFigure> jobs;
    int64_t slowestConsole = 0;
    int consoleFailures = 0;
    constexpr int kEach = 6;
    RunConnectors(trickleMs, 0, jobs, slowestConsole, consoleFailures, {}, kConnectors, kEach);
    int answered = 0, reset = 0, quick = 0;
    int64_t slowest = 0;
    for (const JobFigure& job : jobs) {
      answered += job.fate == Fate::kAnswered ? 1 : 0;
      reset += job.fate == Fate::kReset ? 1 : 0;
      quick += job.ms <= 2000 ? 1 : 0;
      slowest = std::max(slowest, job.ms);
    }
    EXPECT_EQ(answered, kConnectors * kEach) << Unanswered(jobs);
    EXPECT_EQ(reset, 0);
    EXPECT_LT(slowest, 30000);
    EXPECT_GE(quick, kConnectors * kEach / 2) << [&] {
      std::string times;
      for (const JobFigure& job : jobs) times += std::to_string(job.ms) + " ";
      return times;
    }();
    EXPECT_LT(slowestConsole, 1000);
    EXPECT_EQ(consoleFailures, 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), kConnectors * kEach);
    EXPECT_EQ(EventCount(u"14", u"PrintSubst of the print-event script did not finish within its time limit%"), 1);
    EXPECT_TRUE(server_->Engine().ScriptRuns().Total(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut) > 0);

    ChangeScript(u"function PrintSubst(user, printer, server, computer, document) {\r\n"
                 u"  return document.indexOf('job 7') != 0;\r\n}");
    for (int n : {701, 7001, 702}) {
      KeptLink link(server_->TlsPort(), "127.0.0.9", trickleMs);
      std::string body;
      const auto start = Clock::now();
      ASSERT_EQ(link.Exchange(JobRequest(n), body), Fate::kAnswered);
      EXPECT_LT(MsSince(start), 1000 + KeptLink::TrickleMs(JobRequest(n).size(), trickleMs)) << n;
      // The script refuses these jobs: reason 110, which no check of the site would give.
      EXPECT_EQ(Scalar(u"SELECT Reason FROM Entries WHERE Document = 'job " + IntToText(n) + u"'"), 110) << n;
    }
    EXPECT_EQ(EventCount(u"14", u"PrintSubst of the print-event script was changed, %: it is no longer taken as failing for %"), 1);
  }

  // An OnPrint that loops, replaced through the API while its queue is full: the old runs are
  // dropped and the next runs are the new script's; the runs left out and dropped, and the new
  // script's failures with its error, are told in the event log by the server's stop.
  void CheckAChangedOnPrintLeavesNoOldRunBehind() {
    ASSERT_NO_FATAL_FAILURE(StartSite(u"function OnPrint(user) {\r\n  for (;;) {}\r\n}"));
    constexpr int kLinks = 8, kEach = 40;  // more than the queue holds
    std::vector<std::thread> links;
    std::atomic<int> answered{0};
    for (int c = 0; c < kLinks; ++c) {
      links.emplace_back([&, c] {
        KeptLink link(server_->TlsPort(), "127.0.0." + std::to_string(60 + c));
        for (int i = 0; i < kEach; ++i) {
          std::string body;
          if (link.Exchange(JobRequest(1000 + c * kEach + i), body) == Fate::kAnswered) ++answered;
        }
      });
    }
    for (std::thread& t : links) t.join();
    ASSERT_EQ(answered.load(), kLinks * kEach);
    CDbEngine& engine = server_->Engine();
    EXPECT_GT(engine.PrintEvents().LeftOut(), 0u);

    ChangeScript(u"function OnPrint(user) {\r\n  throw new Error('the new OnPrint ran');\r\n}");
    KeptLink link(server_->TlsPort(), "127.0.0.9");
    for (int i = 0; i < 5; ++i) {
      std::string body;
      ASSERT_EQ(link.Exchange(JobRequest(2000 + i), body), Fate::kAnswered);
    }
    // Each of the old runs would hold a runner for 5 s: 256 of them, over 2 runners.
    EXPECT_TRUE(WaitUntil([&] { return engine.ScriptRuns().Total(ScriptFunction::OnPrint, ScriptRunFate::Failed) == 5; },
                          60000));
    EXPECT_TRUE(engine.PrintEvents().WaitIdle(Clock::now() + 30s));
    EXPECT_GE(engine.PrintEvents().Dropped(), 250u);
    const uint64_t leftOut = engine.PrintEvents().LeftOut();
    const uint64_t dropped = engine.PrintEvents().Dropped();

    StopSite();
    // Every count is in the event log by the stop: summed over its lines, left out and dropped
    // as counted, and the new script's error with its failures.
    int64_t toldLeftOut = 0, toldDropped = 0, toldFailed = 0;
    bool errorTold = false;
    CDbEngine reader;
    reader.LoadSettings();
    std::vector<EventRecord> events;
    ASSERT_TRUE(reader.LoadEvents(events, time(nullptr)));
    for (const EventRecord& e : events) {
      if (e.EventID != u"13") continue;
      const std::string line = WideToUtf8(e.Info);
      unsigned long long failed = 0, timedOut = 0, left = 0, drop = 0;
      ASSERT_EQ(4, std::sscanf(line.c_str(), "Print-event script OnPrint: %llu failed, %llu timed out, %llu left out, %llu dropped",
                               &failed, &timedOut, &left, &drop))
          << line;
      toldFailed += static_cast<int64_t>(failed);
      toldLeftOut += static_cast<int64_t>(left);
      toldDropped += static_cast<int64_t>(drop);
      // A line that counts failures names the first error of its span.
      if (failed + timedOut > 0) errorTold = errorTold || line.find("; first error: ") != std::string::npos;
    }
    EXPECT_EQ(toldLeftOut, static_cast<int64_t>(leftOut));
    EXPECT_EQ(toldDropped, static_cast<int64_t>(dropped));
    EXPECT_EQ(toldFailed, 5);
    EXPECT_TRUE(errorTold);
  }

  // A PrintSubst that loops for one user only: while that user's connectors keep printing,
  // every other user's job is decided by the script (its deny list refused with reason 110,
  // the rest admitted at cost 0, where the printer's price is not 0); what goes without the
  // script is that user's jobs, and the event line says so.
  static constexpr const char16_t* kLoopsForOneUser =
      u"function PrintSubst(user, printer, server, computer, document) {\r\n"
      u"  if (user == 'slowuser') for (;;) {}\r\n"
      u"  return document.indexOf('deny ') != 0;\r\n}";
  void CheckALoopForOneUserLeavesTheOthersDecided() {
    ASSERT_NO_FATAL_FAILURE(StartSite(kLoopsForOneUser));
    std::vector<JobFigure> jobs;
    int64_t slowestConsole = 0;
    int consoleFailures = 0;
    const char16_t* others[] = {u"bob", u"carol", u"dave"};
    RunConnectors(0, 0, jobs, slowestConsole, consoleFailures, [&](int c, int n) {
      JobOfConnector job;
      job.user = c % 5 == 0 ? u"slowuser" : others[c % 3];
      job.name = n % 3 == 0 ? u"deny " : u"free ";
      return job;
    });
    int answered = 0;
    for (const JobFigure& job : jobs) answered += job.fate == Fate::kAnswered ? 1 : 0;
    EXPECT_EQ(answered, kConnectors * kJobsEach) << Unanswered(jobs);
    const std::u16string others_ = u"(SELECT ID FROM Users WHERE Name IN ('bob', 'carol', 'dave'))";
    const int64_t otherJobs = Scalar(u"SELECT COUNT(*) FROM Entries WHERE UserID IN " + others_);
    EXPECT_EQ(otherJobs, kConnectors * kJobsEach * 4 / 5);
    // Decided by the script: every deny refused with its reason, every other one free.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE UserID IN " + others_ +
                     u" AND Document LIKE 'deny %' AND (Status <> 0 OR Reason <> 110)"),
              0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE UserID IN " + others_ +
                     u" AND Document LIKE 'free %' AND (Status <> 1 OR Cost <> 0)"),
              0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE Document LIKE 'deny %' AND Reason = 110"),
              Scalar(u"SELECT COUNT(*) FROM Entries WHERE Document LIKE 'deny %' AND UserID IN " + others_));
    // The user's jobs were answered too, and the line names what goes without the script.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE UserID = (SELECT ID FROM Users WHERE Name = 'slowuser')"),
              kConnectors * kJobsEach / 5);
    EXPECT_GE(EventCount(u"14", u"PrintSubst of the print-event script did not finish within its time limit for the "
                                u"jobs of user \"slowuser\"%"),
              1);
    EXPECT_EQ(EventCount(u"14", u"%every job%"), 0);
    EXPECT_EQ(consoleFailures, 0);
  }

  // A correct PrintSubst that takes 4.5 s, under 40 connectors at once: its runs wait for a
  // worker, but the wait is not its time, and it is never taken as failing.
  void CheckASlowCorrectPrintSubstIsNeverFailing() {
    ASSERT_NO_FATAL_FAILURE(StartSite(u"function PrintSubst(user, printer, server, computer, document) {\r\n"
                                      u"  var t = Date.now();\r\n  while (Date.now() - t < 4500) {}\r\n"
                                      u"  return document.indexOf('deny ') != 0;\r\n}"));
    std::vector<JobFigure> jobs;
    int64_t slowestConsole = 0;
    int consoleFailures = 0;
    RunConnectors(0, 0, jobs, slowestConsole, consoleFailures);
    int answered = 0;
    for (const JobFigure& job : jobs) answered += job.fate == Fate::kAnswered ? 1 : 0;
    EXPECT_EQ(answered, kConnectors * kJobsEach) << Unanswered(jobs);
    EXPECT_EQ(EventCount(u"14", u"%"), 0);
    EXPECT_EQ(server_->Engine().ScriptRuns().Total(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut), 0u);
    EXPECT_TRUE(server_->Engine().PrintSubstRuns().FailingScopes().empty());
    const int64_t decided = Scalar(u"SELECT COUNT(*) FROM Entries WHERE Cost = 0");
    std::printf("decided by the 4.5 s script: %lld of %d\n", static_cast<long long>(decided), kConnectors * kJobsEach);
    EXPECT_GE(decided, kConnectors);
  }

  // A -> B -> A through the settings API: the restored A is a change. Its OnPrint runs run (none
  // is dropped as a run of an old text), and its PrintSubst's failing mark is told each time:
  // forgotten at the change, found again when it overruns again.
  void CheckAScriptSetBackToAnEarlierTextRuns() {
    const std::u16string a = std::u16string(kLoopsForOneUser) + u"\r\nfunction OnPrint(user) {\r\n  throw new Error('A ran');\r\n}";
    const std::u16string b = u"function OnPrint(user) {\r\n  throw new Error('B ran');\r\n}";
    ASSERT_NO_FATAL_FAILURE(StartSite(a));
    CDbEngine& engine = server_->Engine();
    KeptLink link(server_->TlsPort(), "127.0.0.9");
    int n = 5000;
    auto send = [&](const char16_t* user, int count) {
      for (int i = 0; i < count; ++i) {
        std::string body;
        ASSERT_EQ(link.Exchange(JobRequest(n++, user, u"free "), body), Fate::kAnswered);
      }
    };
    auto onPrintFailed = [&] {
      EXPECT_TRUE(engine.PrintEvents().WaitIdle(Clock::now() + 60s));
      return engine.ScriptRuns().Total(ScriptFunction::OnPrint, ScriptRunFate::Failed);
    };
    send(u"slowuser", 3);  // two overruns, then left out
    send(u"bob", 2);
    EXPECT_EQ(EventCount(u"14", u"PrintSubst of the print-event script did not finish%"), 1);
    const uint64_t failedA = onPrintFailed();
    EXPECT_EQ(failedA, 5u);
    ChangeScript(b);
    send(u"bob", 2);
    EXPECT_EQ(EventCount(u"14", u"PrintSubst of the print-event script was changed, %: it is no longer taken as failing "
                                u"for the jobs of user \"slowuser\"%"),
              1);
    EXPECT_EQ(onPrintFailed(), failedA + 2);
    ChangeScript(a);
    const uint64_t droppedBefore = engine.PrintEvents().Dropped();
    send(u"bob", 4);
    EXPECT_EQ(onPrintFailed(), failedA + 6);  // the restored A's runs ran
    EXPECT_EQ(engine.PrintEvents().Dropped(), droppedBefore);
    // Bob's jobs are the script's again; the user's loop is found again and told again.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE Document LIKE 'free %' AND Cost <> 0 AND UserID = "
                     u"(SELECT ID FROM Users WHERE Name = 'bob')"),
              2);  // B has no PrintSubst: its two jobs were priced
    send(u"slowuser", 2);
    EXPECT_EQ(EventCount(u"14", u"PrintSubst of the print-event script did not finish%"), 2);
    const std::vector<PrintSubstScope> failing = engine.PrintSubstRuns().FailingScopes();
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].fields[0], std::optional<std::u16string>(u"slowuser"));
  }

  // Entries of these users' jobs the script did not decide: a "deny " document not refused by
  // it (reason 110), or a "free " one not admitted at cost 0.
  int64_t UndecidedJobs(const std::u16string& users) {
    return Scalar(u"SELECT COUNT(*) FROM Entries WHERE UserID IN (SELECT ID FROM Users WHERE Name IN (" + users +
                  u")) AND ((Document LIKE 'deny %' AND (Status <> 0 OR Reason <> 110)) OR "
                  u"(Document LIKE 'free %' AND (Status <> 1 OR Cost <> 0)))");
  }

  // A PrintSubst that overruns for every other job of each connector, on ten print servers at
  // once (the same user, printers of one name): runs that overran together are no overruns in
  // a row, so nothing is taken as failing and every job that finishes in time is decided.
  static constexpr const char16_t* kSlowDocumentsLoop =
      u"function PrintSubst(user, printer, server, computer, document) {\r\n"
      u"  if (document.indexOf('slow ') == 0) for (;;) {}\r\n"
      u"  return document.indexOf('deny ') != 0;\r\n}";
  void CheckAnAlternatingPrintSubstDecidesEveryJobInTime() {
    constexpr int kServers = 10, kEach = 6;
    ASSERT_NO_FATAL_FAILURE(StartSite(kSlowDocumentsLoop, kServers));
    std::vector<JobFigure> jobs;
    int64_t slowestConsole = 0;
    int consoleFailures = 0;
    // Each connector's first job finishes in time, then every other one overruns.
    RunConnectors(0, 0, jobs, slowestConsole, consoleFailures, [&](int c, int n) {
      JobOfConnector job;
      const int i = n % kEach;
      job.name = i % 2 == 1 ? u"slow " : i % 4 == 0 ? u"deny " : u"free ";
      job.printServer = PrintServer(c);
      job.printer = u"P1";
      return job;
    }, kServers, kEach);
    int answered = 0;
    for (const JobFigure& job : jobs) answered += job.fate == Fate::kAnswered ? 1 : 0;
    EXPECT_EQ(answered, kServers * kEach) << Unanswered(jobs);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries"), kServers * kEach);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE Document NOT LIKE 'slow %'"), kServers * kEach / 2);
    EXPECT_EQ(UndecidedJobs(u"'alice'"), 0);
    EXPECT_EQ(EventCount(u"14", u"%did not finish%"), 0);
    EXPECT_EQ(server_->Engine().ScriptRuns().Total(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut), 0u);
    EXPECT_EQ(server_->Engine().ScriptRuns().Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut),
              static_cast<uint64_t>(kServers * kEach / 2));
  }

  // Ten users whose PrintSubst loops, each printing on printer "P1" of a print server of its
  // own, among forty print servers that all have a printer "P1": what goes without the script
  // is those users' jobs, each on its print server's printer; every job of the other thirty
  // print servers is decided by the script, and the jobs that go without it are named.
  static constexpr const char16_t* kLoopsForLoopUsers =
      u"function PrintSubst(user, printer, server, computer, document) {\r\n"
      u"  if (user.indexOf('loop') == 0) for (;;) {}\r\n"
      u"  return document.indexOf('deny ') != 0;\r\n}";
  void CheckLoopsOnPrintersOfOneNameLeaveTheOtherPrintServersDecided() {
    ASSERT_NO_FATAL_FAILURE(StartSite(kLoopsForLoopUsers, kConnectors));
    std::vector<JobFigure> jobs;
    int64_t slowestConsole = 0;
    int consoleFailures = 0;
    const char16_t* others[] = {u"bob", u"carol", u"dave"};
    RunConnectors(0, 0, jobs, slowestConsole, consoleFailures, [&](int c, int n) {
      JobOfConnector job;
      job.user = c < 10 ? LoopUser(c) : others[c % 3];
      job.name = n % 3 == 0 ? u"deny " : u"free ";
      job.printServer = PrintServer(c);
      job.printer = u"P1";
      return job;
    });
    int answered = 0;
    for (const JobFigure& job : jobs) answered += job.fate == Fate::kAnswered ? 1 : 0;
    EXPECT_EQ(answered, kConnectors * kJobsEach) << Unanswered(jobs);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE UserID IN (SELECT ID FROM Users WHERE Name IN "
                     u"('bob', 'carol', 'dave'))"),
              (kConnectors - 10) * kJobsEach);
    EXPECT_EQ(UndecidedJobs(u"'bob', 'carol', 'dave'"), 0);
    // Every mark is one of a looping user's.
    EXPECT_GE(EventCount(u"14", u"%did not finish%"), 1);
    EXPECT_EQ(EventCount(u"14", u"%did not finish%"),
              EventCount(u"14", u"PrintSubst of the print-event script did not finish within its time limit for the jobs "
                                u"of user \"loop%"));
    EXPECT_EQ(EventCount(u"14", u"%every job%"), 0);
    EXPECT_EQ(consoleFailures, 0);

    // Who printed past the script: the looping users' jobs, each named.
    const int64_t named = EventCount(u"14", u"PrintSubst of the print-event script was not run for the job %");
    EXPECT_GE(named, 1);
    EXPECT_EQ(named, EventCount(u"14", u"PrintSubst of the print-event script was not run for the job \"free %\" of "
                                       u"user \"loop%\" on printer \"P1\" from print server \"%PS%"));
  }

  // The script saved again and again while ten print servers print, three texts in turn: each
  // change ends only the old script's runs, and no run of the new one fails (a worker ended at
  // a change never serves another run, a worker runs any text it kept compiled); saving the
  // same text again is no change at all.
  void CheckAChangeOfTheScriptFailsNoRun() {
    constexpr int kServers = 10, kChanges = 20;
    const std::u16string a = u"function PrintSubst(user, printer, server, computer, document) {\r\n"
                             u"  return document.indexOf('deny ') != 0;\r\n}";
    ASSERT_NO_FATAL_FAILURE(StartSite(a, kServers));
    CDbEngine& engine = server_->Engine();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0}, answered{0};
    std::vector<std::thread> connectors;
    for (int c = 0; c < kServers; ++c) {
      connectors.emplace_back([&, c] {
        KeptLink link(server_->TlsPort(), "127.0.0." + std::to_string(10 + c));
        for (int i = 0; !done.load() || i < 5; ++i) {
          std::string body;
          const int n = 10000 + c * 10000 + i;
          ++sent;
          if (link.Exchange(JobRequest(n, u"bob", n % 2 ? u"free " : u"deny ", PrintServer(c), u"P1"), body) ==
                  Fate::kAnswered &&
              body.find("</result>") != std::string::npos)
            ++answered;
        }
      });
    }
    const uint64_t generation = engine.GetServerSettings()->ScriptGeneration;
    std::u16string text = a;
    for (int i = 0; i < kChanges; ++i) {
      const int before = sent.load();
      // Jobs under way at each save.
      EXPECT_TRUE(WaitUntil([&] { return sent.load() >= before + kServers; }, 60000));
      text = a + Format(u"\r\n// saved %d", i % 3);  // three texts in turn: each save a change
      ChangeScript(text);
      ChangeScript(text);  // the same text: no change
    }
    done = true;
    for (std::thread& t : connectors) t.join();
    EXPECT_EQ(answered.load(), sent.load());
    EXPECT_EQ(engine.GetServerSettings()->ScriptGeneration, generation + kChanges);
    ScriptRunLedger& runs = engine.ScriptRuns();
    EXPECT_EQ(runs.Total(ScriptFunction::PrintSubst, ScriptRunFate::Failed), 0u) << [&] {
      std::string told;
      CDbEngine reader;
      reader.LoadSettings();
      std::vector<EventRecord> events;
      reader.LoadEvents(events, time(nullptr));
      for (const EventRecord& e : events)
        if (e.EventID == u"13") told += WideToUtf8(e.Info) + "\n";
      return told;
    }();
    EXPECT_EQ(runs.Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut), 0u);
    EXPECT_EQ(runs.Total(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut), 0u);
    // Only the jobs whose run of the old script was ended at a change went without a script.
    EXPECT_EQ(UndecidedJobs(u"'bob'"), static_cast<int64_t>(runs.Total(ScriptFunction::PrintSubst, ScriptRunFate::Dropped)));
    std::printf("%d jobs, %d changes, %llu runs of a replaced script ended\n", sent.load(), kChanges,
                static_cast<unsigned long long>(runs.Total(ScriptFunction::PrintSubst, ScriptRunFate::Dropped)));
  }

  std::string program_;
  std::unique_ptr<CKestrum> server_;
};

}  // namespace scriptsite
