#include "Kestrum/auth/PeerHostName.h"

#include "Kestrum/auth/tests/PreloadedChild.h"
#include "platform/names/NameSource.h"
#include "platform/tests/helper/TestFolders.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace {

// A resolver whose reverse and forward answers are set independently, as a hostile reverse
// zone can set them.
class ZoneSource : public NameSource {
 public:
  std::map<std::string, std::string> reverse;
  std::map<std::string, std::vector<std::string>> forward;
  bool HostName(std::string&) override { return false; }
  bool CanonicalName(const std::string&, std::string&) override { return false; }
  bool ReverseLookupIPv4(const std::string& address, std::string& host) override {
    auto it = reverse.find(address);
    return it != reverse.end() && (host = it->second, true);
  }
  bool ForwardLookupIPv4(const std::string& host, std::vector<std::string>& addresses) override {
    auto it = forward.find(host);
    return it != forward.end() && (addresses = it->second, true);
  }
  std::vector<AccountEntry> Accounts() override { return {}; }
  UidRange UserUidRange() override { return {}; }
};

TEST(PeerHostNameTest, OnlyForwardConfirmedNamesAreTaken) {
  ZoneSource zone;
  zone.reverse = {{"10.0.0.5", "pc7.lan"},           {"10.0.0.6", "trusted.corp.lan"},
                  {"10.0.0.7", "gone.corp.lan"},     {"10.0.0.8", "multi.corp.lan"},
                  {"10.0.0.9", "\\\\srv.lan"}};
  zone.forward = {{"pc7.lan", {"10.0.0.5"}},
                  {"trusted.corp.lan", {"10.9.9.9"}},  // the reverse zone claims a name it doesn't own
                  {"multi.corp.lan", {"10.0.0.1", "10.0.0.8"}},
                  {"\\\\srv.lan", {"10.0.0.9"}}};
  ScopedNameSource installed(zone);
  struct Case {
    const char* address;
    const char16_t* name;
  } cases[] = {
      {"10.0.0.5", u"\\\\pc7"},
      {"10.0.0.6", u"\\\\10.0.0.6"},
      {"10.0.0.7", u"\\\\10.0.0.7"},  // the name no longer resolves
      {"10.0.0.8", u"\\\\multi.corp.lan"},
      {"10.0.0.9", u"\\\\srv"},       // no second pair of back-slashes
      {"10.0.0.4", u"\\\\10.0.0.4"},  // no reverse name
  };
  for (const Case& c : cases) EXPECT_EQ(PeerHostNameOfAddress(c.address), c.name) << c.address;
}

TEST(PeerHostNameTest, SourceWithoutForwardLookUpConfirmsNothing) {
  struct ReverseOnly : NameSource {
    bool HostName(std::string&) override { return false; }
    bool CanonicalName(const std::string&, std::string&) override { return false; }
    bool ReverseLookupIPv4(const std::string&, std::string& host) override { return host = "pc7.lan", true; }
    std::vector<AccountEntry> Accounts() override { return {}; }
    UidRange UserUidRange() override { return {}; }
  } source;
  ScopedNameSource installed(source);
  EXPECT_EQ(PeerHostNameOfAddress("10.0.0.5"), u"\\\\10.0.0.5");
}

TEST(PeerHostNameTest, NoIPv4PeerGivesNoName) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(LookUpPeerHostName(fds[0]), u"");
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(LookUpPeerHostName(-1), u"");
}

// A client connecting from `source` to a listener on 127.0.0.1; the server's end is returned.
int ConnectFrom(const char* source, int& client) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int server = -1;
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    server = accept(listener, nullptr, nullptr);
  close(listener);
  return server;
}

// The system's resolver, with nss_wrapper's hosts file in place of DNS.
class PeerHostNameResolverTest : public testing::Test {
 protected:
  void RunPreloaded() {
    std::ofstream(folder_ / "hosts") << "127.0.0.2 pc7.lan\n"
                                        "127.0.0.3 pc8.corp.lan pc8\n"
                                        "127.0.0.6 multi.lan\n"
                                        "127.0.0.7 multi.lan\n";
    RunCurrentTestPreloaded({VELMORA_NSS_WRAPPER_LIB},
                            {{"NSS_WRAPPER_HOSTS", folder_ / "hosts"}, {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"}});
  }
  TestFolder folder_;
};

TEST_F(PeerHostNameResolverTest, NamesFromTheHostsFixture) {
  if (!InPreloadedChild()) return RunPreloaded();
  EXPECT_EQ(PeerHostNameOfAddress("127.0.0.2"), u"\\\\pc7");
  EXPECT_EQ(PeerHostNameOfAddress("127.0.0.3"), u"\\\\pc8.corp.lan");
  EXPECT_EQ(PeerHostNameOfAddress("127.0.0.4"), u"\\\\127.0.0.4");
  EXPECT_EQ(PeerHostNameOfAddress("127.0.0.7"), u"\\\\multi");

  int client = -1;
  int server = ConnectFrom("127.0.0.2", client);
  ASSERT_GE(server, 0);
  EXPECT_EQ(LookUpPeerHostName(server), u"\\\\pc7");
  close(server);
  close(client);
}

}  // namespace
