// The real server killed (SIGKILL) in the middle of a load of connector jobs. Once it has run
// again, every job whose verdict came back is in the print log exactly once, and the balances
// have lost exactly the prices of the logged jobs: nothing charged twice, nothing logged and
// left uncharged, whatever the kill interrupted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "testsupport/KestrumTestSupport.h"
#include "common/Amount.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartBoundMs = 60000;
constexpr int kStopBoundMs = 60000;
constexpr auto kRequestBound = std::chrono::seconds(8);
constexpr int kConnectors = 8;
constexpr int kJobsEach = 40;
constexpr int kKillAfterVerdicts = 50;
constexpr int64_t kStartBalance = 5000000;
const char16_t* const kUsers[] = {u"alice", u"bob"};

// Waits for the socket to be ready for what the TLS call asked, up to the deadline.
bool WaitForTls(int fd, int sslError, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p = {fd, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  return poll(&p, 1, static_cast<int>(left)) == 1;
}

// One request over a fresh TLS connection from the loopback address `source` to 127.0.0.1, the
// whole exchange bounded: what came back until the server closed, the reply was complete (`end`
// seen) or the deadline passed.
std::string BoundedTlsExchange(SSL_CTX* ctx, uint16_t port, const std::string& source, const std::string& request,
                               const std::string& end, Clock::duration bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  RawClient client(port, source.c_str());
  if (!client.Connected()) return {};
  const int fd = client.Fd();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string reply;
  auto run = [&](auto call) {
    for (;;) {
      const int rc = call();
      if (rc > 0) return rc;
      const int error = SSL_get_error(ssl, rc);
      if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !WaitForTls(fd, error, deadline))
        return 0;
    }
  };
  if (run([&] { return SSL_connect(ssl); }) > 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      const int wrote = run([&] {
        return SSL_write(ssl, request.data() + sent, static_cast<int>(request.size() - sent));
      });
      if (wrote <= 0) break;
      sent += static_cast<size_t>(wrote);
    }
    char buffer[8192];
    while (sent == request.size() && reply.find(end) == std::string::npos) {
      const int got = run([&] { return SSL_read(ssl, buffer, sizeof buffer); });
      if (got <= 0) break;
      reply.append(buffer, static_cast<size_t>(got));
    }
  }
  SSL_free(ssl);
  return reply;
}

// The connector's form body: the command, "30=" and the document in "\u" escapes.
std::string ConnectorBody(const std::string& command, const std::u16string& document) {
  return command + "30=" + EscapeUnicode(document);
}

struct Job {
  std::string guid;
  int user = 0;
  int pages = 1;
  bool answered = false;  // a complete verdict came back
  std::string word;       // ok, cancel, ...
  int64_t pid = 0;        // the entry the verdict names
};

// The verdict of a complete "/process" reply, read into the job; false when the reply is not one.
bool ReadVerdict(const std::string& reply, Job& job) {
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.find(" 200 ") != 8 || reply.find("</process30></velmo30>\r\n") == std::string::npos)
    return false;
  const std::string head = "<result id=\"" + job.guid + "\"";
  const size_t at = reply.find(head);
  const size_t pid = reply.find(" pid=\"", at);
  const size_t close = reply.find("\">", pid);
  const size_t end = reply.find("</result>", close);
  if (at == std::string::npos || pid == std::string::npos || close == std::string::npos || end == std::string::npos)
    return false;
  job.pid = std::stoll(reply.substr(pid + 6, close - pid - 6));
  job.word = reply.substr(close + 2, end - close - 2);
  return true;
}

class KilledServerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
    CDbEngine db;
    db.LoadSettings();
    ASSERT_TRUE(db.UpdateSettings([](ServerSettings& s) {
      s.AllowScripting = 0;
      s.EnableClientsPlus = 0;
      s.DefNotifyOnExceeded = 0;
      s.DefNotifySendOnLow = 0;
      s.PrsMode = 0;
    }));
    const uint32_t printServer = db.AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1);
    ASSERT_TRUE(db.AddNewAccessServers(printServer, PasswordMd5Hex(u"secret"), 1, 2));
    // Limited balances (account type 1) that cover the whole run, never refilled.
    computerQuota_ = db.AddNewQuota(CAmount{kStartBalance}, 1, 0, 0, CAmount{}, 0);
    computerId_ = db.AddNewComputer(0, static_cast<int32_t>(computerQuota_), 0, u"\\\\PC1", 1);
    for (int u = 0; u < 2; ++u) {
      userQuota_[u] = db.AddNewQuota(CAmount{kStartBalance}, 1, 0, 0, CAmount{}, 0);
      userId_[u] = db.AddNewUser(0, static_cast<int32_t>(userQuota_[u]), 0, kUsers[u], 1);
    }
    ASSERT_NE(0u, db.AddNewPrinter(0, printServer, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25,
                                   CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1));
    ctx_ = SSL_CTX_new(TLS_client_method());
  }
  void TearDown() override { SSL_CTX_free(ctx_); }

  std::map<std::string, std::string> Environment() const {
    return LoopbackServerEnvironment(env_.registry(), env_.run());
  }

  // Posts the job as its print server's connector from the loopback address `source`; true when
  // its verdict came back.
  bool Post(uint16_t port, const std::string& source, Job& job, Clock::duration bound) {
    const std::u16string guid = Utf8ToWide(job.guid);
    const std::u16string document =
        u"<process30><PrinterName>Laser1</PrinterName><MachineName>\\\\PC1</MachineName><UserName>" +
        std::u16string(kUsers[job.user]) + u"</UserName><Document>job " + guid + u".pdf</Document><TotalPages>" +
        Utf8ToWide(std::to_string(job.pages)) + u"</TotalPages><Size>4096</Size><Copies>1</Copies>"
        u"<Datatype>RAW</Datatype><Info><JobGUID>" + guid + u"</JobGUID><Images></Images></Info></process30>";
    const std::string body = ConnectorBody("process", document);
    const std::string request = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                Base64Encode("VELMORA_CONNECTOR-PRINTSRV:secret") +
                                "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded"
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    job.answered = ReadVerdict(BoundedTlsExchange(ctx_, port, source, request, "</velmo30>\r\n", bound), job);
    return job.answered;
  }

  TempFolder dir_;
  SSL_CTX* ctx_ = nullptr;
  uint32_t computerQuota_ = 0, computerId_ = 0;
  uint32_t userQuota_[2] = {}, userId_[2] = {};
};

