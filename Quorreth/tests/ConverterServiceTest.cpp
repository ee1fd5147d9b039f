#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "QuorrethTestSupport.h"
#include "CpuBurners.h"
#include "SpoolFixtures.h"

namespace {

using namespace std::chrono_literals;

class ConverterServiceTest : public ::testing::Test {
 protected:
  ConverterServiceTest() : runner_(), folder_(env_ / "Quorreth") {}

  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override {
    if (service_) service_->Stop();
  }

  CConverterService& Start(ConverterTiming timing = {}, int interpreters = 0) {
    service_ = std::make_unique<CConverterService>(folder_, steps_, runner_, timing, interpreters);
    EXPECT_TRUE(service_->Start());
    return *service_;
  }
  std::string In(const std::string& name) const { return folder_ + "/in/" + name; }
  std::string Out(const std::string& name) const { return folder_ + "/out/" + name; }
  // The connector's order: the instruction file first, then the spool file.
  void Drop(const std::string& name, const std::string& spool, const std::string& ini = "") {
    WriteWholeFile(In(name + ".ini"), "[Settings]\n" + ini);
    WriteWholeFile(In(name), spool);
  }

  TestEnvironment env_;  // the runtime folder of the machine-wide lock
  CInterpreterRunner runner_;
  FakeInterpreterSteps steps_;
  std::string folder_;
  // Real Ghostscript steps, made before the service and so ended after it, however a test ends.
  std::unique_ptr<CGhostscriptSteps> ghostscript_;
  std::unique_ptr<CConverterService> service_;
};

// Written in pieces and then closed: one job, which sees the whole file. (Nothing is taken
// before the close, however long the pause between the pieces.)
TEST_F(ConverterServiceTest, AFileRunsOnceWhenComplete) {
  Start(ConverterTiming{.settle = 5s});
  WriteWholeFile(In("CNV1.tmp.ini"), "[Settings]\nType=0\n");
  FILE* file = std::fopen(In("CNV1.tmp").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("ok\n", file);
  std::fflush(file);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_->JobsStarted(), 0u);
  std::fputs("END\n", file);
  std::fclose(file);
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNV1.tmp_done")); }));
  EXPECT_EQ(ReadWholeFile(Out("CNV1.tmp_done")), "done");
  EXPECT_EQ(ReadWholeFile(Out("CNV1.tmp_pagescount.txt")), "pre");

  // Closed again unchanged: the same file is not processed twice.
  int fd = open(In("CNV1.tmp").c_str(), O_WRONLY);
  close(fd);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_->JobsStarted(), 1u);
  EXPECT_EQ(steps_.Calls(), std::vector<std::string>{"pre CNV1.tmp"});
}

// A file closed after writing (or moved in) is complete: it is taken without waiting to keep
// still. One found only by the listing at start may still be being written: it waits.
TEST_F(ConverterServiceTest, AClosedFileIsTakenWithoutSettling) {
  std::filesystem::create_directories(folder_ + "/in");
  Drop("CNVlisted.tmp", "ok\nEND\n", "Type=0");
  Start(ConverterTiming{.settle = std::chrono::hours(1)});
  Drop("CNVclosed.tmp", "ok\nEND\n", "Type=0");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVclosed.tmp_done")); }));
  WriteWholeFile(env_ / "stage", "ok\nEND\n");
  std::filesystem::rename(env_ / "stage", In("CNVmoved.tmp"));
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVmoved.tmp_done")); }));
  EXPECT_EQ(service_->JobsStarted(), 2u);
  EXPECT_FALSE(Exists(Out("CNVlisted.tmp_done")));
}

