// Figures for the converter's page work on a 20-page PDF, beside bare Ghostscript doing the same
// work. The conversion road: page count, colour coverage and a 75-dpi PNG of every page
// (longer side 877 pixels on A4) against bounding boxes, ink coverage at 100 dpi and PNG pages
// at 75 dpi. The recount road (PRE): page count, paper and colour coverage against bounding
// boxes and ink coverage. The goal is at most 1.2 times bare Ghostscript. Then the service's
// slots: N recount jobs through the service with N interpreters against the same with one
// (the goal: N jobs in about the time of one per slot). A 400-page PostScript document: the
// converter's conversion road (every page rendered and measured, interpreted once, then the
// page images at the default settings) and its whole recount road against one pass of
// bare Ghostscript's ink coverage at the same resolution (kMeasureDpi) (the goal for the recount
// road, PRE: count, paper and coverage from one pass: at most 1.5 times); the same for the
// 20-page PDF. A 1-page PDF handed to the service, to its marker, against one bare pass (the
// goal: at most 2 times). The "Busy" variants run the same while every processor of the
// process's CPU set is kept busy by other processes at the same priority (the goals hold
// there too, against the bare pass on the same busy machine). A CUPS job (CUPS's own filters,
// cupsfilter, a 20-page PDF to PWG raster) on two cores the converter shares, timed from the
// moment eight endless documents that make no page are handed to the converter, against the
// same job with the converter idle (the goal: at most 1.3 times). Never a pass/fail.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "Quorreth/tests/CpuBurners.h"
#include "Quorreth/tests/RunningInterpreters.h"

