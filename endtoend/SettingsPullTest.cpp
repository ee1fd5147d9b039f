// The settings pull against the real server (Kestrum, run in this process on 127.0.0.1 with
// an SQLite database), and against one that is not there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "testsupport/TestCert.h"
#include "Kestrum/service/Kestrum.h"
#include "common/Md5.h"

namespace {

class SettingsPullTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UseConnectorIdentity();
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
    program_ = env_ / "program";
    std::filesystem::create_directories(program_ + "/web");
    ASSERT_TRUE(WriteSelfSignedCert(program_ + "/host.cert", program_ + "/host.key"));
    {
      CDbEngine db;
      db.LoadSettings();
      ASSERT_TRUE(db.UpdateSettings([](ServerSettings& s) {
        s.PrsMode = 1;
        s.PrsWaitSeconds = 240;
        s.PrsPrintIfEndTime = 1;
        s.PrsQueryPause = 7;
        s.RecalcEnable = 0;
        s.AutoUpdate = 1;
        s.DefWhenCheckUpdate = 3;
      }));
      const uint32_t server = db.AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1);
      ASSERT_TRUE(db.AddNewAccessServers(server, PasswordMd5Hex(u"secret-a"), 1, 2));
    }
    server_ = std::make_unique<CKestrum>();
    server_->programFolder = program_;
    server_->listen = {"127.0.0.1", 0, 0, 0};
    server_->Init();
    ASSERT_TRUE(server_->Start());
    ASSERT_NE(0, server_->TlsPort());

    Connector(u"ConnectorHost", u"127.0.0.1");
    Connector(u"ConnectorHostCert", Utf8ToWide(program_ + "/host.cert"));
    Connector(u"ConnectorPrintServer", u"PRINTSRV");
    Connector(u"ConnectorHostPass", u"secret-a");
    const std::string values = env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values";
    ASSERT_EQ(0, chmod(values.c_str(), 0600));
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
  }
  static void Connector(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  static void Port(uint32_t port) { ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", port)); }
  static uint32_t Registry(const char16_t* name) {
    uint32_t value = 0xDEAD;
    ConnectorGetDword(name, value, 0xDEAD);
    return value;
  }
  // A port on 127.0.0.1 where nobody listens.
  static uint16_t ClosedPort(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
  }

  std::string program_;
  std::unique_ptr<CKestrum> server_;
};

TEST_F(SettingsPullTest, AServerOutOfReachIsPulledAgainAndTheRealServerApplies) {
  std::atomic<int32_t> recalc{1};
  int fd = -1;
  Port(ClosedPort(fd));
  for (uint32_t notAvail : {1u, 0u}) {
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostNotAvail", notAvail));
    EXPECT_EQ(0, UpdateSettingsFromTheServer(recalc)) << notAvail;  // no settings: pull again later
    EXPECT_EQ(0xDEADu, Registry(u"PrsWaitSeconds"));
    EXPECT_EQ(1, recalc.load());
  }
  close(fd);
  bool logged = false;
  for (const std::u16string& text : LoggedTexts()) logged = logged || text.find(u"Host Error\tCode: ") == 0;
  EXPECT_TRUE(logged);

  // The next round reaches the server: its answer applies, also where the connector would not
  // print without the server (the answer holds no result element).
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostNotAvail", 1));
  Port(server_->TlsPort());
  EXPECT_EQ(1, UpdateSettingsFromTheServer(recalc));
  EXPECT_EQ(240u, Registry(u"PrsWaitSeconds"));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 0xDEAD));
  recalc = 1;
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostNotAvail", 0));
  EXPECT_EQ(1, UpdateSettingsFromTheServer(recalc));
  EXPECT_EQ(1u, Registry(u"PrsMode"));
  EXPECT_EQ(240u, Registry(u"PrsWaitSeconds"));
  EXPECT_EQ(1u, Registry(u"PrsPrintIfEndTime"));
  EXPECT_EQ(7u, Registry(u"PrsQueryPause"));
  EXPECT_EQ(0u, Registry(u"RecalcEnable"));
  EXPECT_EQ(0, recalc.load());
  EXPECT_EQ(1u, Registry(u"AutoUpdate"));
  EXPECT_EQ(3u, Registry(u"DefWhenCheckUpdate"));
}

TEST_F(SettingsPullTest, AWrongPasswordAppliesNothing) {
  Connector(u"ConnectorHostPass", u"wrong");
  Port(server_->TlsPort());
  std::atomic<int32_t> recalc{1};
  EXPECT_EQ(0, UpdateSettingsFromTheServer(recalc));
  EXPECT_EQ(0xDEADu, Registry(u"PrsWaitSeconds"));
}

TEST_F(SettingsPullTest, ABurstOfCallsFromOneConnectorIsServedWhole) {
  // More calls at once than the server serves from one address: they take turns, none is reset.
  Port(server_->TlsPort());
  std::atomic<int32_t> pulled{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < 24; ++i)
    calls.emplace_back([&] {
      std::atomic<int32_t> recalc{1};
      if (UpdateSettingsFromTheServer(recalc) == 1) ++pulled;
    });
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(24, pulled.load());
}

}  // namespace
