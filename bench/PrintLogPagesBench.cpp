// The console's print-log pages, exports, the log entry and the timeline over a generated log of
// 1,000,000 entries (a year of 2,740 a day, 10,000 users, 50 printers), through the API handlers as the
// dispatcher calls them. The log is made once by bench/gen_printlog_db.py into a cached folder
// ($VELMORA_PRINTLOG_BENCH_DIR, else cache/printlog-1m in the build folder) and reused by later
// runs. The back end's clock is set to the log's newest entry, so "today" is
// the log's last day however old the cached file is.
//
// Each iteration is timed on its own; the median and the 99th percentile are reported as
// counters. Figures only, never a pass/fail.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "bench/PrintLogPageCases.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/Amount.h"
#include "common/Registry.h"

extern char** environ;

namespace {

// Runs the generator with an argument vector; true when it ended well.
bool Generate(const std::string& folder) {
  const std::string script = std::string(VELMORA_SOURCE_DIR) + "/bench/gen_printlog_db.py";
  std::vector<std::string> args{"python3", script, "--cached", folder, "--entries", "1000000", "--per-day", "10000",
                                "--users", "10000"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct LogEnvironment {
  std::string why;
  std::string registry;  // the run's own registry and runtime folder, removed at exit
  std::unique_ptr<CDbWeb30> web;
  time_t newest = 0;

  LogEnvironment() {
    const char* configured = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    const std::string folder = configured ? configured : std::string(VELMORA_BINARY_DIR) + "/cache/printlog-1m";
    if (!std::filesystem::exists(folder + "/velmora4.s3db")) {
      std::filesystem::create_directories(folder);
      if (!Generate(folder)) {
        why = "could not make the log with bench/gen_printlog_db.py (python3) in " + folder;
        return;
      }
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-logpages-XXXXXX").string();
    registry = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", registry.c_str(), 1);
    setenv("VELMORA_RUN_DIR", (registry + "/run").c_str(), 1);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(folder));
    web = std::make_unique<CDbWeb30>();
    web->Load();
    std::list<EntryRecord> last;
    web->DbEngine.GetEntries(0, 0, 4, last, 0, 0);
    newest = last.empty() ? time(nullptr) : last.back().DTime;
    const time_t now = newest;
    web->SetClock([now] { return now; });
  }
  ~LogEnvironment() {
    web.reset();
    std::error_code ignored;
    if (!registry.empty()) std::filesystem::remove_all(registry, ignored);
  }
};

LogEnvironment& Environment() {
  static LogEnvironment environment;
  return environment;
}

std::u16string Day(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return Format(u"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// range 0: today, 1: the last 31 days, 2: the last 365 days (the whole log).
ApiParamMap Period(int64_t span) {
  LogEnvironment& env = Environment();
  if (span == 0) return {{u"logperiod_id", u"0"}};
  const int days = span == 1 ? 30 : 364;
  return {{u"logperiod_id", u"3"},
          {u"logperiod_from", Day(env.newest - days * 86400)},
          {u"logperiod_to", Day(env.newest)}};
}

void Report(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

template <typename Call>
void Timed(benchmark::State& state, Call call) {
  if (!Environment().why.empty()) {
    state.SkipWithError(Environment().why.c_str());
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, samples);
}

std::u16string Query(const char16_t* path, const ApiParamMap& params) {
  std::u16string download;
  return Environment().web->Query(path, params, download);
}

// The console's print-log page cases (PrintLogPageCases.h): range(0) the span (the log's
// last day, 31 days, 365 days), range(1) the case.
void BM_PrintLogPage(benchmark::State& state) {
  const ApiParamMap params = printlog_pages::ConsoleParams(static_cast<int>(state.range(0)),
                                                          static_cast<int>(state.range(1)), Environment().newest);
  Timed(state, [&] { benchmark::DoNotOptimize(Query(u"/querylog", params)); });
}
BENCHMARK(BM_PrintLogPage)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}})
    ->Args({1, 6})
    ->Args({2, 7})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The yardstick of each case: the best plain SQLite statements for the same page (its count
// and its 20 rows, names joined from the directory), on a connection of their own.
void BM_PrintLogPageRawSql(benchmark::State& state) {
  LogEnvironment& env = Environment();
  if (!env.why.empty()) return state.SkipWithError(env.why.c_str());
  const std::string path = WideToUtf8(env.web->DbEngine.GetDbLitePath());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("cannot open the log");
  }
  const printlog_pages::RawStatements sql =
      printlog_pages::RawSql(db, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), env.newest);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(printlog_pages::RunRaw(db, sql));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_close(db);
  Report(state, samples);
}
BENCHMARK(BM_PrintLogPageRawSql)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}})
    ->Args({1, 6})
    ->Args({2, 7})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

