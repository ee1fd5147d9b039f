// The connector's job road under load: a burst of 10, 100 or 1,000 jobs sent to one watched
// queue, each held by the connector, asked at the real server (Kestrum in this process, TLS on
// 127.0.0.1, SQLite) and released. Reports jobs per second (from the first submission to the
// last job printed) and the time from a job's submission to its hold by the connector (mean
// and worst). Two spoolers: in memory, and the private CUPS scheduler of
// scripts/services/cupsd.sh (skipped when it is not running; jobs sent with lp). Figures only.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/SpoolData.h"
#include "endtoend/RealServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/Registry.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/spooler/MemorySpooler.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A private registry, runtime, temporary and log folder, and the real server, for the process.
struct RoadSetup {
  std::string work;
  std::unique_ptr<RealServer> server;

  RoadSetup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-roadbench-XXXXXX").string();
    work = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", (work + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (work + "/run").c_str(), 1);
    setenv("TMPDIR", (work + "/").c_str(), 1);
    std::filesystem::create_directories(work + "/logs");
    UseConnectorIdentity();
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
    RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(work + "/logs"));
    server = std::make_unique<RealServer>(work, work + "/logs");
    if (!server->Why().empty()) return;
    // The jobs come from this machine: its computer quota must hold the largest burst too.
    server->AddComputer(u"\\\\localhost", 2000000000);
    server->AddUser(QualifyUserName(u"alice"), 2000000000);
    server->AddUser(QualifyUserName(Utf8ToWide(getpwuid(getuid())->pw_name)), 2000000000);
  }
  ~RoadSetup() {
    server.reset();
    std::filesystem::remove_all(work);
  }
};

RoadSetup& Setup() {
  static RoadSetup setup;
  return setup;
}

// Submission times by job id; hold times are taken from the watcher's records.
struct BurstFigures {
  double seconds = 0;
  double meanHoldMs = 0;
  double worstHoldMs = 0;
};

