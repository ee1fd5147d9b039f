// The master threads of the connector: the printer watch, which gives every printer added while
// the connector runs a watcher and takes it from one that was removed, the status reports, and
// the release of jobs left held.
#include <algorithm>
#include <chrono>
#include <thread>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/JobStateChange.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/StatusReport.h"
#include "common/ComputerName.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "common/Guid.h"
#include "platform/crash/ThreadCrashGuard.h"

using std::chrono::milliseconds;

static std::u16string GuidWithoutDashes() {
  std::u16string guid = NewGuidTextDashed();
  std::erase(guid, u'-');
  return guid;
}

CGrisholt::CGrisholt() : GuidLockName(GuidWithoutDashes()) {}

CGrisholt::~CGrisholt() {
  if (started_)
    Stop();
  else
    StopWatching();
}

std::u16string CGrisholt::GetPrintServerName() { return u"\\\\" + GetLocalComputerName().substr(0, 127); }

void CGrisholt::AddWatcher(const std::u16string& name, bool start) {
  CProcessMutexLock lock(GuidLockName);
  if (Watchers.count(name)) return;
  auto watcher = std::make_unique<CPrinterWatchThread1>();
  watcher->RecalcEnable = RecalcEnable.load();
  watcher->JobRoutine = CJobInfo::RoadRoutine();
  CPrinterWatchThread1& w = *watcher;
  Watchers.emplace(name, std::move(watcher));
  if (start) w.RunWatch(name);
}

void CGrisholt::DropWatchersNotIn(const std::vector<std::u16string>& names) {
  std::vector<std::unique_ptr<CPrinterWatchThread1>> gone;
  {
    CProcessMutexLock lock(GuidLockName);
    for (auto it = Watchers.begin(); it != Watchers.end();) {
      if (std::find(names.begin(), names.end(), it->first) != names.end()) {
        ++it;
        continue;
      }
      gone.push_back(std::move(it->second));
      it = Watchers.erase(it);
    }
  }
  // Stopped outside the map's lock: a watcher's stop waits for its job threads.
  for (auto& watcher : gone) {
    if (!watcher) continue;
    WriteDebugTraceShort(u"Velmora Stop Watching for removed printer", watcher->PrinterName);
    watcher->StopWatch();
    watcher->QueueRemoved();
  }
}

void CGrisholt::ShareRecalcEnable() {
  CProcessMutexLock lock(GuidLockName);
  for (auto& [name, watcher] : Watchers)
    if (watcher) watcher->RecalcEnable = RecalcEnable.load();
}

bool CGrisholt::WatchesPrinter(const std::u16string& name) {
  CProcessMutexLock lock(GuidLockName);
  auto it = Watchers.find(name);
  return it != Watchers.end() && it->second;
}

int CGrisholt::PullSettings() {
  const int pulled = UpdateSettingsFromTheServer(RecalcEnable);
  SettingsPulled = pulled;
  if (pulled) ShareRecalcEnable();
  return pulled;
}

void CGrisholt::StartWatching() {
  std::vector<std::u16string> names;
  if (CurrentSpooler().EnumPrinters(names) != 0) {
    WriteDebugTraceShort(u"EnumPrinters error", u"");
    names.clear();
  }
  for (const std::u16string& name : names) AddWatcher(name, false);
  {
    CProcessMutexLock lock(GuidLockName);
    for (auto& [name, watcher] : Watchers) {
      if (!watcher) continue;
      const int started = watcher->RunWatch(name);
      WriteDebugTraceShort(started ? u"Velmora RunWatch - OK for " : u"Velmora RunWatch - ERROR for ", name);
    }
  }
  WriteDebugTraceShort(RunWatchMasterThread() ? u"Velmora RunWatch Master Thread - OK"
                                              : u"Velmora RunWatch Master Thread - FALSE",
                       u"");
}

void CGrisholt::StopWatching() {
  WriteDebugTraceShort(u"Started", u"StopWatch");
  StopMasterThreads();
  CProcessMutexLock lock(GuidLockName);
  // Every queue's jobs wind down together; then each watcher is waited for.
  for (auto& [name, watcher] : Watchers)
    if (watcher) watcher->SignalStop();
  for (auto& [name, watcher] : Watchers) {
    if (!watcher) continue;
    WriteDebugTraceShort(u"Velmora Stop Watching for printer started", name);
    watcher->StopWatch();
    WriteDebugTraceShort(u"Velmora Stop Watching for printer stopped", name);
    watcher.reset();
  }
  Watchers.clear();
  WriteDebugTraceShort(u"Finished", u"StopWatch");
}

bool CGrisholt::RunWatchMasterThread() {
  // The spooler must answer before anything watches it.
  std::vector<std::u16string> names;
  PrintServerOpen = CurrentSpooler().EnumPrinters(names) == 0;
  if (!PrintServerOpen) return false;
  if (!PrinterWatchMaster.Start([this](WorkerThreadControl&) { WatchPrintersThreadProc(); })) return false;
  if (!StatusMaster.Start([this](WorkerThreadControl&) { WatchStatusThreadProc(); })) return false;
  return ReleaseMaster.Start([this](WorkerThreadControl&) { ReleasePausedJobsThreadProc(); });
}

