#include "Ondreth/Ondreth.h"

#include <unistd.h>

#include <memory>
#include <thread>

#include "Ondreth/CentralDatabase.h"
#include "Ondreth/HelperRegistry.h"
#include "Ondreth/PipeServer.h"
#include "Ondreth/UpdateCheck.h"
#include "Ondreth/Watchdog.h"
#include "common/PipeClient.h"
#include "common/Registry.h"

namespace {

bool ValuePresent(std::u16string_view key, std::u16string_view name) {
  std::u16string text;
  return RegGetString(HKEY_LOCAL_MACHINE, key, name, text, u"") != 0;
}

}  // namespace

InstalledProducts ReadInstalledProducts() {
  InstalledProducts products;
  products.connector = ValuePresent(kConnectorKey, u"VelmoraConnectorVersion");
  products.cloud = ValuePresent(kCloudKey, u"VelmoraCloudVersion");
  return products;
}

COndreth::COndreth(OndrethOptions options)
    : options_(std::move(options)),
      services_(options_.services ? *options_.services : SystemServiceManager(), options_.services == nullptr) {
  if (!options_.checkDatabase) options_.checkDatabase = CentralDatabaseHealthText;
}

COndreth::~COndreth() { Stop(std::chrono::milliseconds::max()); }

void COndreth::Init() {
  uint32_t pause = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PauseSecOnStart", pause, 0))
    RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PauseSecOnStart", pause, 0);
  if (pause != 0) {
    if (options_.startPause)
      options_.startPause(pause);
    else
      std::this_thread::sleep_for(std::chrono::seconds(pause));
  }
  stopping = false;
}

std::string COndreth::Start() {
  services_.Reset();
  // Opened here, so that a pipe nobody it serves could reach stops the start.
  auto listener = std::make_shared<MessagePipeListener>();
  std::string problem;
  if (OpenPipeListener(*this, *listener, problem) != 0) return problem;
  pipeServer.Start([this, listener](WorkerThreadControl& control) { RunPipeServer(*this, control, std::move(*listener)); });
  updater.Start([this](WorkerThreadControl& control) { RunUpdater(*this, control); });
  watchdog.Start([this](WorkerThreadControl& control) { RunWatchdog(*this, control); });
  return {};
}

bool COndreth::Stop(std::chrono::milliseconds bound) {
  watchdog.stopEvent.Set();
  updater.stopEvent.Set();
  pipeServer.stopEvent.Set();
  services_.Cancel();
  bool intime = true;
  if (bound != std::chrono::milliseconds::max()) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (WorkerThreadControl* worker : {&watchdog, &updater, &pipeServer}) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!worker->doneEvent.WaitFor(left > std::chrono::milliseconds(0) ? left : std::chrono::milliseconds(0)))
        intime = false;
    }
    if (!intime) return false;
  }
  watchdog.Stop(std::chrono::milliseconds::max());
  updater.Stop(std::chrono::milliseconds::max());
  pipeServer.Stop(std::chrono::milliseconds::max());
  return true;
}

time_t COndreth::Now() const { return options_.clock ? options_.clock() : time(nullptr); }

std::string COndreth::PipeName() const { return options_.pipeName.empty() ? kHelperPipeName : options_.pipeName; }

void COndreth::HoldStopped(const std::u16string& service) {
  std::lock_guard lock(holdsMutex_);
  holds_.insert(service);
}

void COndreth::ReleaseHold(const std::u16string& service) {
  std::lock_guard lock(holdsMutex_);
  holds_.erase(service);
}

bool COndreth::IsHeldStopped(const std::u16string& service) const {
  std::lock_guard lock(holdsMutex_);
  return holds_.count(service) != 0;
}
