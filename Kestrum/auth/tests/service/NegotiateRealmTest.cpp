// The Negotiate exchange against the throw-away realm of scripts/services/kdc.sh: a SPNEGO
// client with a Kerberos ticket of alice@VELMORA.TEST on 127.0.0.1.
#include "Kestrum/auth/NegotiateExchange.h"
#include "Kestrum/auth/tests/KerberosTestRealm.h"

#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A connected TCP pair on 127.0.0.1.
struct LoopbackPair {
  int server = -1, client = -1;
  LoopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) server = accept(listener, nullptr, nullptr);
    }
    close(listener);
  }
  ~LoopbackPair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
};

class NegotiateRealmTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!realm_.missing().empty()) {
      if (UnderCI()) FAIL() << realm_.missing();
      GTEST_SKIP() << realm_.missing();
    }
    // Failures of the exchange are logged into the test's own folder.
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4"));
    RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4", u"LogPrintDirectory",
                 Utf8ToWide(environment_ / "log"));
    realm_.Use();
    settings_.keytab = realm_.Get("VELMORA_KDC_SERVICE_KEYTAB");
    settings_.realms = CRealmDomainMap::Parse("VELMORA.TEST=VELMORA");
    settings_.messageTimeoutMs = 20000;
  }

  bool RunClient(int fd) { return realm_.RunSpnegoClient(fd); }

  // Runs the server's part on its own thread while `client` talks to it.
  template <typename Client>
  std::u16string Exchange(LoopbackPair& pair, Client client) {
    std::u16string account = u"unset";
    std::thread server([&] {
      account = NegotiateWindowsAccount(pair.server, settings_);
      shutdown(pair.server, SHUT_WR);  // lets the client see what was (not) sent
    });
    client();
    server.join();
    return account;
  }

  TestEnvironment environment_;  // registry and log folder of the server's failure log
  KerberosTestRealm realm_;
  NegotiateSettings settings_;
};

TEST_F(NegotiateRealmTest, SpnegoClientBecomesDomainUser) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  bool clientDone = false;
  std::u16string account = Exchange(pair, [&] {
    clientDone = RunClient(pair.client);
    // The TLS handshake follows at once; none of it belongs to the exchange.
    (void)!write(pair.client, "\x16\x03\x01", 3);
  });
  EXPECT_TRUE(clientDone);
  EXPECT_EQ(account, u"VELMORA\\alice");
  char rest[4] = {};
  EXPECT_EQ(read(pair.server, rest, sizeof rest), 3);
}

TEST_F(NegotiateRealmTest, UnmappedRealmGivesNoName) {
  settings_.realms = CRealmDomainMap::Parse("OTHER.TEST=OTHER");
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  bool clientDone = false;
  EXPECT_EQ(Exchange(pair, [&] { clientDone = RunClient(pair.client); }), u"");
  EXPECT_TRUE(clientDone);  // Kerberos succeeded; only the name is not accepted
}

TEST_F(NegotiateRealmTest, BadTokensAndFramesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage token", std::string("\x20\x00\x00\x00", 4) + std::string(32, '\x5a')},
      {"truncated SPNEGO header", std::string("\x04\x00\x00\x00\x60\x82\x10\x00", 8)},
      {"frame above the limit", std::string("\x81\xbb\x00\x00", 4)},  // 48001, nothing behind
      {"TLS client hello first", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const Case& c : cases) {
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    auto started = std::chrono::steady_clock::now();
    std::u16string account = Exchange(pair, [&] { (void)!write(pair.client, c.bytes.data(), c.bytes.size()); });
    EXPECT_EQ(account, u"") << c.what;
    // Refused at once, without waiting for the rest of a frame that would never come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    char answer[8];
    EXPECT_EQ(read(pair.client, answer, sizeof answer), 0) << c.what << ": the server answered";
  }
}

TEST_F(NegotiateRealmTest, WrongServiceKeyFails) {
  settings_.keytab = realm_.Get("VELMORA_KDC_CLIENT_KEYTAB");  // alice's key cannot accept for HTTP/localhost
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  EXPECT_EQ(Exchange(pair, [&] { RunClient(pair.client); }), u"");
}

}  // namespace
