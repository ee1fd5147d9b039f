#include "Kestrum/service/ArchiveWorker.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "platform/crash/ThreadCrashGuard.h"
#include "platform/process/ProgramFolder.h"

int32_t ArchiveThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock) {
  CThreadCrashGuard guard;
  const std::string root = GetArchiveDirectory(GetProgramFolder());
  auto stopped = [&control] { return control.stopEvent.IsSet(); };
  for (;;) {
    for (int i = 0; i < 2400; ++i)
      if (clock.Pause(control, std::chrono::milliseconds(250))) return 0;
    // Spool files are archived whether or not the spool-archive rules are on, so the archive
    // is kept within its size either way.
    CleanArchive(root, ArchiveSizeLimitMb(*web.Settings()), stopped);
    if (stopped()) return 0;
    if (clock.Pause(control, std::chrono::milliseconds(100))) return 0;
  }
}
