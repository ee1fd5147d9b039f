// Control of installed services: the interface the service helpers talk to, so that the
// system manager (systemd) can be replaced by a scripted double in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Service states, numbered as the system reports them.
enum ServiceState : uint32_t {
  ServiceStopped = 1,
  ServiceStartPending = 2,
  ServiceStopPending = 3,
  ServiceRunning = 4,
  ServiceContinuePending = 5,
  ServicePausePending = 6,
  ServicePaused = 7,
};

// What a status read tells about a service.
struct ServiceStatus {
  uint32_t currentState = ServiceStopped;  // one of ServiceState
  uint32_t checkPoint = 0;  // grows while a pending start or stop makes progress
  uint32_t waitHint = 0;    // milliseconds the current step may take before the check point must grow
  // Stopped because someone asked the manager to stop it (an administrator's stop), not because it
  // failed, crashed or never ran.
  bool stoppedOnRequest = false;
};

// One open connection to the service manager. Used by one thread at a time; closed when destroyed.
// Services are named as the system names them ("Ondreth"); every call answers 0 or an errno code.
class ServiceManagerConnection {
 public:
  virtual ~ServiceManagerConnection() = default;

  // 0 when the service is installed; ENOENT when the manager does not know it.
  virtual int OpenService(const std::string& name) = 0;
  // Reads the service's status; `status` is left alone on failure.
  virtual int QueryStatus(const std::string& name, ServiceStatus& status) = 0;
  // Asks the manager to start the service and returns without waiting for it to run.
  virtual int StartService(const std::string& name) = 0;
  // Asks the manager to stop the service and returns without waiting for it to stop.
  virtual int StopService(const std::string& name) = 0;
};

// The service manager of this machine, with the clock its callers wait by.
// Implementations are safe to use from any thread.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // A new connection, or null with `error` set to an errno code.
  virtual std::unique_ptr<ServiceManagerConnection> Connect(int& error) = 0;
  // Milliseconds of a monotonic clock; wraps around at 2^32 like any tick count.
  virtual uint32_t TickCount() = 0;
  // Blocks the calling thread for that many milliseconds of the clock above.
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The systemd manager on the system bus. The unit of a service is its name in lower case
// ("Ondreth" is ondreth.service); the print spooler "Spooler" is CUPS (cups.service).
ServiceManager& SystemServiceManager();