// What each kind of job runs and the marker it leaves.
TEST_F(ConverterServiceTest, OutcomesAndMarkers) {
  Start();
  struct Case {
    std::string name, spool, ini;
    std::vector<std::string> steps;
    std::string marker, text;
  } cases[] = {
      {"CNVa.tmp", "ok\nEND\n", "Type=0", {"pre"}, "_done", "done"},
      {"CNVb.tmp", "ok\nEND\n", "Type=1", {"pre", "render", "images"}, "_done", "done"},
      {"CNVc.tmp", "ok\nEND\n", "Type=2\nWMEnable=1", {"pre", "render", "coverage", "images"}, "_done", "done"},
      {"CNVd.tmp", "fail\n", "Type=2", {"pre", "render", "coverage", "images"}, "_done", "error"},
      {"PREe.tmp", "ok\nEND\n", "", {"pre", "render", "coverage"}, "_pre_done_ok", "pre done"},
      {"PREf.tmp", "fail\n", "", {"pre", "render", "coverage"}, "_pre_done_error", "pre error"},
      {"TFMg.tmp", "ok\nEND\n", "", {"transform"}, "_transform_done_ok", "transform done"},
      {"TFMh.tmp", "fail\n", "", {"transform"}, "_transform_done_error", "transform error"},
      {"jobi.tmp", "ok\nEND\n", "GrayEnable=1", {"transform"}, "_transform_done_ok", "transform done"},
  };
  for (const Case& c : cases) Drop(c.name, c.spool, c.ini);
  Drop("jobj.tmp", "ok\nEND\n");  // no prefix, no switch: no work, no marker
  for (const Case& c : cases) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(Out(c.name + c.marker)); }))
        << c.name << " started " << service_->JobsStarted() << " calls " << ::testing::PrintToString(steps_.Calls());
    EXPECT_EQ(ReadWholeFile(Out(c.name + c.marker)), c.text) << c.name;
    for (std::string step : {"pre", "render", "coverage", "images", "transform"}) {
      bool expected = std::find(c.steps.begin(), c.steps.end(), step) != c.steps.end();
      EXPECT_EQ(steps_.CallCount(step + " " + c.name), expected ? 1u : 0u) << c.name << " " << step;
    }
  }
  EXPECT_EQ(ReadWholeFile(Out("TFMg.tmp.transformed")), "transform");
  EXPECT_EQ(ReadWholeFile(Out("CNVb.tmp_1.png")), "images");
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 10 && service_->RunningJobs() == 0; }));
  // No job leaves anything of its work behind.
  EXPECT_TRUE(TempHoldsNoJobFiles(folder_ + "/temp"));
  EXPECT_FALSE(Exists(Out("jobj.tmp_transform_done_ok")));
}

// Companion files, links, odd names and folders start nothing; a ".txt" in the converter's own
// path stops nothing.
TEST_F(ConverterServiceTest, OnlyRegularFilesOfJobShapeAreTaken) {
  folder_ = env_ / "a.txt";
  std::filesystem::create_directories(folder_);
  Start();
  WriteWholeFile(env_ / "outside", "ok\nEND\n");
  std::filesystem::create_symlink(env_ / "outside", In("CNVlink.tmp"));
  std::filesystem::rename(env_ / "outside", env_ / "outside2");  // a move of the link's target
  WriteWholeFile(In("CNVx.tmp_watermark.txt"), "ok\nEND\n");
  WriteWholeFile(In("CNVy.ini.bak"), "ok\nEND\n");
  WriteWholeFile(In(".CNVhidden"), "ok\nEND\n");
  std::filesystem::create_symlink(env_ / "outside2", In("CNVlink2.tmp"));
  std::filesystem::create_directory(In("CNVdir"));
  Drop("CNVreal.tmp", "ok\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVreal.tmp_done")); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service_->JobsStarted(), 1u);
}

