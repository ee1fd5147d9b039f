// Database backups: how long a backup of the SQLite database takes per GB, beside a raw copy of
// the same file through SQLite's backup interface in the same run, and how long the job
// pipeline's appends stall while it runs.
//
// The database is made here: print-log rows with 4 KB details documents, 64 MB by default;
//   VELMORA_BACKUP_BENCH_MB=1024 build/.../bench/BackupBench
// makes (once per run, in a temporary folder) and backs up a 1 GB database.
//
// Figures only, never a pass/fail.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"

namespace {

constexpr int kInfoBytes = 4000;

struct BackupSetup {
  std::string folder;  // holds velmora4.s3db, the registry and Backup
  std::string why;     // not empty: the database could not be made
  std::unique_ptr<CDbEngine> engine;
  int64_t bytes = 0;  // size of the database file

  BackupSetup() {
    int64_t mb = 64;
    if (const char* v = std::getenv("VELMORA_BACKUP_BENCH_MB")) mb = std::max<int64_t>(1, std::atoll(v));
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-backupbench-XXXXXX").string();
    folder = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (folder + "/run").c_str(), 1);
    std::filesystem::create_directory(folder + "/registry");
    const char16_t* key = u"Software\\Brannoch\\Velmora4";
    RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(folder));
    if (!Make(folder + "/velmora4.s3db", mb << 20)) return;
    bytes = static_cast<int64_t>(std::filesystem::file_size(folder + "/velmora4.s3db"));
    engine = std::make_unique<CDbEngine>();
    engine->SetBackupFolder(folder + "/Backup");
  }
  ~BackupSetup() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // The shipped schema and rows until the file holds about `target` bytes.
  bool Make(const std::string& path, int64_t target) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/SQLiteCreate.sql");
    std::stringstream script;
    script << in.rdbuf();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      why = "cannot make the database: " + std::string(sqlite3_errmsg(db));
      sqlite3_close(db);
      return false;
    }
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* details = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO Entries (DateID, UserID, PrinterID, Document, Datatype, DTime, TotalPages, "
                       "Status) VALUES (20240101, ?1, ?1, 'Document.pdf', 'RAW', '2024-01-01 10:00:00', 1, 1)",
                       -1, &entry, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO EntriesExt (ID, Info) VALUES (last_insert_rowid(), ?1)", -1, &details,
                       nullptr);
    const std::string info = "<Info><Images>" + std::string(kInfoBytes, 'i') + "</Images></Info>";
    const int64_t rows = target / (kInfoBytes + 200);
    for (int64_t i = 0; i < rows; ++i) {
      sqlite3_bind_int(entry, 1, static_cast<int>(i % 500) + 1);
      sqlite3_step(entry);
      sqlite3_reset(entry);
      sqlite3_bind_text(details, 1, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
      sqlite3_step(details);
      sqlite3_reset(details);
    }
    sqlite3_finalize(entry);
    sqlite3_finalize(details);
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
  }

  // The anchor: the whole file copied in one step of SQLite's own backup, then flushed; the
  // copy deleted. Its time in seconds, or a negative value when it failed.
  double RawBackup() {
    const std::string target = folder + "/raw-backup.s3db";
    sqlite3* source = nullptr;
    sqlite3* destination = nullptr;
    bool copied = false;
    const auto start = std::chrono::steady_clock::now();
    if (sqlite3_open_v2((folder + "/velmora4.s3db").c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open(target.c_str(), &destination) == SQLITE_OK) {
      sqlite3_exec(destination, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
      if (sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main")) {
        copied = sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
      }
    }
    sqlite3_close(destination);
    sqlite3_close(source);
    if (FILE* file = std::fopen(target.c_str(), "rb")) {
      fdatasync(fileno(file));
      std::fclose(file);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(target);
    return copied ? seconds : -1;
  }

  void DeleteBackups() {
    std::vector<std::u16string> names;
    engine->ListBackups(names);
    for (const auto& name : names) engine->DeleteBackup(name);
  }
};

BackupSetup& Setup() {
  static BackupSetup setup;
  return setup;
}

bool Skip(benchmark::State& state) {
  if (Setup().why.empty()) return false;
  state.SkipWithError(Setup().why.c_str());
  return true;
}

EntryRecord Job() {
  EntryRecord e;
  e.UserID = 1;
  e.PrinterID = 1;
  e.Document = u"Document.pdf";
  e.Datatype = u"RAW";
  e.TotalPages = 1;
  e.Status = 1;
  return e;
}

// One backup of the whole database, the file deleted after each; the raw copy beside it.
void BM_Backup(benchmark::State& state) {
  if (Skip(state)) return;
  BackupSetup& s = Setup();
  double seconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    std::u16string name;
    const auto start = std::chrono::steady_clock::now();
    if (!s.engine->BackupDatabase(name)) {
      state.SkipWithError("the backup failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    s.DeleteBackups();
    const double raw = s.RawBackup();
    if (raw < 0) {
      state.SkipWithError("the raw copy failed");
      return;
    }
    rawSeconds += raw;
    state.ResumeTiming();
  }
  const double gb = static_cast<double>(s.bytes) / (1 << 30);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["db_MB"] = static_cast<double>(s.bytes) / (1 << 20);
  state.counters["s_per_GB"] = seconds / iterations / gb;
  state.counters["raw_s_per_GB"] = rawSeconds / iterations / gb;
  // Speed against the raw copy's: 1 is as fast, 0.5 half as fast.
  state.counters["speed/raw"] = seconds > 0 ? rawSeconds / seconds : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.bytes);
}
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two threads log jobs without pause while a backup runs: the longest single append, and the
// longest append of the same threads without a backup for comparison.
void BM_AppendStallDuringBackup(benchmark::State& state) {
  if (Skip(state)) return;
  BackupSetup& s = Setup();
  double stallMs = 0, quietMs = 0;
  int64_t appends = 0;
  for (auto _ : state) {
    auto run = [&](bool backup, double& longest) {
      std::atomic<bool> stop{false};
      std::atomic<int64_t> count{0};
      std::vector<double> worst(2, 0.0);
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
          while (!stop.load()) {
            const auto start = std::chrono::steady_clock::now();
            s.engine->AppendToLogDbLite(Job());
            worst[t] = std::max(
                worst[t], std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ++count;
          }
        });
      const auto start = std::chrono::steady_clock::now();
      if (backup) {
        std::u16string name;
        s.engine->BackupDatabase(name);
      }
      // At least half a second of appends, so that the quiet run compares.
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop = true;
      for (auto& th : threads) th.join();
      longest = std::max({longest, worst[0], worst[1]});
      return count.load();
    };
    appends += run(true, stallMs);
    run(false, quietMs);
    state.PauseTiming();
    s.DeleteBackups();
    state.ResumeTiming();
  }
  state.counters["max_append_stall_ms"] = stallMs;
  state.counters["max_append_quiet_ms"] = quietMs;
  state.counters["appends_during_backup"] = static_cast<double>(appends) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AppendStallDuringBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
