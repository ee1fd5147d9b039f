// The helper service's service object: it owns the three workers (pipe server, updater,
// watchdog), the service manager they all act through, and the little state the pipe commands
// share with the watchdog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Ondreth/StoppableServiceManager.h"
#include "common/WorkerThreadControl.h"
#include "platform/service/ServiceManager.h"

// Where the update check and the news come from, and the bounds of each transfer.
struct UpdateSources {
  std::string versionUrl;  // empty: the maker's version document
  std::string newsUrl;     // empty: the maker's news
  std::string caFile;      // empty: the system's trust store
  std::chrono::milliseconds documentDeadline{30000};
  std::chrono::milliseconds installerDeadline{30 * 60 * 1000};
  size_t maxInstallerBytes = size_t(1) << 30;
  std::chrono::milliseconds updaterPass{1000};  // one pass of the updater's count
};

// What the service runs against; tests replace the system's parts.
struct OndrethOptions {
  ServiceManager* services = nullptr;  // null: the system's (systemd); a double keeps its own clock
  std::string pipeName;                // empty: the helper service's pipe
  std::chrono::milliseconds watchdogPass{1000};  // one pass of the watchdog's count
  std::function<time_t()> clock;                 // null: the system's time
  std::function<void(uint32_t seconds)> startPause;  // null: a real sleep
  // The health report's database item: the integrity check's text, empty to leave it out.
  std::function<std::u16string()> checkDatabase;
  UpdateSources updates;
};

// Which of the other products this machine has, read afresh for every request.
struct InstalledProducts {
  bool connector = false;  // VelmoraConnectorVersion under the connector key
  bool cloud = false;      // VelmoraCloudVersion under the cloud key
};
InstalledProducts ReadInstalledProducts();

class COndreth {
 public:
  explicit COndreth(OndrethOptions options = {});
  ~COndreth();
  COndreth(const COndreth&) = delete;
  COndreth& operator=(const COndreth&) = delete;

  // Prepares the service: the start-up pause of PauseSecOnStart seconds (product key, then
  // connector key). Taken here once, not before every reply.
  void Init();
  // Opens the pipe, then starts the pipe server, the updater and the watchdog. Answers what
  // kept the pipe from opening for its users (nothing is started then), empty when all runs.
  std::string Start();
  // Stops the three workers, watchdog first. A command or cycle that waits on another service is
  // called off; false when a worker still had not ended after `bound` (it is then left to the
  // end of the process).
  bool Stop(std::chrono::milliseconds bound);

  // The service manager every service step goes through.
  ServiceManager& Services() { return services_; }
  const OndrethOptions& Options() const { return options_; }
  time_t Now() const;
  std::string PipeName() const;

  // Raised while the server services are being stopped on purpose: the watchdog starts nothing.
  std::atomic<bool> stopping{false};

  // Held by a pipe command while it stops or starts services, so that two such commands (pipe
  // requests run side by side) never interleave their steps; queries do not take it.
  std::recursive_mutex serviceChanges;

  // Services stopped on purpose through the pipe stay stopped until a pipe command starts them
  // again: the watchdog leaves them alone.
  void HoldStopped(const std::u16string& service);
  void ReleaseHold(const std::u16string& service);
  bool IsHeldStopped(const std::u16string& service) const;

  WorkerThreadControl pipeServer;
  WorkerThreadControl updater;
  WorkerThreadControl watchdog;

 private:
  OndrethOptions options_;
  StoppableServiceManager services_;
  mutable std::mutex holdsMutex_;
  std::set<std::u16string> holds_;
};
