// The dashboard's totals on a generated print log: the savings figures, a printer's page
// counter, the period totals, and today's totals beside the previous 7 and 30 days. Each call
// is timed on its own; the median and the 99th percentile are reported as counters (ms).
// Make the log first:
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --per-day 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/DashboardBench
//
// Figures only, never a pass/fail. Without the folder every benchmark reports why it skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Registry.h"

namespace {

struct DashboardSetup {
  std::string why;  // not empty: the log is missing
  std::string registry;  // the run's own registry and runtime folder, removed at exit
  std::unique_ptr<CDbEngine> engine;

  DashboardSetup() {
    const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    if (!dir || !std::filesystem::exists(std::string(dir) + "/velmora4.s3db")) {
      why = "set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-dashbench-reg-XXXXXX").string();
    registry = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", registry.c_str(), 1);
    setenv("VELMORA_RUN_DIR", (registry + "/run").c_str(), 1);
    const char16_t* key = u"Software\\Brannoch\\Velmora4";
    RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(dir));
    engine = std::make_unique<CDbEngine>();
  }
  ~DashboardSetup() {
    engine.reset();
    std::error_code ignored;
    if (!registry.empty()) std::filesystem::remove_all(registry, ignored);
  }
};

DashboardSetup& Setup() {
  static DashboardSetup setup;
  return setup;
}

// Runs the call once per iteration, timing each, and reports the median and the 99th
// percentile of the calls.
template <class Fn>
void TimeCalls(benchmark::State& state, Fn call) {
  if (!Setup().why.empty()) {
    state.SkipWithError(Setup().why.c_str());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

constexpr time_t kDay = 24 * 3600;

void BM_PrintSavings(benchmark::State& state) {
  TimeCalls(state, [] {
    time_t first = 0;
    int32_t printed = 0, rejected = 0;
    Setup().engine->GetPrintSavings(first, printed, rejected);
    benchmark::DoNotOptimize(printed);
  });
}
BENCHMARK(BM_PrintSavings)->Iterations(30)->Unit(benchmark::kMillisecond);

// One printer's counter since a reset 30 days ago.
void BM_PrinterCounter30Days(benchmark::State& state) {
  const time_t since = time(nullptr) - 30 * kDay;
  TimeCalls(state, [since] {
    int32_t pages = 0;
    Setup().engine->GetPrintCounter(4, 7, since, pages);
    benchmark::DoNotOptimize(pages);
  });
}
BENCHMARK(BM_PrinterCounter30Days)->Iterations(50)->Unit(benchmark::kMillisecond);

// The info page's periods (0 today, 1 this week, 2 this month) for one user, and the
// notification worker's whole log since 7 days ago (period 5).
void BM_InfoReport(benchmark::State& state) {
  const int32_t period = static_cast<int32_t>(state.range(0));
  const time_t now = time(nullptr);
  TimeCalls(state, [period, now] {
    int32_t p = 0, r = 0, ap = 0, ar = 0;
    int64_t pc = 0, rc = 0, apc = 0, arc = 0;
    Setup().engine->GetEntriesInfoReport(period == 5 ? 0 : 2, 17, period, now - 7 * kDay, now, p, r, ap, ar, pc, rc,
                                         apc, arc);
    benchmark::DoNotOptimize(apc);
  });
}
BENCHMARK(BM_InfoReport)->Arg(0)->Arg(1)->Arg(2)->Arg(5)->Iterations(50)->Unit(benchmark::kMillisecond);

// Today so far beside the same hours of the previous 7 (or 30) days, and whole days.
void BM_DayTotals(benchmark::State& state) {
  const time_t now = time(nullptr);
  const int64_t days = state.range(0);
  const bool before = state.range(1) != 0;
  TimeCalls(state, [now, days, before] {
    int32_t dp = 0, dr = 0, dpr = 0, du = 0, dc = 0, rp = 0, rr = 0, rpd = 0, rud = 0, rcd = 0;
    int64_t dpc = 0, drc = 0, rpc = 0, rrc = 0;
    Setup().engine->GetEntriesInfoReport1(before, now, now - days * kDay, now - kDay, dp, dr, dpc, drc, dpr, du, dc,
                                          rp, rr, rpc, rrc, rpd, rud, rcd);
    benchmark::DoNotOptimize(rpc);
  });
}
BENCHMARK(BM_DayTotals)
    ->Args({7, 1})
    ->Args({30, 1})
    ->Args({7, 0})
    ->Args({30, 0})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
