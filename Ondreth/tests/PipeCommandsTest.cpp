#include "Ondreth/PipeCommands.h"

#include <cerrno>

#include "Ondreth/tests/OndrethTestSupport.h"
#include "common/ErrorText.h"

namespace {

std::vector<std::string> Repeat(const std::string& call, int times) { return std::vector<std::string>(times, call); }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class PipeCommandsTest : public OndrethTest {};

TEST_F(PipeCommandsTest, EachCommandAgainstAScriptedManager) {
  struct Row {
    const char* what;
    std::u16string request;
    std::vector<std::pair<std::string, uint32_t>> services;  // installed, with their states
    std::function<void(ScriptedServiceManager&)> arrange;
    std::u16string reply;
    std::vector<std::string> calls;  // starts, stops and pauses, in order
  };
  const std::u16string notInstalled = AppendErrorText(u"OpenService failed", ENOENT);
  const Row rows[] = {
      {"restart, only the connector", u"RestartVelmoraServices", {{"Grisholt", ServiceRunning}}, {}, u"OK",
       {"stop Grisholt", "sleep 2000", "start Grisholt", "sleep 2000"}},
      {"restart, all three",
       u"RestartVelmoraServices",
       {{"Kestrum", ServiceRunning}, {"Grisholt", ServiceRunning}, {"VelmoraCldSvc", ServiceStopped}},
       {},
       u"OK",
       {"stop Kestrum", "stop Grisholt", "sleep 2000", "start VelmoraCldSvc", "start Grisholt", "start Kestrum",
        "sleep 2000"}},
      {"start: only the stopped ones, connector first",
       u"StartVelmoraServices",
       {{"Kestrum", ServiceStopped}, {"Grisholt", ServiceStopped}, {"VelmoraCldSvc", ServiceRunning}},
       {},
       u"OK",
       {"start Grisholt", "start Kestrum"}},
      {"start, all running", u"StartVelmoraServices",
       {{"Kestrum", ServiceRunning}, {"Grisholt", ServiceRunning}, {"VelmoraCldSvc", ServiceRunning}}, {}, u"OK", {}},
      {"stop, server first", u"StopVelmoraServices",
       {{"Kestrum", ServiceRunning}, {"Grisholt", ServiceRunning}, {"VelmoraCldSvc", ServiceRunning}}, {}, u"OK",
       {"stop Kestrum", "stop Grisholt", "stop VelmoraCldSvc"}},
      // A failed step is reported although a later one succeeds.
      {"a start that fails",
       u"StartVelmoraServices",
       {{"Kestrum", ServiceStopped}, {"Grisholt", ServiceStopped}},
       [](ScriptedServiceManager& m) { m.FailStart("Grisholt", EPERM); },
       AppendErrorText(u"StartService failed", EPERM),
       {"start Grisholt", "start Kestrum"}},
      // A service that ignores the stop: reported as a time-out, and the next one is still stopped.
      {"a stop that times out",
       u"StopVelmoraServices",
       {{"Kestrum", ServiceRunning}, {"Grisholt", ServiceRunning}},
       [](ScriptedServiceManager& m) { m.OnStop("Kestrum", {{0, Status(ServiceStopPending, 1, 0)}}); },
       u"Service stop timed out",
       Join({{"stop Kestrum"}, Repeat("sleep 1000", 51), {"stop Grisholt"}})},
      {"two failures", u"StopVelmoraServices", {{"Kestrum", ServiceRunning}, {"Grisholt", ServiceRunning}},
       [](ScriptedServiceManager& m) {
         m.FailStop("Kestrum", EPERM);
         m.FailStop("Grisholt", EIO);
       },
       AppendErrorText(u"ControlService failed", EPERM) + u"\n" + AppendErrorText(u"ControlService failed", EIO),
       {"stop Kestrum", "stop Grisholt"}},
      {"converter stop", u"StopGraphicService", {{"Quorreth", ServiceRunning}}, {}, u"OK", {"stop Quorreth"}},
      {"converter stop when stopped", u"StopGraphicService", {{"Quorreth", ServiceStopped}}, {}, u"OK", {}},
      {"converter start when absent", u"StartGraphicService", {}, {}, notInstalled, {}},
      {"converter restart when absent", u"RestartGraphicService", {}, {}, u"OK", {"sleep 2000"}},
      {"converter restart", u"RestartGraphicService", {{"Quorreth", ServiceRunning}}, {}, u"OK",
       {"stop Quorreth", "sleep 2000", "start Quorreth"}},
      {"converter start", u"StartGraphicService", {{"Quorreth", ServiceStopped}}, {}, u"OK", {"start Quorreth"}},
      {"language reset restarts", u"ResetLanguage", {}, {}, u"OK", {"sleep 2000", "sleep 2000"}},
      {"status of a running service", u"GetServiceStatus|Name=Spooler", {{"Spooler", ServiceRunning}}, {}, u"4", {}},
      {"status prefix twice", u"GetServiceStatus|GetServiceStatus|Name=Spooler", {{"Spooler", ServicePaused}}, {},
       u"7", {}},
      {"status without =", u"GetServiceStatus|Spooler", {{"Spooler", ServiceRunning}}, {}, u"Error=Unknown service",
       {}},
      {"status with two =", u"GetServiceStatus|a=b=c", {}, {}, u"Error=Unknown service", {}},
      {"status of an absent service", u"GetServiceStatus|Name=Absent", {}, {}, u"Error=" + notInstalled, {}},
      {"password without =", u"ChangePassword|anna", {}, {}, u"Error=Unknown user", {}},
      // Unknown, miscased or padded requests are refused, never answered "OK".
      {"miscased", u"checkhealth", {{"Kestrum", ServiceStopped}}, {}, u"Error=Unknown command", {}},
      {"trailing blank", u"StartVelmoraServices ", {{"Kestrum", ServiceStopped}}, {}, u"Error=Unknown command", {}},
      {"empty", u"", {}, {}, u"Error=Unknown command", {}},
      {"switch", u"EnableStartServices", {}, {}, u"OK", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServiceManager manager;
    OndrethOptions options = Options();
    options.services = &manager;
    COndreth service(options);
    for (const auto& [name, state] : row.services) {
      manager.AddService(name, {{0, Status(state)}});
      manager.OnStart(name, {{0, Status(ServiceRunning)}});
      manager.OnStop(name, {{0, Status(ServiceStopped)}});
    }
    if (row.arrange) row.arrange(manager);
    EXPECT_EQ(ProcessPipeCommand(service, row.request), row.reply);
    EXPECT_EQ(manager.Calls(), row.calls);
    EXPECT_FALSE(service.stopping);
  }
}

TEST_F(PipeCommandsTest, TheReplyIsCutTo32767Units) {
  database_ = std::u16string(40000, u'x');
  std::u16string reply = ProcessPipeCommand(service_, u"CheckHealthShort");
  EXPECT_EQ(reply.size(), kMaxPipeReplyUnits);
  EXPECT_EQ(reply.substr(0, 38), u"Grisholt=UNKNOWN;Kestrum=UNKNOWN;Datab");
}

TEST_F(PipeCommandsTest, TheStartPauseIsTakenOnceNotPerRequest) {
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PauseSecOnStart", 10);
  service_.Init();
  EXPECT_EQ(startPauses_, std::vector<uint32_t>{10});
  ProcessPipeCommand(service_, u"CheckHealthShort");
  ProcessPipeCommand(service_, u"EnableLogging");
  EXPECT_EQ(startPauses_, std::vector<uint32_t>{10});
}

TEST_F(PipeCommandsTest, TheStartPauseKeyOrder) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PauseSecOnStart", 20);
  service_.Init();
  EXPECT_EQ(startPauses_, std::vector<uint32_t>{20});
  // A zero under the product key wins over the connector key's value.
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PauseSecOnStart", 0);
  service_.Init();
  EXPECT_EQ(startPauses_, std::vector<uint32_t>{20});
}

TEST_F(PipeCommandsTest, WhoMaySendWhat) {
  PipeAccess access;
  access.administrators = 5100;
  access.serverAccount = 990;
  struct Case {
    const char* what;
    PipePeer peer;
    std::u16string request;
    bool allowed;
  } cases[] = {
      {"root", {0, 0, {}}, u"StopVelmoraServices", true},
      {"administrator by primary group", {1000, 5100, {}}, u"StopVelmoraServices", true},
      {"administrator by supplementary group", {1000, 100, {27, 5100}}, u"Update", true},
      {"other user", {1000, 100, {27}}, u"CheckHealth", false},
      {"other user, unknown command", {1000, 100, {}}, u"Nonsense", false},
      {"server's account, Update", {990, 990, {}}, u"Update", true},
      {"server's account, anything else", {990, 990, {5100}}, u"StopVelmoraServices", false},
      {"server's account, miscased Update", {990, 990, {}}, u"update", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(access.MayRun(c.peer, c.request), c.allowed);
  }
  // Without the group only root is let in.
  PipeAccess none;
  EXPECT_FALSE(none.MayRun({1000, 5100, {5100}}, u"CheckHealth"));
  EXPECT_TRUE(none.MayRun({0, 0, {}}, u"CheckHealth"));
}

TEST_F(PipeCommandsTest, AccessSettingsComeFromTheProductKey) {
  PipeAccess access = PipeAccess::Load();
  ASSERT_TRUE(access.administrators.has_value());
  EXPECT_EQ(*access.administrators, getgid());
  EXPECT_FALSE(access.serverAccount.has_value());
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", u"no-such-group-here");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ServerAccount", u"root");
  access = PipeAccess::Load();
  EXPECT_FALSE(access.administrators.has_value());
  ASSERT_TRUE(access.serverAccount.has_value());
  EXPECT_EQ(*access.serverAccount, 0u);
}

}  // namespace
