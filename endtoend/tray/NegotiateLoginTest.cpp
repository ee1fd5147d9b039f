// The desktop client known by its logon against the real server and the throw-away Kerberos
// realm of scripts/services/kdc.sh: the Negotiate exchange names the user, no password is sent.
// Labelled "service" (see Pellamy/CMakeLists.txt): the test needs the realm.
#include <gtest/gtest.h>

#include "endtoend/RealServer.h"
#include "Kestrum/auth/tests/KerberosTestRealm.h"
#include "Pellamy/ClientInfoQuery.h"
#include "Pellamy/TrayInstance.h"
#include "platform/text/CharsetConvert.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

constexpr std::u16string_view kClientKey = u"Software\\Brannoch\\VelmoraClient4";

class KerberosClientLoginTest : public ::testing::Test {
 protected:
  KerberosClientLoginTest() : server_((Prepare(), env_ / "server"), env_ / "log") {}
  ~KerberosClientLoginTest() override {
    for (const char* name : {"KRB5_CONFIG", "KRB5RCACHETYPE", "KRB5_CLIENT_KTNAME", "KRB5CCNAME"}) unsetenv(name);
  }

  // Runs before the server starts: its keytab and realm map are read at start.
  int Prepare() {
    std::filesystem::create_directories(env_ / "server");
    std::filesystem::create_directories(env_ / "log");
    if (!realm_.missing().empty()) return 0;
    realm_.Use();
    // The client's ticket comes from the user's keytab into a private cache.
    setenv("KRB5_CLIENT_KTNAME", realm_.Get("VELMORA_KDC_CLIENT_KEYTAB").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + (env_ / "ccache")).c_str(), 1);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"NegotiateKeytab", Utf8ToWide(realm_.Get("VELMORA_KDC_SERVICE_KEYTAB")));
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"NegotiateRealmMap", u"VELMORA.TEST=VELMORA");
    return 0;
  }

  void SetUp() override {
    if (!realm_.missing().empty()) {
      if (UnderCI()) FAIL() << realm_.missing();
      GTEST_SKIP() << realm_.missing();
    }
    ASSERT_EQ(server_.Why(), "");
    server_.Server().Engine().UpdateSettings([](ServerSettings& s) {
      s.EnableClients = 1;
      s.EnableClientsPlus = 1;
    });
    CacheReloadFlags flags;
    flags.ReloadSettings = 1;
    server_.Server().Web().ReloadChanged(flags);
    server_.AddUser(u"VELMORA\\alice", 2500);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kClientKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Server", u"localhost");
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostPort", server_.Server().ClientsPort());
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"LoginType", 1);
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorWait", 20);
    RegSetString(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostCert", Utf8ToWide(env_ / "server/program/host.cert"));
    SetInstanceIdentifier(u"FFEEDDCCBBAA99887766554433221100");
  }

  TestEnvironment env_;
  KerberosTestRealm realm_;
  RealServer server_;
};

TEST_F(KerberosClientLoginTest, LogonNamesTheUserWithoutAPassword) {
  CClientInfoQuery query(nullptr);
  query.LoadSettings();
  std::u16string answer;
  ASSERT_TRUE(query.GetClientInfo(answer)) << WideToUtf8NoThrow(query.errorExplain) << " " << WideToUtf8NoThrow(answer);
  EXPECT_NE(answer.find(u"<account>2.500</account>"), std::u16string::npos) << WideToUtf8NoThrow(answer);
}

}  // namespace
