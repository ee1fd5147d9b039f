// The listeners under hostile clients on loopback: clients that trickle, idle or never read
// their replies, anonymous huge bodies, and guessed passwords. Hostile clients come from their
// own loopback addresses (127.0.0.2 and up), the normal client from 127.0.0.1; every client
// talks to 127.0.0.1 and every test ends within a few seconds.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/auth/PasswordCheckPool.h"
#include "Kestrum/auth/WindowsLogon.h"
#include "Kestrum/auth/tests/PreloadedChild.h"
#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "httpcore/SocketIo.h"
#include "Kestrum/http/tests/StubBackend.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "testsupport/TestClient.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "platform/names/NameSource.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Knows no names: the desktop clients' port then uses dotted addresses, without asking a resolver.
class NoNames : public NameSource {
 public:
  bool HostName(std::string&) override { return false; }
  bool CanonicalName(const std::string&, std::string&) override { return false; }
  bool ReverseLookupIPv4(const std::string&, std::string&) override { return false; }
  std::vector<AccountEntry> Accounts() override { return {}; }
  UidRange UserUidRange() override { return {}; }
};

// A blocking TLS session over a RawClient's socket.
class TlsSession {
 public:
  explicit TlsSession(int fd) : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    ssl_ = SSL_new(context_.get());
    ok_ = ssl_ && fd >= 0 && AttachSocket(ssl_, fd) && SSL_connect(ssl_) == 1;
  }
  ~TlsSession() {
    if (ssl_) SSL_free(ssl_);
  }
  bool Ok() const { return ok_; }
  bool Send(const std::string& bytes) {
    return ok_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  std::string ReadReply() {
    std::string all;
    char buffer[8192];
    for (;;) {
      size_t end = all.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = all.find("Content-Length: ");
        size_t length = at != std::string::npos && at < end ? std::stoul(all.substr(at + 16)) : 0;
        if (all.size() >= end + 4 + length) return all;
      }
      int got = SSL_read(ssl_, buffer, sizeof buffer);
      if (got <= 0) return all;
      all.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

enum class Port { kPlain, kTls, kClients };

const char kKeepAliveGet[] = "GET /css/style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
const char kBigGet[] = "GET /css/big.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";

// A listener with the real serve routine of a port, the console site and a stub back end.
class HostileFixture {
 public:
  HostileFixture() {
    dir.Write("web/css/style.css", "body{}");
    // More than the socket buffers of both ends hold, so a client that reads nothing stalls it.
    dir.Write("web/css/big.css", std::string(8 * 1024 * 1024, 'b'));
    dir.Write("web/index.html", "index ##USER##");
    dir.Write("web/login.html", "login");
    WriteSelfSignedCert(dir.Path("host.cert"), dir.Path("host.key"));
    std::string error;
    tls.Load(dir.Path("host.cert"), dir.Path("host.key"), error);
    site = std::make_unique<CHttpSite>(backend, dir.Path("web"));
    setup.site = site.get();
    setup.switches = &switches;
    setup.tls = &tls;
  }

  bool Start(Port port, const HttpLimits& limits = HttpLimits()) {
    port_ = port;
    switch (port) {
      case Port::kPlain:
        return listener.Start("127.0.0.1", 0, kPlainPortWorkers, [this](CHttpConnection& c) { ServePlainConnection(c, setup); },
                              limits);
      case Port::kTls:
        return listener.Start("127.0.0.1", 0, kTlsPortWorkers, [this](CHttpConnection& c) { ServeTlsConnection(c, setup); },
                              limits);
      case Port::kClients:
        return StartNegotiateTlsListener(listener, "127.0.0.1", 0, setup, limits);
    }
    return false;
  }
  bool Tls() const { return port_ != Port::kPlain; }

  // One request from source on a new connection; the reply, or empty.
  std::string Request(const std::string& request, const char* source = "127.0.0.1") {
    RawClient client(listener.Port(), source);
    if (!Tls()) {
      client.Send(request);
      return client.ReadReply();
    }
    TlsSession session(client.Fd());
    if (!session.Send(request)) return {};
    return session.ReadReply();
  }

  NoNames names;
  ScopedNameSource useNames{names};
  TempFolder dir;
  StubBackend backend;
  std::unique_ptr<CHttpSite> site;
  CListenerSwitchSet switches;
  CTlsServerContext tls;
  HttpPortSetup setup;
  CHttpListener listener;

 private:
  Port port_ = Port::kPlain;
};

class HostilePortTest : public ::testing::TestWithParam<Port> {};

// 40 clients trickling a byte a second, 40 idle kept-alive connections and 40 clients that
// never read their replies, each group from one address: the port keeps answering a normal
// client and stops, each well within the shortest time-out it would otherwise wait out (15 s).
TEST_P(HostilePortTest, NormalClientIsServedWhileHostileClientsHoldOn) {
  HostileFixture f;
  ASSERT_TRUE(f.Start(GetParam()));
  const uint16_t port = f.listener.Port();
  std::vector<std::unique_ptr<RawClient>> sockets;
  std::vector<std::unique_ptr<TlsSession>> sessions;

  std::vector<RawClient*> tricklers;
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    tricklers.push_back(sockets.back().get());
  }
  // A TLS record header announcing 512 bytes, then its body a byte at a time; plain ports get
  // a request head the same way.
  const std::string trickle = f.Tls() ? std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\0')
                                      : std::string("GET /css/style.css HTTP/1.1\r\nX-Slow: ") + std::string(512, 'x');
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    for (size_t at = 0; trickling.load() && at < trickle.size(); ++at) {
      for (RawClient* client : tricklers) send(client->Fd(), trickle.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && trickling.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<RawClient>(port, "127.0.0.3"));
    RawClient& idle = *sockets.back();
    if (!f.Tls()) {
      if (idle.Send(kKeepAliveGet)) idle.ReadSome(200);
      continue;
    }
    sessions.push_back(std::make_unique<TlsSession>(idle.Fd()));
    if (sessions.back()->Send(kKeepAliveGet)) sessions.back()->ReadReply();
  }
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<RawClient>(port, "127.0.0.4", 4096));
    RawClient& deaf = *sockets.back();
    if (!f.Tls()) {
      deaf.Send(kBigGet);
      continue;
    }
    sessions.push_back(std::make_unique<TlsSession>(deaf.Fd()));
    sessions.back()->Send(kBigGet);
  }
  // Every admitted non-reader has its reply under way (and its handler done).
  const int perAddress = GetParam() == Port::kClients ? 3 : 6;
  EXPECT_TRUE(WaitUntil([&] { return f.listener.ConnectionsInPhase(ConnectionPhase::kReply) >= perAddress; }, 10000));
  EXPECT_GT(f.listener.RefusedConnections(), 0);

  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    std::string reply = f.Request("GET /css/style.css HTTP/1.1\r\n\r\n");
    EXPECT_LT(MsSince(start), 8000) << round;
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK")) << round;
    EXPECT_NE(std::string::npos, reply.find("body{}")) << round;
  }

  auto stopStart = Clock::now();
  EXPECT_TRUE(f.listener.Shutdown());
  EXPECT_LT(MsSince(stopStart), 8000);
  trickling = false;
  trickler.join();
}