TEST_F(KilledServerTest, EveryAnsweredJobIsLoggedOnceAndChargedOnce) {
  const std::string program = InstallProgramCopy(dir_, "program");
  std::mt19937 random(std::random_device{}());
  std::vector<std::vector<Job>> jobs(kConnectors, std::vector<Job>(kJobsEach));
  for (int c = 0; c < kConnectors; ++c) {
    for (int j = 0; j < kJobsEach; ++j) {
      char guid[40];
      snprintf(guid, sizeof guid, "%08x-%04x-4000-8000-%012x", static_cast<unsigned>(random()), c, j);
      jobs[c][j].guid = guid;
      jobs[c][j].user = (c + j) % 2;
      jobs[c][j].pages = 1 + (c * kJobsEach + j) % 5;  // prices differ from job to job
    }
  }

  int inFlightAtKill = 0;
  {
    KestrumChild server(program, {"-console"}, Environment());
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.WaitForOutput("to stop.", kStartBoundMs)) << server.output;
    const uint16_t port = server.PrintedPort("https", "(TLS)");
    ASSERT_NE(0, port) << server.output;

    std::mutex mutex;
    std::condition_variable progress;
    int answered = 0, finished = 0, inFlight = 0;
    std::atomic<bool> killed{false};
    std::vector<std::thread> connectors;
    for (int c = 0; c < kConnectors; ++c) {
      connectors.emplace_back([&, c] {
        // Each connector from an address of its own, as print servers are: the listener caps
        // the connections of one address.
        const std::string source = "127.0.1." + std::to_string(c + 1);
        // A write to a killed server's socket must fail, not end the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (Job& job : jobs[c]) {
          if (killed) break;
          {
            std::lock_guard lock(mutex);
            ++inFlight;
          }
          const bool got = Post(port, source, job, kRequestBound);
          std::lock_guard lock(mutex);
          --inFlight;
          if (got) ++answered;
          progress.notify_all();
        }
        std::lock_guard lock(mutex);
        ++finished;
        progress.notify_all();
      });
    }
    {
      std::unique_lock lock(mutex);
      progress.wait_for(lock, std::chrono::seconds(180),
                        [&] { return answered >= kKillAfterVerdicts || finished == kConnectors; });
      inFlightAtKill = inFlight;
      kill(server.Pid(), SIGKILL);
      killed = true;
    }
    server.StopWith(SIGKILL, kStopBoundMs);
    EXPECT_FALSE(server.Running()) << "the killed server was not reaped";
    for (std::thread& t : connectors) t.join();
  }

  int answered = 0;
  for (const auto& own : jobs)
    for (const Job& job : own) answered += job.answered ? 1 : 0;
  ASSERT_GE(answered, kKillAfterVerdicts) << "the server answered too few jobs before it was killed";

  // The killed server's database opens again, and the server takes new jobs.
  Job after;
  after.guid = "0000a11e-0000-4000-8000-000000000001";
  {
    KestrumChild server(program, {"-console"}, Environment());
    ASSERT_TRUE(server.WaitForOutput("to stop.", kStartBoundMs)) << server.output;
    const uint16_t port = server.PrintedPort("https", "(TLS)");
    ASSERT_NE(0, port) << server.output;
    EXPECT_TRUE(Post(port, "127.0.0.1", after, std::chrono::seconds(60)));
    EXPECT_EQ("ok", after.word);
    EXPECT_EQ(0, server.StopWith(SIGTERM, kStopBoundMs));
  }
  jobs.push_back({after});

  struct Logged {
    int64_t id, user, computer, cost, status, charged;
  };
  std::map<std::string, std::vector<Logged>> log;
  int64_t userCharged[2] = {}, computerCharged = 0;
  sqlite3x::sqlite3_connection db(LiteFile());
  {
    sqlite3x::sqlite3_command select(
        db, u"SELECT e.ID, e.UserID, e.ComputerID, e.Cost, e.Status, e.Charged, x.JobGUID FROM Entries e "
            u"LEFT JOIN EntriesExt x ON x.ID = e.ID");
    sqlite3x::sqlite3_cursor rows = select.executecursor();
    while (rows.step()) {
      const Logged entry{rows.getint64(0), rows.getint64(1), rows.getint64(2),
                         rows.getint64(3), rows.getint64(4), rows.getint64(5)};
      const std::string guid = rows.isnull(6) ? std::string() : WideToUtf8(rows.getstring(6));
      log[guid].push_back(entry);
      // Every balance covers the run: each logged job printed and was charged.
      EXPECT_EQ(1, entry.status) << guid;
      EXPECT_EQ(1, entry.charged) << guid;
      EXPECT_GT(entry.cost, 0) << guid;
      EXPECT_EQ(static_cast<int64_t>(computerId_), entry.computer) << guid;
      if (entry.charged != 1) continue;
      computerCharged += entry.cost;
      for (int u = 0; u < 2; ++u)
        if (entry.user == static_cast<int64_t>(userId_[u])) userCharged[u] += entry.cost;
    }
  }

  std::map<std::string, const Job*> posted;
  int answeredLogged = 0, unansweredLogged = 0;
  for (const auto& own : jobs) {
    for (const Job& job : own) {
      posted[job.guid] = &job;
      const auto found = log.find(job.guid);
      const size_t times = found == log.end() ? 0 : found->second.size();
      EXPECT_LE(times, 1u) << job.guid << " logged more than once";
      if (job.answered) {
        EXPECT_EQ("ok", job.word) << job.guid;
        ASSERT_EQ(1u, times) << job.guid << " was answered but is not in the print log";
        EXPECT_EQ(job.pid, found->second.front().id) << job.guid;
        EXPECT_EQ(static_cast<int64_t>(userId_[job.user]), found->second.front().user) << job.guid;
        ++answeredLogged;
      } else if (times != 0) {
        ++unansweredLogged;
      }
    }
  }
  for (const auto& [guid, entries] : log) EXPECT_EQ(1u, posted.count(guid)) << "an entry of no posted job: " << guid;

  auto balance = [&](uint32_t quota) {
    return db.executeint64(u"SELECT Account FROM Quotas WHERE ID = " + IntToText(static_cast<int32_t>(quota)));
  };
  for (int u = 0; u < 2; ++u) EXPECT_EQ(kStartBalance - userCharged[u], balance(userQuota_[u])) << "user " << u;
  EXPECT_EQ(kStartBalance - computerCharged, balance(computerQuota_));

  std::printf("answered %d, in flight at the kill %d, logged %zu (answered %d, unanswered %d)\n", answered,
              inFlightAtKill, log.size(), answeredLogged, unansweredLogged);
}

}  // namespace
