// The desktop clients' port end to end against the throw-away realm of scripts/services/kdc.sh:
// a SPNEGO client with a ticket of alice@VELMORA.TEST completes the Negotiate exchange on a real
// listener on 127.0.0.1, then TLS, then requests that log in by the connection's Windows account.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "Kestrum/auth/NegotiateExchange.h"
#include "Kestrum/auth/tests/KerberosTestRealm.h"
#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "httpcore/SocketIo.h"
#include "Kestrum/http/tests/StubBackend.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "testsupport/TestClient.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

// Basic credentials of a Windows user's desktop client: "CLIENT_USER_WINDOWS-key1-alice:x".
const char kWindowsClientRequest[] =
    "POST /clientinfo HTTP/1.1\r\nHost: localhost\r\n"
    "Authorization: Basic Q0xJRU5UX1VTRVJfV0lORE9XUy1rZXkxLWFsaWNlOng=\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n"
    "Connection: keep-alive\r\n\r\nid=7&client=";

// A TLS client on an already connected socket; certificates are not the point here.
class TlsClient {
 public:
  TlsClient() : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {}
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
  }
  bool Connect(int fd) {
    ssl_ = SSL_new(context_.get());
    return ssl_ && AttachSocket(ssl_, fd) && SSL_connect(ssl_) == 1;
  }
  bool Send(const std::string& bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  // One reply with a Content-Length (every reply of these requests has one).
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
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
  SSL* ssl_ = nullptr;
};

class NegotiatePortTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!realm.missing().empty()) {
      if (UnderCI()) FAIL() << realm.missing();
      GTEST_SKIP() << realm.missing();
    }
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4"));
    RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4", u"LogPrintDirectory",
                 Utf8ToWide(environment / "log"));
    realm.Use();
    negotiate.keytab = realm.Get("VELMORA_KDC_SERVICE_KEYTAB");
    negotiate.realms = CRealmDomainMap::Parse("VELMORA.TEST=VELMORA");
    negotiate.maxTokenSize = 48000;

    ASSERT_TRUE(WriteSelfSignedCert(dir.Path("host.cert"), dir.Path("host.key")));
    std::string error;
    ASSERT_TRUE(tls.Load(dir.Path("host.cert"), dir.Path("host.key"), error)) << error;
    site = std::make_unique<CHttpSite>(backend, dir.Path("web"));
    setup.site = site.get();
    setup.switches = &switches;
    setup.tls = &tls;
    setup.negotiate = &negotiate;
    HttpLimits limits;
    limits.readTimeoutMs = 60000;  // far above the tests' bounds, which tell "at once" from a time-out
    ASSERT_TRUE(StartNegotiateTlsListener(listener, "127.0.0.1", 0, setup, limits));
  }
  void TearDown() override { listener.Shutdown(); }

  std::vector<LoginCheck> LoginChecks() {
    std::lock_guard<std::mutex> lock(backend.mutex);
    return backend.loginChecks;
  }
  std::vector<RecordedCall> Calls() {
    std::lock_guard<std::mutex> lock(backend.mutex);
    return backend.calls;
  }

  TestEnvironment environment;  // registry and the folder of the server's failure log
  KerberosTestRealm realm;
  NegotiateSettings negotiate;
  TempFolder dir;
  StubBackend backend;
  std::unique_ptr<CHttpSite> site;
  CListenerSwitchSet switches;
  CTlsServerContext tls;
  HttpPortSetup setup;
  CHttpListener listener;
};

TEST_F(NegotiatePortTest, KerberosClientIsServedAsItsWindowsAccount) {
  RawClient raw(listener.Port());
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(realm.RunSpnegoClient(raw.Fd()));
  TlsClient client;
  ASSERT_TRUE(client.Connect(raw.Fd()));

  // Two requests on the kept-alive connection: the name holds for the whole connection.
  for (int request = 0; request < 2; ++request) {
    ASSERT_TRUE(client.Send(kWindowsClientRequest));
    std::string reply = client.ReadReply();
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << reply;
  }

  std::vector<LoginCheck> checks = LoginChecks();
  ASSERT_EQ(2u, checks.size());
  for (const LoginCheck& check : checks) {
    EXPECT_EQ(u"VELMORA\\alice", check.windowsAccount);
    // The loopback peer under its forward-confirmed name, or its address.
    std::string peer = WideToUtf8(check.peerHostName);
    EXPECT_TRUE(peer == "\\\\localhost" || peer == "\\\\127.0.0.1") << peer;
  }
  std::vector<RecordedCall> calls = Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(u"/clientinfo", calls[0].path);
  EXPECT_EQ(u"31", calls[0].params.at(u"id"));  // alice's id, not the 7 the client sent
  EXPECT_EQ(u"user_windows", calls[0].params.at(u"client"));
  EXPECT_EQ(u"3", calls[0].params.at(u"access_type"));
}

