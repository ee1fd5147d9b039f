// The connector's server client against a TLS stub on 127.0.0.1 that answers as told.
#include "Grisholt/ServerQuery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/LoopbackTlsListener.h"
#include "testsupport/TestCert.h"
#include "platform/text/CharsetConvert.h"

namespace {

// Accepts TLS connections one after another; for each it reads one request (head and
// Content-Length body) and hands the TLS object to the behaviour, which answers or not.
class TlsStub {
 public:
  using Behaviour = std::function<void(SSL*)>;

  TlsStub(const std::string& cert, const std::string& key) {
    listener_ = std::make_unique<LoopbackTlsListener>(cert, key, 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~TlsStub() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return listener_->port(); }
  void Answer(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = std::move(behaviour);
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Run() {
    while (!stop_) {
      struct pollfd p = {listener_->fd(), POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      int client = accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      struct timeval tv = {5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(listener_->ctx());
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buffer[4096];
        int got;
        while (!Complete(request) && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0)
          request.append(buffer, static_cast<size_t>(got));
        Behaviour behaviour;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_ = request;
          behaviour = behaviour_;
        }
        if (behaviour) behaviour(ssl);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(client);
    }
  }
  static bool Complete(const std::string& request) {
    size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t at = request.find("Content-Length: ");
    return at == std::string::npos || request.size() >= end + 4 + std::stoul(request.substr(at + 16));
  }

  std::unique_ptr<LoopbackTlsListener> listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  Behaviour behaviour_;
  std::string received_;
};

void Send(SSL* ssl, const std::string& bytes) { SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); }

class ServerQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteSelfSignedCert(env_ / "server.cert", env_ / "server.key"));
    stub_ = std::make_unique<TlsStub>(env_ / "server.cert", env_ / "server.key");
    Set(u"ConnectorHost", u"127.0.0.1");
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", stub_->Port()));
    Set(u"ConnectorHostCert", Utf8ToWide(env_ / "server.cert"));
  }
  static void Set(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  static std::string Text(const std::u16string& text) { return WideToUtf8NoThrow(text); }

  ConnectorEnvironment env_;
  std::unique_ptr<TlsStub> stub_;
  std::atomic<bool> release_{false};
};

TEST_F(ServerQueryTest, PostsTheEscapedDocumentWithItsLength) {
  stub_->Answer([](SSL* ssl) { Send(ssl, "HTTP/1.0 200 OK\r\n\r\n<velmo30><process30><result>ok</result></process30></velmo30>"); });
  EXPECT_EQ(u"HTTP/1.0 200 OK\r\n\r\n<velmo30><process30><result>ok</result></process30></velmo30>",
            QueryServer(u"abcd", "VELMORA_CONNECTOR-PS1:pw", "process"));
  EXPECT_EQ(
      "POST /process HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAuthorization: Basic "
      "VkVMTU9SQV9DT05ORUNUT1ItUFMxOnB3\r\nUser-Agent: Mozilla/4.0\r\nContent-Length: 34\r\n\r\n"
      "process30=\\u0061\\u0062\\u0063\\u0064",
      stub_->Received());
}

TEST_F(ServerQueryTest, LongRepliesOverManyRecordsAreReadWhole) {
  const std::string body = "<velmo30><preprocess>" + std::string(30000, 'x') + "</preprocess></velmo30>";
  stub_->Answer([&body](SSL* ssl) {
    Send(ssl, "HTTP/1.0 200 OK\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(ssl, "Content-Type: text/xml\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 7000) Send(ssl, body.substr(at, 7000));
  });
  EXPECT_EQ(Utf8ToWide("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body),
            QueryServer(u"<process30/>", "u:p", "preprocess"));
}

TEST_F(ServerQueryTest, FailuresComeBackAsErrorReplies) {
  struct Case {
    const char* name;
    std::function<void(SSL*)> behaviour;
    const char16_t* expected;
  } cases[] = {
      {"401", [](SSL* ssl) { Send(ssl, "HTTP/1.0 401 Unauthorized\r\n\r\n"); },
       u"<velmo30><error id=\"10111\" explain=\"Unauthorized access. Query: &lt;status30/&gt;.\""},
      {"closed without a reply", [](SSL*) {}, u"<velmo30><error id=\"10054\" explain=\"Host Error\""},
      {"silent", [this](SSL*) {
         for (int i = 0; i < 3000 && !release_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       }, u"<velmo30><error id=\"10060\" explain=\"TimeOut\""},
  };
  // A "status" waits half of ConnectorWait: 5 s, generous for the answers that come at once,
  // and far below the silent server's minute.
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 10));
  for (Case& c : cases) {
    stub_->Answer(c.behaviour);
    release_ = false;
    const auto start = std::chrono::steady_clock::now();
    std::u16string reply = QueryServer(u"<status30/>", "u:p", "status");
    EXPECT_NE(std::u16string::npos, reply.find(c.expected)) << c.name << ": " << Text(reply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40)) << c.name;
    release_ = true;  // ends a silent connection
  }
}

