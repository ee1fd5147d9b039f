// The process of the helper service: a systemd Type=notify service that runs until SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Ondreth/Ondreth.h"
#include "platform/text/CharsetConvert.h"
#include "platform/crash/CrashReporter.h"
#include "platform/process/ProgramFolder.h"
#include "platform/service/ServiceNotify.h"

namespace {

// How long a stop may take before the process ends without the workers that are still busy; the
// unit's TimeoutStopSec is longer.
constexpr std::chrono::seconds kStopBound{20};

}  // namespace

int main() {
  if (!InstallCrashReporter(u"Velmora", u"4.4.2401", u"Velmora 4.4.2401 Error Report", "")) {
    char16_t reason[512];
    CrashReporterLastError(reason, 512);
    std::fprintf(stderr, "Ondreth: the crash reporter could not be installed: %s\n",
                 WideToUtf8NoThrow(reason).c_str());
    return 1;
  }
  // Files beside the program are found from its own folder.
  std::string folder = GetProgramFolder();
  if (!folder.empty() && chdir(folder.c_str()) != 0) std::fprintf(stderr, "Ondreth: cannot enter %s\n", folder.c_str());
  int signalFd = BlockStopSignals();
  signal(SIGPIPE, SIG_IGN);

  static COndreth service;
  service.Init();
  if (std::string problem = service.Start(); !problem.empty()) {
    std::fprintf(stderr, "Ondreth: %s; the service does not start.\n", problem.c_str());
    RemoveCrashReporter();
    return 1;
  }
  NotifySystemd("READY=1");

  WaitForStopSignal(signalFd, false);

  NotifySystemd("STOPPING=1");
  if (!service.Stop(kStopBound)) {
    std::fprintf(stderr, "Ondreth: a worker did not end within %lld seconds; leaving it.\n",
                 static_cast<long long>(kStopBound.count()));
    std::fflush(stderr);
    _exit(0);
  }
  if (signalFd >= 0) close(signalFd);
  RemoveCrashReporter();
  return 0;
}