TEST_F(NegotiatePortTest, UnmappedRealmIsServedWithoutName) {
  negotiate.realms = CRealmDomainMap::Parse("OTHER.TEST=OTHER");
  RawClient raw(listener.Port());
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(realm.RunSpnegoClient(raw.Fd()));
  TlsClient client;
  ASSERT_TRUE(client.Connect(raw.Fd()));
  ASSERT_TRUE(client.Send(kWindowsClientRequest));
  EXPECT_EQ(0u, client.ReadReply().find("HTTP/1.0 401 Unauthorized"));
  std::vector<LoginCheck> checks = LoginChecks();
  ASSERT_EQ(1u, checks.size());
  EXPECT_EQ(u"", checks[0].windowsAccount);
  EXPECT_TRUE(Calls().empty());
}

// A refused token fails the exchange without an answer; the connection goes on to TLS and is
// served, but without a Windows account its Windows-user login fails.
TEST_F(NegotiatePortTest, BadTokenIsServedWithoutName) {
  const std::string tokens[] = {
      std::string("\x20\x00\x00\x00", 4) + std::string(32, '\x5a'),
      std::string("\x04\x00\x00\x00\x60\x82\x10\x00", 8),  // SPNEGO header cut short
  };
  for (const std::string& token : tokens) {
    RawClient raw(listener.Port());
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.Send(token));
    TlsClient client;
    ASSERT_TRUE(client.Connect(raw.Fd()));  // the server sent nothing before the handshake
    ASSERT_TRUE(client.Send(kWindowsClientRequest));
    EXPECT_EQ(0u, client.ReadReply().find("HTTP/1.0 401 Unauthorized"));
  }
  std::vector<LoginCheck> checks = LoginChecks();
  ASSERT_EQ(2u, checks.size());
  for (const LoginCheck& check : checks) {
    EXPECT_EQ(u"", check.windowsAccount);
    EXPECT_FALSE(check.peerHostName.empty());  // the peer's name is looked up all the same
  }
  EXPECT_TRUE(Calls().empty());
}

// A frame above the token limit fails the exchange before its body is read; the body is then no
// TLS handshake, so the connection is not served. A client that starts with TLS fares the same:
// its first four bytes announce a frame far above the limit.
TEST_F(NegotiatePortTest, OversizeFrameIsRefused) {
  const std::string openings[] = {std::string("\x81\xbb\x00\x00", 4) + std::string(64, '\x60'), std::string()};
  for (const std::string& opening : openings) {
    RawClient raw(listener.Port());
    ASSERT_TRUE(raw.Connected());
    if (!opening.empty()) {
      ASSERT_TRUE(raw.Send(opening));
    }
    auto started = std::chrono::steady_clock::now();
    TlsClient client;
    EXPECT_FALSE(client.Connect(raw.Fd())) << opening.size();
    EXPECT_TRUE(raw.ClosedWithin(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  EXPECT_TRUE(LoginChecks().empty());
  EXPECT_TRUE(Calls().empty());
}

// A client that stalls in the middle of the exchange does not hold up the listener's stop.
TEST_F(NegotiatePortTest, StopEndsStalledExchange) {
  RawClient raw(listener.Port());
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(raw.Send(std::string("\x40\x00\x00\x00\x60", 5)));  // 64 bytes announced, 1 sent
  ASSERT_TRUE(WaitUntil([&] { return listener.BusyWorkers() == 1; }));
  auto started = std::chrono::steady_clock::now();
  listener.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
