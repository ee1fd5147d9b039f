// The print log at scale: the engine's operations on a generated log beside the same reads made
// with raw sqlite3 calls on the same file. Make the log first:
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --per-day 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/PrintLogBench
//
// Figures only, never a pass/fail. Without the folder every benchmark reports why it skipped.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/Registry.h"

namespace {

constexpr int kJobsPerDay = 10000;

struct PrintLogSetup {
  std::string folder;  // holds velmora4.s3db
  std::string why;     // not empty: the log is missing
  std::string registry;  // the run's own registry and runtime folder, removed at exit
  std::unique_ptr<CDbEngine> engine;
  sqlite3* raw = nullptr;
  int64_t entries = 0;

  PrintLogSetup() {
    const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    if (!dir || !std::filesystem::exists(std::string(dir) + "/velmora4.s3db")) {
      why = "set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py";
      return;
    }
    folder = dir;
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-plbench-reg-XXXXXX").string();
    registry = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", registry.c_str(), 1);
    setenv("VELMORA_RUN_DIR", (registry + "/run").c_str(), 1);
    const char16_t* key = u"Software\\Brannoch\\Velmora4";
    RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(folder));
    engine = std::make_unique<CDbEngine>();
    sqlite3_open_v2((folder + "/velmora4.s3db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    entries = RawInt("SELECT MAX(ID) FROM Entries");
  }
  ~PrintLogSetup() {
    if (raw) sqlite3_close(raw);
    engine.reset();
    std::error_code ignored;
    if (!registry.empty()) std::filesystem::remove_all(registry, ignored);
  }
  int64_t RawInt(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
    int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return v;
  }
  // The GUID of job i, as the generator writes it.
  static std::u16string Guid(int64_t i) { return Format(u"{%08X-0000-4000-8000-000000000000}", static_cast<uint32_t>(i)); }
};

PrintLogSetup& Setup() {
  static PrintLogSetup setup;
  return setup;
}

bool Skip(benchmark::State& state) {
  if (Setup().why.empty()) return false;
  state.SkipWithError(Setup().why.c_str());
  return true;
}

// A raw statement run to its end; the rows are counted.
int64_t RawRows(sqlite3_stmt* st) {
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_reset(st);
  return n;
}

// ---- The job pipeline's newest-entry check ----

void BM_NewestEntry_Engine(benchmark::State& state) {
  if (Skip(state)) return;
  for (auto _ : state) {
    std::list<EntryRecord> entries;
    Setup().engine->GetEntries(0, 0, 4, entries, 0, 0);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_NewestEntry_Engine);

void BM_NewestEntry_Raw(benchmark::State& state) {
  if (Skip(state)) return;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Setup().raw,
                     "SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,"
                     "Copies,Color,Duplex,JobSize,Cost,Status,Reason FROM Entries ORDER BY DTime DESC LIMIT 1",
                     -1, &st, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(RawRows(st));
  sqlite3_finalize(st);
}
BENCHMARK(BM_NewestEntry_Raw);

// ---- The job look-up by GUID, among today's 10,000 jobs ----

void BM_JobGuidLookup_Engine(benchmark::State& state) {
  if (Skip(state)) return;
  int64_t i = 0;
  const int64_t base = Setup().entries - kJobsPerDay;
  for (auto _ : state) {
    const int32_t id = Setup().engine->QuickGetPrintID4JobGuid(PrintLogSetup::Guid(base + i % kJobsPerDay), 1);
    if (id == 0) state.SkipWithError("a generated job was not found");
    ++i;
  }
}
BENCHMARK(BM_JobGuidLookup_Engine);

void BM_JobGuidLookup_Raw(benchmark::State& state) {
  if (Skip(state)) return;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare16_v2(Setup().raw,
                       u"SELECT EntriesExt.ID, EntriesExt.Info FROM EntriesExt INNER JOIN Entries ON Entries.ID = "
                       u"EntriesExt.ID WHERE EntriesExt.JobGUID = ? AND Entries.DateID >= ? ORDER BY EntriesExt.ID ASC",
                       -1, &st, nullptr);
  const int32_t firstDay = DateIdFromTime(time(nullptr) - 86400);
  int64_t i = 0;
  const int64_t base = Setup().entries - kJobsPerDay;
  for (auto _ : state) {
    const std::u16string guid = PrintLogSetup::Guid(base + i % kJobsPerDay);
    sqlite3_bind_text16(st, 1, guid.data(), static_cast<int>(guid.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, firstDay);
    benchmark::DoNotOptimize(RawRows(st));
    ++i;
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_JobGuidLookup_Raw);

// The look-up's older form: every details document of two days read and searched.
void BM_JobGuidLookup_RawScanOfTwoDays(benchmark::State& state) {
  if (Skip(state)) return;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare16_v2(Setup().raw,
                       u"SELECT EntriesExt.ID, EntriesExt.Info FROM Entries CROSS JOIN EntriesExt ON Entries.ID = "
                       u"EntriesExt.ID WHERE Entries.DateID >= ? ORDER BY EntriesExt.ID ASC",
                       -1, &st, nullptr);
  const int32_t firstDay = DateIdFromTime(time(nullptr) - 86400);
  int64_t i = 0;
  const int64_t base = Setup().entries - kJobsPerDay;
  for (auto _ : state) {
    const std::u16string guid = u"<JobGUID>" + PrintLogSetup::Guid(base + i % kJobsPerDay) + u"<";
    sqlite3_bind_int(st, 1, firstDay);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const char16_t* text = static_cast<const char16_t*>(sqlite3_column_text16(st, 1));
      if (text && std::u16string_view(text).find(guid) != std::u16string_view::npos) break;
    }
    sqlite3_reset(st);
    ++i;
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_JobGuidLookup_RawScanOfTwoDays);

// ---- One page of the console's timeline (all time, newest first, 40 rows) ----

void BM_TimelinePage_Engine(benchmark::State& state) {
  if (Skip(state)) return;
  for (auto _ : state) {
    std::vector<int32_t> ids;
    int32_t total = 0;
    CAmount cost;
    Setup().engine->GetEntriesIDs(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, cost, 0, 0, 0, 0, 5, 0, 0, u"DESC",
                                  static_cast<int32_t>(state.range(0)), 40, total, ids);
    if (ids.size() != 40) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_TimelinePage_Engine)->Arg(1)->Arg(100);

void BM_TimelinePage_Raw(benchmark::State& state) {
  if (Skip(state)) return;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Setup().raw, "SELECT ID FROM Entries ORDER BY ID DESC LIMIT 40 OFFSET ?", -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, (state.range(0) - 1) * 40);
  for (auto _ : state) benchmark::DoNotOptimize(RawRows(st));
  sqlite3_finalize(st);
}
BENCHMARK(BM_TimelinePage_Raw)->Arg(1)->Arg(100);

// ---- Per-printer totals of the last 30 days ----

void BM_PrinterTotals30Days_Engine(benchmark::State& state) {
  if (Skip(state)) return;
  const time_t now = time(nullptr);
  for (auto _ : state) {
    std::map<int32_t, PrintInfoRecord> totals;
    Setup().engine->LoadPrintInfo(totals, 4, now - 29 * 86400, now);
    if (totals.empty()) state.SkipWithError("no totals");
  }
}
BENCHMARK(BM_PrinterTotals30Days_Engine)->Unit(benchmark::kMillisecond);

void BM_PrinterTotals30Days_Raw(benchmark::State& state) {
  if (Skip(state)) return;
  const time_t now = time(nullptr);
  sqlite3_stmt* printed = nullptr;
  sqlite3_stmt* rejected = nullptr;
  const char* sql =
      "SELECT PrinterID, SUM(TotalPages), SUM(Cost) FROM Entries WHERE DateID >= ? AND DateID <= ? AND Status = ? "
      "GROUP BY PrinterID ORDER BY PrinterID";
  sqlite3_prepare_v2(Setup().raw, sql, -1, &printed, nullptr);
  sqlite3_prepare_v2(Setup().raw, sql, -1, &rejected, nullptr);
  for (sqlite3_stmt* st : {printed, rejected}) {
    sqlite3_bind_int(st, 1, DateIdFromTime(now - 29 * 86400));
    sqlite3_bind_int(st, 2, DateIdFromTime(now));
  }
  sqlite3_bind_int(printed, 3, 1);
  sqlite3_bind_int(rejected, 3, 0);
  for (auto _ : state) benchmark::DoNotOptimize(RawRows(printed) + RawRows(rejected));
  sqlite3_finalize(printed);
  sqlite3_finalize(rejected);
}
BENCHMARK(BM_PrinterTotals30Days_Raw)->Unit(benchmark::kMillisecond);

}  // namespace