// Twelve at once with three interpreters: ten fill the slots, three of them work side by side
// while seven wait for their turn, two wait in the queue; all finish once let go.
TEST_F(ConverterServiceTest, SlotsWorkInParallelUpToTheInterpreters) {
  Start(ConverterTiming{.slotRetry = 100ms, .backgroundPatience = 0ms}, 3);
  EXPECT_EQ(service_->SlotCount(), kJobSlotCount);
  std::string release = env_ / "release";
  for (int i = 0; i < 12; ++i) Drop("CNV" + std::to_string(i) + ".tmp", "block:" + release + "\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 10 && steps_.Calls().size() == 3; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_->JobsStarted(), 10u);
  EXPECT_EQ(steps_.Calls().size(), 3u);
  WriteWholeFile(release, "");
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNV" + std::to_string(i) + ".tmp_done")); })) << i;
  EXPECT_EQ(service_->JobsStarted(), 12u);
  EXPECT_EQ(steps_.MostAtOnce(), 3);
}

// Page images (work no printer waits for) take one slot at a time while counts, which a printer
// waits for, take every free one, also when they came later; page images that waited long get
// one more run beside the others for every patience they waited.
TEST_F(ConverterServiceTest, PageImagesGiveWayToCounts) {
  // A patience long enough that a busy machine starts both counts well inside it.
  Start(ConverterTiming{.slotRetry = 100ms, .settle = 50ms, .backgroundPatience = 4s}, 8);
  const std::string release = env_ / "release";
  const auto started = std::chrono::steady_clock::now();
  // A job's slot is taken before its steps begin: the steps called say what runs.
  auto imagesRunning = [&] {
    return steps_.CallCount("pre CNVg0.tmp") + steps_.CallCount("pre CNVg1.tmp") + steps_.CallCount("pre CNVg2.tmp");
  };
  for (int i = 0; i < 3; ++i) Drop("CNVg" + std::to_string(i) + ".tmp", "block:" + release + "\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return imagesRunning() == 1; }));
  for (int i = 0; i < 2; ++i) Drop("PREg" + std::to_string(i) + ".tmp", "block:" + release + "\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return steps_.CallCount("pre PREg0.tmp") == 1 && steps_.CallCount("pre PREg1.tmp") == 1; }));
  EXPECT_EQ(service_->RunningJobs(), 3);
  EXPECT_EQ(imagesRunning(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return imagesRunning() == 2; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s) << "the page images waited less than their patience";
  EXPECT_EQ(service_->RunningJobs(), 4);
  ASSERT_TRUE(WaitUntil([&] { return imagesRunning() == 3; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 8s) << "the third waited less than twice the patience";
  WriteWholeFile(release, "");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVg" + std::to_string(i) + ".tmp_done")); })) << i;
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(WaitUntil([&] { return Exists(Out("PREg" + std::to_string(i) + ".tmp_pre_done_ok")); })) << i;
}

// Steps that take a little while and start no process: the queue's own work is what counts.
class SlowSteps : public IConvertSteps {
 public:
  bool PreCalculate(CConvertJob& job, ConvertStepContext&) override {
    std::this_thread::sleep_for(2ms);
    return job.WriteResult("_pagescount.txt", "1");
  }
  bool Pages(CConvertJob&, ConvertStepContext&, bool, bool) override { return true; }
  bool Transform(CConvertJob&, ConvertStepContext&) override { return true; }
};

// Far more files than the watcher's queue holds, dropped faster than the jobs end: every file
// gets its marker, once, whether records were lost (and the folder listed) or not; the watcher's
// own test shows the listing after a loss.
TEST_F(ConverterServiceTest, EveryFileOfABurstGetsItsMarker) {
  static SlowSteps steps;  // outlives the service, whatever the test's end
  service_ = std::make_unique<CConverterService>(folder_, steps, runner_,
                                                 ConverterTiming{.settle = 50ms, .queueCapacity = 50}, 2);
  ASSERT_TRUE(service_->Start());
  constexpr int kFiles = 1200;
  for (int i = 0; i < kFiles; ++i) Drop("CNVb" + std::to_string(i) + ".tmp", "ok\nEND\n", "Type=0");
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVb" + std::to_string(i) + ".tmp_done")); }, 120s)) << i;
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 0; }));
  EXPECT_EQ(service_->JobsStarted(), static_cast<uint64_t>(kFiles));
}

// A file made empty and filled through a second open is one job, on the whole file.
TEST_F(ConverterServiceTest, AFileFilledAfterItsCreationRunsOnce) {
  Start(ConverterTiming{.settle = 100ms, .emptySettle = 2s});
  WriteWholeFile(In("CNVe.tmp.ini"), "[Settings]\nType=0\n");
  WriteWholeFile(In("CNVe.tmp"), "");
  std::this_thread::sleep_for(500ms);
  WriteWholeFile(In("CNVe.tmp"), "ok\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVe.tmp_done")); }));
  EXPECT_EQ(ReadWholeFile(Out("CNVe.tmp_done")), "done");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_->JobsStarted(), 1u);

  // One that stays empty still gets its (failure) marker.
  WriteWholeFile(In("CNVz.tmp"), "");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVz.tmp_done")); }));
  EXPECT_EQ(ReadWholeFile(Out("CNVz.tmp_done")), "error");
}

