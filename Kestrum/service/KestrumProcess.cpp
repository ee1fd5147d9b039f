#include "Kestrum/service/KestrumProcess.h"

#include <csignal>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "Kestrum/service/Kestrum.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "platform/crash/CrashReporter.h"
#include "platform/event/NamedEvent.h"
#include "platform/service/ServiceNotify.h"

namespace {

bool EqualsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

KestrumRunMode ParseRunMode(int argc, const char* const* argv) {
  if (argc >= 2 && EqualsNoCase(argv[1], "console")) return KestrumRunMode::ConsoleQuick;
  if (argc == 2 && std::string_view(argv[1]) == "-console") return KestrumRunMode::ConsoleFull;
  return KestrumRunMode::Service;
}

bool ReadLogEnable() {
  uint32_t value = 0;
  if (RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogEnable", value, 0)) return value != 0;
  RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"LogEnable", value, 0);
  return value != 0;
}

int KestrumMain(int argc, char** argv) {
  if (!InstallCrashReporter(u"Velmora", u"4.4.2401", u"Velmora 4.4.2401 Error Report", EventLogFolder())) {
    char16_t reason[512];
    CrashReporterLastError(reason, 512);
    std::fprintf(stderr, "Kestrum: the crash reporter could not be installed: %s\n", WideToUtf8NoThrow(reason).c_str());
    return 1;
  }
  // A file-size limit makes the write that passes it fail instead of ending the service.
  signal(SIGXFSZ, SIG_IGN);
  // Every thread inherits the blocked set, so the stop signals reach only the wait below.
  int signalFd = BlockStopSignals();
  // The print-event scripts' workers, started now so that the first jobs find them ready.
  ScriptWorkerPool::Shared().Warm(2);

  KestrumRunMode mode = ParseRunMode(argc, argv);
  static CKestrum kestrum;
  std::unique_ptr<NamedEvent> traceSwitch;
  if (mode != KestrumRunMode::ConsoleQuick) {
    traceSwitch = NamedEvent::Create(kTraceEventName, ReadLogEnable());
    kestrum.Init();
  }

  if (!kestrum.Start()) {
    LogServiceMessage(u"Service failed to start", u"no listener could open");
    std::fprintf(stderr, "Kestrum: no listener could open; stopping.\n");
    NotifySystemd("STATUS=no listener could open");
    kestrum.Stop();
    if (signalFd >= 0) close(signalFd);
    RemoveCrashReporter();
    return 1;
  }
  std::printf("Kestrum is running. Listening on:\n");
  for (const std::string& line : kestrum.ListenAddresses()) std::printf("  %s\n", line.c_str());
  if (mode != KestrumRunMode::Service) std::printf("Press Enter (or Ctrl+C) to stop.\n");
  std::fflush(stdout);
  NotifySystemd("READY=1");
  const bool service = mode == KestrumRunMode::Service;
  if (service) LogServiceMessage(kestrum.Web().Translate(u"Service started", u"Service started", true), u"Ok");

  WaitForStopSignal(signalFd, !service);

  NotifySystemd("STOPPING=1");
  // Written before the shutdown work, so the line is there however long the stop takes.
  if (service) LogServiceMessage(kestrum.Web().Translate(u"Service stopped", u"Service stopped", true), u"Ok");
  kestrum.Stop();
  std::printf("Kestrum stopped.\n");
  std::fflush(stdout);
  if (signalFd >= 0) close(signalFd);
  RemoveCrashReporter();
  return 0;
}
