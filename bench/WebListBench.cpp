// Figures for one page of the users list served from a cache of 10,000 users: take the view,
// collect the ids, sort, search, cut the page and write the reply. Each iteration is timed on
// its own; the median and the 99th percentile are reported as counters. Never a pass/fail.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/Registry.h"

namespace {

constexpr int kUsers = 10000;

// The engine reads the registry when it is built: point it at a private, empty one.
struct BenchEnvironment {
  BenchEnvironment() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) folder = tmpl;
    std::filesystem::create_directory(folder + "/registry");
    setenv("VELMORA_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (folder + "/run").c_str(), 1);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    engine = std::make_unique<CDbEngine>();
  }
  ~BenchEnvironment() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::unique_ptr<CDbEngine> engine;
};

ListCaches MakeView(const CDbEngine& engine) {
  std::mt19937 rng(7);
  ListCaches::UserComputerMap users;
  ListCaches::GroupMap groups;
  CDbEngine::QuotaMap quotas;
  for (uint32_t g = 1; g <= 50; ++g) groups[g].Name = Format(u"Department %02d", static_cast<int>(g));
  for (uint32_t q = 1; q <= kUsers; ++q) quotas[q].Account = CAmount{static_cast<int32_t>(rng() % 100000)};
  for (uint32_t id = 1; id <= kUsers; ++id) {
    UserComputerRecord& user = users[id];
    user.Name = Format(u"user.%05d.Mixed", static_cast<int>(rng() % 100000));
    user.GroupID = static_cast<int32_t>(rng() % 51);
    user.QuotaID = static_cast<int32_t>(id);
    user.Enabled = static_cast<int32_t>(rng() % 2);
  }
  ListCaches view;
  view.Users = std::make_shared<const ListCaches::UserComputerMap>(std::move(users));
  view.Groups = std::make_shared<const ListCaches::GroupMap>(std::move(groups));
  view.Quotas = std::make_shared<const CDbEngine::QuotaMap>(std::move(quotas));
  view.Settings = engine.GetServerSettings();
  view.Engine = &engine;
  return view;
}

std::u16string UsersPage(const ListCaches& view, int32_t column, bool search) {
  std::vector<int32_t> ids;
  ids.reserve(view.Users->size());
  for (const auto& entry : *view.Users) ids.push_back(static_cast<int32_t>(entry.first));
  view.SortObjectIds(ids, kGridUsers, 1, column);
  if (search) view.FilterObject(ids, kGridUsers, 1, u"cn", u"0");
  const GridPage page = PageObjectList(ids.size(), 3, 20);
  std::u16string reply = GridPageReplyHead(page, true, u"users");
  for (size_t i = page.First; i < page.End; ++i) {
    const int32_t id = ids[i];
    const UserComputerRecord& user = view.Users->at(static_cast<uint32_t>(id));
    reply += u"\t\t<user>";
    reply += GridCell(u"id", IntToText(id));
    reply += GridCellCData(u"name", ListCaches::MakeObjectLink(kLinkUser, id, user.Name, u"\""));
    reply += GridCell(u"group", view.GetGroupNameById(user.GroupID));
    reply += GridCell(u"balance", view.Quotas->at(static_cast<uint32_t>(user.QuotaID)).Account.Format());
    reply += u"</user>\r\n";
  }
  reply += GridPageReplyTail(u"users");
  return reply;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// range(0): sort column (1 name, 2 group with its name tie-break, 4 balance); range(1): search.
void BM_UsersListPage(benchmark::State& state) {
  static BenchEnvironment environment;
  static const ListCaches view = MakeView(*environment.engine);
  const auto column = static_cast<int32_t>(state.range(0));
  const bool search = state.range(1) != 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(UsersPage(view, column, search));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, samples);
}
BENCHMARK(BM_UsersListPage)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// One page of the print log over the newest month of a generated log (VELMORA_PRINTLOG_BENCH_DIR,
// made by bench/gen_printlog_db.py): read the month, sort by date, cut the page and write its
// rows with names and links from the back end's caches.
struct PrintLogEnvironment {
  std::string why;
  std::string registry;  // the run's own registry and runtime folder, removed at exit
  std::unique_ptr<CDbWeb30> web;
  time_t newest = 0;
  PrintLogEnvironment() {
    const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    if (!dir || !std::filesystem::exists(std::string(dir) + "/velmora4.s3db")) {
      why = "set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-logpage-XXXXXX").string();
    registry = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", registry.c_str(), 1);
    setenv("VELMORA_RUN_DIR", (registry + "/run").c_str(), 1);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(dir));
    web = std::make_unique<CDbWeb30>();
    web->Load();
    std::list<EntryRecord> last;
    web->DbEngine.GetEntries(0, 0, 4, last, 0, 0);
    newest = last.empty() ? time(nullptr) : last.back().DTime;
  }
  ~PrintLogEnvironment() {
    web.reset();
    std::error_code ignored;
    if (!registry.empty()) std::filesystem::remove_all(registry, ignored);
  }
};

std::u16string PrintLogPage(CDbWeb30& web, time_t from, time_t to) {
  std::list<EntryRecord> read;
  web.DbEngine.GetEntries(-1, 0, 3, read, from, to);
  std::vector<EntryRecord> rows(read.begin(), read.end());
  const ListCaches view = web.ListView();
  view.SortLogRows(rows, kGridPrintLog, 0, 7);
  const GridPage page = PagePrintLogList(rows.size(), 1, 20);
  std::u16string reply = GridPageReplyHead(page, true, u"log");
  for (size_t i = page.First; i < page.End; ++i) {
    const EntryRecord& e = rows[i];
    reply += u"\t\t<row>";
    reply += GridCell(u"id", IntToText(e.ID));
    reply += GridCellCData(u"user", ListCaches::MakeObjectLink(kLinkUser, e.UserID, view.GetUserNameById(e.UserID), u"\""));
    reply += GridCell(u"printer", view.GetPrinterFullName(e.PrinterID));
    reply += GridCellCData(u"document", ListCaches::MakeJobLinkCData(e.ID, e.Document));
    reply += GridCell(u"cost", e.Cost.Format());
    reply += u"</row>\r\n";
  }
  reply += GridPageReplyTail(u"log");
  return reply;
}

void BM_PrintLogMonthPage(benchmark::State& state) {
  static PrintLogEnvironment environment;
  if (!environment.why.empty()) {
    state.SkipWithError(environment.why.c_str());
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(PrintLogPage(*environment.web, environment.newest - 30 * 86400, environment.newest));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, samples);
}
BENCHMARK(BM_PrintLogMonthPage)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