// A call the connector cannot make (no password, no descriptor left) is not sent, and says so:
// the server was not tried, so it is not taken for out of reach.
TEST_F(ServerQueryTest, CallsTheConnectorCannotMakeAreNotSent) {
  stub_->Answer([](SSL* ssl) { Send(ssl, "HTTP/1.0 200 OK\r\n\r\n<velmo30></velmo30>"); });
  EXPECT_TRUE(IsNotSentReply(QueryServer(u"<process30/>", "VELMORA_CONNECTOR-PS1:", "process")));
  EXPECT_TRUE(IsNotSentReply(QueryServer(u"<process30/>", "", "process")));
  EXPECT_TRUE(stub_->Received().empty());
  // No descriptor left, in a child of its own so that the limit stays there.
  const pid_t child = fork();
  if (child == 0) {
    struct rlimit none = {3, 3};
    setrlimit(RLIMIT_NOFILE, &none);
    _exit(IsNotSentReply(QueryServer(u"<process30/>", "u:p", "process")) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The server's own refusal is its answer, not a call left unmade.
  stub_->Answer([](SSL* ssl) { Send(ssl, "HTTP/1.0 401 Unauthorized\r\n\r\n"); });
  EXPECT_FALSE(IsNotSentReply(QueryServer(u"<process30/>", "u:p", "process")));
}

// A server that does not answer (stopped: its port takes connections into its backlog and says
// nothing; or it reads the request and never replies) holds no call past a stop, whatever
// ConnectorWait says: the connector's stop and a job thread's own each end the call at once,
// as stopped, and a call made under a stop is not sent.
TEST_F(ServerQueryTest, AStopEndsACallToAServerThatDoesNotAnswer) {
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 120));
  const int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(mute, 16));
  ASSERT_EQ(0, getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length));
  stub_->Answer([this](SSL*) {
    while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  struct Case {
    const char* name;
    bool noHandshake;  // the mute port, else the stub that reads and never replies
    bool threadStop;   // the thread's own stop, else the connector's
  } cases[] = {
      {"no handshake, the connector's stop", true, false},
      {"no handshake, the thread's stop", true, true},
      {"no reply, the connector's stop", false, false},
      {"no reply, the thread's stop", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release_ = false;
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort",
                             c.noHandshake ? ntohs(address.sin_port) : stub_->Port()));
    ServerCallStop own;
    std::u16string reply;
    std::thread call([&] {
      ServerCallScope scope(own);
      reply = QueryServer(u"<process30/>", "u:p", "process");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto stopping = std::chrono::steady_clock::now();
    (c.threadStop ? own : ProcessServerCalls()).Stop();
    call.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_TRUE(IsStoppedReply(reply)) << Text(reply);
    EXPECT_FALSE(IsNotSentReply(reply));
    ProcessServerCalls().Reset();
    release_ = true;
  }
  close(mute);
  // Stopped before it is made: nothing goes out.
  stub_->Answer([](SSL* ssl) { Send(ssl, "HTTP/1.0 200 OK\r\n\r\n<velmo30></velmo30>"); });
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", stub_->Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string before = stub_->Received();
  ServerCallStop own;
  own.Stop();
  {
    ServerCallScope scope(own);
    EXPECT_TRUE(IsStoppedReply(QueryServer(u"<process30>late</process30>", "u:p", "process")));
  }
  EXPECT_EQ(before, stub_->Received());
  // Outside the scope the thread's calls go out again.
  EXPECT_FALSE(IsStoppedReply(QueryServer(u"<process30/>", "u:p", "process")));
}

TEST_F(ServerQueryTest, WaitsAreHalvedForStatusAndBounded) {
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 10));
  EXPECT_EQ(10000, ServerReplyTimeoutMs("process"));
  EXPECT_EQ(5000, ServerReplyTimeoutMs("status"));
  EXPECT_EQ(5000, ServerReplyTimeoutMs("connectorsettings"));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 0));
  EXPECT_EQ(300000, ServerReplyTimeoutMs("process"));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 600));
  EXPECT_EQ(600000, ServerReplyTimeoutMs("process"));
}