bool CGrisholt::StopMasterThreads() {
  StatusMaster.Stop(std::chrono::hours(24));
  PrinterWatchMaster.Stop(std::chrono::hours(24));
  ReleaseMaster.Stop(std::chrono::hours(24));
  PrintServerOpen = false;
  return true;
}

int CGrisholt::WatchPrintersThreadProc() {
  CThreadCrashGuard guard;
  std::unique_ptr<PrinterChangeWatch> watch;
  if (CurrentSpooler().WatchPrinters(watch) != 0 || !watch) return 0;
  while (!PrinterWatchMaster.stopEvent.IsSet()) {
    if (!watch->Wait(milliseconds(200))) continue;
    std::vector<std::u16string> names;
    if (watch->Fetch(names) != 0) continue;
    for (const std::u16string& name : names) AddWatcher(name, true);
    DropWatchersNotIn(names);
  }
  return 0;
}

int CGrisholt::WatchStatusThreadProc() {
  CThreadCrashGuard guard;
  CStatusReporter reporter;
  const CManualResetEvent& stopEvent = StatusMaster.stopEvent;
  auto stop = [&stopEvent] { return stopEvent.IsSet(); };
  for (uint32_t cycle = 0;; ++cycle) {
    // A pull that failed at start is made again once a minute until it succeeds.
    if (SettingsPulled.load() == 0) {
      WriteDebugTrace(u"UpdateSettingFromTheServer", u"", __FILE__, __func__, __LINE__);
      PullSettings();
    }
    if (stopEvent.WaitFor(milliseconds(10))) return 0;
    uint32_t pjl = 0;
    uint32_t period = 10;
    ConnectorGetDword(u"EnablePJLMonitoring", pjl, 0);
    ConnectorGetDword(u"MonitoringPeriod", period, 10);
    if (period == 0) period = 10;
    if (cycle % period == 0 && !reporter.RunRound(pjl != 0, stop)) return 0;
    if (stopEvent.WaitFor(std::chrono::seconds(60))) return 0;
  }
}

int CGrisholt::ReleasePausedJobsThreadProc() {
  CThreadCrashGuard guard;
  for (;;) {
    std::this_thread::sleep_for(milliseconds(10));
    ReleasePausedJobs(600);
    for (int second = 0; second < 30; ++second) {
      if (ReleaseMaster.stopEvent.WaitFor(milliseconds(1000))) {
        ReleasePausedJobs(-600);
        return 0;
      }
    }
  }
}

bool CGrisholt::EnumPrinterJobs(SpoolerPrinter& printer, std::vector<JOB_INFO_2W>& jobs, uint32_t& printerStatus) {
  PrinterInfo info;
  if (printer.GetPrinter(info) != 0) return false;
  std::vector<JOB_INFO_2W> list;
  if (printer.EnumJobs(list) != 0) return false;
  jobs = std::move(list);
  printerStatus = info.Status;
  return true;
}

bool CGrisholt::MayReleaseJob(const std::u16string& printer, uint32_t jobId) {
  CProcessMutexLock mapLock(GuidLockName);
  auto w = Watchers.find(printer);
  if (w == Watchers.end() || !w->second) return false;
  CPrinterWatchThread1& watcher = *w->second;
  CProcessMutexLock jobsLock(watcher.LockPrefix);
  auto j = watcher.Jobs.find(static_cast<int32_t>(jobId));
  if (j == watcher.Jobs.end() || !j->second) return false;
  const CJobInfo& job = *j->second;
  // Held by this connector, its thread done with it, and meant to print.
  return job.Paused == 1 && job.State == 2 && job.ReleaseWaiting == 0 && job.Decision != 0;
}

void CGrisholt::ReleasePausedJobs(int32_t age) {
  Spooler& spooler = CurrentSpooler();
  std::vector<std::u16string> names;
  if (spooler.EnumPrinters(names) != 0) {
    WriteDebugTraceShort(u"EnumPrinters error", u"");
    return;
  }
  const int64_t limit = std::chrono::duration_cast<std::chrono::seconds>(spooler.Clock().Now().time_since_epoch()).count() - age;
  for (const std::u16string& name : names) {
    if (name.empty()) continue;
    std::unique_ptr<SpoolerPrinter> printer;
    if (spooler.OpenPrinter(name, printer) != 0 || !printer) continue;
    std::vector<JOB_INFO_2W> jobs;
    uint32_t status = 0;
    if (!EnumPrinterJobs(*printer, jobs, status)) continue;
    for (const JOB_INFO_2W& job : jobs) {
      if (!(job.Status & JOB_STATUS_PAUSED)) continue;
      if (UnixSecondsOf(job.Submitted) >= limit) continue;
      if (!MayReleaseJob(name, job.JobId)) continue;
      ReleaseJob({*printer, job.JobId, {}, {}});
    }
  }
}
