// A service manager for tests: services whose status follows a script over a clock that moves
// only when a caller sleeps, so waits of minutes take no time at all. Services are named as the
// system's manager names them (by unit: "Kestrum" and "kestrum" are one service, "Spooler" is
// "cups"); a service stopped through the manager reads as stopped on request until it is started.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service/ServiceManager.h"

class ScriptedServiceManager : public ServiceManager {
 public:
  // From `atMs` milliseconds after its script began, a service reads `status`.
  struct Step {
    uint32_t atMs;
    ServiceStatus status;
  };

  // The clock starts at `firstTick` (a value near 2^32 shows that waits survive the wrap).
  explicit ScriptedServiceManager(uint32_t firstTick = 0);

  // Installs a service whose status follows `script` from now on; the last step holds. Steps are in
  // time order and the first is at 0.
  void AddService(const std::string& name, std::vector<Step> script);
  // What a start does to the service: its script is replaced by `script`, timed from the start.
  // Without one a start leaves the status as it is.
  void OnStart(const std::string& name, std::vector<Step> script);
  // The same for a stop.
  void OnStop(const std::string& name, std::vector<Step> script);

  // Failures, as errno codes: every connection; opening, starting a service; status reads of a
  // service from its `fromRead`-th read on (counting from 1).
  void FailConnect(int error);
  void FailOpen(const std::string& name, int error);
  void FailStart(const std::string& name, int error);
  void FailStop(const std::string& name, int error);
  void FailQuery(const std::string& name, int error, int fromRead = 1);

  // What callers did: the sleeps in order, and per service the starts and status reads.
  std::vector<uint32_t> Sleeps() const;
  int StartCount(const std::string& name) const;
  int StopCount(const std::string& name) const;
  // Every start, stop and sleep in order: "start Kestrum", "stop Spooler", "sleep 2000".
  std::vector<std::string> Calls() const;
  int QueryCount(const std::string& name) const;
  // Milliseconds the clock has moved since construction.
  uint64_t Elapsed() const;

  std::unique_ptr<ServiceManagerConnection> Connect(int& error) override;
  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  class Connection;
  struct Service {
    std::vector<Step> script;
    uint64_t scriptStart = 0;  // clock (ms since construction) when the script began
    std::vector<Step> onStart;
    std::vector<Step> onStop;
    int openError = 0;
    int startError = 0;
    int stopError = 0;
    int queryError = 0;
    int queryErrorFrom = 1;
    int starts = 0;
    int stops = 0;
    int queries = 0;
    bool stopRequested = false;  // the last accepted request was a stop
  };

  int OpenService(const std::string& name);
  int QueryStatus(const std::string& name, ServiceStatus& status);
  int StartService(const std::string& name);
  int StopService(const std::string& name);

  mutable std::mutex mutex_;
  uint32_t firstTick_;
  uint64_t now_ = 0;  // ms since construction
  int connectError_ = 0;
  std::vector<uint32_t> sleeps_;
  std::vector<std::string> calls_;
  std::map<std::string, Service> services_;
};
