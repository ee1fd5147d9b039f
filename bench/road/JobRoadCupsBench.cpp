// The job road end to end on a private CUPS scheduler (started by bench/job_road_bench.sh, its
// details in $VELMORA_TEST_SERVICES_DIR): the built connector program as a child process, the
// real server in this process (TLS on 127.0.0.1, SQLite), jobs sent as a print server's users
// send them. Beside it, bare cupsd printing the same jobs straight to a raw queue, and the same on
// a queue with a PostScript PPD (small PostScript documents through CUPS's filters). Reports:
//   - one job on an idle system: submission (lp started) to print (the device's file there),
//     median and worst of a few;
//   - a burst of jobs from four clients at once: jobs/s from the first submission to the last
//     job printed;
//   - one-page PDF jobs on the PPD queue: bare cupsd, the connector without the count, and the
//     connector with the converter counting every job (RecalcEnable 1; the converter's service
//     in this process), its single jobs timed in turn with bare cupsd's;
//   - a soak through the connector: its open descriptors and runtime-folder entries at
//     intervals, and how many jobs printed, were logged and were charged once.
// Environment: JOB_ROAD_BURST (default 1000), JOB_ROAD_SOAK (default 10000, 0 skips it),
// JOB_ROAD_SINGLES (default 7), JOB_ROAD_CONVERTER_BURST (default 300), JOB_ROAD_ONLY=converter
// (only the one-page PDF jobs with and without the count), JOB_ROAD_IMAGES_WAIT (seconds to wait
// for the counted jobs' page images after that burst, 0 by default). Figures only: never a
// pass/fail.
#include <cups/cups.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/SpoolData.h"
#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "platform/service/ScriptedServiceManager.h"
#include "platform/spooler/CupsSpooler.h"
#include "Grisholt/tests/ConnectorProcess.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int EnvCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A small PostScript document of one page.
std::string PostScriptPage(const std::string& title) {
  return "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n/Helvetica findfont 20 scalefont setfont\n"
         "72 720 moveto (" + title + ") show showpage\n%%EOF\n";
}

