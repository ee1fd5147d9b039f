#include "common/ServiceControl.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/CharsetConvert.h"
#include "common/ErrorText.h"

namespace {

const char16_t kAlreadyRunning[] = u"Cannot start the service because it is already running";

void SetError(std::u16string& error, const char16_t* message, int code) {
  error = AppendErrorText(message, static_cast<uint32_t>(code));
}

// A connection with the service opened on it, or null with `error` set.
std::unique_ptr<ServiceManagerConnection> OpenService(ServiceManager& manager, const std::string& name,
                                                      std::u16string& error) {
  int code = 0;
  std::unique_ptr<ServiceManagerConnection> connection = manager.Connect(code);
  if (!connection) {
    SetError(error, u"OpenSCManager failed", code);
    return nullptr;
  }
  code = connection->OpenService(name);
  if (code) {
    SetError(error, u"OpenService failed", code);
    return nullptr;
  }
  return connection;
}

uint32_t WaitTime(const ServiceStatus& status) {
  return std::clamp<uint32_t>(status.waitHint / 10, 1000, 10000);
}

// Decides when a pending start or stop has stopped making progress: when its check point has not
// grown for longer than the service's current wait hint. Tick arithmetic is unsigned 32-bit so
// that it holds across the wrap of the clock.
class ProgressWatch {
 public:
  ProgressWatch(ServiceManager& manager, const ServiceStatus& status)
      : manager_(manager), tick_(manager.TickCount()), checkPoint_(status.checkPoint) {}

  bool TimedOut(const ServiceStatus& status) {
    uint32_t now = manager_.TickCount();
    if (status.checkPoint > checkPoint_) {
      checkPoint_ = status.checkPoint;
      tick_ = now;
      return false;
    }
    return now - tick_ > status.waitHint;
  }

 private:
  ServiceManager& manager_;
  uint32_t tick_;        // when the check point last grew
  uint32_t checkPoint_;  // the highest check point seen
};

}  // namespace

int ServiceExists(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error) {
  error.clear();
  return OpenService(manager, WideToUtf8NoThrow(serviceName), error) ? 1 : 0;
}

uint32_t GetServiceState(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error) {
  error.clear();
  std::string name = WideToUtf8NoThrow(serviceName);
  std::unique_ptr<ServiceManagerConnection> service = OpenService(manager, name, error);
  if (!service) return 0;
  ServiceStatus status;
  if (int code = service->QueryStatus(name, status)) {
    SetError(error, u"QueryServiceStatusEx failed", code);
    return 0;
  }
  return status.currentState;
}

int StartServiceAndWait(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error) {
  error.clear();
  std::string name = WideToUtf8NoThrow(serviceName);
  std::unique_ptr<ServiceManagerConnection> service = OpenService(manager, name, error);
  if (!service) return 0;
  ServiceStatus status;
  if (int code = service->QueryStatus(name, status)) {
    SetError(error, u"QueryServiceStatusEx failed", code);
    return 0;
  }
  if (status.currentState != ServiceStopped && status.currentState != ServiceStopPending) {
    SetError(error, kAlreadyRunning, 0);
    return 1;
  }

  // A stop under way has to end before the service can start again. Its progress is judged only
  // while it is still under way: a stopped service reports no check point and no wait hint, and
  // must not read as a stop that stalled.
  ProgressWatch stopping(manager, status);
  while (status.currentState == ServiceStopPending) {
    manager.Sleep(WaitTime(status));
    if (int code = service->QueryStatus(name, status)) {
      SetError(error, u"QueryServiceStatusEx failed", code);
      return 0;
    }
    if (status.currentState == ServiceStopPending && stopping.TimedOut(status)) {
      SetError(error, u"Timeout waiting for service to stop", 0);
      return 0;
    }
  }

  if (int code = service->StartService(name)) {
    SetError(error, u"StartService failed", code);
    return 0;
  }
  if (int code = service->QueryStatus(name, status)) {
    SetError(error, u"QueryServiceStatusEx failed", code);
    return 0;
  }
  // Here a failed read or a stalled start only ends the waiting; the last state read decides.
  ProgressWatch starting(manager, status);
  while (status.currentState == ServiceStartPending) {
    manager.Sleep(WaitTime(status));
    ServiceStatus next;
    if (service->QueryStatus(name, next) != 0) break;
    status = next;
    if (starting.TimedOut(status)) break;
  }
  service.reset();

  if (status.currentState == ServiceRunning) return 1;
  SetError(error, u"Service not started", 0);
  return 0;
}

int StopServiceAndWait(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error) {
  constexpr uint32_t kStopLimitMs = 50000;
  const uint32_t begin = manager.TickCount();
  error.clear();
  std::string name = WideToUtf8NoThrow(serviceName);
  std::unique_ptr<ServiceManagerConnection> service = OpenService(manager, name, error);
  if (!service) return 0;
  ServiceStatus status;
  if (int code = service->QueryStatus(name, status)) {
    SetError(error, u"QueryServiceStatusEx failed", code);
    return 0;
  }
  if (status.currentState == ServiceStopped) {
    SetError(error, u"Service is already stopped", 0);
    return 0;
  }
  auto timedOut = [&] { return manager.TickCount() - begin > kStopLimitMs; };

  // A stop that is under way already is only waited for.
  while (status.currentState == ServiceStopPending) {
    manager.Sleep(WaitTime(status));
    if (int code = service->QueryStatus(name, status)) {
      SetError(error, u"QueryServiceStatusEx failed", code);
      return 0;
    }
    if (status.currentState == ServiceStopped) return 1;
    if (timedOut()) {
      SetError(error, u"Service stop timed out", 0);
      return 0;
    }
  }

  if (int code = service->StopService(name)) {
    SetError(error, u"ControlService failed", code);
    return 0;
  }
  if (int code = service->QueryStatus(name, status)) {
    SetError(error, u"QueryServiceStatusEx failed", code);
    return 0;
  }
  while (status.currentState != ServiceStopped) {
    if (timedOut()) {
      SetError(error, u"Service stop timed out", 0);
      return 0;
    }
    manager.Sleep(WaitTime(status));
    if (int code = service->QueryStatus(name, status)) {
      SetError(error, u"QueryServiceStatusEx failed", code);
      return 0;
    }
  }
  return 1;
}

int ServiceExists(const std::u16string& serviceName, std::u16string& error) {
  return ServiceExists(SystemServiceManager(), serviceName, error);
}

uint32_t GetServiceState(const std::u16string& serviceName, std::u16string& error) {
  return GetServiceState(SystemServiceManager(), serviceName, error);
}

int StartServiceAndWait(const std::u16string& serviceName, std::u16string& error) {
  return StartServiceAndWait(SystemServiceManager(), serviceName, error);
}

int StopServiceAndWait(const std::u16string& serviceName, std::u16string& error) {
  return StopServiceAndWait(SystemServiceManager(), serviceName, error);
}

bool ServiceStoppedOnRequest(ServiceManager& manager, const std::u16string& serviceName) {
  std::u16string error;
  std::string name = WideToUtf8NoThrow(serviceName);
  std::unique_ptr<ServiceManagerConnection> service = OpenService(manager, name, error);
  ServiceStatus status;
  if (!service || service->QueryStatus(name, status) != 0) return false;
  return status.currentState == ServiceStopped && status.stoppedOnRequest;
}