// Polls the watcher until every job is held by it (noting when each was first seen held) and
// the count of printed jobs reaches the burst's. False when that does not happen within the
// bound (VELMORA_BURST_MINUTES, 3 by default), or as soon as every job that has not printed
// has been cancelled by the connector, since none of those will print.
template <typename PrintedCount>
bool Follow(CPrinterWatchThread1& watcher, const std::map<uint32_t, Clock::time_point>& submitted,
            PrintedCount printed, Clock::time_point start, BurstFigures& figures) {
  std::map<uint32_t, Clock::time_point> held;
  const auto end = start + std::chrono::minutes(getenv("VELMORA_BURST_MINUTES") ? atoi(getenv("VELMORA_BURST_MINUTES")) : 3);
  while (Clock::now() < end) {
    size_t cancelled = 0;
    {
      CProcessMutexLock lock(watcher.LockPrefix);
      for (const auto& [id, job] : watcher.Jobs) {
        if (!job || !submitted.count(static_cast<uint32_t>(id))) continue;
        if (job->Paused == 1 && !held.count(static_cast<uint32_t>(id))) held[static_cast<uint32_t>(id)] = Clock::now();
        if (job->State == kJobFinished && job->Decision == 0) ++cancelled;
      }
    }
    if (cancelled > 0 && printed() + cancelled >= submitted.size()) return false;
    if (held.size() >= submitted.size() && printed() >= submitted.size()) {
      figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      double total = 0;
      for (const auto& [id, at] : held) {
        auto s = submitted.find(id);
        if (s == submitted.end()) continue;
        const double ms = std::chrono::duration<double, std::milli>(at - s->second).count();
        total += ms;
        figures.worstHoldMs = std::max(figures.worstHoldMs, ms);
      }
      figures.meanHoldMs = total / static_cast<double>(held.size());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Where the jobs of a burst that did not finish stand: counts of the unprinted ones by the
// watcher's view of them (no record, or state/decision).
template <typename WasPrinted>
std::string Unfinished(CPrinterWatchThread1& watcher, const std::map<uint32_t, Clock::time_point>& submitted,
                       WasPrinted printed) {
  std::map<std::string, int> counts;
  CProcessMutexLock lock(watcher.LockPrefix);
  for (const auto& [id, at] : submitted) {
    if (printed(id)) continue;
    auto it = watcher.Jobs.find(static_cast<int32_t>(id));
    std::string key = it == watcher.Jobs.end() || !it->second
                          ? "no record"
                          : "state " + std::to_string(it->second->State.load()) + " decision " +
                                std::to_string(it->second->Decision.load()) + " paused " +
                                std::to_string(it->second->Paused.load());
    ++counts[key];
  }
  std::string text;
  for (const auto& [key, n] : counts) text += std::to_string(n) + " " + key + "; ";
  return text;
}

void Report(benchmark::State& state, const BurstFigures& f, int jobs) {
  state.SetIterationTime(f.seconds);
  state.counters["jobs_per_s"] = static_cast<double>(jobs) / f.seconds;
  state.counters["hold_mean_ms"] = f.meanHoldMs;
  state.counters["hold_worst_ms"] = f.worstHoldMs;
}

void BM_JobRoadMemorySpooler(benchmark::State& state) {
  RoadSetup& setup = Setup();
  if (!setup.server->Why().empty()) {
    state.SkipWithError(setup.server->Why().c_str());
    return;
  }
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    MemorySpooler spooler;
    ScopedSpooler scoped(spooler);
    spooler.AddPrinter(u"BenchLaser");
    setup.server->AddPrinter(u"BenchLaser");
    CPrinterWatchThread1 watcher;
    watcher.RecalcEnable = 0;
    watcher.JobRoutine = CJobInfo::RoadRoutine();
    watcher.RunWatch(u"BenchLaser");
    std::map<uint32_t, Clock::time_point> submitted;
    const auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) {
      MemorySpooler::JobSpec spec;
      spec.data = std::string(4096, 'x');
      spec.document = u"bench " + Utf8ToWide(std::to_string(i));
      spec.machine = u"\\\\localhost";  // the computer with the quota for every burst
      const uint32_t id = spooler.SubmitJob(u"BenchLaser", spec);
      submitted[id] = Clock::now();
    }
    BurstFigures figures;
    const bool done = Follow(watcher, submitted, [&] { return spooler.Printed(u"BenchLaser").size(); }, start, figures);
    std::string unfinished;
    if (!done) {
      std::set<uint32_t> printed;
      for (const auto& job : spooler.Printed(u"BenchLaser")) printed.insert(job.jobId);
      unfinished = Unfinished(watcher, submitted, [&](uint32_t id) { return printed.count(id) != 0; });
    }
    watcher.StopWatch();
    if (!done) {
      state.SkipWithError(("the burst did not finish: " + unfinished).c_str());
      return;
    }
    Report(state, figures, jobs);
  }
}

void BM_JobRoadCups(benchmark::State& state) {
  RoadSetup& setup = Setup();
  CupsTestServer cups;
  if (!setup.server->Why().empty() || !cups.missing().empty()) {
    state.SkipWithError(setup.server->Why().empty() ? cups.missing().c_str() : setup.server->Why().c_str());
    return;
  }
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CupsSpooler spooler(cups.Options());
    ScopedSpooler scoped(spooler);
    CupsTestQueue queue(cups, true);
    setup.server->AddPrinter(queue.wideName());
    CPrinterWatchThread1 watcher;
    watcher.RecalcEnable = 0;
    watcher.JobRoutine = CJobInfo::RoadRoutine();
    watcher.RunWatch(queue.wideName());
    std::map<uint32_t, Clock::time_point> submitted;
    const auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) {
      const uint32_t id = queue.Submit(std::string(4096, 'x'), {"-o", "raw", "-t", "bench " + std::to_string(i)});
      submitted[id] = Clock::now();
    }
    BurstFigures figures;
    const bool done = Follow(
        watcher, submitted,
        [&] {
          size_t n = 0;
          for (const auto& [id, at] : submitted) n += queue.WasPrinted(id);
          return n;
        },
        start, figures);
    const std::string unfinished = done ? std::string() : Unfinished(watcher, submitted, [&](uint32_t id) { return queue.WasPrinted(id); });
    watcher.StopWatch();
    if (!done) {
      state.SkipWithError(("the burst did not finish: " + unfinished).c_str());
      return;
    }
    Report(state, figures, jobs);
  }
}

BENCHMARK(BM_JobRoadMemorySpooler)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobRoadCups)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
