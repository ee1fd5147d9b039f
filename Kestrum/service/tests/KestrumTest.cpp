#include "Kestrum/service/Kestrum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "testsupport/TestCert.h"
#include "Kestrum/service/KestrumProcess.h"
#include "Kestrum/service/VapidKeys.h"
#include "testsupport/KestrumTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "platform/event/NamedEvent.h"

namespace {

TEST(KestrumRunModeTest, ArgumentsChooseTheMode) {
  struct Case {
    std::vector<const char*> args;
    KestrumRunMode mode;
  } cases[] = {
      {{"Kestrum"}, KestrumRunMode::Service},
      {{"Kestrum", "console"}, KestrumRunMode::ConsoleQuick},
      {{"Kestrum", "CoNsOlE", "extra"}, KestrumRunMode::ConsoleQuick},
      {{"Kestrum", "-console"}, KestrumRunMode::ConsoleFull},
      {{"Kestrum", "-console", "x"}, KestrumRunMode::Service},
      {{"Kestrum", "-Console"}, KestrumRunMode::Service},
      {{"Kestrum", "consoles"}, KestrumRunMode::Service},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.mode, ParseRunMode(static_cast<int>(c.args.size()), c.args.data())) << c.args.back();
}

class KestrumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_REGISTRY_DIR", dir.Path("registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", dir.Path("run").c_str(), 1);
    std::filesystem::create_directories(dir.Path("registry/HKEY_LOCAL_MACHINE"));
    std::filesystem::create_directories(dir.Path("log"));
    dir.Write("program/web/index.html", "<html>index</html>");
    ASSERT_TRUE(WriteSelfSignedCert(dir.Path("program/host.cert"), dir.Path("program/host.key")));
  }
  void WithProductKey() { WriteProductKey(dir, "\"LogPrintDirectory\"=\"" + dir.Path("log") + "\"\n"); }
  std::unique_ptr<CKestrum> MakeServer() {
    auto server = std::make_unique<CKestrum>();
    server->programFolder = dir.Path("program");
    server->listen = {"127.0.0.1", 0, 0, 0};
    return server;
  }
  std::vector<std::string> EventLines() {
    std::vector<std::u16string> lines;
    CLogWriter().ReadEventLines(lines, time(nullptr));
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(WideToUtf8(l));
    return out;
  }
  static size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
  }
  std::string RegistryValues() { return ReadWholeFile(ProductKeyFolder(dir) + "/.values"); }

  TempFolder dir;
};

TEST_F(KestrumTest, StartServesAndStopTakesWorkersDownInReverseOrderThenTheListeners) {
  WithProductKey();
  auto traceSwitch = NamedEvent::Create(kTraceEventName, true);
  ASSERT_TRUE(traceSwitch);
  auto server = MakeServer();
  ASSERT_TRUE(server->Start());
  ASSERT_NE(0, server->PlainPort());
  ASSERT_NE(0, server->TlsPort());
  ASSERT_NE(0, server->ClientsPort());
  for (size_t i = 0; i < kWorkerCount; ++i) EXPECT_FALSE(server->Worker(i).doneEvent.IsSet()) << i;
  EXPECT_NE(std::string::npos, RegistryValues().find("\"KestrumStart\""));

  RawClient plain(server->PlainPort());
  ASSERT_TRUE(plain.Send(kTestConnection));
  EXPECT_EQ(0u, plain.ReadAll().rfind("HTTP/1.", 0));
  EXPECT_EQ(0u, TlsExchange(server->TlsPort(), kTestConnection).rfind("HTTP/1.", 0));

  uint16_t plainPort = server->PlainPort();
  server->Stop();
  for (size_t i = 0; i < kWorkerCount; ++i) EXPECT_TRUE(server->Worker(i).doneEvent.IsSet()) << i;
  EXPECT_FALSE(RawClient(plainPort).Connected());
  EXPECT_NE(std::string::npos, RegistryValues().find("\"KestrumStop\""));

  std::vector<std::string> lines = EventLines();
  size_t previous = IndexOf(lines, "CKestrum::Stop Started");
  ASSERT_LT(previous, lines.size());
  std::vector<std::string> steps;
  for (size_t i = kWorkerCount; i-- > 0;) steps.push_back(WideToUtf8(CKestrum::WorkerStopName(i)));
  steps.insert(steps.end(), {"_server.Shutdown", "server.Shutdown", "server4clients.Shutdown"});
  for (const std::string& step : steps) {
    size_t started = IndexOf(lines, "Kestrum " + step + " Started");
    size_t finished = IndexOf(lines, "Kestrum " + step + " Finished");
    ASSERT_LT(finished, lines.size()) << step;
    EXPECT_LT(previous, started) << step;
    EXPECT_LT(started, finished) << step;
    previous = finished;
  }
  EXPECT_EQ("StopArchive", steps.front());
  EXPECT_EQ("StopWatchNetworkPrinters", steps[kWorkerCount - 1]);
  EXPECT_LT(previous, IndexOf(lines, "CKestrum::Stop Finished"));
}

TEST_F(KestrumTest, WithoutTheProductKeyNoServiceTimeIsWrittenAndNoKeyIsMade) {
  auto server = MakeServer();
  ASSERT_TRUE(server->Start());
  server->Stop();
  EXPECT_FALSE(std::filesystem::exists(ProductKeyFolder(dir)));
}

