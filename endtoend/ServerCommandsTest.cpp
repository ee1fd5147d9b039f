// The server's commands reaching the connector end to end: the real server (Kestrum in this
// process, its connector sender running) posts to the connector's own command endpoint, run by
// CGrisholt as the program runs it, over TLS on 127.0.0.1 with the connector's certificate
// pinned on the server. A settings update made through the console API changes the
// connector's settings and its watchers; one made while the endpoint is down waits on the
// server's clock and arrives once the endpoint is back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "Grisholt/CommandServer.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "common/GlobalMutexLock.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, milliseconds wait = 60s) {
  const auto end = steady_clock::now() + wait;
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class ServerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string logs = env_ / "logs";
    std::filesystem::create_directories(logs);
    server_ = std::make_unique<RealServer>(env_ / "", logs, 0, u"localhost");
    ASSERT_EQ("", server_->Why());
    server_->AddAdministrator(u"admin", u"admin-secret");
    server_->AddPrinter(u"Office");
    spooler_.AddPrinter(u"Office");
    Web().SetElapsedClock([this] { return steady_clock::time_point(seconds(elapsed_.load())); });

    const std::string program = env_ / "connector";
    std::filesystem::create_directories(program);
    ASSERT_TRUE(WriteSelfSignedCert(program + "/host_conn.cert", program + "/host_conn.key"));
    ASSERT_EQ(0, chmod((program + "/host_conn.key").c_str(), 0600));
    service_ = std::make_unique<CGrisholt>();
    service_->ProgramFolder = program;
    service_->ListenAddress = "127.0.0.1";
    service_->ListenPort = 0;
    service_->Init();
    service_->Start();
    ASSERT_EQ(1, service_->SettingsPulled.load());  // no later pull can bring the settings
    ASSERT_NE(0, service_->CommandPort());
    ASSERT_TRUE(server_->ReachConnector(service_->CommandPort(), program + "/host_conn.cert"));
    ASSERT_TRUE(WaitUntil([this] {
      CProcessMutexLock lock(service_->GuidLockName);
      return service_->Watchers.count(u"Office") == 1;
    }));
  }
  void TearDown() override {
    if (service_) service_->Stop();
    service_.reset();
    server_.reset();
  }
  CDbWeb30& Web() { return server_->Server().Web(); }
  std::string UpdateSettings(const std::string& form) {
    return server_->Api("admin", "admin-secret", "/updatesettings", form);
  }
  static uint32_t Registry(const char16_t* name) {
    uint32_t value = 0xDEAD;
    ConnectorGetDword(name, value, 0xDEAD);
    return value;
  }
  // The settings message waiting for the print server: its failed sends, or -1 when none waits.
  int32_t WaitingAttempts() {
    CGlobalMutexLock lock(u"MessageConnectors");
    for (const ConnectorMessage& m : Web().ConnectorQueue)
      if (m.ServerID == static_cast<int32_t>(server_->PrintServerId()) && m.Command == u"updateconnectorsettings")
        return m.Attempts;
    return -1;
  }

  ConnectorEnvironment env_;
  MemorySpooler spooler_;
  ScopedSpooler scoped_{spooler_};
  std::atomic<int64_t> elapsed_{1000};
  std::unique_ptr<RealServer> server_;
  std::unique_ptr<CGrisholt> service_;
};

TEST_F(ServerCommandsTest, ASettingsUpdateOnTheServerChangesTheConnectorAndItsWatchers) {
  // The connector recounts nothing until the server says otherwise.
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"RecalcEnable", 0));
  service_->RecalcEnable = 0;
  service_->ShareRecalcEnable();
  ASSERT_NE(23u, Registry(u"PrsQueryPause"));
  const std::string reply = UpdateSettings("PrsQueryPause=23&RecalcEnable=1");
  EXPECT_NE(std::string::npos, reply.find("<velmo30></velmo30>")) << reply;

  // The watchers are told last.
  ASSERT_TRUE(WaitUntil([this] {
    CProcessMutexLock lock(service_->GuidLockName);
    return service_->Watchers.at(u"Office")->RecalcEnable.load() == 1;
  }));
  EXPECT_EQ(23u, Registry(u"PrsQueryPause"));
  EXPECT_EQ(1u, Registry(u"RecalcEnable"));
  EXPECT_EQ(1, service_->RecalcEnable.load());
}

TEST_F(ServerCommandsTest, ASettingsUpdateMadeWhileTheEndpointIsDownArrivesOnceItIsBack) {
  const uint16_t port = service_->CommandPort();
  ASSERT_TRUE(service_->CommandListener.Shutdown());
  ASSERT_NE(37u, Registry(u"PrsQueryPause"));
  EXPECT_NE(std::string::npos, UpdateSettings("PrsQueryPause=37").find("<velmo30></velmo30>"));

  // Nobody answered: the message waits for its pause, which the server's clock has not run.
  ASSERT_TRUE(WaitUntil([this] { return WaitingAttempts() >= 1; }));
  EXPECT_NE(37u, Registry(u"PrsQueryPause"));

  ASSERT_TRUE(StartCommandServer(service_->CommandListener, "127.0.0.1", port, service_->TlsContext, *service_));
  elapsed_ += CDbWeb30::kConnectorRetryLongest.count();
  ASSERT_TRUE(WaitUntil([] { return Registry(u"PrsQueryPause") == 37; }));
  EXPECT_TRUE(WaitUntil([this] { return WaitingAttempts() == -1; }));
}

}  // namespace