TEST_F(ServerQueryTest, AServerWithAnotherCertificateIsRefused) {
  stub_->Answer([](SSL* ssl) { Send(ssl, "HTTP/1.0 200 OK\r\n\r\n<velmo30/>"); });
  ASSERT_TRUE(WriteSelfSignedCert(env_ / "other.cert", env_ / "other.key"));
  Set(u"ConnectorHostCert", Utf8ToWide(env_ / "other.cert"));
  std::u16string reply = QueryServer(u"<status30/>", "u:p", "status");
  EXPECT_NE(std::u16string::npos, reply.find(u"explain=\"SSL Error ( ")) << Text(reply);
  EXPECT_EQ("", stub_->Received());

  // The right certificate, but for another name than the one asked for.
  Set(u"ConnectorHostCert", Utf8ToWide(env_ / "server.cert"));
  Set(u"ConnectorHost", u"localhost.localdomain");
  reply = QueryServer(u"<status30/>", "u:p", "status");
  EXPECT_EQ(std::u16string::npos, reply.find(u"HTTP/1.0 200")) << Text(reply);
}

TEST_F(ServerQueryTest, CredentialsNameThePrintServer) {
  Set(u"ConnectorPrintServer", u"PRINTSRV");
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", u"secret"));
  chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600);
  EXPECT_EQ("VELMORA_CONNECTOR-PRINTSRV:secret", ConnectorCredentials());
}

// Short of descriptors, a registry read fails while the next one succeeds. A key that is there
// but cannot be read is no key without the values: neither a default nor the product key's value
// stands in, or the login would name another print server (which the server renames, or
// refuses) and the call would go elsewhere; the call is not sent instead.
TEST_F(ServerQueryTest, SettingsThatCannotBeReadSendNothing) {
  stub_->Answer([](SSL* ssl) { Send(ssl, "HTTP/1.0 200 OK\r\n\r\n<velmo30></velmo30>"); });
  Set(u"ConnectorPrintServer", u"PRINTSRV");
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", u"secret"));
  ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
  const std::string productFolder = env_.ConnectorKeyFolder() + "/../Velmora4";
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ConnectorPrintServer", u"OTHER"));
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ConnectorHostPass", u"product"));
  ASSERT_EQ(0, chmod((productFolder + "/.values").c_str(), 0600));
  ASSERT_EQ("VELMORA_CONNECTOR-PRINTSRV:secret", ConnectorCredentials());

  const std::string values = env_.ConnectorKeyFolder() + "/.values";
  const std::string kept = values + ".kept";
  ASSERT_EQ(0, rename(values.c_str(), kept.c_str()));
  ASSERT_EQ(0, mkdir(values.c_str(), 0700));  // there, but no values can be read from it
  EXPECT_EQ("", ConnectorCredentials());
  EXPECT_EQ("", ConnectorHostPassword());
  const std::u16string reply = QueryServer(u"<process30/>", "VELMORA_CONNECTOR-PRINTSRV:secret", "process");
  EXPECT_TRUE(IsNotSentReply(reply)) << Text(reply);
  EXPECT_EQ("", stub_->Received());

  // A connector key that is not there at all leaves the values to the product key.
  ASSERT_EQ(0, rmdir(values.c_str()));
  ASSERT_EQ(0, rename(kept.c_str(), values.c_str()));
  ASSERT_EQ("VELMORA_CONNECTOR-PRINTSRV:secret", ConnectorCredentials());
  std::filesystem::remove_all(env_.ConnectorKeyFolder());
  EXPECT_EQ("VELMORA_CONNECTOR-OTHER:product", ConnectorCredentials());
}

}  // namespace
