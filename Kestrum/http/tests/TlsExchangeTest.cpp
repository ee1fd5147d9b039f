// The TLS port over loopback: curl as the browser, with a throwaway certificate.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>

#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "httpcore/SocketIo.h"
#include "Kestrum/http/tests/RunProgram.h"
#include "Kestrum/http/tests/StubBackend.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "testsupport/TestClient.h"

namespace {

class TlsExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteSelfSignedCert(dir.Path("host.cert"), dir.Path("host.key")));
    dir.Write("web/css/style.css", "body{}");
    std::string error;
    ASSERT_TRUE(tls.Load(dir.Path("host.cert"), dir.Path("host.key"), error)) << error;
    site = std::make_unique<CHttpSite>(backend, dir.Path("web"));
    setup.site = site.get();
    setup.switches = &switches;
    setup.tls = &tls;
    HttpLimits limits;
    limits.keepAliveIdleMs = 0;
    ASSERT_TRUE(listener.Start(
        "127.0.0.1", 0, 4, [this](CHttpConnection& c) { ServeTlsConnection(c, setup); }, limits));
  }
  void TearDown() override { listener.Shutdown(); }

  ProgramResult Curl(std::vector<std::string> extra, const std::string& path) {
    std::string port = std::to_string(listener.Port());
    std::vector<std::string> args = {"curl", "-s", "-i", "--max-time", "10", "--cacert", dir.Path("host.cert"),
                                     "--resolve", "localhost:" + port + ":127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://localhost:" + port + path);
    return RunProgram(args);
  }

  TempFolder dir;
  StubBackend backend;
  std::unique_ptr<CHttpSite> site;
  CListenerSwitchSet switches;
  CTlsServerContext tls;
  HttpPortSetup setup;
  CHttpListener listener;
};

TEST_F(TlsExchangeTest, StaticFileAndLoginOverTls) {
  ProgramResult css = Curl({}, "/css/style.css");
  ASSERT_EQ(0, css.exitCode);
  EXPECT_EQ(0u, css.output.find("HTTP/1.0 200 OK\r\n"));
  EXPECT_NE(std::string::npos, css.output.find("\r\n\r\nbody{}"));

  ProgramResult login = Curl({"--data", "name=admin&pass=se+cret%2B"}, "/login.html");
  ASSERT_EQ(0, login.exitCode);
  EXPECT_NE(std::string::npos, login.output.find("Set-Cookie: access=tok-1; HttpOnly; SameSite=Strict; Secure\r\n"))
      << login.output;

  ProgramResult api = Curl({"-u", "CONNECTOR-PREFIX-X-PS01:cpw", "--data", "status30=x"}, "/status");
  ASSERT_EQ(0, api.exitCode);
  EXPECT_NE(std::string::npos, api.output.find("Content-Type: text/xml"));
}

TEST_F(TlsExchangeTest, OldProtocolVersionsAreRefused) {
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(client, 0);
  SSL_CTX_set_min_proto_version(client, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(client, TLS1_1_VERSION);
  RawClient raw(listener.Port());
  SSL* ssl = SSL_new(client);
  AttachSocket(ssl, raw.Fd());
  EXPECT_NE(1, SSL_connect(ssl));
  SSL_free(ssl);
  SSL_CTX_free(client);
}

// The stalled handshake would hold the stop for the read time-out (30 s).
TEST_F(TlsExchangeTest, StopsWithIdleAndStalledTlsClients) {
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  RawClient idle(listener.Port());
  SSL* ssl = SSL_new(client);
  AttachSocket(ssl, idle.Fd());
  ASSERT_EQ(1, SSL_connect(ssl));
  std::string request = "GET /css/style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
  ASSERT_GT(SSL_write(ssl, request.data(), static_cast<int>(request.size())), 0);
  char buffer[1024];
  ASSERT_GT(SSL_read(ssl, buffer, sizeof buffer), 0);
  RawClient stalled(listener.Port());  // never starts its handshake
  stalled.Send("\x16\x03\x01");         // nor finishes it
  ASSERT_TRUE(WaitUntil([&] { return listener.BusyWorkers() == 2; }));

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(listener.Shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(stalled.ClosedWithin(10000));
  SSL_free(ssl);
  SSL_CTX_free(client);
}

TEST(TlsServerContextTest, MissingFilesAreReported) {
  TempFolder dir;
  CTlsServerContext tls;
  std::string error;
  EXPECT_FALSE(tls.Load(dir.Path("host.cert"), dir.Path("host.key"), error));
  EXPECT_EQ("Can't read SSL cert file", error);
  ASSERT_TRUE(WriteSelfSignedCert(dir.Path("host.cert"), dir.Path("other.key")));
  EXPECT_FALSE(tls.Load(dir.Path("host.cert"), dir.Path("host.key"), error));
  EXPECT_EQ("Can't read SSL key file", error);
  EXPECT_NE(nullptr, tls.Get());
  tls.Free();
  EXPECT_EQ(nullptr, tls.Get());
}

// A key file with a pass phrase is refused at once: no prompt, no wait for a terminal.
TEST(TlsServerContextTest, KeyWithAPassPhraseFailsWithoutAsking) {
  TempFolder dir;
  ASSERT_TRUE(WriteSelfSignedCert(dir.Path("host.cert"), dir.Path("plain.key")));
  FILE* in = fopen(dir.Path("plain.key").c_str(), "r");
  ASSERT_NE(nullptr, in);
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  fclose(in);
  ASSERT_NE(nullptr, key);
  FILE* out = fopen(dir.Path("host.key").c_str(), "w");
  ASSERT_NE(nullptr, out);
  const char phrase[] = "phrase";
  EXPECT_EQ(1, PEM_write_PrivateKey(out, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(phrase),
                                    sizeof phrase - 1, nullptr, nullptr));
  fclose(out);
  EVP_PKEY_free(key);

  CTlsServerContext tls;
  std::string error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tls.Load(dir.Path("host.cert"), dir.Path("host.key"), error));
  EXPECT_EQ("Can't read SSL key file", error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a prompt would wait for ever
}

}  // namespace
