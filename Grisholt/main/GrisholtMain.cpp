// The process of the connector: a systemd Type=notify service that runs until SIGTERM, or, with
// "-console" as its only argument, a console program that stops on Enter or Ctrl+C.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "platform/text/CharsetConvert.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "platform/crash/CrashReporter.h"
#include "platform/event/NamedEvent.h"
#include "platform/service/ServiceNotify.h"

namespace {

constexpr std::u16string_view kTraceSwitch = u"Global\\VELMORALOGSVC";

// PauseSecOnStart is looked up the other way round: the product key first.
uint32_t ReadPauseOnStart() {
  uint32_t seconds = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PauseSecOnStart", seconds, 0))
    RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PauseSecOnStart", seconds, 0);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  UseConnectorIdentity();
  // Before any thread starts, so that the stop signals reach only the wait below.
  const int signalFd = BlockStopSignals();
  if (const uint32_t pause = ReadPauseOnStart()) {
    for (int half = 0; half < 2; ++half) std::this_thread::sleep_for(std::chrono::seconds(pause / 2));
  }
  if (!InstallCrashReporter(u"Velmora", u"4.4.2401", u"Velmora 4.4.2401 Error Report", EventLogFolder())) {
    char16_t reason[512];
    CrashReporterLastError(reason, 512);
    std::fprintf(stderr, "Grisholt: the crash reporter could not be installed: %s\n", WideToUtf8NoThrow(reason).c_str());
    return 0;
  }
  uint32_t logEnable = 0;
  ConnectorGetDword(u"LogEnable", logEnable, 0);
  // A switch another process of the system made already keeps its state.
  std::unique_ptr<NamedEvent> traceSwitch;
  if (!NamedEventExists(kTraceSwitch)) traceSwitch = NamedEvent::Create(kTraceSwitch, logEnable != 0);

  const bool console = argc == 2 && std::string_view(argv[1]) == "-console";
  // Ends within main, while the process-wide lock tables it uses still exist.
  CGrisholt service;
  service.Init();
  if (!service.Start()) {
    std::fprintf(stderr, "Grisholt: the service does not start.\n");
    RemoveCrashReporter();
    return 1;
  }
  if (console) {
    std::printf("Grisholt is running. Commands on https://%s:%u\n", service.ListenAddress.c_str(),
                static_cast<unsigned>(service.CommandPort()));
    std::printf("Press Enter (or Ctrl+C) to stop.\n");
    std::fflush(stdout);
  } else {
    NotifySystemd("READY=1");
    LogServiceMessage(u"Service started", u"Ok");
  }

  WaitForStopSignal(signalFd, console);

  if (!console) {
    NotifySystemd("STOPPING=1");
    LogServiceMessage(u"Service stopped", u"Ok");
  }
  service.Stop();
  if (console) {
    std::printf("Grisholt stopped.\n");
    std::fflush(stdout);
  }
  if (signalFd >= 0) close(signalFd);
  RemoveCrashReporter();
  return 0;
}