TEST_F(KestrumTest, WithTheHostKeyMissingThePlainPortServesAndTlsPortsRefuse) {
  WithProductKey();
  std::filesystem::remove(dir.Path("program/host.key"));
  auto server = MakeServer();
  ASSERT_TRUE(server->Start());
  RawClient plain(server->PlainPort());
  ASSERT_TRUE(plain.Send(kTestConnection));
  EXPECT_EQ(0u, plain.ReadAll().rfind("HTTP/1.", 0));
  EXPECT_EQ("", TlsExchange(server->TlsPort(), kTestConnection));
  EXPECT_EQ("", TlsExchange(server->ClientsPort(), kTestConnection));
  server->Stop();
  std::vector<std::string> lines = EventLines();
  EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("read SSL key file") != std::string::npos; }));
}

TEST_F(KestrumTest, StopWithoutStartReturnsAndWritesTheStopTime) {
  WithProductKey();
  auto server = MakeServer();
  server->Stop();
  EXPECT_NE(std::string::npos, RegistryValues().find("\"KestrumStop\""));
  EXPECT_EQ(std::string::npos, RegistryValues().find("\"KestrumStart\""));
}

TEST_F(KestrumTest, ListenerPortsComeFromTheEnvironment) {
  setenv("VELMORA_PORT_1561", "0", 1);
  setenv("VELMORA_PORT_1562", "not a port", 1);
  setenv("VELMORA_PORT_1563", "70000", 1);
  setenv("VELMORA_LISTEN_ADDRESS", "127.0.0.1", 1);
  KestrumListenConfig config = KestrumListenConfig::FromEnvironment();
  EXPECT_EQ(0, config.plainPort);
  EXPECT_EQ(1562, config.tlsPort);
  EXPECT_EQ(1563, config.clientsPort);
  EXPECT_EQ("127.0.0.1", config.address);
}

TEST_F(KestrumTest, LogEnableIsReadFromTheConnectorKeyFirst) {
  WriteProductKey(dir, "\"LogEnable\"=dword:00000001\n");
  EXPECT_TRUE(ReadLogEnable());
  dir.Write("registry/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values",
            "REGEDIT4\n\n\"LogEnable\"=dword:00000000\n");
  EXPECT_FALSE(ReadLogEnable());
}

TEST(VapidKeysTest, MadeOnlyWhenBothAreMissingPrivateKeyOwnerOnly) {
  TempFolder dir;
  ASSERT_TRUE(EnsureVapidKeys(dir.Root()));
  std::string priv = ReadWholeFile(dir.Path("vapid_priv.pem"));
  EXPECT_EQ(0u, priv.find("-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_EQ(0u, ReadWholeFile(dir.Path("vapid_pub.pem")).find("-----BEGIN PUBLIC KEY-----"));
  struct stat st = {};
  ASSERT_EQ(0, stat(dir.Path("vapid_priv.pem").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  EXPECT_TRUE(EnsureVapidKeys(dir.Root()));
  EXPECT_EQ(priv, ReadWholeFile(dir.Path("vapid_priv.pem")));

  // Half a pair is left alone: subscriptions made with the old key would stop working.
  std::filesystem::remove(dir.Path("vapid_pub.pem"));
  EXPECT_FALSE(EnsureVapidKeys(dir.Root()));
  EXPECT_EQ(priv, ReadWholeFile(dir.Path("vapid_priv.pem")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("vapid_pub.pem")));
}

}  // namespace

TEST_F(KestrumTest, TheHousekeepingWorkersRunOnTheServersClock) {
  WriteProductKey(dir, "\"LogPrintDirectory\"=\"" + dir.Path("log") +
                           "\"\n\"LastCheckQuotaUpdate\"=\"2024-06-11 09:00:00.000\"\n");
  tm start{};
  start.tm_year = 2024 - 1900;
  start.tm_mon = 5;
  start.tm_mday = 12;
  start.tm_hour = 9;
  start.tm_isdst = -1;
  ManualWorkerClock clock(mktime(&start));
  auto server = MakeServer();
  server->workerClock = &clock;
  ASSERT_TRUE(server->Start());
  // The quota worker looks at the day after its first five pauses on this clock (the other
  // workers pause on it too), and the change of day since the stored look makes it write the
  // new one.
  // Every worker pauses on this clock, so the steps are bounded by time, not by count: a
  // loaded machine may run the others many times before the quota worker's turn.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (RegistryValues().find("\"LastCheckQuotaUpdate\"=\"2024-06-12") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(clock.WaitForPause(1));
    const uint64_t begun = clock.PausesBegun();
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock.WaitForPause(begun + 1));
  }
  EXPECT_NE(std::string::npos, RegistryValues().find("\"LastCheckQuotaUpdate\"=\"2024-06-12 ")) << RegistryValues();
  // The backup worker waits its 300 seconds and the archive its ten minutes in pauses of this
  // clock; a stop ends every one of them at once.
  server->Stop();
  for (size_t i = 0; i < kWorkerCount; ++i) EXPECT_TRUE(server->Worker(i).doneEvent.IsSet()) << i;
}
