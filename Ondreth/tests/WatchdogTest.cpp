#include "Ondreth/Watchdog.h"

#include <cerrno>
#include <thread>

#include "Ondreth/PipeCommands.h"
#include "Ondreth/tests/OndrethTestSupport.h"
#include "testsupport/TestClient.h"

namespace {

class WatchdogTest : public OndrethTest {
 protected:
  WatchdogTest() {
    EXPECT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
    EXPECT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kCloudKey));
  }
  // A service that stops by itself: its status becomes stopped without anyone asking.
  void Dies(const std::string& name) { manager_.AddService(name, {{0, Status(ServiceStopped)}}); }
};

TEST_F(WatchdogTest, AServiceThatDiedIsStartedAgain) {
  Install("Grisholt", ServiceRunning);
  Install("Kestrum", ServiceRunning);
  Install("Quorreth", ServiceRunning);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumStart", TimeText(now_ - 60));
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumStop", TimeText(now_ - 61));
  RunWatchdogCycle(service_);
  EXPECT_TRUE(Calls().empty());

  Dies("Kestrum");
  Dies("Quorreth");
  RunWatchdogCycle(service_);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"start Kestrum", "start Quorreth"}));
}

TEST_F(WatchdogTest, ServicesStoppedOnPurposeStayStopped) {
  Install("Grisholt", ServiceRunning);
  Install("Kestrum", ServiceRunning);
  Install("Quorreth", ServiceRunning);
  EXPECT_EQ(ProcessPipeCommand(service_, u"StopVelmoraServices"), u"OK");
  EXPECT_EQ(ProcessPipeCommand(service_, u"StopGraphicService"), u"OK");
  const std::vector<std::string> stops = {"stop Kestrum", "stop Grisholt", "stop Quorreth"};
  EXPECT_EQ(Calls(), stops);
  for (int cycle = 0; cycle < 3; ++cycle) RunWatchdogCycle(service_);
  EXPECT_EQ(Calls(), stops);

  // Started again through the pipe, they are watched again.
  EXPECT_EQ(ProcessPipeCommand(service_, u"StartVelmoraServices"), u"OK");
  Dies("Kestrum");
  RunWatchdogCycle(service_);
  EXPECT_EQ(manager_.StartCount("Kestrum"), 2);
  EXPECT_EQ(manager_.StartCount("Quorreth"), 0);
}

TEST_F(WatchdogTest, NothingHappensWhileSwitchedOffOrStopping) {
  Install("Kestrum", ServiceStopped);
  for (uint32_t value : {0u, 2u}) {
    RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"StartServices", value);
    RunWatchdogCycle(service_);
  }
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"StartServices", 1);
  service_.stopping = true;
  RunWatchdogCycle(service_);
  EXPECT_TRUE(Calls().empty());
  service_.stopping = false;
  RunWatchdogCycle(service_);
  EXPECT_EQ(Calls(), std::vector<std::string>{"start Kestrum"});
}

TEST_F(WatchdogTest, AConnectorThatRanTooLongIsRestartedWithTheSpooler) {
  // The machine's spooler is CUPS, installed as the service manager names it.
  for (const char* name : {"Grisholt", "cups", "Quorreth"}) Install(name, ServiceRunning);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"GrisholtStop", TimeText(now_ - 400 * 60));
  // Exactly six hours: left running.
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"GrisholtStart", TimeText(now_ - 360 * 60));
  RunWatchdogCycle(service_);
  EXPECT_TRUE(Calls().empty());

  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"GrisholtStart", TimeText(now_ - 361 * 60));
  RunWatchdogCycle(service_);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop Grisholt", "sleep 2000", "stop Spooler", "sleep 2000",
                                               "start Spooler", "start Grisholt", "stop Quorreth", "sleep 2000",
                                               "start Quorreth"}));
  EXPECT_EQ(manager_.StopCount("cups"), 1);
  EXPECT_EQ(manager_.StartCount("cups"), 1);
}

