// The print-log clean-up on a generated log while jobs keep being appended: how long the
// longest append waited while the clean-up ran, beside the same appends without a clean-up
// (the machine's own stalls: disk syncs, other work), and whether every kept entry kept its
// details. Each append's time is split into its own statements (its insert and commit with its
// disk sync) and the rest: the wait for the write connection while the clean-up holds it, and
// whatever stalls the machine puts on the appending thread (seen in the baseline too).
// Make the log first (the clean-up works on a copy of it):
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --per-day 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/PrintLogCleanupBench
//
// Figures only, never a pass/fail.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// The appends of one phase: each append's whole time and the part its own statements took.
struct AppendTimes {
  std::vector<double> totalMs;
  double longestMs = 0, longestOwnMs = 0;  // the longest append, and its own statements' part
  double longestOutsideMs = 0;             // the most time outside its own statements, any append
  double longestInsideMs = 0;              // the most time in its own statements, any append
  void Add(double total, double own) {
    totalMs.push_back(total);
    if (total > longestMs) {
      longestMs = total;
      longestOwnMs = own;
    }
    longestOutsideMs = std::max(longestOutsideMs, total - own);
    longestInsideMs = std::max(longestInsideMs, own);
  }
  double P99() {
    if (totalMs.empty()) return 0;
    std::sort(totalMs.begin(), totalMs.end());
    return totalMs[totalMs.size() * 99 / 100];
  }
  void Report(benchmark::State& state, const std::string& phase) {
    state.counters[phase + "_appends"] = static_cast<double>(totalMs.size());
    state.counters[phase + "_p99_ms"] = P99();
    state.counters[phase + "_over_50ms"] = static_cast<double>(
        std::count_if(totalMs.begin(), totalMs.end(), [](double ms) { return ms > 50; }));
    state.counters[phase + "_longest_ms"] = longestMs;
    state.counters[phase + "_longest_own_ms"] = longestOwnMs;
    state.counters[phase + "_most_outside_statements_ms"] = longestOutsideMs;
    state.counters[phase + "_most_in_statements_ms"] = longestInsideMs;
  }
};

// The time the appending thread's own statements ran on the write connection (their insert,
// savepoints and commit with its disk sync), from each statement's start to its end.
thread_local bool g_appender = false;
thread_local std::chrono::steady_clock::time_point g_statementStart;
thread_local bool g_inStatement = false;  // the start is also told for each trigger it runs
thread_local double g_ownStatementsMs = 0;

int OnStatement(unsigned event, void*, void*, void*) {
  if (!g_appender) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (event == SQLITE_TRACE_STMT) {
    if (!g_inStatement) g_statementStart = now;
    g_inStatement = true;
  } else {
    g_ownStatementsMs += std::chrono::duration<double, std::milli>(now - g_statementStart).count();
    g_inStatement = false;
  }
  return 0;
}

// The copy is put on disk before the appends start, so the first append's sync does not carry it.
void CopyToDisk(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  const int fd = open(to.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// The age rule keeps the newest half of the generated days while one thread appends jobs
// (each with its details row) as fast as it can: first alone for a while, the baseline, then
// while the clean-up runs.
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
    CopyToDisk(std::string(dir) + "/velmora4.s3db", file);
    const int64_t firstDay = RawInt(file, "SELECT MIN(DateID) FROM Entries");
    const int64_t span = (TimeFromDateId(TodayDateId()) - TimeFromDateId(static_cast<int32_t>(firstDay))) / 86400;
    const int32_t days = std::max<int32_t>(1, static_cast<int32_t>(span / 2));
    auto engine = std::make_unique<CDbEngine>();
    engine->LoadSettings();
    sqlite3_trace_v2(engine->LeaseDbLiteWrite()->db(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, OnStatement, nullptr);
    enum Phase { kWarmUp, kAlone, kCleaning, kDone };
    std::atomic<int> phase{kWarmUp};
    AppendTimes alone, cleaning;
    std::thread appender([&] {
      g_appender = true;
      EntryRecord entry;
      entry.UserID = 1;
      entry.ComputerID = 1;
      entry.PrinterID = 1;
      entry.PaperTypeID = 9;
      entry.Document = u"appended during the clean-up";
      entry.Datatype = u"RAW";
      entry.TotalPages = 3;
      entry.Status = 1;
      for (int now = phase; now != kDone; now = phase) {
        entry.DTime = time(nullptr);
        g_ownStatementsMs = 0;
        const auto start = std::chrono::steady_clock::now();
        engine->AppendJobToLog(entry, u"<Info><Images></Images></Info>", {});
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double own = g_ownStatementsMs;
        if (phase != now) continue;  // the append straddled a change of phase
        if (now == kAlone) alone.Add(ms, own);
        if (now == kCleaning) cleaning.Add(ms, own);
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    phase = kAlone;
    std::this_thread::sleep_for(std::chrono::seconds(20));
    state.ResumeTiming();
    phase = kCleaning;
    engine->CleanLogFiles(2, 50, days);
    phase = kDone;
    state.PauseTiming();
    appender.join();
    engine.reset();
    state.counters["days_kept"] = days;
    state.counters["entries_left"] = static_cast<double>(RawInt(file, "SELECT COUNT(*) FROM Entries"));
    alone.Report(state, "alone");
    cleaning.Report(state, "cleaning");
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
