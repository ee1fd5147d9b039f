#include "Ondreth/Watchdog.h"

#include <initializer_list>
#include <set>
#include <vector>

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/Ondreth.h"
#include "common/DateTime.h"
#include "common/ServiceControl.h"
#include "common/WorkerThreadControl.h"

namespace {

constexpr uint32_t kStepPauseMs = 2000;

struct WatchedService {
  std::u16string name;
  std::u16string startValue;  // empty: never restarted
  std::u16string stopValue;
  std::vector<std::u16string_view> keys;  // where its times are read, in order
};

enum class StepKind { Stop, Start, StartThenPause };
struct Step {
  StepKind kind;
  std::u16string name;
};

std::vector<Step> RestartSequence(const std::u16string& name) {
  if (name == u"Grisholt")
    return {{StepKind::Stop, u"Grisholt"}, {StepKind::Stop, u"Spooler"},  {StepKind::Start, u"Spooler"},
            {StepKind::Start, u"Grisholt"}, {StepKind::Stop, u"Quorreth"}, {StepKind::Start, u"Quorreth"}};
  if (name == u"VelmoraCldSvc")
    return {{StepKind::Stop, u"VelmoraCldSvc"},  {StepKind::Stop, u"Spooler"},  {StepKind::Start, u"Spooler"},
            {StepKind::Start, u"VelmoraCldSvc"}, {StepKind::Stop, u"Quorreth"},
            {StepKind::StartThenPause, u"Quorreth"}};
  if (name == u"Kestrum") return {{StepKind::Stop, u"Kestrum"}, {StepKind::Start, u"Kestrum"}};
  return {};
}

uint32_t StateOf(COndreth& service, const std::u16string& name) {
  std::u16string error;
  return GetServiceState(service.Services(), name, error);
}

void RunSequence(COndreth& service, const std::vector<Step>& steps) {
  std::u16string error;
  std::set<std::u16string> stoppedHere;
  for (const Step& step : steps) {
    if (!ServiceExists(service.Services(), step.name, error)) continue;
    bool stopped = StateOf(service, step.name) == ServiceStopped;
    if (step.kind == StepKind::Stop) {
      if (stopped) continue;
      StopServiceAndWait(service.Services(), step.name, error);
      stoppedHere.insert(step.name);
      service.Services().Sleep(kStepPauseMs);
    } else {
      // A service stopped on purpose is not started by a neighbour's restart either; one this
      // sequence stopped itself is.
      if (!stopped || service.IsHeldStopped(step.name)) continue;
      if (!stoppedHere.count(step.name) && ServiceStoppedOnRequest(service.Services(), step.name)) continue;
      StartServiceAndWait(service.Services(), step.name, error);
      if (step.kind == StepKind::StartThenPause) service.Services().Sleep(kStepPauseMs);
    }
  }
}

std::u16string ReadTime(const std::vector<std::u16string_view>& keys, const std::u16string& name,
                        const std::u16string& def) {
  std::u16string text;
  for (std::u16string_view key : keys)
    if (RegGetString(HKEY_LOCAL_MACHINE, key, name, text, def)) return text;
  return def;
}

}  // namespace

bool RestartDue(const std::u16string& startText, const std::u16string& stopText, time_t now, uint32_t periodMinutes) {
  time_t start = 0, stop = 0;
  if (!ParseDateTimeText(startText, start) || !ParseDateTimeText(stopText, stop)) return false;
  int64_t minutes = (static_cast<int64_t>(now) - static_cast<int64_t>(start)) / 60;
  return minutes > static_cast<int64_t>(periodMinutes);
}

uint32_t RunWatchdogCycle(COndreth& service) {
  uint32_t startServices = ReadSettingInOrder(u"StartServices", 1);
  uint32_t period = ReadSettingInOrder(u"StartServicesPeriod", 300);
  uint32_t restartPeriod = ReadSettingInOrder(u"RestartServicesPeriod", 360);
  if (startServices != 1 || service.stopping) return period;

  const std::vector<WatchedService> watched = {
      {u"Grisholt", u"GrisholtStart", u"GrisholtStop", {kProductKey, kConnectorKey}},
      {u"VelmoraCldSvc", u"VelmoraCldSvcStart", u"VelmoraCldSvcStop", {kCloudKey}},
      {u"Kestrum", u"KestrumStart", u"KestrumStop", {kProductKey}},
      {u"Quorreth", u"", u"", {}},
  };
  for (const WatchedService& w : watched) {
    // A stop on purpose may begin while the cycle runs.
    if (service.stopping) break;
    std::u16string error;
    if (!ServiceExists(service.Services(), w.name, error)) continue;
    if (service.IsHeldStopped(w.name)) continue;
    if (StateOf(service, w.name) == ServiceStopped) {
      // An administrator's stop through the service manager is a stop on purpose too.
      if (ServiceStoppedOnRequest(service.Services(), w.name)) continue;
      StartServiceAndWait(service.Services(), w.name, error);
      continue;
    }
    if (w.startValue.empty()) continue;
    std::u16string now;
    TimeToTextMs(service.Now(), now);
    std::u16string started = ReadTime(w.keys, w.startValue, now);
    std::u16string stopped = ReadTime(w.keys, w.stopValue, now);
    if (RestartDue(started, stopped, service.Now(), restartPeriod)) RunSequence(service, RestartSequence(w.name));
  }
  return period;
}

void RunWatchdog(COndreth& service, WorkerThreadControl& control) {
  uint32_t period = ReadSettingInOrder(u"StartServicesPeriod", 300);
  uint32_t passes = 0;
  while (!control.stopEvent.IsSet()) {
    if (passes <= period) {
      ++passes;
    } else {
      period = RunWatchdogCycle(service);
      passes = 0;
    }
    if (control.stopEvent.WaitFor(service.Options().watchdogPass)) break;
  }
}