INSTANTIATE_TEST_SUITE_P(Ports, HostilePortTest, ::testing::Values(Port::kPlain, Port::kTls, Port::kClients),
                         [](const ::testing::TestParamInfo<Port>& info) {
                           return info.param == Port::kPlain ? "Plain" : info.param == Port::kTls ? "Tls" : "Clients";
                         });

// Without the per-address cap (clients from many hosts), workers that are scarce are taken back
// from idle, trickling and stalled connections, so a normal client still gets its turn.
TEST(HostileListenerTest, ScarceWorkersAreTakenBackFromSlowAndIdleClients) {
  HostileFixture f;
  HttpLimits limits;
  limits.maxConnectionsPerAddress = 0;
  ASSERT_TRUE(f.listener.Start("127.0.0.1", 0, 4, [&f](CHttpConnection& c) { ServePlainConnection(c, f.setup); },
                               limits));
  const uint16_t port = f.listener.Port();
  std::vector<std::unique_ptr<RawClient>> hostile;
  for (int i = 0; i < 4; ++i) {
    hostile.push_back(std::make_unique<RawClient>(port, "127.0.0.5"));
    hostile.back()->Send("GET /css/style.css HTTP/1.1\r\n");  // never finished
    hostile.push_back(std::make_unique<RawClient>(port, "127.0.0.6"));
    hostile.back()->Send(kKeepAliveGet);  // then idle
    hostile.push_back(std::make_unique<RawClient>(port, "127.0.0.7", 4096));
    hostile.back()->Send(kBigGet);  // never read
  }
  ASSERT_TRUE(WaitUntil([&] { return f.listener.BusyWorkers() == 4 && f.listener.QueuedSockets() > 0; }));

  auto start = Clock::now();
  std::string reply = f.Request("GET /css/style.css HTTP/1.1\r\n\r\n");
  EXPECT_LT(MsSince(start), 10000);  // the hostile ones would hold their workers for 15 s
  EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK"));

  // The stop is timed from a moment when no handler is busy with a reply (the server's own work,
  // such as hashing a large file, is finished first).
  WaitUntil([&] { return f.listener.ConnectionsInPhase(ConnectionPhase::kHandler) == 0; });
  auto stopStart = Clock::now();
  f.listener.Shutdown();
  EXPECT_LT(MsSince(stopStart), 8000);
}

