// Single-row inserts and point reads per second through the data engine on SQLite (WAL),
// beside the same statements run with raw sqlite3 calls on a twin file in the same run.
// Each benchmark times both sides in every iteration and prints "engine_per_s", "raw_per_s"
// and their ratio. Figures only, never a pass/fail.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "dataaccess/sqlite3x.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kInsert[] =
    "INSERT INTO Entries (DateID, UserID, PrinterID, TotalPages, DTime) VALUES (20240501, ?, 3, ?, "
    "'2024-05-01 07:15:00.000')";
constexpr char16_t kInsert16[] =
    u"INSERT INTO Entries (DateID, UserID, PrinterID, TotalPages, DTime) VALUES (20240501, ?, 3, ?, "
    u"'2024-05-01 07:15:00.000')";
constexpr char kSelect[] = "SELECT UserID, TotalPages, DTime FROM Entries WHERE ID = ?";
constexpr char16_t kSelect16[] = u"SELECT UserID, TotalPages, DTime FROM Entries WHERE ID = ?";
constexpr int kReadRows = 10000;

// A private folder holding the registry, the engine's database and the raw twin, both made
// from the shipped script.
struct BenchSetup {
  std::string folder;
  std::unique_ptr<CDbEngine> engine;
  sqlite3* raw = nullptr;

  BenchSetup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    folder = mkdtemp(tmpl.data());
    std::filesystem::create_directories(folder + "/registry");
    std::filesystem::create_directories(folder + "/log");
    setenv("VELMORA_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (folder + "/run").c_str(), 1);
    const char16_t* key = u"Software\\Brannoch\\Velmora4";
    RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(folder + "/log"));

    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/SQLiteCreate.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    for (const std::string& file : {folder + "/log/velmora4.s3db", folder + "/raw.s3db"}) {
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    engine = std::make_unique<CDbEngine>();
    sqlite3_open((folder + "/raw.s3db").c_str(), &raw);
    sqlite3_busy_timeout(raw, 60000);
  }
  ~BenchSetup() {
    sqlite3_close(raw);
    engine.reset();
    std::filesystem::remove_all(folder);
  }
};

BenchSetup& Setup() {
  static BenchSetup setup;
  return setup;
}

void Report(benchmark::State& state, Clock::duration engine, Clock::duration raw) {
  double n = static_cast<double>(state.iterations());
  double enginePerS = n / std::chrono::duration<double>(engine).count();
  double rawPerS = n / std::chrono::duration<double>(raw).count();
  state.counters["engine_per_s"] = enginePerS;
  state.counters["raw_per_s"] = rawPerS;
  state.counters["engine/raw"] = enginePerS / rawPerS;
}

// One autocommitted insert per iteration on each side, the statement prepared each time as an
// operation does.
void BM_SingleRowInsert(benchmark::State& state) {
  BenchSetup& s = Setup();
  Clock::duration engineTime{}, rawTime{};
  int i = 0;
  for (auto _ : state) {
    ++i;
    auto t0 = Clock::now();
    {
      auto db = s.engine->LeaseDbLiteWrite();
      sqlite3x::sqlite3_command insert(*db, kInsert16);
      insert.bind(1, i);
      insert.bind(2, i % 50);
      insert.execute();
    }
    auto t1 = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(s.raw, kInsert, -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_int(stmt, 2, i % 50);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    auto t2 = Clock::now();
    engineTime += t1 - t0;
    rawTime += t2 - t1;
  }
  Report(state, engineTime, rawTime);
}
BENCHMARK(BM_SingleRowInsert)->UseRealTime();

// Reads one row by its ID per iteration on each side.
void BM_PointRead(benchmark::State& state) {
  BenchSetup& s = Setup();
  {
    auto db = s.engine->LeaseDbLiteWrite();
    db->execute(u"DELETE FROM Entries");
    sqlite3x::sqlite3_transaction t(*db);
    for (int i = 1; i <= kReadRows; ++i) {
      sqlite3x::sqlite3_command insert(*db, kInsert16);
      insert.bind(1, i);
      insert.bind(2, i % 50);
      insert.execute();
    }
    t.commit();
  }
  sqlite3_exec(s.raw, "DELETE FROM Entries", nullptr, nullptr, nullptr);
  sqlite3_exec(s.raw, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 1; i <= kReadRows; ++i) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(s.raw, kInsert, -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_int(stmt, 2, i % 50);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(s.raw, "COMMIT", nullptr, nullptr, nullptr);
  int firstEngine = s.engine->LeaseDbLiteRead()->executeint(u"SELECT MIN(ID) FROM Entries");
  sqlite3_stmt* minId = nullptr;
  sqlite3_prepare_v2(s.raw, "SELECT MIN(ID) FROM Entries", -1, &minId, nullptr);
  sqlite3_step(minId);
  int firstRaw = sqlite3_column_int(minId, 0);
  sqlite3_finalize(minId);

  Clock::duration engineTime{}, rawTime{};
  int64_t sum = 0;
  int i = 0;
  for (auto _ : state) {
    int k = i++ % kReadRows;
    auto t0 = Clock::now();
    {
      auto db = s.engine->LeaseDbLiteRead();
      sqlite3x::sqlite3_command select(*db, kSelect16);
      select.bind(1, firstEngine + k);
      sqlite3x::sqlite3_cursor row = select.executecursor();
      if (row.step()) sum += row.getint(1) + static_cast<int64_t>(row.getstring(2).size());
    }
    auto t1 = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare16_v2(s.raw, kSelect16, -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, firstRaw + k);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      sum += sqlite3_column_int(stmt, 1);
      sum += sqlite3_column_bytes16(stmt, 2) / 2;
    }
    sqlite3_finalize(stmt);
    auto t2 = Clock::now();
    engineTime += t1 - t0;
    rawTime += t2 - t1;
  }
  benchmark::DoNotOptimize(sum);
  Report(state, engineTime, rawTime);
}
BENCHMARK(BM_PointRead)->UseRealTime();

}  // namespace