// Sends `count` small jobs (raw, or PostScript for a queue with a driver) to the queue from four
// clients at once (Create-Job, then Send-Document, as lp does); their ids.
std::vector<uint32_t> SubmitBurst(const CupsTestServer& cups, const std::string& queue, int count, int first,
                                  bool postScript = false, const std::string& pdf = "") {
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<uint32_t> ids;
  auto client = [&] {
    http_t* http = httpConnect2(cups.socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                nullptr);
    if (!http) return;
    for (int i = next++; i < count; i = next++) {
      const std::string title = "road " + std::to_string(first + i);
      const std::string data = !pdf.empty() ? pdf
                               : postScript ? PostScriptPage(title)
                                            : title + "\n" + std::string(2000, static_cast<char>('a' + i % 26));
      const int id = cupsCreateJob(http, queue.c_str(), title.c_str(), 0, nullptr);
      if (id <= 0) continue;
      const char* format = !pdf.empty() ? CUPS_FORMAT_PDF : postScript ? CUPS_FORMAT_POSTSCRIPT : CUPS_FORMAT_RAW;
      if (cupsStartDocument(http, queue.c_str(), id, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE)
        continue;
      cupsWriteRequestData(http, data.data(), data.size());
      if (cupsFinishDocument(http, queue.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) continue;
      std::lock_guard lock(mutex);
      ids.push_back(static_cast<uint32_t>(id));
    }
    httpClose(http);
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) clients.emplace_back(client);
  for (std::thread& t : clients) t.join();
  return ids;
}

bool AllPrinted(const CupsTestQueue& queue, const std::vector<uint32_t>& ids) {
  const std::map<uint32_t, int> counts = queue.PrintCounts();
  for (uint32_t id : ids)
    if (!counts.count(id)) return false;
  return true;
}

struct Single {
  double medianMs = -1;
  double worstMs = -1;
  int printed = 0;
};

// One job at a time on an idle system: lp started to the job's file at the device. `idle` says
// when the work a job leaves behind once printed (its page images) is done. With several queues
// their jobs are timed in turn (one on each, then again), so that what the machine does
// meanwhile weighs on each alike; the figures of each queue.
std::vector<Single> SinglesInTurn(const std::vector<CupsTestQueue*>& queues, int count, const std::string& data,
                                  const std::function<bool()>& idle = [] { return true; }) {
  std::vector<std::vector<double>> times(queues.size());
  for (int i = 0; i < count; ++i) {
    for (size_t q = 0; q < queues.size(); ++q) {
      const auto start = Clock::now();
      const uint32_t id = queues[q]->Submit(data);
      if (id == 0) continue;
      bool printed = false;
      while (Clock::now() - start < 30s) {
        if (queues[q]->WasPrinted(id)) {
          printed = true;
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      if (printed) times[q].push_back(Ms(Clock::now() - start));
      WaitUntil(idle, 30s);
      std::this_thread::sleep_for(300ms);  // idle again
    }
  }
  std::vector<Single> figures(queues.size());
  for (size_t q = 0; q < queues.size(); ++q) {
    std::vector<double>& t = times[q];
    figures[q].printed = static_cast<int>(t.size());
    if (t.empty()) continue;
    std::sort(t.begin(), t.end());
    figures[q].medianMs = t[t.size() / 2];
    figures[q].worstMs = t.back();
  }
  return figures;
}

Single Singles(CupsTestQueue& queue, int count, bool postScript = false, const std::string& pdf = "",
               const std::function<bool()>& idle = [] { return true; }) {
  const std::string data = !pdf.empty() ? pdf : postScript ? PostScriptPage("single") : "single\n" + std::string(2000, 'x');
  return SinglesInTurn({&queue}, count, data, idle)[0];
}

struct Burst {
  int sent = 0;
  int printed = 0;  // of those sent, printed by the end of the wait
  bool done = false;
  double seconds = 0;
  // A burst cut short by its wait counts only what printed in that time.
  double jobsPerSecond() const { return seconds > 0 ? (done ? sent : printed) / seconds : 0; }
};

Burst RunBurst(const CupsTestServer& cups, CupsTestQueue& queue, int count, int first,
               const std::function<bool()>& extra = [] { return true; }, bool postScript = false,
               const std::string& pdf = "") {
  const auto start = Clock::now();
  const std::vector<uint32_t> ids = SubmitBurst(cups, queue.name(), count, first, postScript, pdf);
  Burst b;
  b.sent = static_cast<int>(ids.size());
  // A second a job and a minute more: a slow road still ends its burst, a stalled one is told.
  b.done = WaitUntil([&] { return AllPrinted(queue, ids) && extra(); }, std::chrono::seconds(60 + count));
  b.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::map<uint32_t, int> counts = queue.PrintCounts();
  for (uint32_t id : ids) b.printed += counts.count(id) > 0;
  return b;
}


// A one-page PDF made by Ghostscript from the PostScript page; empty when gs failed.
std::string OnePagePdf(const std::string& folder) {
  const std::string ps = folder + "/one.ps", pdf = folder + "/one.pdf";
  std::ofstream(ps) << PostScriptPage("one page");
  if (CupsTestServer::Run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                           ps}) != 0)
    return {};
  std::ifstream in(pdf, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RoadFigures {
  Single single;
  Single bareSingle;  // the bare queue's, timed in turn with these
  Burst burst;
  // What the converter answered by the end (its records of answered jobs): recounts, and page
  // images where the server's instructions ask for them.
  size_t recounts = 0;
  size_t images = 0;
  // With JOB_ROAD_IMAGES_WAIT: the page images of the counted road, waited for after the burst
  // (the burst's figures are taken before): page-image jobs answered, the longest from a job's
  // hand-off to its answer, and how many took longer than the connector waits for them.
  bool imagesWaited = false;
  size_t imagesAnswered = 0;
  double imagesLongestS = 0;
  size_t imagesLate = 0;
};

// The page-image jobs the converter in `folder` has answered, with the seconds from each one's
// hand-off (its spool file's time in "in") to its answer (its record's time).
std::vector<double> AnsweredImages(const std::string& folder) {
  std::vector<double> seconds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/out/.state", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("CNV", 0) != 0) continue;
    std::ifstream record(entry.path());
    std::string state;
    struct stat handed, answered;
    if (!(record >> state) || state != "1" || stat((folder + "/in/" + name).c_str(), &handed) != 0 ||
        stat(entry.path().c_str(), &answered) != 0)
      continue;
    auto at = [](const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; };
    seconds.push_back(at(answered.st_mtim) - at(handed.st_mtim));
  }
  return seconds;
}

// The road as a print server runs it, in this process: a watched PPD queue, its jobs counted by
// the converter (the converter's service in this process, as the Quorreth program runs it)
// with RecalcEnable on, or not counted with it off. PDF jobs of one page. Its single jobs are
// timed in turn with those of the bare queue (not watched, the same driver).
RoadFigures ConverterRoad(const CupsTestServer& cups, RealServer& server, const std::string& folder,
                          const std::string& ppd, const std::string& pdf, int singles, int burst, bool recount,
                          CupsTestQueue& bare) {
  RoadFigures figures;
  CupsTestQueue queue(cups, true, "velmora", ppd);
  if (!queue.ok()) return figures;
  server.AddPrinter(queue.wideName());
  ScriptedServiceManager services;
  services.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
  SetConverterServiceManager(&services);
  std::filesystem::create_directories(folder);
  RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane");
  RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane", u"SetupDirectory", Utf8ToWide(folder));
  CInterpreterRunner runner;
  CGhostscriptSteps steps{InterpreterPaths::Load(folder)};
  CConverterService service{folder, steps, runner};
  if (!service.Start()) {
    std::fprintf(stderr, "job road bench: the converter did not start\n");
    SetConverterServiceManager(nullptr);
    return figures;
  }
  {
    CupsSpooler spooler(cups.Options());
    ScopedSpooler scoped(spooler);
    CPrinterWatchThread1 watcher;
    watcher.JobRoutine = CJobInfo::RoadRoutine();
    watcher.RecalcEnable = recount ? 1 : 0;
    if (watcher.RunWatch(queue.wideName()) == 1) {
      auto entries = [&] { return server.Scalar(u"SELECT COUNT(*) FROM Entries"); };
      // Idle: the converter has had nothing to do for a while (a job's page images are handed
      // over before it prints, and taken at once).
      auto idle = [&] {
        for (auto since = Clock::now(); Clock::now() - since < 200ms; std::this_thread::sleep_for(10ms))
          if (service.RunningJobs() > 0) return false;
        return true;
      };
      SinglesInTurn({&bare, &queue}, 1, pdf, idle);
      const std::vector<Single> inTurn = SinglesInTurn({&bare, &queue}, singles, pdf, idle);
      figures.bareSingle = inTurn[0];
      figures.single = inTurn[1];
      const int64_t logged = entries();
      figures.burst = RunBurst(cups, queue, burst, 0, [&] { return entries() >= logged + burst; }, false, pdf);
      const int imagesWait = EnvCount("JOB_ROAD_IMAGES_WAIT", 0);
      if (recount && imagesWait > 0) {
        // Every counted job hands its page images over once it has printed.
        auto counts = [&] {
          size_t n = 0;
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(folder + "/out/.state", ec))
            n += entry.path().filename().string().rfind("PRE", 0) == 0;
          return n;
        };
        WaitUntil([&] { return AnsweredImages(folder).size() >= counts(); }, std::chrono::seconds(imagesWait));
        figures.imagesWaited = true;
        for (double s : AnsweredImages(folder)) {
          ++figures.imagesAnswered;
          figures.imagesLongestS = std::max(figures.imagesLongestS, s);
          figures.imagesLate += s > 90;
        }
      }
      watcher.StopWatch();
      for (const auto& entry : std::filesystem::directory_iterator(folder + "/out/.state")) {
        const std::string name = entry.path().filename().string();
        (name.rfind("PRE", 0) == 0 ? figures.recounts : figures.images)++;
      }
    } else {
      std::fprintf(stderr, "job road bench: the queue could not be watched in this process\n");
    }
  }
  service.Stop();
  SetConverterServiceManager(nullptr);
  return figures;
}

int Run() {
  CupsTestServer cups;
  if (!cups.missing().empty()) {
    std::fprintf(stderr, "job road bench: %s\n", cups.missing().c_str());
    return 1;
  }
  const int burst = EnvCount("JOB_ROAD_BURST", 1000);
  const int soak = EnvCount("JOB_ROAD_SOAK", 10000);
  const int singles = EnvCount("JOB_ROAD_SINGLES", 7);
  const int ppdBurst = EnvCount("JOB_ROAD_PPD_BURST", 1000);
  const std::string ppd = "drv:///sample.drv/generic.ppd";
  const char* only = std::getenv("JOB_ROAD_ONLY");
  const bool converterOnly = only && std::string(only) == "converter";

  // Bare cupsd first, the connector not yet running: it would take the raw queue over too.
  Single bareSingle;
  Burst bareBurst;
  if (!converterOnly) {
    CupsTestQueue bare(cups);
    if (!bare.ok()) {
      std::fprintf(stderr, "job road bench: the raw queue could not be made\n");
      return 1;
    }
    bareSingle = Singles(bare, singles);
    bareBurst = RunBurst(cups, bare, burst, 0);
  }
  Single barePpdSingle;
  Burst barePpdBurst;
  if (!converterOnly) {
    CupsTestQueue bare(cups, false, "", ppd);
    if (bare.ok()) {
      barePpdSingle = Singles(bare, singles, true);
      barePpdBurst = RunBurst(cups, bare, ppdBurst, 0, [] { return true; }, true);
    }
  }

  ConnectorEnvironment env;
  CupsTestQueue watched(cups, true, "velmora");
  CupsTestQueue watchedPpd(cups, true, "velmora", ppd);
  if (!watched.ok() || !watchedPpd.ok()) {
    std::fprintf(stderr, "job road bench: the watched queues could not be made\n");
    return 1;
  }
  const std::string logs = env / "logs";
  std::filesystem::create_directories(logs);
  std::filesystem::create_directories(env / "connector-run");
  std::filesystem::create_directories(env / "connector-tmp");
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(logs));
  RealServer server(env / "", logs);
  if (!server.Why().empty()) {
    std::fprintf(stderr, "job road bench: %s\n", server.Why().c_str());
    return 1;
  }
  server.AddPrinter(watched.wideName());
  server.AddPrinter(watchedPpd.wideName());
  server.AddComputer(u"\\\\localhost", 2000000000);
  const uint32_t quota = server.AddUser(QualifyUserName(Utf8ToWide(getpwuid(getuid())->pw_name)), 2000000000);
  auto scalar = [&](const std::string& sql) { return server.Scalar(Utf8ToWide(sql)); };
  auto account = [&] { return scalar("SELECT Account FROM Quotas WHERE ID = " + std::to_string(quota)); };
  auto entries = [&] { return scalar("SELECT COUNT(*) FROM Entries"); };

  // The connector as its own program: its raw and PostScript queues, the soak.
  if (!converterOnly) {
    ConnectorProcess connector(env / "connector",
                               {{"VELMORA_RUN_DIR", env / "connector-run"},
                                {"TMPDIR", env / "connector-tmp/"},
                                {"CUPS_SERVER", cups.socket()},
                                {"VELMORA_LISTEN_ADDRESS", "127.0.0.1"},
                                {"VELMORA_PORT_1565", "0"}},
                               4096);
    if (!connector.WaitReady()) {
      std::fprintf(stderr, "job road bench: the connector did not start\n%s\n", connector.Output().c_str());
      return 1;
    }
    // The first job also warms the connection to the server: the figures are of a warm system.
    Singles(watched, 1);
    const Single roadSingle = Singles(watched, singles);
    int64_t logged = entries();
    const Burst roadBurst = RunBurst(cups, watched, burst, 0, [&] { return entries() >= logged + burst; });
    Singles(watchedPpd, 1, true);
    const Single roadPpdSingle = Singles(watchedPpd, singles, true);
    logged = entries();
    const Burst roadPpdBurst = RunBurst(
        cups, watchedPpd, ppdBurst, 0, [&] { return entries() >= logged + ppdBurst; }, true);

    auto row = [](const char* what, const std::string& bare, const std::string& road, const std::string& ratio) {
      std::printf("%-44s %14s %14s %8s\n", what, bare.c_str(), road.c_str(), ratio.c_str());
    };
    auto fixed = [](double v, int digits) {
      char text[32];
      std::snprintf(text, sizeof text, "%.*f", digits, v);
      return std::string(text);
    };
    auto table = [&](const char* title, const Single& bareOne, const Single& roadOne, const Burst& bareMany,
                     const Burst& roadMany, int count) {
      std::printf("\n%s\n", title);
      row("", "bare cupsd", "connector", "ratio");
      row("one job, submit to print, median ms", fixed(bareOne.medianMs, 1), fixed(roadOne.medianMs, 1),
          fixed(roadOne.medianMs / bareOne.medianMs, 2));
      row("one job, submit to print, worst ms", fixed(bareOne.worstMs, 1), fixed(roadOne.worstMs, 1), "");
      row(("burst of " + std::to_string(count) + ", jobs/s").c_str(), fixed(bareMany.jobsPerSecond(), 1),
          fixed(roadMany.jobsPerSecond(), 1), fixed(roadMany.jobsPerSecond() / bareMany.jobsPerSecond(), 2));
      row("burst, all printed", bareMany.done ? "yes" : "NO", roadMany.done ? "yes" : "NO", "");
    };
    table("job road on a private cupsd: bare raw queue vs the connector's watched queue", bareSingle, roadSingle,
          bareBurst, roadBurst, burst);
    table("the same on a PostScript PPD queue (PostScript jobs through CUPS's filters)", barePpdSingle, roadPpdSingle,
          barePpdBurst, roadPpdBurst, ppdBurst);
    std::printf("goals: connector jobs/s at least half of bare cupsd's; one job printed within 500 ms and within 3x "
                "bare cupsd's\n");
    std::fflush(stdout);

    if (soak > 0) {
      std::printf("\nsoak of %d jobs through the connector\n", soak);
      std::printf("%10s %12s %14s %16s %10s\n", "jobs", "printed", "descriptors", "runtime entries", "jobs/s");
      const int64_t before = account();
      const int64_t firstEntry = scalar("SELECT COALESCE(MAX(ID), 0) FROM Entries");
      uint32_t lastBeforeSoak = 0;
      for (const auto& [id, times] : watched.PrintCounts()) lastBeforeSoak = std::max(lastBeforeSoak, id);
      const size_t printedBefore = watched.PrintCounts().size();
      // Ten rows or so, batches of 100 to 1,000 jobs.
      const int step = std::clamp(soak / 10, 100, 1000);
      int sent = 0;
      bool stalled = false;
      const auto soakStart = Clock::now();
      while (sent < soak && !stalled) {
        const int batch = std::min(step, soak - sent);
        logged = entries();
        const Burst b = RunBurst(cups, watched, batch, burst + sent, [&] { return entries() >= logged + batch; });
        sent += b.sent;
        stalled = !b.done;
        std::this_thread::sleep_for(500ms);
        std::printf("%10d %12zu %14zu %16zu %10.1f\n", sent, watched.PrintCounts().size() - printedBefore,
                    connector.OpenDescriptors(), CountEntries(env / "connector-run"), b.jobsPerSecond());
        std::fflush(stdout);
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - soakStart).count();
      std::this_thread::sleep_for(1s);
      // Printed: from the device's log, the jobs of the soak only (ids above the burst's).
      int once = 0, more = 0, missing = 0;
      const std::map<uint32_t, int> counts = watched.PrintCounts();
      for (const auto& [id, times] : counts)
        if (id > lastBeforeSoak) (times == 1 ? once : more)++;
      missing = sent - once - more;
      const std::string ofSoak = " FROM Entries WHERE ID > " + std::to_string(firstEntry);
      const int64_t soakEntries = scalar("SELECT COUNT(*)" + ofSoak);
      const int64_t documents = scalar("SELECT COUNT(DISTINCT Document)" + ofSoak);
      const int64_t identities =
          scalar("SELECT COUNT(DISTINCT JobGUID) FROM EntriesExt WHERE ID > " + std::to_string(firstEntry));
      const int64_t cost = scalar("SELECT COALESCE(SUM(Cost), 0)" + ofSoak);
      const int64_t charged = before - account();
      std::printf("soak: %d sent in %.0f s (%.1f jobs/s)%s\n", sent, seconds, sent / seconds,
                  stalled ? ", STALLED before the end" : "");
      std::printf("soak: printed once %d, more than once %d, not printed %d\n", once, more, missing);
      std::printf("soak: logged %lld entries for %d jobs (distinct documents %lld, distinct job identities %lld)\n",
                  static_cast<long long>(soakEntries), sent, static_cast<long long>(documents),
                  static_cast<long long>(identities));
      std::printf("soak: account down by %lld, logged costs %lld (%s)\n", static_cast<long long>(charged),
                  static_cast<long long>(cost), charged == cost ? "each charged once" : "DIFFER");
    }
    const int stopped = connector.Stop();
    const std::string output = connector.Output();
    const bool clean =
        output.find("runtime error") == std::string::npos && output.find("Sanitizer") == std::string::npos;
    std::printf("connector stop: exit %d%s\n", stopped, clean ? "" : ", with an error report in its output");
    std::fflush(stdout);
  }

  // One-page PDF jobs on the PPD queue: bare cupsd, the connector without the count, and the
  // connector with the converter counting every job (RecalcEnable 1), as a print server runs.
  const int convBurst = EnvCount("JOB_ROAD_CONVERTER_BURST", 300);
  const std::string pdf = OnePagePdf(env / "");
  if (pdf.empty()) {
    std::fprintf(stderr, "job road bench: no PDF for the converter's road\n");
    return 0;
  }
  Burst barePdfBurst;
  CupsTestQueue barePdf(cups, false, "", ppd);
  if (!barePdf.ok()) {
    std::fprintf(stderr, "job road bench: the bare PPD queue could not be made\n");
    return 0;
  }
  barePdfBurst = RunBurst(cups, barePdf, convBurst, 0, [] { return true; }, false, pdf);
  const RoadFigures uncounted =
      ConverterRoad(cups, server, env / "Quorreth", ppd, pdf, singles, convBurst, false, barePdf);
  const RoadFigures counted = ConverterRoad(cups, server, env / "Quorreth", ppd, pdf, singles, convBurst, true, barePdf);
  const Single& barePdfSingle = counted.bareSingle;
  std::printf("\none-page PDF jobs on the PostScript PPD queue: the converter counting (RecalcEnable 1)\n");
  std::printf("%-44s %14s %14s %14s %8s\n", "", "bare cupsd", "no count", "converter", "ratio");
  auto line = [&](const char* what, double bare, double none, double conv, bool perSecond) {
    std::printf("%-44s %14.1f %14.1f %14.1f %8.2f\n", what, bare, none, conv, perSecond ? conv / bare : conv / bare);
  };
  line("one job, submit to print, median ms", barePdfSingle.medianMs, uncounted.single.medianMs, counted.single.medianMs,
       false);
  line("one job, submit to print, worst ms", barePdfSingle.worstMs, uncounted.single.worstMs, counted.single.worstMs,
       false);
  line(("burst of " + std::to_string(convBurst) + ", jobs/s").c_str(), barePdfBurst.jobsPerSecond(),
       uncounted.burst.jobsPerSecond(), counted.burst.jobsPerSecond(), true);
  std::printf("%-44s %14s %14s %14s\n", "burst, all printed and logged", barePdfBurst.done ? "yes" : "NO",
              uncounted.burst.done ? "yes" : "NO", counted.burst.done ? "yes" : "NO");
  std::printf("%-44s %14s %14zu %14zu\n", "recounts the converter answered", "", uncounted.recounts,
              counted.recounts - uncounted.recounts);
  std::printf("%-44s %14s %14zu %14zu\n", "page-image jobs the converter answered", "", uncounted.images,
              counted.images - uncounted.images);
  if (counted.imagesWaited)
    std::printf("page images of the counted road, waited for after its burst: %zu answered of %zu jobs, the longest "
                "%.1f s from hand-off to answer, %zu beyond the connector's 90 s\n",
                counted.imagesAnswered, counted.recounts - uncounted.recounts, counted.imagesLongestS,
                counted.imagesLate);
  std::printf("goals with the converter: one job within 1.5x bare cupsd's median; a burst at least 0.5 of bare "
              "cupsd's jobs/s (ratio: converter / bare)\n");
  return 0;
}

}  // namespace

int main() { return Run(); }