// A stop kills the working job's interpreter group at once and leaves no marker; it is not
// held up by a queue waiting for a free slot.
TEST_F(ConverterServiceTest, StopEndsRunningJobsAtOnce) {
  Start(ConverterTiming{.backgroundPatience = 0ms});  // a slot scan every second
  std::string release = env_ / "never";
  Drop("CNVhang.tmp", "hang\n");
  std::string pids = Out("CNVhang.tmp_pagescount.txt.pids");
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(pids).find('\n') != std::string::npos; }));
  for (int i = 0; i < 10; ++i) Drop("CNVw" + std::to_string(i) + ".tmp", "block:" + release + "\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 10; }));
  std::this_thread::sleep_for(100ms);  // the eleventh waits for a slot

  int shell = 0, sleeper = 0;
  std::sscanf(ReadWholeFile(pids).c_str(), "%d %d", &shell, &sleeper);
  // The stop does not wait for the interpreter: the hung one would never end by itself.
  service_->Stop();
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(shell) && ProcessGone(sleeper); }));
  EXPECT_FALSE(Exists(Out("CNVhang.tmp_done")));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Exists(Out("CNVw" + std::to_string(i) + ".tmp_done")));
}

// A job whose file leaves "in" (the connector took it back) is ended at once, its
// interpreter's whole group with it, and left without marker or results; one still waiting for
// its turn never starts; the others go on.
TEST_F(ConverterServiceTest, AJobTakenBackFromInEndsItsInterpreterAtOnce) {
  Start(ConverterTiming{.settle = 50ms}, 1);
  std::string release = env_ / "never";
  Drop("PREhang.tmp", "hang\n");
  std::string pids = Out("PREhang.tmp_pagescount.txt.pids");
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(pids).find('\n') != std::string::npos; }));
  Drop("PREwaits.tmp", "ok\nEND\n");  // behind it, for the one interpreter
  Drop("PREafter.tmp", "ok\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 3; }));
  int shell = 0, sleeper = 0;
  std::sscanf(ReadWholeFile(pids).c_str(), "%d %d", &shell, &sleeper);

  std::filesystem::remove(In("PREwaits.tmp"));
  std::filesystem::remove(In("PREhang.tmp"));
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(shell) && ProcessGone(sleeper); }, 5s));
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("PREafter.tmp_pre_done_ok")); }));
  EXPECT_EQ(service_->JobsWithdrawn(), 2u);
  for (const char* name : {"PREhang.tmp", "PREwaits.tmp"}) {
    EXPECT_FALSE(Exists(Out(std::string(name) + "_pre_done_ok"))) << name;
    EXPECT_FALSE(Exists(Out(std::string(name) + "_pre_done_error"))) << name;
    EXPECT_FALSE(Exists(Out(std::string(name) + "_pagescount.txt"))) << name;
  }
  for (const std::string& call : steps_.Calls()) EXPECT_EQ(call.find("PREwaits"), std::string::npos) << call;
}

