#include "platform/service/ScriptedServiceManager.h"

#include <cerrno>
#include <string>
#include <utility>

#include "platform/service/SystemdUnitState.h"

namespace {

// Services are told apart as systemd tells them: by their unit, so "Spooler" is CUPS.
std::string Unit(const std::string& name) { return SystemdUnitName(name); }

}  // namespace

class ScriptedServiceManager::Connection : public ServiceManagerConnection {
 public:
  explicit Connection(ScriptedServiceManager& owner) : owner_(owner) {}
  int OpenService(const std::string& name) override { return owner_.OpenService(name); }
  int QueryStatus(const std::string& name, ServiceStatus& status) override {
    return owner_.QueryStatus(name, status);
  }
  int StartService(const std::string& name) override { return owner_.StartService(name); }
  int StopService(const std::string& name) override { return owner_.StopService(name); }

 private:
  ScriptedServiceManager& owner_;
};

ScriptedServiceManager::ScriptedServiceManager(uint32_t firstTick) : firstTick_(firstTick) {}

void ScriptedServiceManager::AddService(const std::string& name, std::vector<Step> script) {
  std::lock_guard lock(mutex_);
  Service& service = services_[Unit(name)];
  service.script = std::move(script);
  service.scriptStart = now_;
  service.stopRequested = false;
}

void ScriptedServiceManager::OnStart(const std::string& name, std::vector<Step> script) {
  std::lock_guard lock(mutex_);
  services_[Unit(name)].onStart = std::move(script);
}

void ScriptedServiceManager::OnStop(const std::string& name, std::vector<Step> script) {
  std::lock_guard lock(mutex_);
  services_[Unit(name)].onStop = std::move(script);
}

void ScriptedServiceManager::FailStop(const std::string& name, int error) {
  std::lock_guard lock(mutex_);
  services_[Unit(name)].stopError = error;
}

int ScriptedServiceManager::StopCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  return it == services_.end() ? 0 : it->second.stops;
}

std::vector<std::string> ScriptedServiceManager::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedServiceManager::FailConnect(int error) {
  std::lock_guard lock(mutex_);
  connectError_ = error;
}

void ScriptedServiceManager::FailOpen(const std::string& name, int error) {
  std::lock_guard lock(mutex_);
  services_[Unit(name)].openError = error;
}

void ScriptedServiceManager::FailStart(const std::string& name, int error) {
  std::lock_guard lock(mutex_);
  services_[Unit(name)].startError = error;
}

void ScriptedServiceManager::FailQuery(const std::string& name, int error, int fromRead) {
  std::lock_guard lock(mutex_);
  services_[Unit(name)].queryError = error;
  services_[Unit(name)].queryErrorFrom = fromRead;
}

std::vector<uint32_t> ScriptedServiceManager::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

int ScriptedServiceManager::StartCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  return it == services_.end() ? 0 : it->second.starts;
}

int ScriptedServiceManager::QueryCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  return it == services_.end() ? 0 : it->second.queries;
}

uint64_t ScriptedServiceManager::Elapsed() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::unique_ptr<ServiceManagerConnection> ScriptedServiceManager::Connect(int& error) {
  std::lock_guard lock(mutex_);
  error = connectError_;
  if (error) return nullptr;
  return std::make_unique<Connection>(*this);
}

uint32_t ScriptedServiceManager::TickCount() {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(firstTick_ + now_);
}

void ScriptedServiceManager::Sleep(uint32_t milliseconds) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(milliseconds);
  calls_.push_back("sleep " + std::to_string(milliseconds));
  now_ += milliseconds;
}

int ScriptedServiceManager::OpenService(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  if (it == services_.end() || it->second.script.empty()) return ENOENT;
  return it->second.openError;
}

int ScriptedServiceManager::QueryStatus(const std::string& name, ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  if (it == services_.end() || it->second.script.empty()) return ENOENT;
  Service& service = it->second;
  ++service.queries;
  if (service.queryError && service.queries >= service.queryErrorFrom) return service.queryError;
  uint64_t at = now_ - service.scriptStart;
  const Step* current = &service.script.front();
  for (const Step& step : service.script)
    if (step.atMs <= at) current = &step;
  status = current->status;
  status.stoppedOnRequest = status.currentState == ServiceStopped && service.stopRequested;
  return 0;
}

int ScriptedServiceManager::StartService(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  if (it == services_.end() || it->second.script.empty()) return ENOENT;
  Service& service = it->second;
  ++service.starts;
  calls_.push_back("start " + name);
  if (service.startError) return service.startError;
  service.stopRequested = false;
  if (!service.onStart.empty()) {
    service.script = service.onStart;
    service.scriptStart = now_;
  }
  return 0;
}

int ScriptedServiceManager::StopService(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(Unit(name));
  if (it == services_.end() || it->second.script.empty()) return ENOENT;
  Service& service = it->second;
  ++service.stops;
  calls_.push_back("stop " + name);
  if (service.stopError) return service.stopError;
  service.stopRequested = true;
  if (!service.onStop.empty()) {
    service.script = service.onStop;
    service.scriptStart = now_;
  }
  return 0;
}
