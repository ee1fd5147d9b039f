// The print-release station with 20,000 held jobs whose wait is over, through "/queryprintstation"
// as the dispatcher calls it (each call sweeps first). Rule 3 keeps the jobs held, rule 0 rejects
// them. Reported: the first call (whose sweep takes the first batch), then the median and the
// 99th percentile of the calls after it. Figures only, never a pass/fail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace {

constexpr int kHeldJobs = 20000;

struct StationEnvironment {
  std::string folder;
  std::unique_ptr<CDbWeb30> web;

  explicit StationEnvironment(int32_t rule) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-station-XXXXXX").string();
    folder = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (folder + "/run").c_str(), 1);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(folder));
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/SQLiteCreate.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    {
      sqlite3x::sqlite3_connection db(Utf8ToWide(folder + "/velmora4.s3db"));
      std::u16string message;
      db.executecallback(Utf8ToWide(script.str()), nullptr, nullptr, message);
    }
    web = std::make_unique<CDbWeb30>();
    CDbEngine& engine = web->DbEngine;
    engine.LoadSettings();
    engine.UpdateSettings([rule](ServerSettings& s) {
      s.PrsMode = 1;
      s.PrsWaitSeconds = 30;
      s.PrsPrintIfEndTime = rule;
    });
    const uint32_t quota = engine.AddNewQuota(CAmount{100000000}, 1, 0, 0, CAmount{}, 0);
    const uint32_t user = engine.AddNewUser(0, quota, 0, u"alice", 1);
    const uint32_t computer = engine.AddNewComputer(0, 0, 0, u"PC1", 1);
    const uint32_t printer = engine.AddNewPrinter(0, computer, 0, 0, u"Laser1", 1, 0, 0, u"", 0, CAmount{8}, CAmount{20},
                                                  25, CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0,
                                                  0, 1);
    EntryRecord e;
    e.UserID = static_cast<int32_t>(user);
    e.ComputerID = static_cast<int32_t>(computer);
    e.PrinterID = static_cast<int32_t>(printer);
    e.DTime = time(nullptr) - 3600;
    e.TotalPages = 2;
    e.Cost.value = 10;
    e.Status = 3;
    e.Document = u"report.pdf";
    const int32_t first = engine.AppendToLogDbLite(e);
    DbLiteWrite lease = engine.LeaseDbLiteWrite();
    lease->execute(u"WITH RECURSIVE n(k) AS (SELECT 2 UNION ALL SELECT k + 1 FROM n WHERE k < " + IntToText(kHeldJobs) +
                   u") INSERT INTO Entries (DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, "
                   u"DTime, TotalPages, Copies, Color, Duplex, JobSize, Cost, Status, Reason, Charged) SELECT "
                   u"DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, DTime, TotalPages, "
                   u"Copies, Color, Duplex, JobSize, Cost, Status, Reason, Charged FROM Entries, n WHERE ID = " +
                   IntToText(first));
  }
  ~StationEnvironment() {
    web.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

double CallMs(CDbWeb30& web) {
  std::u16string download;
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(web.Query(u"/queryprintstation", {{u"count", u"40"}}, download));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_QueryPrintStationAfterFirstSweep(benchmark::State& state) {
  StationEnvironment env(static_cast<int32_t>(state.range(0)));
  const double first = CallMs(*env.web);
  std::vector<double> samples;
  for (auto _ : state) samples.push_back(CallMs(*env.web));
  std::sort(samples.begin(), samples.end());
  state.counters["first_ms"] = first;
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_QueryPrintStationAfterFirstSweep)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
