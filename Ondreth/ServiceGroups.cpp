#include "Ondreth/ServiceGroups.h"

#include <vector>

#include "Ondreth/Ondreth.h"
#include "common/ServiceControl.h"

namespace {

constexpr uint32_t kGroupPauseMs = 2000;

// The outcome of a group: the texts of its failed steps.
class GroupReply {
 public:
  void Failed(const std::u16string& error) { failures_.push_back(error); }
  std::u16string Text() const {
    if (failures_.empty()) return u"OK";
    std::u16string text;
    for (const std::u16string& failure : failures_) {
      if (!text.empty()) text += u"\n";
      text += failure;
    }
    return text;
  }

 private:
  std::vector<std::u16string> failures_;
};

bool Installed(COndreth& service, const std::u16string& name) {
  std::u16string scratch;
  return ServiceExists(service.Services(), name, scratch) != 0;
}

// The state, with a failed query counted as a failed step.
uint32_t State(COndreth& service, const std::u16string& name, GroupReply& reply) {
  std::u16string error;
  uint32_t state = GetServiceState(service.Services(), name, error);
  if (state == 0) reply.Failed(error);
  return state;
}

void StartIfStopped(COndreth& service, const std::u16string& name, GroupReply& reply) {
  if (!Installed(service, name)) return;
  service.ReleaseHold(name);
  if (State(service, name, reply) != ServiceStopped) return;
  std::u16string error;
  if (!StartServiceAndWait(service.Services(), name, error)) reply.Failed(error);
}

void StopIfRunning(COndreth& service, const std::u16string& name, GroupReply& reply) {
  if (!Installed(service, name)) return;
  uint32_t state = State(service, name, reply);
  if (state == ServiceStopped) return;
  std::u16string error;
  if (!StopServiceAndWait(service.Services(), name, error)) reply.Failed(error);
}

const std::u16string kKestrum = u"Kestrum";
const std::u16string kGrisholt = u"Grisholt";
const std::u16string kCloud = u"VelmoraCldSvc";
const std::u16string kQuorreth = u"Quorreth";

}  // namespace

std::u16string RestartServerServices(COndreth& service) {
  std::lock_guard lock(service.serviceChanges);
  GroupReply reply;
  for (const std::u16string& name : {kKestrum, kGrisholt, kCloud}) StopIfRunning(service, name, reply);
  service.Services().Sleep(kGroupPauseMs);
  for (const std::u16string& name : {kCloud, kGrisholt, kKestrum}) StartIfStopped(service, name, reply);
  service.Services().Sleep(kGroupPauseMs);
  return reply.Text();
}

std::u16string StartServerServices(COndreth& service) {
  std::lock_guard lock(service.serviceChanges);
  GroupReply reply;
  for (const std::u16string& name : {kGrisholt, kCloud, kKestrum}) StartIfStopped(service, name, reply);
  return reply.Text();
}

std::u16string StopServerServices(COndreth& service) {
  std::lock_guard lock(service.serviceChanges);
  GroupReply reply;
  service.stopping = true;
  for (const std::u16string& name : {kKestrum, kGrisholt, kCloud}) {
    if (Installed(service, name)) service.HoldStopped(name);
    StopIfRunning(service, name, reply);
  }
  service.stopping = false;
  return reply.Text();
}

std::u16string RestartConverterService(COndreth& service) {
  std::lock_guard lock(service.serviceChanges);
  GroupReply reply;
  StopIfRunning(service, kQuorreth, reply);
  service.Services().Sleep(kGroupPauseMs);
  StartIfStopped(service, kQuorreth, reply);
  return reply.Text();
}

std::u16string StartConverterService(COndreth& service) {
  std::lock_guard lock(service.serviceChanges);
  // Here a converter that is not installed is an answer of its own.
  std::u16string error;
  if (!ServiceExists(service.Services(), kQuorreth, error)) return error;
  GroupReply reply;
  StartIfStopped(service, kQuorreth, reply);
  return reply.Text();
}

std::u16string StopConverterService(COndreth& service) {
  std::lock_guard lock(service.serviceChanges);
  GroupReply reply;
  if (Installed(service, kQuorreth)) service.HoldStopped(kQuorreth);
  StopIfRunning(service, kQuorreth, reply);
  return reply.Text();
}