TEST_F(WatchdogTest, AStopThroughTheServiceManagerIsNotUndone) {
  for (const char* name : {"Grisholt", "Kestrum", "cups", "Quorreth"}) Install(name, ServiceRunning);
  // The administrator stops the server and the spooler with systemctl, not through the pipe.
  int error = 0;
  std::unique_ptr<ServiceManagerConnection> admin = manager_.Connect(error);
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->StopService("kestrum"), 0);
  ASSERT_EQ(admin->StopService("cups"), 0);
  // The converter fails by itself.
  Dies("Quorreth");
  const size_t before = Calls().size();
  for (int cycle = 0; cycle < 3; ++cycle) RunWatchdogCycle(service_);
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            std::vector<std::string>{"start Quorreth"});

  // The connector's restart stops and starts only what it may: CUPS stays as the administrator left it.
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"GrisholtStart", TimeText(now_ - 361 * 60));
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"GrisholtStop", TimeText(now_ - 400 * 60));
  RunWatchdogCycle(service_);
  EXPECT_EQ(manager_.StartCount("cups"), 0);
  EXPECT_EQ(manager_.StartCount("Kestrum"), 0);
  EXPECT_EQ(manager_.StartCount("Grisholt"), 1);
}

TEST_F(WatchdogTest, TheCloudServicesRestartEndsWithAPause) {
  for (const char* name : {"VelmoraCldSvc", "Spooler", "Quorreth"}) Install(name, ServiceRunning);
  RegSetDword(HKEY_LOCAL_MACHINE, kCloudKey, u"RestartServicesPeriod", 0);
  // Its times are read under the cloud key only.
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraCldSvcStart", TimeText(now_ - 3600));
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraCldSvcStop", TimeText(now_ - 3600));
  RunWatchdogCycle(service_);
  EXPECT_TRUE(Calls().empty());
  RegSetString(HKEY_LOCAL_MACHINE, kCloudKey, u"VelmoraCldSvcStart", TimeText(now_ - 60));
  RegSetString(HKEY_LOCAL_MACHINE, kCloudKey, u"VelmoraCldSvcStop", TimeText(now_ - 61));
  RunWatchdogCycle(service_);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop VelmoraCldSvc", "sleep 2000", "stop Spooler", "sleep 2000",
                                               "start Spooler", "start VelmoraCldSvc", "stop Quorreth", "sleep 2000",
                                               "start Quorreth", "sleep 2000"}));

  // Without a converter its steps are passed over, pauses included.
  manager_.FailOpen("Quorreth", ENOENT);
  size_t before = Calls().size();
  RunWatchdogCycle(service_);
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"stop VelmoraCldSvc", "sleep 2000", "stop Spooler", "sleep 2000",
                                      "start Spooler", "start VelmoraCldSvc"}));
}

TEST_F(WatchdogTest, TheServersTimesAreReadUnderTheProductKeyOnly) {
  Install("Kestrum", ServiceRunning);
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"RestartServicesPeriod", 0);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"KestrumStart", TimeText(now_ - 3600));
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"KestrumStop", TimeText(now_ - 3600));
  RunWatchdogCycle(service_);
  EXPECT_TRUE(Calls().empty());
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumStart", TimeText(now_ - 3600));
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumStop", TimeText(now_ - 3600));
  RunWatchdogCycle(service_);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop Kestrum", "sleep 2000", "start Kestrum"}));
}

TEST_F(WatchdogTest, TheRestartTest) {
  const time_t now = now_;
  struct Case {
    const char* what;
    std::u16string start, stop;
    uint32_t period;
    bool due;
  } cases[] = {
      {"a minute, period 0", TimeText(now - 60), TimeText(now - 90), 0, true},
      {"59 seconds, period 0", TimeText(now - 59), TimeText(now - 90), 0, false},
      {"start in the future", TimeText(now + 3600 * 24), TimeText(now), 0, false},
      {"stop does not parse", TimeText(now - 3600 * 24), u"yesterday", 0, false},
      {"start does not parse", u"2024-02-30 10:00:00.000", TimeText(now), 0, false},
      {"6 h 1 min, default", TimeText(now - 361 * 60), TimeText(now), 360, true},
      {"6 h, default", TimeText(now - 360 * 60), TimeText(now), 360, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RestartDue(c.start, c.stop, now, c.period), c.due);
  }
}

TEST_F(WatchdogTest, TheWorkerRunsCyclesOnItsPeriodAndStopsPromptly) {
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"StartServicesPeriod", 0);
  Install("Grisholt", ServiceRunning);
  service_.watchdog.Start([this](WorkerThreadControl& control) { RunWatchdog(service_, control); });
  Dies("Grisholt");
  // Generous deadlines: the cycle must come, and the stop must end the worker, not its period.
  EXPECT_TRUE(WaitUntil([&] { return manager_.StartCount("Grisholt") > 0; }, 60000));
  bool late = false;
  service_.watchdog.Stop(std::chrono::milliseconds(30000), [&] { late = true; });
  EXPECT_FALSE(late);
}

}  // namespace