// The queue's beat: "out/.alive" is touched while the queue runs, not once it has stopped, and
// the clean-up leaves it.
TEST_F(ConverterServiceTest, TheQueueBeatsWhileItRuns) {
  Start(ConverterTiming{.beat = 100ms});
  const std::string beat = Out(".alive");
  ASSERT_TRUE(WaitUntil([&] { return Exists(beat); }));
  const auto first = std::filesystem::last_write_time(beat);
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::last_write_time(beat) != first; }, 2s));
  service_->CleanupFolder(folder_ + "/out", -1);  // the clean-up keeps it
  EXPECT_TRUE(Exists(beat));
  service_->Stop();
  const auto last = std::filesystem::last_write_time(beat);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(std::filesystem::last_write_time(beat), last);
}

// Steps that take a while, or end at once when their job is told to stop.
class StoppableSteps : public IConvertSteps {
 public:
  bool PreCalculate(CConvertJob& job, ConvertStepContext& context) override {
    if (context.abort && context.abort->WaitFor(20ms)) return false;
    return job.WriteResult("_pagescount.txt", "1");
  }
  bool Pages(CConvertJob&, ConvertStepContext&, bool, bool) override { return true; }
  bool Transform(CConvertJob&, ConvertStepContext&) override { return true; }
};

// Jobs run at the service's own priority (the print path's): a job waits for its count.
TEST_F(ConverterServiceTest, JobsRunAtTheServicesOwnPriority) {
  static struct : IConvertSteps {
    std::atomic<int> nice{-100};
    bool PreCalculate(CConvertJob& job, ConvertStepContext&) override {
      nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      return job.WriteResult("_pagescount.txt", "1");
    }
    bool Pages(CConvertJob&, ConvertStepContext&, bool, bool) override { return true; }
    bool Transform(CConvertJob&, ConvertStepContext&) override { return true; }
  } steps;
  service_ = std::make_unique<CConverterService>(folder_, steps, runner_, ConverterTiming{.settle = 50ms}, 1);
  ASSERT_TRUE(service_->Start());
  Drop("CNVn.tmp", "ok\nEND\n", "Type=0");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVn.tmp_done")); }));
  EXPECT_EQ(steps.nice.load(), getpriority(PRIO_PROCESS, 0));
}

// Jobs dropped before, while and after the service stops in the middle of them: every one is
// answered once the service runs again, none answered before the stop runs twice, and the
// work folders of a run that ended without its stop are gone.
TEST_F(ConverterServiceTest, NoJobIsLostAtARestart) {
  static StoppableSteps steps;  // outlives the service, whatever the test's end
  auto name = [](int i) { return "CNVr" + std::to_string(i) + ".tmp"; };
  auto answered = [&] {
    int n = 0;
    for (int i = 0; i < 300; ++i) n += Exists(Out(name(i) + "_done"));
    return n;
  };
  service_ = std::make_unique<CConverterService>(folder_, steps, runner_, ConverterTiming{.settle = 50ms}, 4);
  ASSERT_TRUE(service_->Start());
  for (int i = 0; i < 150; ++i) Drop(name(i), "ok\nEND\n", "Type=0");
  ASSERT_TRUE(WaitUntil([&] { return answered() >= 30; }));
  service_->Stop();
  const int before = answered();
  EXPECT_LT(before, 150);
  for (int i = 150; i < 300; ++i) Drop(name(i), "ok\nEND\n", "Type=0");
  std::filesystem::create_directory(folder_ + "/temp/CNVcrashed.tmp.Ab12Cd");
  WriteWholeFile(folder_ + "/temp/CNVcrashed.tmp.Ab12Cd/page", "left by a killed service");

  service_ = std::make_unique<CConverterService>(folder_, steps, runner_, ConverterTiming{.settle = 50ms}, 4);
  ASSERT_TRUE(service_->Start());
  EXPECT_FALSE(Exists(folder_ + "/temp/CNVcrashed.tmp.Ab12Cd"));
  ASSERT_TRUE(WaitUntil([&] { return answered() == 300; })) << answered();
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 0; }));
  EXPECT_EQ(service_->JobsStarted(), static_cast<uint64_t>(300 - before));
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(ReadWholeFile(Out(name(i) + "_done")), "done") << name(i);
    EXPECT_EQ(ReadWholeFile(Out(name(i) + "_pagescount.txt")), "1") << name(i);
  }
}

