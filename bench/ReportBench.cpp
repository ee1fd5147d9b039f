// The report series on a generated print log: every report kind over the last month and the
// last year. Make the log first (2,740 jobs a day spread 1,000,000 entries over a year; make
// bench does), with the directory its top lists name:
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --per-day 2740 --users 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/ReportBench
//
// Figures only, never a pass/fail. Without the folder every benchmark reports why it skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"

namespace {

struct ReportSetup {
  std::string why;  // not empty: the log is missing
  std::string registry;  // the run's own registry and runtime folder, removed at exit
  std::unique_ptr<CDbEngine> engine;

  ReportSetup() {
    const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    if (!dir || !std::filesystem::exists(std::string(dir) + "/velmora4.s3db")) {
      why = "set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-repbench-reg-XXXXXX").string();
    registry = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", registry.c_str(), 1);
    setenv("VELMORA_RUN_DIR", (registry + "/run").c_str(), 1);
    const char16_t* key = u"Software\\Brannoch\\Velmora4";
    RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(dir));
    engine = std::make_unique<CDbEngine>();
  }
  ~ReportSetup() {
    engine.reset();
    std::error_code ignored;
    if (!registry.empty()) std::filesystem::remove_all(registry, ignored);
  }
};

ReportSetup& Setup() {
  static ReportSetup setup;
  return setup;
}

// Arguments: the report kind, the days of the span (ending today), the measure (1 pages,
// 0 cost). The top lists read 10 objects, as the console asks.
void BM_Report(benchmark::State& state) {
  if (!Setup().why.empty()) {
    state.SkipWithError(Setup().why.c_str());
    return;
  }
  const int32_t kind = static_cast<int32_t>(state.range(0));
  const time_t to = time(nullptr), from = to - (state.range(1) - 1) * 86400;
  size_t points = 0;
  for (auto _ : state) {
    CDbEngine::ReportSeries x, y1, y2;
    Setup().engine->GetEntriesReport(kind, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CAmount{}, 0, 0, 0, 0, 3,
                                     from, to, static_cast<int32_t>(state.range(2)), x, y1, y2, 10);
    points = x.size();
    benchmark::DoNotOptimize(y1);
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Report)
    ->ArgNames({"kind", "days", "pages"})
    ->ArgsProduct({{0, 2, 3, 4, 5, 6, 7}, {30, 365}, {1}})
    ->Args({0, 365, 0})
    ->Args({2, 365, 0})
    ->Args({6, 365, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
