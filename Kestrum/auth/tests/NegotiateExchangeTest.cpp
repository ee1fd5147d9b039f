#include "Kestrum/auth/NegotiateExchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A connected pair of stream sockets, closed at the end of the test.
struct SocketPair {
  int server = -1, client = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) server = fds[0], client = fds[1];
  }
  ~SocketPair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
  void Send(const std::string& bytes) const { ASSERT_EQ(write(client, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

std::string Frame(uint32_t length, const std::string& body) {
  std::string f{char(length & 0xff), char(length >> 8 & 0xff), char(length >> 16 & 0xff), char(length >> 24 & 0xff)};
  return f + body;
}

TEST(NegotiateExchangeTest, ReadsExactlyOneMessage) {
  SocketPair s;
  s.Send(Frame(5, "token") + "\x16\x03\x01");  // the TLS handshake follows right behind
  std::vector<uint8_t> token;
  ASSERT_TRUE(ReadNegotiateMessage(s.server, 100, 2000, token));
  EXPECT_EQ(std::string(token.begin(), token.end()), "token");
  char rest[8] = {};
  EXPECT_EQ(read(s.server, rest, sizeof rest), 3);  // nothing of it was consumed
  EXPECT_EQ(std::string(rest, 3), "\x16\x03\x01");
}

TEST(NegotiateExchangeTest, MessageInPieces) {
  SocketPair s;
  std::string frame = Frame(300, std::string(300, 'x'));
  std::thread writer([&] {
    for (size_t i = 0; i < frame.size(); i += 7) s.Send(frame.substr(i, 7));
  });
  std::vector<uint8_t> token;
  EXPECT_TRUE(ReadNegotiateMessage(s.server, 300, 5000, token));
  EXPECT_EQ(token.size(), 300u);
  writer.join();
}

TEST(NegotiateExchangeTest, RefusedMessages) {
  struct Case {
    const char* what;
    std::string bytes;
    bool closeAfter;
  } cases[] = {
      {"zero length", Frame(0, ""), false},
      {"above the limit", Frame(101, std::string(101, 'x')), false},
      {"TLS client hello first", std::string("\x16\x03\x01\x02\x00\x01\x00", 7), false},
      {"cut short", Frame(10, "abc"), true},
      {"cut in the length", std::string("\x05\x00", 2), true},
      {"nothing", "", true},
  };
  for (const Case& c : cases) {
    SocketPair s;
    s.Send(c.bytes);
    if (c.closeAfter) shutdown(s.client, SHUT_WR);
    std::vector<uint8_t> token;
    EXPECT_FALSE(ReadNegotiateMessage(s.server, 100, 5000, token)) << c.what;
  }
}

TEST(NegotiateExchangeTest, SilentClientTimesOut) {
  SocketPair s;
  s.Send(Frame(10, "abc"));
  std::vector<uint8_t> token;
  EXPECT_FALSE(ReadNegotiateMessage(s.server, 100, 100, token));
}

TEST(NegotiateExchangeTest, WritesLittleEndianLength) {
  SocketPair s;
  std::string body(0x0102, 'y');
  ASSERT_TRUE(WriteNegotiateMessage(s.client, body.data(), body.size(), 2000));
  std::vector<uint8_t> token;
  ASSERT_TRUE(ReadNegotiateMessage(s.server, 0x0102, 2000, token));
  EXPECT_EQ(token.size(), 0x0102u);
}

TEST(NegotiateExchangeTest, WindowsAccountOfPrincipal) {
  CRealmDomainMap realms = CRealmDomainMap::Parse("CORP.EXAMPLE=CORP;LAB.TEST=LAB");
  struct Case {
    const char* principal;
    const char16_t* account;  // nullptr: refused
  } cases[] = {
      {"alice@CORP.EXAMPLE", u"CORP\\alice"},
      {"bob@lab.test", u"LAB\\bob"},
      {"j\xc3\xb6rg@LAB.TEST", u"LAB\\j\u00f6rg"},
      {"alice@OTHER.EXAMPLE", nullptr},
      {"HTTP/web.corp.example@CORP.EXAMPLE", nullptr},
      {"WELLKNOWN/ANONYMOUS@WELLKNOWN:ANONYMOUS", nullptr},
      {"a\\@b@CORP.EXAMPLE", nullptr},
      {"alice", nullptr},
      {"@CORP.EXAMPLE", nullptr},
      {"alice@", nullptr},
      {"bad\xff@CORP.EXAMPLE", nullptr},
  };
  for (const Case& c : cases) {
    std::u16string account;
    EXPECT_EQ(WindowsAccountOfPrincipal(c.principal, realms, account), c.account != nullptr) << c.principal;
    if (c.account) {
      EXPECT_EQ(account, c.account) << c.principal;
    }
  }
}

}  // namespace