// A job busy longer than the limit is ended at a slot scan with its failure marker, and its
// slot serves the next file.
TEST_F(ConverterServiceTest, OverrunJobIsEnded) {
  Start(ConverterTiming{.overrun = 500ms, .slotRetry = 100ms, .backgroundPatience = 0ms}, 2);
  for (int i = 0; i < 11; ++i) Drop("CNVo" + std::to_string(i) + ".tmp", "hang\n");
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 11; }));
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVo0.tmp_done")); }));
  EXPECT_EQ(ReadWholeFile(Out("CNVo0.tmp_done")), "error");
  // One that waited for its turn has its own time then, and is answered all the same.
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVo9.tmp_done")); }));
  EXPECT_EQ(ReadWholeFile(Out("CNVo9.tmp_done")), "error");
}

// With one interpreter kept busy by endless documents, jobs waiting behind them are not failed
// for their wait: each gets its turn, in order, with its own time, and its result.
TEST_F(ConverterServiceTest, JobsWaitingBehindEndlessDocumentsGetTheirResults) {
  Start(ConverterTiming{.overrun = 1500ms, .slotRetry = 100ms, .settle = 50ms, .backgroundPatience = 0ms}, 1);
  for (int i = 0; i < 3; ++i) Drop("CNVendless" + std::to_string(i) + ".tmp", "hang\n");
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 3; }));
  for (const char* name : {"CNVplain0.tmp", "CNVplain1.tmp"}) Drop(name, "ok\nEND\n", "Type=0");
  for (const char* name : {"CNVplain0.tmp", "CNVplain1.tmp"}) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(Out(std::string(name) + "_done")); })) << name;
    EXPECT_EQ(ReadWholeFile(Out(std::string(name) + "_done")), "done") << name;
    EXPECT_EQ(ReadWholeFile(Out(std::string(name) + "_pagescount.txt")), "pre") << name;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadWholeFile(Out("CNVendless" + std::to_string(i) + ".tmp_done")), "error");
  // The later jobs had their turns after the earlier ones.
  std::vector<std::string> order;
  for (const std::string& call : steps_.Calls())
    if (call.starts_with("pre ")) order.push_back(call.substr(4));
  ASSERT_EQ(order.size(), 5u);
  std::sort(order.begin(), order.begin() + 3);
  std::sort(order.begin() + 3, order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"CNVendless0.tmp", "CNVendless1.tmp", "CNVendless2.tmp",
                                             "CNVplain0.tmp", "CNVplain1.tmp"}));
}

// With real Ghostscript and one interpreter: a document that never ends a page is answered
// with its failure marker once it has used its processor time (the shortest wait, 10 s), long
// before the clock's bound however busy the machine, and a PDF handed in behind it is answered
// soon after.
TEST_F(ConverterServiceTest, AnEndlessDocumentEndsAtItsLimitWithRealGhostscript) {
  SpoolFixtures fixtures(env_ / "fixtures");
  std::filesystem::create_directories(env_ / "fixtures");
  const std::string pdf = fixtures.Make("after", "pdfwrite", kTwoPages);
  ghostscript_ = std::make_unique<CGhostscriptSteps>(InterpreterPaths::Load(folder_));
  service_ = std::make_unique<CConverterService>(folder_, *ghostscript_, runner_, ConverterTiming{}, 1);
  ASSERT_TRUE(service_->Start());
  const auto start = std::chrono::steady_clock::now();
  Drop("PREloop.ps", "%!PS\n{ } loop\n", "WaitSeconds=10\n");
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 1; }, 10s));
  Drop("PREafter.pdf", ReadWholeFile(pdf));
  // Both hold their slots: the PDF waits for its turn, not for a slot.
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 2; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("PREloop.ps_pre_done_error")); }, std::chrono::seconds(kLongestPagesWait + 30)))
      << "no answer";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kLongestPagesWait))
      << "ended by the clock, not by its processor time";
  EXPECT_EQ(ReadWholeFile(Out("PREloop.ps_pre_done_error")), "pre error");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("PREafter.pdf_pre_done_ok")); }, 10s))
      << "the PDF behind it waited on";
  EXPECT_EQ(ReadWholeFile(Out("PREafter.pdf_pagescount.txt")), "2");
}

