// The spool conversion service Quorreth: a systemd Type=notify service that runs until SIGTERM.
// Its folders ("in", "out", "temp") and "log.txt" lie beside the program; "settings.ini" too in
// the build tree, else it is /etc/velmora/quorreth/settings.ini.
#include <unistd.h>

#include <cstdio>

#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "platform/process/ProgramFolder.h"
#include "platform/service/ServiceNotify.h"

int main() {
  // Before any thread starts, so that the stop signals reach only the wait below.
  int signalFd = BlockStopSignals();
  std::string folder = GetProgramFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "Quorreth: the program's folder cannot be found.\n");
    return 1;
  }
  // Relative paths of the interpreters' own files resolve beside the program.
  if (chdir(folder.c_str()) != 0) std::fprintf(stderr, "Quorreth: cannot enter %s.\n", folder.c_str());
  CInterpreterRunner runner;
  ConverterLimits limits = ConverterLimits::Load(folder);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder), limits);
  CConverterService service(folder, steps, runner, ConverterTiming{}, limits.interpreters);
  if (!service.Start()) {
    std::fprintf(stderr, "Quorreth: its folders are not ready for the connector; the service does not start.\n");
    return 1;
  }
  NotifySystemd("READY=1");
  WaitForStopSignal(signalFd, false);
  NotifySystemd("STOPPING=1");
  service.Stop();
  if (signalFd >= 0) close(signalFd);
  return 0;
}
