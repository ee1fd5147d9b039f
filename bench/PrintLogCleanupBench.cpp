// The print-log clean-up on a generated log while jobs keep being appended: how long the
// longest append waited while the clean-up ran, and whether every kept entry kept its details.
// Make the log first (the clean-up works on a copy of it):
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --per-day 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/PrintLogCleanupBench
//
// Figures only, never a pass/fail.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Registry.h"

namespace {

int64_t RawInt(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

// The age rule keeps the newest half of the generated days while one thread appends jobs
// (each with its details row) as fast as it can.
void BM_CleanupWhileAppending(benchmark::State& state) {
  namespace fs = std::filesystem;
  const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
  if (!dir || !fs::exists(std::string(dir) + "/velmora4.s3db")) {
    state.SkipWithError("set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py");
    return;
  }
  std::string tmpl = (fs::temp_directory_path() / "velmora-cleanbench-XXXXXX").string();
  const std::string work = mkdtemp(tmpl.data());
  const std::string file = work + "/velmora4.s3db";
  setenv("VELMORA_REGISTRY_DIR", (work + "/registry").c_str(), 1);
  setenv("VELMORA_RUN_DIR", (work + "/run").c_str(), 1);
  const char16_t* key = u"Software\\Brannoch\\Velmora4";
  RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
  RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
  RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(work));

  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(std::string(dir) + "/velmora4.s3db", file, fs::copy_options::overwrite_existing);
    const int64_t firstDay = RawInt(file, "SELECT MIN(DateID) FROM Entries");
    const int64_t span = (TimeFromDateId(TodayDateId()) - TimeFromDateId(static_cast<int32_t>(firstDay))) / 86400;
    const int32_t days = std::max<int32_t>(1, static_cast<int32_t>(span / 2));
    auto engine = std::make_unique<CDbEngine>();
    engine->LoadSettings();
    std::atomic<bool> cleaning{false}, stop{false};
    std::atomic<int64_t> appends{0}, longestNs{0}, longestBeforeNs{0};
    std::thread appender([&] {
      EntryRecord entry;
      entry.UserID = 1;
      entry.ComputerID = 1;
      entry.PrinterID = 1;
      entry.PaperTypeID = 9;
      entry.Document = u"appended during the clean-up";
      entry.Datatype = u"RAW";
      entry.TotalPages = 3;
      entry.Status = 1;
      while (!stop) {
        entry.DTime = time(nullptr);
        const auto start = std::chrono::steady_clock::now();
        engine->AppendJobToLog(entry, u"<Info><Images></Images></Info>", {});
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        if (cleaning) {
          ++appends;
          if (ns > longestNs) longestNs = ns;
        } else if (!stop && ns > longestBeforeNs) {
          longestBeforeNs = ns;
        }
      }
    });
    // A second of appends alone first: the machine's own longest wait, for comparison.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.ResumeTiming();
    cleaning = true;
    engine->CleanLogFiles(2, 50, days);
    cleaning = false;
    state.PauseTiming();
    stop = true;
    appender.join();
    engine.reset();
    state.counters["days_kept"] = days;
    state.counters["entries_left"] = static_cast<double>(RawInt(file, "SELECT COUNT(*) FROM Entries"));
    state.counters["appends_during"] = static_cast<double>(appends);
    state.counters["longest_append_wait_ms"] = static_cast<double>(longestNs) / 1e6;
    state.counters["longest_wait_without_cleanup_ms"] = static_cast<double>(longestBeforeNs) / 1e6;
    const int64_t bare = RawInt(file,
                                "SELECT COUNT(*) FROM Entries LEFT JOIN EntriesExt ON Entries.ID = EntriesExt.ID "
                                "WHERE EntriesExt.ID IS NULL");
    state.counters["kept_without_details"] = static_cast<double>(bare);
    if (bare != 0) state.SkipWithError("kept entries lost their details");
    state.ResumeTiming();
  }
  fs::remove_all(work);
}
BENCHMARK(BM_CleanupWhileAppending)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
