// Asking the service manager of this machine about a service and starting it.
//
// Each operation connects to the manager, opens the service, and lets go of both before it
// returns. Failures come back in words: `error` is set to empty first and, on failure, to the
// step that failed ("OpenService failed", ...), a line feed and the system's line for the code.
// No operation throws; all may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service/ServiceManager.h"

// 1 when the service is installed; else 0 and an error text.
int ServiceExists(const std::u16string& serviceName, std::u16string& error);

// The service's state (ServiceStopped ... ServicePaused, 1 to 7); else 0 and an error text.
uint32_t GetServiceState(const std::u16string& serviceName, std::u16string& error);

// Starts the service and waits until it runs: 1 when it runs at the end. A service that is
// stopping is first waited for; one that is neither stopped nor stopping is left alone and answers
// 1 with the text "Cannot start the service because it is already running". A wait ends when the
// service's check point has not grown for longer than its wait hint; each pause between two status
// reads is a tenth of the wait hint, kept between 1 and 10 seconds.
int StartServiceAndWait(const std::u16string& serviceName, std::u16string& error);

// Stops the service and waits until it is stopped: 1 when it is stopped at the end. A stop already
// under way is waited for without asking again. Fails with "Service is already stopped" for a
// stopped service, and with "Service stop timed out" when the service is still not stopped 50
// seconds after the call began. Each pause between two status reads is a tenth of the wait hint,
// kept between 1 and 10 seconds, so a service that reports no hint is not polled without pause.
int StopServiceAndWait(const std::u16string& serviceName, std::u16string& error);

// The same, through the given manager (tests pass a ScriptedServiceManager).
int ServiceExists(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error);
uint32_t GetServiceState(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error);
int StartServiceAndWait(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error);
int StopServiceAndWait(ServiceManager& manager, const std::u16string& serviceName, std::u16string& error);

// Whether the service is stopped because someone asked the manager to stop it (an administrator's
// systemctl stop); false when it runs, failed, never ran, or cannot be read.
bool ServiceStoppedOnRequest(ServiceManager& manager, const std::u16string& serviceName);