void BM_UserLogPage(benchmark::State& state) {
  ApiParamMap params = Period(state.range(0));
  params[u"user_id"] = u"17";
  Timed(state, [&] { benchmark::DoNotOptimize(Query(u"/queryuserlog", params)); });
}
BENCHMARK(BM_UserLogPage)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(100);

// Resident memory figures of the process in kB ("VmRSS:", "VmHWM:"); 0 when unreadable.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return 0;
}

// Starts the peak (VmHWM) over from the present resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A month as CSV (range(0) 0) and as the HTML page (1); range(1) 0: as one reply text put into
// UTF-8, as the HTTP layer once sent it; 1: into the export file and read back a buffer at a
// time, as the HTTP layer sends it now. Counters: the document's size, and how far the peak
// resident memory rose above where it stood when the export began.
void BM_PrintLogExportMonth(benchmark::State& state) {
  ApiParamMap params = Period(1);
  params[u"exportype"] = state.range(0) ? u"html" : u"csv";
  const bool file = state.range(1) == 1;
  size_t bytes = 0;
  long rise = 0;
  Timed(state, [&] {
    ResetPeak();
    const long base = StatusKb("VmRSS:");
    if (!file) {
      bytes = WideToUtf8(Query(u"/querylogexport", params)).size();
    } else {
      int fd = -1;
      uint64_t size = 0;
      std::u16string name;
      if (!Environment().web->OpenExportFile(u"/querylogexport", params, fd, size, name)) return;
      static char buffer[65536];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
      bytes = size;
    }
    rise = std::max(rise, StatusKb("VmHWM:") - base);
  });
  state.counters["reply_mb"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["peak_rise_mb"] = static_cast<double>(rise) / 1024.0;
}
BENCHMARK(BM_PrintLogExportMonth)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LogEntryAndTimeline(benchmark::State& state) {
  Timed(state, [&] {
    benchmark::DoNotOptimize(Query(u"/querylogentry", {{u"id", u"654321"}}));
    benchmark::DoNotOptimize(Query(u"/querytimeline1", {{u"count", u"20"}}));
  });
}
BENCHMARK(BM_LogEntryAndTimeline)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

namespace {

// The dashboard's figures: directory totals, the day against the last 30 days, and one user's
// shares of today, this week and this month.
void BM_Dashboard(benchmark::State& state) {
  const std::u16string day = Day(Environment().newest);
  Timed(state, [&] {
    benchmark::DoNotOptimize(Query(u"/querytotalobjects", {}));
    benchmark::DoNotOptimize(Query(u"/queryinfo1", {{u"logdate", day}, {u"compare", u"cmp_last30days"}}));
  });
}
BENCHMARK(BM_Dashboard)->Unit(benchmark::kMillisecond)->Iterations(50);

// Reports over the last 31 days: range(0) the kind (0 printed and rejected per day, 3 top
// users); pages.
void BM_ReportMonth(benchmark::State& state) {
  ApiParamMap params = Period(1);
  params[u"id"] = IntToText(static_cast<int32_t>(state.range(0)));
  params[u"type_id"] = u"0";
  Timed(state, [&] { benchmark::DoNotOptimize(Query(u"/queryreport", params)); });
}
BENCHMARK(BM_ReportMonth)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
