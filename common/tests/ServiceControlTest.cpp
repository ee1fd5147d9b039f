#include "common/ServiceControl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ErrorText.h"
#include "platform/service/ScriptedServiceManager.h"

namespace {

using Step = ScriptedServiceManager::Step;

ServiceStatus Status(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
  return ServiceStatus{state, checkPoint, waitHint};
}

const char16_t kAlreadyRunning[] = u"Cannot start the service because it is already running";

TEST(ServiceControlTest, ExistsAndStateOfAService) {
  ScriptedServiceManager manager;
  manager.AddService("Ondreth", {{0, Status(ServicePaused)}});
  std::u16string error = u"stale";
  EXPECT_EQ(ServiceExists(manager, u"Ondreth", error), 1);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(GetServiceState(manager, u"Ondreth", error), ServicePaused);
  EXPECT_EQ(error, u"");

  EXPECT_EQ(ServiceExists(manager, u"Grisholt", error), 0);
  EXPECT_EQ(error, AppendErrorText(u"OpenService failed", ENOENT));
  EXPECT_EQ(error.rfind(u"OpenService failed\n", 0), 0u);
  EXPECT_EQ(GetServiceState(manager, u"Grisholt", error), 0u);
  EXPECT_EQ(error, AppendErrorText(u"OpenService failed", ENOENT));
}

TEST(ServiceControlTest, FailuresNameTheStepAndCarryTheSystemLine) {
  struct Case {
    const char* what;
    void (*arrange)(ScriptedServiceManager&);
    int result;
    const char16_t* message;
    int code;
  } cases[] = {
      {"no manager", [](ScriptedServiceManager& m) { m.FailConnect(EACCES); }, 0, u"OpenSCManager failed", EACCES},
      {"service not openable", [](ScriptedServiceManager& m) { m.FailOpen("Ondreth", EPERM); }, 0,
       u"OpenService failed", EPERM},
      {"first read", [](ScriptedServiceManager& m) { m.FailQuery("Ondreth", EIO); }, 0,
       u"QueryServiceStatusEx failed", EIO},
      {"start refused", [](ScriptedServiceManager& m) { m.FailStart("Ondreth", EPERM); }, 0,
       u"StartService failed", EPERM},
      {"read after the start", [](ScriptedServiceManager& m) { m.FailQuery("Ondreth", EIO, 2); }, 0,
       u"QueryServiceStatusEx failed", EIO},
      // While the service starts, a failed read only ends the waiting; the last state read decides.
      {"read while starting", [](ScriptedServiceManager& m) { m.FailQuery("Ondreth", EIO, 3); }, 0,
       u"Service not started", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServiceManager manager;
    manager.AddService("Ondreth", {{0, Status(ServiceStopped)}});
    manager.OnStart("Ondreth", {{0, Status(ServiceStartPending, 1, 20000)}, {4000, Status(ServiceRunning)}});
    c.arrange(manager);
    std::u16string error;
    EXPECT_EQ(StartServiceAndWait(manager, u"Ondreth", error), c.result);
    EXPECT_EQ(error, AppendErrorText(c.message, static_cast<uint32_t>(c.code)));
    if (c.code) {
      EXPECT_EQ(error.rfind(std::u16string(c.message) + u"\n", 0), 0u);
    }
  }
}

TEST(ServiceControlTest, AServiceThatIsNotDownIsLeftAlone) {
  for (uint32_t state : {ServiceRunning, ServiceStartPending, ServiceContinuePending, ServicePausePending,
                         ServicePaused}) {
    SCOPED_TRACE(state);
    ScriptedServiceManager manager;
    manager.AddService("Kestrum", {{0, Status(state, 1, 5000)}});
    std::u16string error;
    EXPECT_EQ(StartServiceAndWait(manager, u"Kestrum", error), 1);
    EXPECT_EQ(error, kAlreadyRunning);
    EXPECT_EQ(manager.StartCount("Kestrum"), 0);
    EXPECT_TRUE(manager.Sleeps().empty());
  }
}

TEST(ServiceControlTest, StartsAStoppedServiceAndWaitsUntilItRuns) {
  ScriptedServiceManager manager;
  manager.AddService("Ondreth", {{0, Status(ServiceStopped)}});
  manager.OnStart("Ondreth", {{0, Status(ServiceStartPending, 1, 30000)},
                              {3000, Status(ServiceStartPending, 2, 30000)},
                              {6000, Status(ServiceStartPending, 3, 30000)},
                              {9000, Status(ServiceRunning)}});
  std::u16string error = u"stale";
  EXPECT_EQ(StartServiceAndWait(manager, u"Ondreth", error), 1);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(manager.StartCount("Ondreth"), 1);
  EXPECT_EQ(manager.Sleeps(), (std::vector<uint32_t>{3000, 3000, 3000}));
}

TEST(ServiceControlTest, TheWaitBetweenReadsIsATenthOfTheHintWithinOneToTenSeconds) {
  struct Case {
    uint32_t waitHint, expectedWait;
  } cases[] = {{0, 1000}, {9999, 1000}, {25000, 2500}, {100000, 10000}, {0xFFFFFFFFu, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitHint);
    ScriptedServiceManager manager;
    manager.AddService("Ondreth", {{0, Status(ServiceStopped)}});
    // The check point grows at every read, so only the pace of the reads is seen.
    std::vector<Step> script;
    for (uint32_t i = 0; i < 3; ++i) script.push_back({i * c.expectedWait, Status(ServiceStartPending, i + 1, c.waitHint)});
    script.push_back({3 * c.expectedWait, Status(ServiceRunning)});
    manager.OnStart("Ondreth", script);
    std::u16string error;
    EXPECT_EQ(StartServiceAndWait(manager, u"Ondreth", error), 1);
    EXPECT_EQ(manager.Sleeps(), std::vector<uint32_t>(3, c.expectedWait));
  }
}

TEST(ServiceControlTest, ProgressKeepsAStartWaitingPastItsHint) {
  ScriptedServiceManager manager;
  manager.AddService("Grisholt", {{0, Status(ServiceStopped)}});
  std::vector<Step> script;
  for (uint32_t i = 0; i < 20; ++i) script.push_back({i * 1000, Status(ServiceStartPending, i, 2000)});
  script.push_back({20000, Status(ServiceRunning)});
  manager.OnStart("Grisholt", script);
  std::u16string error;
  EXPECT_EQ(StartServiceAndWait(manager, u"Grisholt", error), 1);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(manager.Elapsed(), 20000u);
}

TEST(ServiceControlTest, AStalledStartIsWaitedForNoLongerThanItsHintAfterTheLastProgress) {
  // Also across the wrap of the tick count.
  for (uint32_t firstTick : {0u, 0xFFFFF000u}) {
    SCOPED_TRACE(firstTick);
    ScriptedServiceManager manager(firstTick);
    manager.AddService("Quorreth", {{0, Status(ServiceStopped)}});
    manager.OnStart("Quorreth", {{0, Status(ServiceStartPending, 1, 4000)}, {1000, Status(ServiceStartPending, 2, 4000)}});
    std::u16string error;
    EXPECT_EQ(StartServiceAndWait(manager, u"Quorreth", error), 0);
    EXPECT_EQ(error, u"Service not started");
    // Progress was last seen at 1000; the read at 5000 is 4000 later, not more; the one at 6000 is.
    EXPECT_EQ(manager.Elapsed(), 6000u);
  }
}

TEST(ServiceControlTest, AZeroWaitHintTimesOutAtTheFirstReadWithoutProgress) {
  ScriptedServiceManager manager;
  manager.AddService("Ondreth", {{0, Status(ServiceStopped)}});
  manager.OnStart("Ondreth", {{0, Status(ServiceStartPending, 0, 0)}});
  std::u16string error;
  EXPECT_EQ(StartServiceAndWait(manager, u"Ondreth", error), 0);
  EXPECT_EQ(error, u"Service not started");
  EXPECT_EQ(manager.Sleeps(), (std::vector<uint32_t>{1000}));
}

TEST(ServiceControlTest, AServiceThatStopsAndFailsToStartIsNotStarted) {
  ScriptedServiceManager manager;
  manager.AddService("Ondreth", {{0, Status(ServiceStopped)}});
  manager.OnStart("Ondreth", {{0, Status(ServiceStartPending, 1, 30000)}, {2000, Status(ServiceStopped)}});
  std::u16string error;
  EXPECT_EQ(StartServiceAndWait(manager, u"Ondreth", error), 0);
  EXPECT_EQ(error, u"Service not started");
  EXPECT_EQ(manager.Elapsed(), 3000u);  // the first read after a wait sees it stopped
}

TEST(ServiceControlTest, AStopUnderWayIsWaitedForBeforeTheStart) {
  ScriptedServiceManager manager;
  manager.AddService("Kestrum", {{0, Status(ServiceStopPending, 1, 10000)},
                                 {2000, Status(ServiceStopPending, 2, 10000)},
                                 {4000, Status(ServiceStopped)}});
  manager.OnStart("Kestrum", {{0, Status(ServiceRunning)}});
  std::u16string error;
  EXPECT_EQ(StartServiceAndWait(manager, u"Kestrum", error), 1);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(manager.StartCount("Kestrum"), 1);
  EXPECT_EQ(manager.Sleeps(), (std::vector<uint32_t>{1000, 1000, 1000, 1000}));
}

TEST(ServiceControlTest, AStopThatEndsDuringTheWaitIsNoTimeout) {
  // A stopped service reports no check point and no wait hint; the stop it ended is not stalled.
  ScriptedServiceManager manager;
  manager.AddService("Kestrum", {{0, Status(ServiceStopPending, 1, 500)}, {1000, Status(ServiceStopped, 0, 0)}});
  manager.OnStart("Kestrum", {{0, Status(ServiceRunning)}});
  std::u16string error;
  EXPECT_EQ(StartServiceAndWait(manager, u"Kestrum", error), 1);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(manager.StartCount("Kestrum"), 1);
}

TEST(ServiceControlTest, AStalledStopTimesOutWithoutStarting) {
  ScriptedServiceManager manager;
  manager.AddService("Kestrum", {{0, Status(ServiceStopPending, 3, 5000)}});
  std::u16string error;
  EXPECT_EQ(StartServiceAndWait(manager, u"Kestrum", error), 0);
  EXPECT_EQ(error, u"Timeout waiting for service to stop");
  EXPECT_EQ(manager.StartCount("Kestrum"), 0);
  EXPECT_EQ(manager.Elapsed(), 6000u);
}

TEST(ServiceControlTest, StopAndWaitCases) {
  struct Case {
    const char* what;
    std::vector<Step> script;   // the service before the call
    std::vector<Step> onStop;   // what the stop control does
    int stopError;
    int result;
    std::u16string error;
    int stops;
  } cases[] = {
      {"running, stops after 3 s", {{0, Status(ServiceRunning)}},
       {{0, Status(ServiceStopPending, 1, 0)}, {3000, Status(ServiceStopped)}}, 0, 1, u"", 1},
      // A stop under way is waited for without a second stop control.
      {"stop pending, ends 3 s later", {{0, Status(ServiceStopPending, 1, 20000)}, {3000, Status(ServiceStopped)}},
       {}, 0, 1, u"", 0},
      {"already stopped", {{0, Status(ServiceStopped)}}, {}, 0, 0, u"Service is already stopped", 0},
      {"control refused", {{0, Status(ServiceRunning)}}, {}, EPERM, 0,
       AppendErrorText(u"ControlService failed", EPERM), 1},
      // Ignoring the stop ends in a time-out that says so, not in an empty text.
      {"ignores the stop", {{0, Status(ServiceRunning)}}, {{0, Status(ServiceStopPending, 1, 0)}}, 0, 0,
       u"Service stop timed out", 1},
      {"pending stop that never ends", {{0, Status(ServiceStopPending, 1, 0)}}, {}, 0, 0, u"Service stop timed out",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServiceManager manager(0xFFFFF000u);
    manager.AddService("Quorreth", c.script);
    if (!c.onStop.empty()) manager.OnStop("Quorreth", c.onStop);
    if (c.stopError) manager.FailStop("Quorreth", c.stopError);
    std::u16string error = u"stale";
    EXPECT_EQ(StopServiceAndWait(manager, u"Quorreth", error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(manager.StopCount("Quorreth"), c.stops);
    // No status read without a pause of at least a second, and no wait much past 50 seconds.
    for (uint32_t pause : manager.Sleeps()) EXPECT_GE(pause, 1000u);
    EXPECT_LE(manager.Elapsed(), 52000u);
  }

  ScriptedServiceManager manager;
  std::u16string error;
  EXPECT_EQ(StopServiceAndWait(manager, u"Absent", error), 0);
  EXPECT_EQ(error, AppendErrorText(u"OpenService failed", ENOENT));
}

}  // namespace
