#include "platform/service/SystemdUnitState.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Steps of a start and of a stop, in the order systemd goes through them.
const char* const kStartSteps[] = {"condition", "start-pre", "start", "start-post"};
const char* const kStopSteps[] = {"stop",      "stop-watchdog", "stop-sigterm",  "stop-sigkill",
                                  "stop-post", "final-watchdog", "final-sigterm", "final-sigkill"};

template <size_t N>
uint32_t StepNumber(const char* const (&steps)[N], const std::string& subState) {
  for (size_t i = 0; i < N; ++i)
    if (subState == steps[i]) return static_cast<uint32_t>(i + 1);
  return 0;  // auto-restart and steps this table does not know come before the first
}

uint32_t Milliseconds(uint64_t usec) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::min<uint64_t>(usec / 1000, kMax));
}

bool IsStartJob(const std::string& job) {
  return job == "start" || job == "restart" || job == "try-restart" || job == "reload-or-start" ||
         job == "verify-started";
}

}  // namespace

std::string SystemdUnitName(const std::string& serviceName) {
  std::string unit = serviceName;
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The system's print spooler is CUPS.
  if (unit == "spooler") unit = "cups";
  return unit + ".service";
}

ServiceStatus ServiceStatusFromSystemd(const SystemdUnitState& unit) {
  ServiceStatus status;
  const std::string& active = unit.activeState;
  if (active == "activating") {
    status.currentState = ServiceStartPending;
    status.checkPoint = StepNumber(kStartSteps, unit.subState);
    status.waitHint = Milliseconds(unit.timeoutStartUSec);
  } else if (active == "deactivating" || active == "maintenance") {
    // A unit in maintenance is having its resources cleaned and cannot be started until that ends.
    status.currentState = ServiceStopPending;
    status.checkPoint = StepNumber(kStopSteps, unit.subState);
    status.waitHint = Milliseconds(unit.timeoutStopUSec);
  } else if (active == "active" || active == "reloading" || active == "refreshing") {
    if (unit.jobType == "stop" || unit.jobType == "restart") {
      status.currentState = ServiceStopPending;
      status.waitHint = Milliseconds(unit.timeoutStopUSec);
    } else if (unit.freezerState == "frozen") {
      status.currentState = ServicePaused;
    } else if (unit.freezerState == "freezing") {
      status.currentState = ServicePausePending;
    } else if (unit.freezerState == "thawing") {
      status.currentState = ServiceContinuePending;
    } else {
      status.currentState = ServiceRunning;
    }
  } else if (IsStartJob(unit.jobType)) {  // inactive or failed, start queued
    status.currentState = ServiceStartPending;
    status.waitHint = Milliseconds(unit.timeoutStartUSec);
  } else {
    status.currentState = ServiceStopped;
    status.stoppedOnRequest = active == "inactive" && unit.result == "success" && unit.activeEnterTimestamp != 0;
  }
  return status;
}
