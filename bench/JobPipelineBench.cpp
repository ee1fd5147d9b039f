// Jobs through the whole pipeline (CDbEngine::ProcessPrintJob) on SQLite, against a print log
// of a million entries and the generator's directory of 10,000 users and computers, and 50
// printers of one print server added here. Make the log first (make bench does):
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --users 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/JobPipelineBench
//
// The log is copied into a folder of the run's own (the run adds rows), the print server and
// printers are added to the copy. Every job is a new one (no duplicate), from a user at the
// computer of the same number, priced per page, charged to three limited quotas; scripts,
// confirmation and messages are off. Reported: jobs per second, and the median and
// 99th-percentile time of one job in microseconds. Figures only, never pass/fail.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrum/DbEngine30/CacheReloadFlags.h"
#include "Kestrum/DbEngine30/ClientSession.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/Registry.h"
#include "platform/spooler/JobInfo.h"

namespace {

constexpr int kUsers = 10000;  // users and computers of the generated log
constexpr int kPrinters = 50;

struct PipelineSetup {
  std::string why;  // not empty: no log to run on
  std::string folder;
  std::unique_ptr<CDbEngine> engine;

  PipelineSetup() {
    const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    if (!dir || !std::filesystem::exists(std::string(dir) + "/velmora4.s3db")) {
      why = "set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-jpbench-XXXXXX").string();
    folder = mkdtemp(tmpl.data());
    std::filesystem::copy_file(std::string(dir) + "/velmora4.s3db", folder + "/velmora4.s3db");
    if (!AddPrintServer()) return;

    std::filesystem::create_directory(folder + "/registry");
    setenv("VELMORA_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (folder + "/run").c_str(), 1);
    const char16_t* key = u"Software\\Brannoch\\Velmora4";
    RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    RegSetString(HKEY_LOCAL_MACHINE, key, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", Utf8ToWide(folder));
    engine = std::make_unique<CDbEngine>();
    engine->LoadSettings();
    engine->UpdateSettings([](ServerSettings& s) {
      s.AllowScripting = 0;
      s.EnableClientsPlus = 0;
      s.DefNotifyOnExceeded = 0;
      s.DefNotifySendOnLow = 0;
      s.PrsMode = 0;
    });
    UserComputerRecord server;
    uint32_t serverId = 0;
    engine->QuickGetComputerByName(u"PRINTSRV", server, serverId);
    for (int p = 1; p <= kPrinters; ++p) {
      const uint32_t quota = engine->AddNewQuota(CAmount{1000000000}, 1, 0, 0, CAmount{}, 0);
      engine->AddNewPrinter(0, serverId, quota, 0, Format(u"Laser%02d", p), 1, 0, 0, Format(u"Laser%02d", p), 0,
                            CAmount{8}, CAmount{20}, 25, CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25,
                            0, 0, 0, 1);
    }
  }
  ~PipelineSetup() {
    engine.reset();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  // The print server of the jobs; the users and computers, with limited quotas of their own,
  // come from the generator.
  bool AddPrintServer() {
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/velmora4.s3db").c_str(), &db) != SQLITE_OK) {
      why = "cannot open the copy of the log";
      return false;
    }
    char* error = nullptr;
    const bool ok =
        sqlite3_exec(db, "INSERT INTO Computers (Name) VALUES ('PRINTSRV')", nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) why = error ? error : "cannot add the print server";
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
  }
};

PipelineSetup& Setup() {
  static PipelineSetup setup;
  return setup;
}

void BM_ProcessPrintJob(benchmark::State& state) {
  PipelineSetup& setup = Setup();
  if (!setup.why.empty()) {
    state.SkipWithError(setup.why.c_str());
    return;
  }
  DEVMODEW devMode;
  devMode.dmFields = DM_PAPERSIZE | DM_COPIES;
  devMode.dmPaperSize = DMPAPER_A4;
  CacheReloadFlags flags;
  ClientSessionList clients;
  std::vector<double> micros;
  int64_t n = 0;
  for (auto _ : state) {
    JOB_INFO_2W job;
    job.pPrinterName = Format(u"Laser%02d", static_cast<int32_t>(1 + n % kPrinters));
    const int32_t who = static_cast<int32_t>(1 + (n * 7919) % kUsers);
    job.pMachineName = Format(u"\\\\PC-%03d", who);
    job.pUserName = Format(u"user%03d", who);
    job.pDocument = Format(u"Bench document %lld.pdf", static_cast<long long>(n));
    job.pDatatype = u"NT EMF 1.008";
    job.pDevMode = &devMode;
    job.TotalPages = static_cast<uint32_t>(1 + n % 20);
    job.Size = 100000;
    job.Submitted = GetLocalSystemTime();
    int32_t reason = 0, entryId = 0;
    std::u16string transform;
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = setup.engine->ProcessPrintJob(&job, u"PRINTSRV", reason, flags, clients,
                                                         u"<Info><Images></Images></Info>", entryId, transform, 0, 0);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (status != 1 || entryId == 0) {
      state.SkipWithError("a job was not printed and logged");
      return;
    }
    ++n;
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_ProcessPrintJob)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
