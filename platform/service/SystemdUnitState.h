// How a systemd unit's state reads as a service status.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service/ServiceManager.h"

// The unit properties a service status is made of.
struct SystemdUnitState {
  std::string activeState;   // active, reloading, inactive, failed, activating, deactivating, maintenance
  std::string subState;      // the service's own step: start-pre, start, running, stop-sigterm, ...
  std::string freezerState;  // running, freezing, frozen, thawing; empty where the manager has none
  std::string jobType;       // the job queued for the unit (start, stop, restart, ...); empty when none
  uint64_t timeoutStartUSec = 0;  // TimeoutStartUSec of the service, UINT64_MAX for none
  uint64_t timeoutStopUSec = 0;   // TimeoutStopUSec of the service, UINT64_MAX for none
  std::string result;             // Result of the service's last run: success, exit-code, signal, ...
  uint64_t activeEnterTimestamp = 0;  // when the unit last became active; 0 when it never did
};

// The unit that holds a service: its name in lower case (ASCII) and ".service". The print spooler
// ("Spooler") is CUPS: cups.service.
std::string SystemdUnitName(const std::string& serviceName);

// The service status of a unit. systemd moves a service through numbered steps (start-pre, start,
// start-post; stop, stop-sigterm, stop-sigkill, ...) and gives each step its own time-out, so the
// step's place is the check point and the time-out of the phase is the wait hint. A unit that is
// down with a start job queued is start pending: the job runs a moment after it is queued.
// Freezing stands for pausing. A unit that ran and is now inactive with the result "success" was
// stopped on request (systemctl stop, or our own stop); "failed" and the other results mean it
// ended by itself.
ServiceStatus ServiceStatusFromSystemd(const SystemdUnitState& unit);