namespace {

struct BenchFolder {
  std::string path;
  std::string pdf;
  std::string longPs;  // 400 pages of PostScript text
  std::string onePage;  // a 1-page PDF: the first page of the 20
  BenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-convbench-XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
    for (const char* sub : {"in", "out", "temp", "bare"}) std::filesystem::create_directory(path + "/" + sub);
    // Twenty A4 pages of text, rules and coloured boxes.
    std::string ps = path + "/doc.ps";
    std::ofstream program(ps);
    program << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica 11 selectfont\n"
               "1 1 20 { /p exch def\n"
               "  0 0 0 setrgbcolor 60 60 780 { 60 exch moveto (The quick brown fox jumps over the lazy dog, "
               "page and line ) show p 4 string cvs show } for\n"
               "  p 7 mod 7 div 0.3 0.8 setrgbcolor 300 400 200 150 rectfill\n"
               "  0.5 setgray 60 50 moveto 535 50 lineto stroke showpage } for\n";
    program.close();
    longPs = path + "/long.ps";
    std::ofstream text(longPs);
    text << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica 10 selectfont\n"
            "1 1 400 { /p exch def\n"
            "  60 60 780 { 60 exch moveto (Every page is interpreted once, its rows measured as they come, line ) "
            "show p 4 string cvs show } for\n"
            "  p 5 mod 0 eq { 0.8 0.1 0.1 setrgbcolor 300 400 120 90 rectfill 0 setgray } if showpage } for\n";
    text.close();
    pdf = path + "/doc.pdf";
    std::string output;
    CInterpreterRunner runner;
    runner.RunConsoleProgram("/usr/bin/gs",
                             {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                              "-sOutputFile=" + pdf, ps},
                             output, 60, nullptr);
    onePage = path + "/one.pdf";
    runner.RunConsoleProgram("/usr/bin/gs",
                             {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dLastPage=1",
                              "-sOutputFile=" + onePage, pdf},
                             output, 60, nullptr);
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

// A job file in the folder's "in", a copy of the source, with its settings file.
std::string StageJob(const BenchFolder& f, const std::string& name, const std::string& source,
                     const std::string& settings = "WaitSeconds=60\n") {
  std::string in = f.path + "/in/" + name;
  std::filesystem::copy_file(source, in, std::filesystem::copy_options::overwrite_existing);
  std::ofstream(in + ".ini") << "[Settings]\n" << settings;
  return in;
}

// Bare Ghostscript runs, one after the other, per iteration.
void RunBare(benchmark::State& state, const std::vector<std::vector<std::string>>& runs, int seconds = 60) {
  CInterpreterRunner runner;
  for (auto _ : state) {
    for (const auto& arguments : runs) {
      std::string output;
      if (runner.RunConsoleProgram("/usr/bin/gs", arguments, output, seconds, nullptr) != 0)
        state.SkipWithError("gs failed");
    }
  }
}

void BM_ConverterPdf20(benchmark::State& state) {
  BenchFolder& f = Folder();
  std::string in = StageJob(f, "CNVbench.pdf", f.pdf,
                            "Type=2\nImageType=2\nPagesMaxCount=20\nLongPixelLength=877\nWaitSeconds=60\n");
  CInterpreterRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(f.path));
  for (auto _ : state) {
    CConvertJob job(f.path, in);
    bool ok = steps.PreCalculate(job, context) && steps.Pages(job, context, true, true);
    if (!ok) state.SkipWithError("the converter failed");
  }
}
BENCHMARK(BM_ConverterPdf20)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_BareGhostscriptPdf20(benchmark::State& state) {
  BenchFolder& f = Folder();
  RunBare(state, {
      {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", f.pdf},
      {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r100", "-sDEVICE=inkcov", "-o", "/dev/null", f.pdf},
      {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r75", "-sDEVICE=png16m",
       "-sOutputFile=" + f.path + "/bare/page_%d.png", f.pdf},
  });
}
BENCHMARK(BM_BareGhostscriptPdf20)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ConverterRecountPdf20(benchmark::State& state) {
  BenchFolder& f = Folder();
  std::unique_ptr<CpuBurners> busy(state.range(0) ? new CpuBurners(600) : nullptr);
  std::string in = StageJob(f, "PREbench.pdf", f.pdf);
  CInterpreterRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(f.path));
  for (auto _ : state) {
    CConvertJob job(f.path, in);
    bool ok = steps.PreCalculate(job, context) && steps.Pages(job, context, true, false);
    if (!ok) state.SkipWithError("the converter failed");
  }
}
BENCHMARK(BM_ConverterRecountPdf20)->ArgName("Busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_BareGhostscriptRecountPdf20(benchmark::State& state) {
  BenchFolder& f = Folder();
  RunBare(state, {
      {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", f.pdf},
      {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r100", "-sDEVICE=inkcov", "-o", "/dev/null", f.pdf},
  });
}
BENCHMARK(BM_BareGhostscriptRecountPdf20)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One bare pass over the pages at the converter's measuring resolution, counting them and
// measuring their ink: what the converter's recount pass does.
std::vector<std::string> BarePass(const std::string& file) {
  return {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r" + std::to_string(kMeasureDpi), "-sDEVICE=inkcov",
          "-o", "/dev/null", file};
}

// The same pass drawing what the converter's measuring pass draws, thrown away unread: the
// interpreter's share of the converter's time.
std::vector<std::string> BareRasterPass(const std::string& file) {
  return {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pwgraster", "-o", "/dev/null", "-c",
          "<< /HWResolution [" + std::to_string(kMeasureDpi) + " " + std::to_string(kMeasureDpi) +
              "] /InterpolateControl -1 /UseFastColor true /cupsColorSpace 19 /cupsBitsPerColor 8 >> setpagedevice",
          "-f", file};
}

void BM_BareGhostscriptOnePassPdf20(benchmark::State& state) { RunBare(state, {BarePass(Folder().pdf)}); }
BENCHMARK(BM_BareGhostscriptOnePassPdf20)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
void BM_BareGhostscriptRasterPassPdf20(benchmark::State& state) {
  std::unique_ptr<CpuBurners> busy(state.range(0) ? new CpuBurners(600) : nullptr);
  RunBare(state, {BareRasterPass(Folder().pdf)});
}
BENCHMARK(BM_BareGhostscriptRasterPassPdf20)->ArgName("Busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A 1-page PDF recount job through the service as the connector hands it in (moved into "in"
// whole), from the move to its marker: the service's own timing, settle included.
void BM_ServiceOnePageJob(benchmark::State& state) {
  BenchFolder& f = Folder();
  std::unique_ptr<CpuBurners> busy(state.range(0) ? new CpuBurners(600) : nullptr);
  std::string folder = f.path + "/service-one" + std::to_string(state.range(0));
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/settings.ini") << "[Settings]\nWaitSeconds=60\n";
  CInterpreterRunner runner;
  CGhostscriptSteps steps(InterpreterPaths::Load(folder));
  CConverterService service(folder, steps, runner, ConverterTiming{}, 1);
  service.Start();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "PREone" + std::to_string(round++) + ".pdf";
    std::string stage = folder + "/stage.pdf";
    std::filesystem::copy_file(f.onePage, stage, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    std::filesystem::rename(stage, folder + "/in/" + name);
    std::string marker = folder + "/out/" + name + "_pre_done_ok";
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!std::filesystem::exists(marker)) state.SkipWithError("the job had no marker");
  }
  service.Stop();
}
BENCHMARK(BM_ServiceOnePageJob)->ArgName("Busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_BareGhostscriptOnePage(benchmark::State& state) { RunBare(state, {BarePass(Folder().onePage)}); }
BENCHMARK(BM_BareGhostscriptOnePage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
void BM_BareGhostscriptRasterOnePage(benchmark::State& state) {
  std::unique_ptr<CpuBurners> busy(state.range(0) ? new CpuBurners(600) : nullptr);
  RunBare(state, {BareRasterPass(Folder().onePage)});
}
BENCHMARK(BM_BareGhostscriptRasterOnePage)->ArgName("Busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ConverterPagesPs400(benchmark::State& state) {
  BenchFolder& f = Folder();
  std::string in = StageJob(f, "CNVlong.ps", f.longPs, "Type=2\nWaitSeconds=60\n");
  CInterpreterRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(f.path));
  for (auto _ : state) {
    CConvertJob job(f.path, in);
    // As the service runs a conversion: the pass that counts and measures, then the images.
    if (!steps.PreCalculate(job, context) || !steps.Pages(job, context, true, true))
      state.SkipWithError("the converter failed");
  }
}
BENCHMARK(BM_ConverterPagesPs400)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ConverterRecountPs400(benchmark::State& state) {
  BenchFolder& f = Folder();
  std::unique_ptr<CpuBurners> busy(state.range(0) ? new CpuBurners(600) : nullptr);
  std::string in = StageJob(f, "PRElong2.ps", f.longPs);
  CInterpreterRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(f.path));
  for (auto _ : state) {
    CConvertJob job(f.path, in);
    if (!steps.PreCalculate(job, context) || !steps.Pages(job, context, true, false))
      state.SkipWithError("the converter failed");
  }
}
BENCHMARK(BM_ConverterRecountPs400)->ArgName("Busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareGhostscriptOnePassPs400(benchmark::State& state) {
  BenchFolder& f = Folder();
  RunBare(state, {BarePass(f.longPs)}, 120);
}
BENCHMARK(BM_BareGhostscriptOnePassPs400)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareGhostscriptRasterPassPs400(benchmark::State& state) {
  std::unique_ptr<CpuBurners> busy(state.range(0) ? new CpuBurners(600) : nullptr);
  RunBare(state, {BareRasterPass(Folder().longPs)}, 120);
}
BENCHMARK(BM_BareGhostscriptRasterPassPs400)->ArgName("Busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A CUPS job through CUPS's own filters (a 20-page PDF to PWG raster, thrown away) on two
// cores, with the converter on the same cores (as installed: an interpreter for each core of its
// CPU set) idle (0), or just
// handed eight endless documents that make no page (1): each round starts a fresh service and
// times the job from the moment the documents are in its "in" folder, when their interpreters
// start at the print path's priority, to the job's end.
void BM_CupsJobBesideTheConverter(benchmark::State& state) {
  BenchFolder& f = Folder();
  cpu_set_t all, two;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  // The service's threads and every interpreter started from here share those two.
  sched_setaffinity(0, sizeof two, &two);
  const std::string endless = f.path + "/endless.ps";
  std::ofstream(endless) << "%!PS\n{ } loop\n";
  CInterpreterRunner runner;
  // The converter's own threads' share of a core while the job runs: what stays at the print
  // path's priority.
  auto ownCpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  double ownSeconds = 0, wallSeconds = 0, started = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = f.path + "/beside" + std::to_string(state.range(0)) + "_" + std::to_string(round++);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/settings.ini") << "[Settings]\nWaitSeconds=10\n";
    // Set up as the service's program sets it up.
    const ConverterLimits limits = ConverterLimits::Load(folder);
    CGhostscriptSteps steps(InterpreterPaths::Load(folder), limits);
    CConverterService service(folder, steps, runner, ConverterTiming{}, limits.interpreters);
    service.Start();
    std::vector<std::string> staged;
    for (int i = 0; state.range(0) && i < 8; ++i) {
      std::string stage = folder + "/stage" + std::to_string(i);
      std::filesystem::copy_file(endless, stage);
      std::ofstream(folder + "/in/PREendless" + std::to_string(i) + ".ps.ini") << "[Settings]\nWaitSeconds=10\n";
      staged.push_back(stage);
    }
    const double cpuBefore = ownCpu();
    const auto timed = std::chrono::steady_clock::now();
    state.ResumeTiming();
    for (size_t i = 0; i < staged.size(); ++i)
      std::filesystem::rename(staged[i], folder + "/in/PREendless" + std::to_string(i) + ".ps");
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    RunConfinement confinement;
    confinement.standardOutput = sink;
    confinement.limits.cpuSeconds = 120;
    std::string output;
    if (runner.RunConsoleProgram("/usr/sbin/cupsfilter", {"cupsfilter", "-m", "image/pwg-raster", f.pdf}, output, 120,
                                 nullptr, confinement) != 0)
      state.SkipWithError("cupsfilter failed");
    state.PauseTiming();
    ownSeconds += ownCpu() - cpuBefore;
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count();
    started += static_cast<double>(RunningInterpreters(folder + "/in/PREendless").size());
    service.Stop();
    state.ResumeTiming();
  }
  state.counters["service_cpu"] = wallSeconds > 0 ? ownSeconds / wallSeconds : 0;
  state.counters["interpreters"] = round > 0 ? started / round : 0;
  sched_setaffinity(0, sizeof all, &all);
}
BENCHMARK(BM_CupsJobBesideTheConverter)
    ->ArgName("Endless")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// N recount jobs dropped at once into the service's "in" folder, timed until every marker is
// there; the argument is the number of interpreters (1, or the machine's processors).
void BM_ServiceRecountJobs(benchmark::State& state) {
  BenchFolder& f = Folder();
  const int interpreters = static_cast<int>(state.range(0));
  const int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string folder = f.path + "/service" + std::to_string(interpreters) + "_" + std::to_string(round++);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/settings.ini") << "[Settings]\nWaitSeconds=60\n";
    CInterpreterRunner runner;
    CGhostscriptSteps steps(InterpreterPaths::Load(folder));
    CConverterService service(folder, steps, runner, ConverterTiming{.settle = std::chrono::milliseconds(10)},
                              interpreters);
    service.Start();
    std::vector<std::string> staged;
    for (int i = 0; i < jobs; ++i) {
      std::string stage = folder + "/stage" + std::to_string(i);
      std::filesystem::copy_file(f.pdf, stage);
      staged.push_back(stage);
    }
    state.ResumeTiming();
    for (int i = 0; i < jobs; ++i)
      std::filesystem::rename(staged[static_cast<size_t>(i)], folder + "/in/PREjob" + std::to_string(i) + ".pdf");
    for (int i = 0; i < jobs; ++i) {
      std::string marker = folder + "/out/PREjob" + std::to_string(i) + ".pdf_pre_done_ok";
      auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!std::filesystem::exists(marker)) state.SkipWithError("a job had no marker");
    }
    state.PauseTiming();
    service.Stop();
    state.ResumeTiming();
  }
  state.counters["jobs"] = jobs;
}
BENCHMARK(BM_ServiceRecountJobs)
    ->Arg(1)
    ->Arg(static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
