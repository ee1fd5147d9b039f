#include "platform/service/SystemdUnitState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

TEST(SystemdUnitStateTest, UnitIsTheServiceNameInLowerCase) {
  EXPECT_EQ(SystemdUnitName("Ondreth"), "ondreth.service");
  EXPECT_EQ(SystemdUnitName("KESTRUM"), "kestrum.service");
  EXPECT_EQ(SystemdUnitName("quorreth"), "quorreth.service");
  // The print spooler of the system is CUPS.
  EXPECT_EQ(SystemdUnitName("Spooler"), "cups.service");
}

TEST(SystemdUnitStateTest, AStopOnRequestIsToldFromAFailure) {
  constexpr uint64_t kBoot = 1'700'000'000'000'000;
  struct Case {
    const char* active;
    const char* result;
    uint64_t activeEnter;
    bool onRequest;
  } cases[] = {
      {"inactive", "success", kBoot, true},      // systemctl stop
      {"failed", "exit-code", kBoot, false},     // it ended by itself
      {"failed", "signal", kBoot, false},        // killed, crashed
      {"inactive", "success", 0, false},         // never ran since boot
      {"inactive", "", kBoot, false},            // a manager that does not say
      {"active", "success", kBoot, false},       // running
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.active) + "/" + c.result);
    SystemdUnitState unit{c.active, "dead", "running", "", 30'000'000, 90'000'000, c.result, c.activeEnter};
    EXPECT_EQ(ServiceStatusFromSystemd(unit).stoppedOnRequest, c.onRequest);
  }
}

TEST(SystemdUnitStateTest, UnitStatesReadAsServiceStatuses) {
  constexpr uint64_t k90s = 90'000'000;
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* active;
    const char* sub;
    const char* freezer;
    const char* job;
    uint64_t stopUSec;
    uint32_t state, checkPoint, waitHint;
  } cases[] = {
      {"active", "running", "running", "", k90s, ServiceRunning, 0, 0},
      {"active", "exited", "", "", k90s, ServiceRunning, 0, 0},
      {"reloading", "reload", "running", "", k90s, ServiceRunning, 0, 0},
      {"inactive", "dead", "running", "", k90s, ServiceStopped, 0, 0},
      {"failed", "failed", "running", "", k90s, ServiceStopped, 0, 0},
      // A start job is queued but has not run yet: the service is as good as starting.
      {"inactive", "dead", "running", "start", k90s, ServiceStartPending, 0, 30000},
      {"failed", "failed", "running", "restart", k90s, ServiceStartPending, 0, 30000},
      {"inactive", "dead", "running", "stop", k90s, ServiceStopped, 0, 0},
      // The steps of a start and of a stop count up.
      {"activating", "auto-restart", "running", "", k90s, ServiceStartPending, 0, 30000},
      {"activating", "condition", "running", "start", k90s, ServiceStartPending, 1, 30000},
      {"activating", "start-pre", "running", "start", k90s, ServiceStartPending, 2, 30000},
      {"activating", "start", "running", "start", k90s, ServiceStartPending, 3, 30000},
      {"activating", "start-post", "running", "start", k90s, ServiceStartPending, 4, 30000},
      {"deactivating", "stop", "running", "stop", k90s, ServiceStopPending, 1, 90000},
      {"deactivating", "stop-sigterm", "running", "stop", k90s, ServiceStopPending, 3, 90000},
      {"deactivating", "stop-sigkill", "running", "stop", k90s, ServiceStopPending, 4, 90000},
      {"deactivating", "final-sigkill", "running", "stop", k90s, ServiceStopPending, 8, 90000},
      {"deactivating", "stop-sigterm", "running", "stop", kNone, ServiceStopPending, 3, 0xFFFFFFFFu},
      {"maintenance", "cleaning", "running", "", k90s, ServiceStopPending, 0, 90000},
      {"active", "running", "running", "stop", k90s, ServiceStopPending, 0, 90000},
      // Freezing a unit is the nearest thing to pausing a service.
      {"active", "running", "freezing", "", k90s, ServicePausePending, 0, 0},
      {"active", "running", "frozen", "", k90s, ServicePaused, 0, 0},
      {"active", "running", "thawing", "", k90s, ServiceContinuePending, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.active) + "/" + c.sub + "/" + c.freezer + "/" + c.job);
    SystemdUnitState unit{c.active, c.sub, c.freezer, c.job, 30'000'000, c.stopUSec, "", 0};
    ServiceStatus status = ServiceStatusFromSystemd(unit);
    EXPECT_EQ(status.currentState, c.state);
    EXPECT_EQ(status.checkPoint, c.checkPoint);
    EXPECT_EQ(status.waitHint, c.waitHint);
  }
}
