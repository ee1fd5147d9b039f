// The Negotiate exchange against the throw-away realm of scripts/services/kdc.sh: a SPNEGO
// client with a Kerberos ticket of alice@VELMORA.TEST on 127.0.0.1.
#include "Kestrum/auth/NegotiateExchange.h"

#include "common/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

namespace {

gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// The realm's details from <services dir>/kdc.env (NAME='value' lines).
std::map<std::string, std::string> LoadRealm(std::string& missing) {
  const char* dir = std::getenv("VELMORA_TEST_SERVICES_DIR");
  std::string path = std::string(dir && *dir ? dir : VELMORA_SOURCE_DIR "/build/test-services") + "/kdc.env";
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  if (values["VELMORA_KDC_KRB5_CONFIG"].empty())
    missing = "the Kerberos test realm is not running (no " + path +
              "); start it with scripts/services/kdc.sh start, or run make test";
  return values;
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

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
    std::string missing;
    realm_ = LoadRealm(missing);
    if (!missing.empty()) {
      if (UnderCI()) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    // Failures of the exchange are logged into the test's own folder.
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4"));
    RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4", u"LogPrintDirectory",
                 Utf8ToWide(environment_ / "log"));
    setenv("KRB5_CONFIG", realm_["VELMORA_KDC_KRB5_CONFIG"].c_str(), 1);
    setenv("KRB5RCACHETYPE", "none", 1);  // no replay cache under /var/tmp
    settings_.keytab = realm_["VELMORA_KDC_SERVICE_KEYTAB"];
    settings_.realms = CRealmDomainMap::Parse("VELMORA.TEST=VELMORA");
    settings_.messageTimeoutMs = 20000;
  }

  // The client's side: credentials from alice's keytab into a private memory cache, then
  // SPNEGO to HTTP@localhost until the context is complete. False on any failure.
  bool RunClient(int fd) {
    OM_uint32 minor = 0;
    gss_buffer_desc userText{realm_["VELMORA_KDC_CLIENT"].size(), realm_["VELMORA_KDC_CLIENT"].data()};
    gss_name_t user = GSS_C_NO_NAME, target = GSS_C_NO_NAME;
    gss_import_name(&minor, &userText, GSS_C_NT_USER_NAME, &user);
    std::string service = realm_["VELMORA_KDC_SERVICE"];
    gss_buffer_desc serviceText{service.size(), service.data()};
    gss_import_name(&minor, &serviceText, GSS_C_NT_HOSTBASED_SERVICE, &target);
    std::string ccache = "MEMORY:velmora-" + std::to_string(getpid()) + "-" + std::to_string(++cacheCount_);
    gss_key_value_element_desc elements[] = {{"client_keytab", realm_["VELMORA_KDC_CLIENT_KEYTAB"].c_str()},
                                             {"ccache", ccache.c_str()}};
    gss_key_value_set_desc store{2, elements};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    gss_OID_set_desc mechs{1, &kSpnego};
    OM_uint32 major = gss_acquire_cred_from(&minor, user, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &store, &cred,
                                            nullptr, nullptr);
    bool ok = !GSS_ERROR(major);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    std::vector<uint8_t> answer;
    for (int round = 0; ok && round < 8; ++round) {
      gss_buffer_desc in{answer.size(), answer.data()};
      gss_buffer_desc out{0, nullptr};
      major = gss_init_sec_context(&minor, cred, &context, target, &kSpnego, GSS_C_MUTUAL_FLAG, 0,
                                   GSS_C_NO_CHANNEL_BINDINGS, round ? &in : GSS_C_NO_BUFFER, nullptr, &out, nullptr,
                                   nullptr);
      ok = !GSS_ERROR(major) && (out.length == 0 || WriteNegotiateMessage(fd, out.value, out.length, 5000));
      gss_release_buffer(&minor, &out);
      if (!ok || !(major & GSS_S_CONTINUE_NEEDED)) break;
      ok = ReadNegotiateMessage(fd, 65536, 20000, answer);
    }
    ok = ok && !(major & GSS_S_CONTINUE_NEEDED);
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    gss_release_name(&minor, &user);
    gss_release_name(&minor, &target);
    return ok;
  }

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
  std::map<std::string, std::string> realm_;
  NegotiateSettings settings_;
  int cacheCount_ = 0;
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
  settings_.keytab = realm_["VELMORA_KDC_CLIENT_KEYTAB"];  // alice's key cannot accept for HTTP/localhost
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  EXPECT_EQ(Exchange(pair, [&] { RunClient(pair.client); }), u"");
}

}  // namespace