// With real Ghostscript, the service as installed (its own priority, as many interpreters as
// processors) and every processor of its CPU set kept busy by other processes at the same
// priority: a 26-page PDF is counted right with the shortest wait (10 s), and an endless
// document beside it still ends at its limit of processor time. That one gives way at once and
// gets next to none while the machine is busy, so the busy processes end with the count.
TEST_F(ConverterServiceTest, ABusyMachineFailsNoOrdinaryDocument) {
  SpoolFixtures fixtures(env_ / "fixtures");
  std::filesystem::create_directories(env_ / "fixtures");
  const std::string pdf = fixtures.Make(
      "pages26", "pdfwrite",
      "%!PS\n<< /PageSize [595 842] >> setpagedevice /Helvetica 10 selectfont\n"
      "1 1 26 { /p exch def 60 12 780 { 60 exch moveto (A line of an ordinary page of text, page ) show p 3 string "
      "cvs show } for p 5 mod 0 eq { 0.8 0.1 0.1 setrgbcolor 300 400 120 90 rectfill 0 setgray } if showpage } for\n");
  ghostscript_ = std::make_unique<CGhostscriptSteps>(InterpreterPaths::Load(folder_));
  auto burners = std::make_unique<CpuBurners>(240);
  ASSERT_GT(burners->Count(), 0);
  service_ = std::make_unique<CConverterService>(folder_, *ghostscript_, runner_);
  ASSERT_TRUE(service_->Start());
  const auto start = std::chrono::steady_clock::now();
  Drop("PREloop.ps", "%!PS\n{ } loop\n", "WaitSeconds=10\n");
  Drop("PREpages26.pdf", ReadWholeFile(pdf), "WaitSeconds=10\n");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("PREpages26.pdf_pre_done_ok")) || Exists(Out("PREpages26.pdf_pre_done_error")); }, 120s));
  EXPECT_TRUE(Exists(Out("PREpages26.pdf_pre_done_ok")));
  EXPECT_EQ(ReadWholeFile(Out("PREpages26.pdf_pagescount.txt")), "26");
  burners.reset();
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("PREloop.ps_pre_done_error")); }, std::chrono::seconds(kLongestPagesWait + 30)))
      << "no answer";
  // Ten seconds of processor time, not the clock's bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kLongestPagesWait))
      << "ended by the clock, not by its processor time";
  EXPECT_EQ(ReadWholeFile(Out("PREloop.ps_pre_done_error")), "pre error");
}

// The record that a job was answered lives outside "temp", where documents write; one that
// could not be written is reported and written once it can be, so a restart does not run the
// job (and write its marker) again.
TEST_F(ConverterServiceTest, AnsweredRecordIsKeptAndRetried) {
  const std::string record = folder_ + "/out/.state/CNVrec.tmp";
  std::filesystem::create_directories(record + "/blocked");  // no record can be written there
  Start(ConverterTiming{.slotRetry = 100ms, .settle = 50ms});
  Drop("CNVrec.tmp", "ok\nEND\n", "Type=0");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVrec.tmp_done")); }));
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 0; }));
  EXPECT_TRUE(std::filesystem::is_directory(record));
  std::filesystem::remove_all(record);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::is_regular_file(record); }));
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(record).starts_with("1 "); })) << ReadWholeFile(record);
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/temp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".answered-")) << entry.path();
  service_->Stop();
  std::filesystem::remove(Out("CNVrec.tmp_done"));

  // After a restart only the new job runs.
  Start(ConverterTiming{.slotRetry = 100ms, .settle = 50ms});
  Drop("CNVnext.tmp", "ok\nEND\n", "Type=0");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVnext.tmp_done")); }));
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 0; }));
  EXPECT_EQ(service_->JobsStarted(), 1u);
  EXPECT_FALSE(Exists(Out("CNVrec.tmp_done")));
}