// Deadlines per request: a head that trickles in, however steadily, ends at its bound.
TEST(HostileListenerTest, TricklingHeadMeetsItsDeadline) {
  HostileFixture f;
  HttpLimits limits;
  limits.headTimeoutMs = 600;
  ASSERT_TRUE(f.Start(Port::kPlain, limits));
  RawClient slow(f.listener.Port(), "127.0.0.2");
  auto start = Clock::now();
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {  // a deadline moved by every byte would never end
    slow.Send("x");
    closed = slow.ClosedWithin(100);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(MsSince(start), 10000);
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Anonymous 200 MB bodies are refused on their head: four at once (to an endpoint, the login
// form, a console page and a public page) leave the server's resident memory within 48 MB of
// where it started.
TEST(HostileListenerTest, AnonymousHugeBodiesAreRefusedAfterASmallRead) {
  HostileFixture f;
  ASSERT_TRUE(f.Start(Port::kPlain));
  const uint16_t port = f.listener.Port();
  const std::string length = std::to_string(200u * 1024 * 1024);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST /process HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", "HTTP/1.0 401"},
      {"POST /login.html HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", "HTTP/1.0 413"},
      {"POST /index.html HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", "HTTP/1.1 303"},
      {"GET /css/style.css HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n", "HTTP/1.0 413"},
  };
  // The answer comes on the head alone.
  for (const auto& [head, status] : cases) {
    RawClient client(port, "127.0.0.2");
    client.Send(head);
    EXPECT_EQ(0u, client.ReadAll().find(status)) << head;
  }

  const long baseline = ResidentKb();
  std::atomic<long> peak{baseline};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling.load()) {
      long now = ResidentKb();
      if (now > peak.load()) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> senders;
  std::atomic<uint64_t> mostSent{0};
  for (const auto& testCase : cases) {
    senders.emplace_back([&, head = testCase.first] {
      RawClient client(port, "127.0.0.3");
      struct timeval tv = {2, 0};
      setsockopt(client.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (!client.Send(head)) return;
      const std::string chunk(64 * 1024, 'a');
      uint64_t sent = 0;
      while (sent < 200u * 1024 * 1024) {
        ssize_t n = send(client.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<uint64_t>(n);
      }
      uint64_t seen = mostSent.load();
      while (sent > seen && !mostSent.compare_exchange_weak(seen, sent)) {
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  sampling = false;
  sampler.join();
  // What went out before the refusal is what the socket buffers held, not the body.
  EXPECT_LT(mostSent.load(), 32u * 1024 * 1024);
  EXPECT_LT(peak.load() - baseline, 48 * 1024);
}

std::string Basic(const std::string& credentials) { return "Authorization: Basic " + Base64Encode(credentials) + "\r\n"; }

std::string Post(const std::string& path, const std::string& headers, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t LoginCount(StubBackend& backend) {
  std::lock_guard<std::mutex> lock(backend.mutex);
  return backend.logins.size();
}

bool EventContains(StubBackend& backend, const std::u16string& text) {
  std::lock_guard<std::mutex> lock(backend.mutex);
  for (const std::u16string& event : backend.events)
    if (event.find(text) != std::u16string::npos) return true;
  return false;
}

// After five wrong passwords for one account from one address, that address is refused at once
// without a check, while the right password still works from another address; the lock is in
// the event log. The login form and Basic credentials share the count.
TEST(HostileLoginTest, WrongPasswordsLockTheGuesserOutButNotTheOwner) {
  HostileFixture f;
  ASSERT_TRUE(f.Start(Port::kPlain));
  for (int i = 0; i < 5; ++i) {
    std::string reply = i % 2 == 0 ? f.Request(Post("/status", Basic("admin:guess" + std::to_string(i)), "a=1"), "127.0.0.2")
                                   : f.Request(Post("/login.html", "", "name=admin&pass=guess"), "127.0.0.2");
    EXPECT_TRUE(reply.find("401") != std::string::npos || reply.find("303") != std::string::npos) << reply;
  }
  EXPECT_TRUE(EventContains(f.backend, u"admin (127.0.0.2)"));
  const size_t checks = LoginCount(f.backend);

  auto start = Clock::now();
  std::string refused = f.Request(Post("/status", Basic("admin:se cret+"), "a=1"), "127.0.0.2");
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_EQ(0u, refused.find("HTTP/1.0 401"));
  EXPECT_EQ(checks, LoginCount(f.backend));  // refused without a check

  std::string owner = f.Request(Post("/login.html", "", "name=admin&pass=se+cret%2B"), "127.0.0.3");
  EXPECT_NE(std::string::npos, owner.find("Set-Cookie: access=tok-1"));
}

// Prepaid-card codes are guessed like passwords: a caller whose codes keep failing is refused
// without the code being looked up.
TEST(HostileLoginTest, FailedCardCodesAreThrottled) {
  HostileFixture f;
  f.site->cookieLogin = false;
  ASSERT_TRUE(f.Start(Port::kPlain));
  auto calls = [&f] {
    std::lock_guard<std::mutex> lock(f.backend.mutex);
    return f.backend.calls.size();
  };
  for (int i = 0; i < 5; ++i)
    f.Request(Post("/activatepaidcard", Basic("webuser:pw"), "code=" + std::to_string(1000 + i)), "127.0.0.2");
  EXPECT_EQ(5u, calls());
  std::string refused = f.Request(Post("/activatepaidcard", Basic("webuser:pw"), "code=2000"), "127.0.0.2");
  EXPECT_EQ(5u, calls());
  EXPECT_NE(std::string::npos, refused.find("<velmo30 error=\"Too many attempts. Try again later.\"></velmo30>"));
  EXPECT_TRUE(EventContains(f.backend, u"card:0:7 (127.0.0.2)"));
}

// Large bodies of known callers count against one budget for the whole process, by the memory
// they will hold (about four times a body read whole): a body that would pass it is answered
// 503 on its head, one within it is read and served.
TEST(HostileListenerTest, LargeBodiesShareOneBudget) {
  HostileFixture f;
  HttpLimits limits;
  limits.largeBodyBudgetBytes = 6u * 1024 * 1024;
  ASSERT_TRUE(f.Start(Port::kPlain, limits));
  const std::string credentials = Basic("CONNECTOR-PREFIX-X-PS01:cpw");
  std::string over = f.Request("POST /process HTTP/1.1\r\n" + credentials + "Content-Length: 2097152\r\n\r\n");
  EXPECT_EQ(0u, over.find("HTTP/1.0 503 Service Unavailable\r\n")) << over;
  std::string within = f.Request(Post("/process", credentials, "a=" + std::string(1200 * 1024, 'x')));
  EXPECT_EQ(0u, within.find("HTTP/1.0 200 OK\r\n"));
}

// Host-account passwords are checked by a small pool off the workers. 16 addresses guessing
// them, two connections each, where a check takes two seconds (a slow directory behind PAM) leave a normal client served at once, and the port with its pool stops within a
// second.
TEST(HostileLoginTest, HostAccountGuessesHoldNoWorkers) {
  if (!InPreloadedChild()) {
    TempFolder pam;
    pam.Write("passdb", "host-alice:Secret-1:velmora\n");
    const std::string matrix = std::string(VELMORA_PAM_MATRIX) + " passdb=" + pam.Path("passdb");
    pam.Write("pam.d/velmora", "auth required " + matrix + "\naccount required " + matrix + "\n");
    pam.Write("pam.d/other", "auth required pam_deny.so\naccount required pam_deny.so\n");
    pam.Write("passwd", "host-alice:x:5001:5001::/nonexistent:/bin/false\n");
    pam.Write("group", "host-alice:x:5001:\n");
    return RunCurrentTestPreloaded({VELMORA_PAM_WRAPPER_LIB, VELMORA_NSS_WRAPPER_LIB},
                                   {{"PAM_WRAPPER", "1"},
                                    {"PAM_WRAPPER_SERVICE_DIR", pam.Path("pam.d")},
                                    {"PAM_WRAPPER_RUNTIME_DIR", pam.Path("")},
                                    {"PAM_WRAPPER_DISABLE_DEEPBIND", "1"},
                                    {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
                                    {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
                                    {"NSS_WRAPPER_PASSWD", pam.Path("passwd")},
                                    {"NSS_WRAPPER_GROUP", pam.Path("group")}});
  }
  CPasswordCheckPool pool(2, 6);
  HostileFixture f;
  std::atomic<int> checks{0};
  f.backend.hostLogin = [&pool, &checks](LoginCheck& check) {
    int32_t admin = 0;
    auto run = [name = check.name, password = check.password](int32_t& isAdmin) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return CheckWindowsLogon(WindowsLogonSettings(), u"", name, password, isAdmin);
    };
    const CPasswordCheckPool::Result result = pool.Run(run, std::chrono::milliseconds(5000), admin);
    ++checks;
    check.busy = result == CPasswordCheckPool::Result::kBusy || result == CPasswordCheckPool::Result::kTimedOut;
    if (result != CPasswordCheckPool::Result::kAccepted) return false;
    check.isConnector = true;  // whose calls "/status" takes
    check.printServerId = 5;
    check.accessType = kAccessConnector;
    return true;
  };
  ASSERT_TRUE(f.Start(Port::kPlain));
  // The stack is slow and right: the true password logs in.
  const auto first = Clock::now();
  const std::string right = f.Request(Post("/status", Basic("host-alice:Secret-1"), "a=1"));
  EXPECT_EQ(0u, right.find("HTTP/1.0 200 OK\r\n")) << right;
  EXPECT_GE(MsSince(first), 1500);

  std::atomic<bool> guessing{true};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 32; ++i) {
    guessers.emplace_back([&, i] {
      const std::string source = "127.0.0." + std::to_string(10 + i / 2);
      while (guessing.load()) {
        f.Request(Post("/status", Basic("host-alice:guess" + std::to_string(i)), "a=1"), source.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    EXPECT_EQ(0u, f.Request(Post("/status", Basic("CONNECTOR-PREFIX-X-PS01:cpw"), "a=1")).find("HTTP/1.0 200 OK\r\n"));
    EXPECT_LT(MsSince(start), 1900) << "round " << round;  // a password check alone takes 2 s
  }
  EXPECT_GT(checks.load(), 8);  // guesses past the pool's room were answered without a check
  const auto stop = Clock::now();
  f.listener.RequestStop();
  pool.Stop(CPasswordCheckPool::kStopBound);
  f.listener.Shutdown();
  EXPECT_LT(MsSince(stop), 1900);  // checks under way are not waited out
  guessing = false;
  for (std::thread& t : guessers) t.join();
}

int64_t StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
  return -1;
}

// Spool uploads are decoded into files as they arrive: four connectors posting 120 MB each at
// once raise the peak memory of the process by far less than the bytes in flight, and every
// spool file arrives whole. Other calls have caps that fit them: a web user's 120 MB post and
// a spool upload past its cap are refused on their heads.
TEST(HostileListenerTest, LargeUploadsAreNotHeldInMemory) {
  HostileFixture f;
  ASSERT_TRUE(f.Start(Port::kPlain));
  const std::string credentials = Basic("CONNECTOR-PREFIX-X-PS01:cpw");
  EXPECT_EQ(0u, f.Request("POST /currentusersetsettings HTTP/1.1\r\nCookie: access=tok-7\r\n"
                          "Content-Length: 125829120\r\n\r\n")
                    .find("HTTP/1.0 413 "));
  EXPECT_EQ(0u, f.Request("POST /process_spooler HTTP/1.1\r\n" + credentials + "Content-Length: 300000000\r\n\r\n")
                    .find("HTTP/1.0 413 "));

  // "QUJD" (the bytes "ABC") as the connector escapes it, 48 KB a block.
  std::string block;
  for (int i = 0; i < 2048; ++i) block += "\\u0051\\u0055\\u004a\\u0044";
  const std::string prefix =
      "process_spooler30=" + EscapeUnicode(u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n"
                                           u"<JobGUID>01234567-89ab-cdef-0123-456789abcdef</JobGUID><Spooler>");
  const std::string suffix = EscapeUnicode(u"</Spooler>\r\n</process_spooler>");
  const size_t blocks = ((120u << 20) - prefix.size() - suffix.size()) / block.size();
  const size_t total = prefix.size() + blocks * block.size() + suffix.size();

  std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM starts again from VmRSS
  const int64_t before = StatusKb("VmRSS:");
  std::vector<std::thread> senders;
  std::atomic<int> served{0};
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      RawClient client(f.listener.Port(), ("127.0.0." + std::to_string(2 + i)).c_str());
      bool sent = client.Send("POST /process_spooler HTTP/1.0\r\n" + credentials +
                              "Content-Length: " + std::to_string(total) + "\r\n\r\n" + prefix);
      for (size_t b = 0; sent && b < blocks; ++b) sent = client.Send(block);
      sent = sent && client.Send(suffix);
      if (sent && client.ReadReply().find("HTTP/1.0 200 OK\r\n") == 0) ++served;
    });
  }
  for (std::thread& t : senders) t.join();
  const int64_t peak = StatusKb("VmHWM:") - before;
  const int64_t inFlight = static_cast<int64_t>(4 * total / 1024);
  std::printf("4 spool uploads of %zu bytes: peak memory +%lld kB for %lld kB in flight\n", total,
              static_cast<long long>(peak), static_cast<long long>(inFlight));
  EXPECT_EQ(served.load(), 4);
  EXPECT_LT(peak * 2, inFlight * 3);
  std::lock_guard<std::mutex> lock(f.backend.mutex);
  ASSERT_EQ(f.backend.uploads.size(), 4u);
  for (const UploadedFile& upload : f.backend.uploads) {
    EXPECT_EQ(upload.size, blocks * 2048 * 3);
    EXPECT_EQ(upload.head.substr(0, 6), "ABCABC");
  }
  // The handler got the document without its spool data, and the files are gone.
  const ApiParamMap& params = f.backend.calls.back().params;
  EXPECT_NE(ApiParam(params, kUploadDocumentParam).find(u"<Spooler></Spooler>"), std::u16string::npos);
  // The request's end removes them, which may come just after its reply.
  const std::string file = WideToUtf8NoThrow(ApiParam(params, kUploadFileParam));
  WaitUntil([&] { return access(file.c_str(), F_OK) != 0; });
  EXPECT_EQ(access(file.c_str(), F_OK), -1);
}

// Odd text never makes a reply empty or malformed: a name full of markup and markers stays text
// in the page, and a reply that can't be put into UTF-8 is an error.
TEST(HostileTextTest, NamesAreEscapedAndUnconvertibleRepliesAreErrors) {
  HostileFixture f;
  f.dir.Write("web/client/index.html", "client ##USER## ##USER_ID## #!#Print#!#");
  f.backend.webUserName = u"<b x='1'>&##USER_ID###!#Print#!#";
  ASSERT_TRUE(f.Start(Port::kPlain));
  std::string page = f.Request("GET /index.html HTTP/1.1\r\nCookie: access=tok-7\r\n\r\n");
  EXPECT_NE(std::string::npos,
            page.find("client &lt;b x=&apos;1&apos;&gt;&amp;&#35;&#35;USER_ID&#35;&#35;&#35;!&#35;Print&#35;!&#35; 7 Print"))
      << page;

  f.backend.reply = u"<velmo30>\xD83D</velmo30>";  // half a surrogate pair
  std::string reply = f.Request(Post("/currentuserinfo", "Cookie: access=tok-7\r\n", "a=1"));
  EXPECT_EQ(0u, reply.find("HTTP/1.0 500 Internal Server Error\r\n")) << reply;
}

}  // namespace
