#include "Kestrum/http/TCPQuery.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Kestrum/http/ConnectionSetup.h"
#include "common/ConnectionJournal.h"
#include "httpcore/HttpListener.h"
#include "httpcore/SocketIo.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "platform/text/CharsetConvert.h"

namespace {

// A TLS peer that reads one request and answers with a canned reply (or nothing).
class FakePeer {
 public:
  explicit FakePeer(const TempFolder& dir, const std::string& name = "localhost", bool withIp = true) {
    WriteSelfSignedCert(dir.Path("peer.cert"), dir.Path("peer.key"), name, withIp);
    std::string error;
    tls_.Load(dir.Path("peer.cert"), dir.Path("peer.key"), error);
    listener_.Start("127.0.0.1", 0, 2, [this](CHttpConnection& c) { Serve(c); });
  }
  ~FakePeer() { listener_.Shutdown(); }

  uint16_t Port() const { return listener_.Port(); }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::string reply = "HTTP/1.0 200 OK\r\n\r\n<velmo30>yes</velmo30>";
  bool answer = true;

 private:
  void Serve(CHttpConnection& c) {
    auto context = tls_.Get();
    SSL* ssl = SSL_new(context.get());
    AttachSocket(ssl, c.socket);
    c.tls = ssl;
    if (DriveTls(ssl, c.socket, [ssl] { return SSL_accept(ssl); }, 5000, &c.listener->stop, nullptr) == 1) {
      std::string request;
      char buffer[4096];
      int64_t got;
      while (request.find("\r\n\r\n") == std::string::npos || !BodyComplete(request)) {
        if ((got = c.Receive(buffer, sizeof buffer)) <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = request;
      }
      if (answer) {
        c.Send(reply.data(), static_cast<int32_t>(reply.size()));
      } else {
        while (!c.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    c.tls = nullptr;
  }
  static bool BodyComplete(const std::string& request) {
    size_t at = request.find("Content-Length: ");
    size_t end = request.find("\r\n\r\n");
    if (at == std::string::npos) return true;
    return request.size() >= end + 4 + std::stoul(request.substr(at + 16));
  }

  CTlsServerContext tls_;
  CHttpListener listener_;
  std::mutex mutex_;
  std::string received_;
};

CTCPQuery QueryTo(const TempFolder& dir, uint16_t port, const std::string& host = "localhost") {
  CTCPQuery query;
  query.hostName = host;
  query.port = port;
  query.certificateFile = dir.Path("peer.cert");
  return query;
}

// A bound socket that does not listen: its port refuses connections.
struct ClosedPort {
  ClosedPort() {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length) == 0)
      port = ntohs(sa.sin_port);
  }
  ~ClosedPort() { close(fd); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
};

TEST(TCPQueryTest, PostsTheEscapedMessageAndReturnsTheReply) {
  TempFolder dir;
  FakePeer peer(dir);
  CTCPQuery query = QueryTo(dir, peer.Port());
  EXPECT_EQ(u"HTTP/1.0 200 OK\r\n\r\n<velmo30>yes</velmo30>", query.Query(u"\u00e9", "user:pass", "clientnotify"));
  EXPECT_EQ(
      "POST /clientnotify HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAuthorization: Basic "
      "dXNlcjpwYXNz\r\nUser-Agent: Mozilla/4.0\r\nContent-Length: 19\r\n\r\nclientnotify=\\u00e9",
      peer.Received());
  // An empty message sends the command and "=" alone.
  EXPECT_NE(std::string::npos, CTCPQuery::ComposeRequest(u"", "a:b", "status").find("Content-Length: 7\r\n\r\nstatus="));
}

TEST(TCPQueryTest, UnauthorizedAndLongReplies) {
  TempFolder dir;
  FakePeer peer(dir);
  peer.reply = "HTTP/1.0 401 Unauthorized\r\n\r\n";
  std::u16string result = QueryTo(dir, peer.Port()).Query(u"x", "u:p", "askclientprint");
  EXPECT_NE(std::u16string::npos, result.find(u"id=\"10111\" explain=\"Unauthorized access\"")) << WideToUtf8NoThrow(result);

  peer.reply = std::string(1500, 'a');
  EXPECT_EQ(std::u16string(999, u'a'), QueryTo(dir, peer.Port()).Query(u"x", "u:p", "clientinfoprint"));
}

TEST(TCPQueryTest, PeerIsVerifiedAgainstTheConfiguredCertificate) {
  TempFolder dir;
  FakePeer peer(dir);
  ASSERT_TRUE(WriteSelfSignedCert(dir.Path("other.cert"), dir.Path("other.key")));
  CTCPQuery stranger = QueryTo(dir, peer.Port());
  stranger.certificateFile = dir.Path("other.cert");
  std::u16string result = stranger.Query(u"x", "u:p", "clientnotify");
  EXPECT_NE(std::u16string::npos, result.find(u"explain=\"SSL Error ( ")) << WideToUtf8NoThrow(result);
  EXPECT_EQ("", peer.Received());

}

TEST(TCPQueryTest, PeerMustCarryTheHostNameUnlessPinned) {
  TempFolder dir;
  FakePeer peer(dir, "printserver", false);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    CTCPQuery query = QueryTo(dir, peer.Port(), host);
    EXPECT_NE(std::u16string::npos, query.Query(u"x", "u:p", "clientnotify").find(u"SSL Error ( ")) << host;
    query.verifyHostName = false;  // the file pins the peer's own certificate
    EXPECT_EQ(u"HTTP/1.0 200 OK\r\n\r\n<velmo30>yes</velmo30>", query.Query(u"x", "u:p", "clientnotify")) << host;
  }
}

TEST(TCPQueryTest, SilentPeerTimesOutAndClosedPortFailsToConnect) {
  TempFolder dir;
  FakePeer peer(dir);
  peer.answer = false;
  CTCPQuery query = QueryTo(dir, peer.Port());
  query.receiveTimeoutMs = 300;
  std::u16string result = query.Query(u"x", "u:p", "clientnotify");
  EXPECT_NE(std::u16string::npos, result.find(u"id=\"10060\" explain=\"TimeOut\"")) << WideToUtf8NoThrow(result);

  ClosedPort closed;
  ASSERT_NE(0, closed.port);
  result = QueryTo(dir, closed.port).Query(u"x", "u:p", "clientnotify");
  EXPECT_NE(std::u16string::npos, result.find(u"explain=\"Connection error\"")) << WideToUtf8NoThrow(result);
  EXPECT_EQ("", CTCPQuery::QueryNoSSL("127.0.0.1", closed.port, "@PJL INFO STATUS\r\n"));
}

std::vector<std::string> journalLines;
void TakeJournalLine(std::string_view line) { journalLines.emplace_back(line); }

// What an administrator finds in the journal: why the peer cannot be used, once per kind until
// it answers again.
TEST(TCPQueryTest, EachKindOfFailureIsToldOnceUntilThePeerAnswers) {
  TempFolder dir;
  FakePeer peer(dir, "printserver", false);
  ASSERT_TRUE(WriteSelfSignedCert(dir.Path("other.cert"), dir.Path("other.key")));
  journalLines.clear();
  SetPeerJournalSink(TakeJournalLine);
  const std::string where = "localhost:" + std::to_string(peer.Port());
  CTCPQuery stranger = QueryTo(dir, peer.Port());
  stranger.certificateFile = dir.Path("other.cert");
  CTCPQuery misnamed = QueryTo(dir, peer.Port());
  CTCPQuery unreadable = QueryTo(dir, peer.Port());
  unreadable.certificateFile = dir.Path("missing.cert");
  CTCPQuery pinned = QueryTo(dir, peer.Port());
  pinned.verifyHostName = false;
  struct Case {
    CTCPQuery* query;
    const char* says;  // empty: nothing new is said
  };
  const Case cases[] = {
      {&stranger, "does not trust it (TLS): self-signed certificate"},
      {&stranger, ""},
      {&misnamed, ""},  // the same kind for the same peer
      {&pinned, ""},    // answered: the next failure is told again
      {&misnamed, "does not trust it (TLS): hostname mismatch"},
      {&unreadable, ""},
      {&pinned, ""},
      {&unreadable, "cannot be read"},
  };
  for (const Case& c : cases) {
    journalLines.clear();
    c.query->Query(u"x", "u:p", "clientnotify");
    if (*c.says == 0) {
      EXPECT_TRUE(journalLines.empty()) << journalLines.front();
    } else {
      ASSERT_EQ(1u, journalLines.size()) << c.says;
      EXPECT_EQ(0u, journalLines[0].find("Query to " + where + ": ")) << journalLines[0];
      EXPECT_NE(std::string::npos, journalLines[0].find(c.says)) << journalLines[0];
    }
  }
  peer.reply = "HTTP/1.0 401 Unauthorized\r\n\r\n";
  journalLines.clear();
  pinned.Query(u"x", "u:p", "clientnotify");
  pinned.Query(u"x", "u:p", "clientnotify");
  ASSERT_EQ(1u, journalLines.size());
  EXPECT_NE(std::string::npos, journalLines[0].find("refuses the credentials")) << journalLines[0];

  // A port that refuses: the system's reason.
  ClosedPort closed;
  journalLines.clear();
  for (int i = 0; i < 2; ++i) QueryTo(dir, closed.port, "127.0.0.1").Query(u"x", "u:p", "clientnotify");
  SetPeerJournalSink(nullptr);
  ASSERT_EQ(1u, journalLines.size());
  EXPECT_NE(std::string::npos, journalLines[0].find("cannot reach it: Connection refused")) << journalLines[0];
}

TEST(TCPQueryTest, QueryNoSslSendsRawBytesAndReadsOnce) {
  CHttpListener echo;
  ASSERT_TRUE(echo.Start("127.0.0.1", 0, 1, [](CHttpConnection& c) {
    std::string all;
    char buffer[256];
    int64_t got;
    while ((got = c.Receive(buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(got));
    std::string reply = "@PJL INFO STATUS\r\nCODE=10001\r\n[" + all + "]";
    c.Send(reply.data(), static_cast<int32_t>(reply.size()));
  }));
  EXPECT_EQ("@PJL INFO STATUS\r\nCODE=10001\r\n[\x1B%-12345X@PJL INFO STATUS\r\n]",
            CTCPQuery::QueryNoSSL("127.0.0.1", echo.Port(), "\x1B%-12345X@PJL INFO STATUS\r\n"));
  echo.Shutdown();
}

}  // namespace