// A spool file replaced while its job runs starts a second job of the same name; the first
// one's answer is its own, so after a restart the second, never answered, runs again.
TEST_F(ConverterServiceTest, AReplacedSpoolFileIsAnsweredForItself) {
  const std::string first = env_ / "first", second = env_ / "second-release";
  Start(ConverterTiming{.slotRetry = 100ms, .settle = 50ms});
  Drop("CNVswap.tmp", "block:" + first + "\nEND\n", "Type=0");
  ASSERT_TRUE(WaitUntil([&] { return Exists(first + ".waiting"); }));
  WriteWholeFile(In("CNVswap.tmp"), "block:" + second + "\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return Exists(second + ".waiting"); }));
  WriteWholeFile(first, "");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVswap.tmp_done")); }));
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 1; }));
  service_->Stop();
  std::filesystem::remove(Out("CNVswap.tmp_done"));

  Start(ConverterTiming{.slotRetry = 100ms, .settle = 50ms});
  ASSERT_TRUE(WaitUntil([&] { return service_->JobsStarted() == 1; }));
  WriteWholeFile(second, "");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVswap.tmp_done")); }));
  EXPECT_EQ(ReadWholeFile(Out("CNVswap.tmp_done")), "done");
}

// Old files go, except those of a job in a slot; folders stay.
TEST_F(ConverterServiceTest, CleanupSparesRunningJobs) {
  Start(ConverterTiming{.slotRetry = 100ms});
  std::string release = env_ / "release";
  Drop("CNVrun.tmp", "block:" + release + "\nEND\n");
  ASSERT_TRUE(WaitUntil([&] { return steps_.CallCount("pre CNVrun.tmp") == 1; }));
  WriteWholeFile(In("CNVrun.tmp_watermark.txt"), "w");
  WriteWholeFile(Out("CNVold.tmp_done"), "done");
  WriteWholeFile(Out("CNVrunner.tmp_done"), "done");  // another job's name that merely begins alike
  std::filesystem::create_directory(Out("sub"));
  service_->CleanupFolder(folder_ + "/in", -1);
  service_->CleanupFolder(folder_ + "/out", -1);
  EXPECT_TRUE(Exists(In("CNVrun.tmp")));
  EXPECT_TRUE(Exists(In("CNVrun.tmp.ini")));
  EXPECT_TRUE(Exists(In("CNVrun.tmp_watermark.txt")));
  EXPECT_FALSE(Exists(Out("CNVold.tmp_done")));
  EXPECT_FALSE(Exists(Out("CNVrunner.tmp_done")));
  EXPECT_TRUE(Exists(Out("sub")));
  WriteWholeFile(release, "");
  ASSERT_TRUE(WaitUntil([&] { return Exists(Out("CNVrun.tmp_done")); }));
  ASSERT_TRUE(WaitUntil([&] { return service_->RunningJobs() == 0; }));
  service_->CleanupFolder(folder_ + "/in", -1);
  EXPECT_FALSE(Exists(In("CNVrun.tmp")));
}

TEST_F(ConverterServiceTest, FoldersAndTheirModes) {
  Start();
  struct stat st;
  ASSERT_EQ(stat(In("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(stat((folder_ + "/temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  service_->Stop();

  // An "in" that is a link to somewhere else is not watched.
  std::filesystem::remove_all(folder_ + "/in");
  std::filesystem::create_directory(env_ / "elsewhere");
  std::filesystem::create_directory_symlink(env_ / "elsewhere", folder_ + "/in");
  service_ = std::make_unique<CConverterService>(folder_, steps_, runner_);
  EXPECT_FALSE(service_->Start());
  Drop("CNVz.tmp", "ok\nEND\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_->JobsStarted(), 0u);
}

}  // namespace
