#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Quorreth/InterpreterRunner.h"
#include "QuorrethTestSupport.h"
#include "platform/event/WaitableEvent.h"

namespace {

using namespace std::chrono_literals;

int Sh(IInterpreterRunner& runner, const std::string& script, std::string& output, int wait = 10,
       const CWaitableEvent* stop = nullptr) {
  return runner.RunConsoleProgram("/bin/sh", {"sh", "-c", script}, output, wait, stop);
}

TEST(InterpreterRunnerTest, ExitCodesAndOutput) {
  CInterpreterRunner runner;
  std::string output = "kept:";
  EXPECT_EQ(runner.RunConsoleProgram("/nonexistent/gs", {"gs"}, output, 10, nullptr), kRunNotStarted);
  EXPECT_EQ(output, "kept:");

  EXPECT_EQ(Sh(runner, "echo out; echo err >&2; exit 0", output), 0);
  EXPECT_EQ(output, "kept:out\nerr\n");

  std::string none;
  EXPECT_EQ(Sh(runner, "exit 1", none), 1);
  // An interpreter's own exit code 123 is its failure, not a time-out.
  EXPECT_EQ(Sh(runner, "exit 123", none), 123);
  EXPECT_NE(kRunTerminated, 123);
  EXPECT_EQ(Sh(runner, "read line; echo \"[$line]\"", none), 0);  // standard input is empty
  EXPECT_EQ(none, "[]\n");
}

// Where a run is scheduled: every run leads a session (a scheduling group) of its own, an
// ordinary one at the service's niceness, background work at the lowest, its session's group
// too where the system has such groups. The child borrows the service's memory until its exec:
// the service's own handler and signal mask stand after it.
TEST(InterpreterRunnerTest, BackgroundWorkRunsLowestInASessionOfItsOwn) {
  static std::atomic<int> caught{0};
  struct sigaction handler {}, before {};
  handler.sa_handler = [](int) { ++caught; };
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
  sigset_t maskBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
  CInterpreterRunner runner;
  const bool groups = std::filesystem::exists("/proc/self/autogroup");
  // Session, niceness, its own pid and its session's group niceness (-100: no groups).
  const std::string script =
      "read -r f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 f13 f14 f15 f16 f17 f18 f19 rest < /proc/$$/stat; "
      "g=-100; if [ -r /proc/$$/autogroup ]; then read -r name word g < /proc/$$/autogroup; fi; "
      "echo $f6 $f19 $$ $g";
  for (const bool background : {false, true}) {
    RunConfinement confinement;
    confinement.background = background;
    std::string output;
    ASSERT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", script}, output, 10, nullptr, confinement), 0);
    long session = 0, nice = 0, pid = 0, group = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%ld %ld %ld %ld", &session, &nice, &pid, &group), 4) << output;
    EXPECT_EQ(session, pid) << background;
    EXPECT_EQ(nice, background ? kBackgroundNiceness : getpriority(PRIO_PROCESS, 0)) << background;
    if (groups) {
      EXPECT_EQ(group, background ? kBackgroundNiceness : 0) << background;
    }
  }
  raise(SIGUSR1);
  EXPECT_EQ(caught.load(), 1);
  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  for (int s = 1; s < SIGRTMIN; ++s) EXPECT_EQ(sigismember(&maskAfter, s), sigismember(&maskBefore, s)) << s;
  sigaction(SIGUSR1, &before, nullptr);
}

// Runs side by side weigh together as one session: one run keeps a session's weight, more
// have their sessions' groups weighed down from the start; background work's group is the
// lowest whatever it is given. The service's own group stays as it is.
TEST(InterpreterRunnerTest, SessionsOfRunsSideBySideWeighAsOne) {
  struct Case {
    int runs, niceness;
  } table[] = {{0, 0}, {1, 0}, {2, 4}, {4, 7}, {8, 10}, {100000, kBackgroundNiceness - 1}};
  for (const Case& c : table) EXPECT_EQ(SharedGroupNiceness(c.runs), c.niceness) << c.runs;

  if (!std::filesystem::exists("/proc/self/autogroup")) GTEST_SKIP() << "no scheduling groups by session";
  auto groupNiceness = [](const std::string& text) {
    const size_t at = text.find(" nice ");
    return at == std::string::npos ? -100 : std::atoi(text.c_str() + at + 6);
  };
  std::string own;
  {
    std::ifstream in("/proc/self/autogroup");
    std::getline(in, own);
  }
  CInterpreterRunner runner;
  struct Run {
    bool background;
    int given, expected;
  } runs[] = {{false, 0, 0}, {false, 4, 4}, {false, 30, kBackgroundNiceness}, {true, 0, kBackgroundNiceness},
              {true, 4, kBackgroundNiceness}};
  for (const Run& r : runs) {
    RunConfinement confinement;
    confinement.background = r.background;
    confinement.groupNiceness = r.given;
    std::string output;
    ASSERT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", "cat /proc/$$/autogroup"}, output, 10, nullptr,
                                       confinement),
              0);
    EXPECT_EQ(groupNiceness(output), r.expected) << r.background << " " << r.given << ": " << output;
  }
  std::string after;
  {
    std::ifstream in("/proc/self/autogroup");
    std::getline(in, after);
  }
  EXPECT_EQ(after, own);
}

// A descriptor given for the standard output takes it alone, standard error staying the
// output; the runner's copy is closed, so the reader sees the end when the child is gone, and
// one given to a run that never starts is closed all the same.
TEST(InterpreterRunnerTest, GivenStandardOutput) {
  CInterpreterRunner runner;
  for (const std::string program : {"/bin/sh", "/nonexistent/gs"}) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    RunConfinement confinement;
    confinement.standardOutput = ends[1];
    std::string output;
    int code = runner.RunConsoleProgram(program, {"sh", "-c", "echo pages; echo err >&2"}, output, 10, nullptr,
                                        confinement);
    char data[16] = {};
    ssize_t got = read(ends[0], data, sizeof data);  // an end of the pipe, never a wait
    close(ends[0]);
    if (program == "/bin/sh") {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(output, "err\n");
      EXPECT_EQ(std::string(data, got > 0 ? static_cast<size_t>(got) : 0), "pages\n");
    } else {
      EXPECT_EQ(code, kRunNotStarted);
      EXPECT_EQ(got, 0);
    }
  }
}

// More output than a pipe holds is read as it comes, so the child never stalls.
TEST(InterpreterRunnerTest, LargeOutputIsCollectedWhole) {
  CInterpreterRunner runner;
  std::string output;
  EXPECT_EQ(Sh(runner, "head -c 300000 /dev/zero", output), 0);
  EXPECT_EQ(output.size(), 300000u);
}

// A wait of w seconds ends the child after w + 1 of them (seconds of 20 ms here), with what it
// printed kept; everything in its process group goes with it.
TEST(InterpreterRunnerTest, TimeOutKillsTheProcessGroup) {
  TestFolder folder;
  CInterpreterRunner runner(20ms);
  std::string output;
  std::string pidFile = folder / "pid";
  auto start = std::chrono::steady_clock::now();
  // A time-out of about a second leaves a loaded machine time to start the shell and its child.
  int rc = Sh(runner, "sleep 1000 & echo $! > " + pidFile + "; echo before; wait", output, 50);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rc, kRunTerminated);
  EXPECT_EQ(output, "before\n");
  // Never before its time.
  EXPECT_GE(took, 1020ms);
  int grandchild = std::stoi(ReadWholeFile(pidFile));
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }));
}

// A stop ends the run long before its wait, its whole process group with it.
TEST(InterpreterRunnerTest, StopKillsTheProcessGroup) {
  TestFolder folder;
  CInterpreterRunner runner;
  CWaitableEvent stop;
  std::string pidFile = folder / "pid";
  bool gone = false;
  std::thread stopper([&] {
    WaitUntil([&] { return ReadWholeFile(pidFile).find('\n') != std::string::npos; });
    stop.Set();
    gone = WaitUntil([&] { return ProcessGone(std::stoi(ReadWholeFile(pidFile))); });
  });
  std::string output;
  int rc = Sh(runner, "sleep 1000 & echo $! > " + pidFile + "; wait", output, 600, &stop);
  stopper.join();
  EXPECT_EQ(rc, kRunTerminated);
  EXPECT_TRUE(gone);

  // Once stopped, nothing more is started.
  std::string after;
  EXPECT_EQ(Sh(runner, "touch " + (folder / "started"), after, 10, &stop), kRunTerminated);
  EXPECT_FALSE(Exists(folder / "started"));
}

}  // namespace

namespace {

// A confined child sees its own folder and nothing of the service's environment, and each
// limit ends it with its own code.
TEST(InterpreterRunnerTest, ConfinedChildrenAndTheirLimits) {
  TestFolder folder;
  setenv("VELMORA_SERVICE_SECRET", "kept-from-children", 1);
  CInterpreterRunner runner;
  RunConfinement confinement;
  confinement.folder = folder.path();
  confinement.limits.fileSizeBytes = 1 << 20;
  confinement.limits.outputBytes = 64 << 10;
  confinement.limits.openFiles = 16;
  std::string output;
  EXPECT_EQ(Sh(runner, "pwd; env | sort; ulimit -n", output, 10, nullptr), 0);
  unsetenv("VELMORA_SERVICE_SECRET");
  // The confinement's folder is the current and every temporary folder; nothing else passes.
  const std::string f = folder.path();
  EXPECT_EQ(output.find("kept-from-children"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", "pwd; echo $TMPDIR $TEMP $TMP $HOME; ulimit -n"}, output,
                                     10, nullptr, confinement),
            0);
  EXPECT_EQ(output, f + "\n" + f + " " + f + " " + f + " " + f + "\n16\n");

  struct Case {
    std::string script;
    int code;
  } cases[] = {
      {"exec head -c 2000000 /dev/zero > big", kRunFileSizeLimit},
      {"head -c 1000000 /dev/zero", kRunOutputLimit},
      {"exit 3", 3},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", c.script}, out, 10, nullptr, confinement), c.code)
        << c.script;
    EXPECT_LE(out.size(), confinement.limits.outputBytes) << c.script;
  }
  // Processor time: the soft limit of one second ends a busy loop before its wait (which would
  // answer kRunTerminated).
  confinement.limits.cpuSeconds = 1;
  std::string out;
  EXPECT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", "while :; do :; done"}, out, 300, nullptr, confinement),
            kRunCpuLimit);
}

// A child filling the watched folder beyond the run's disk budget is ended, whatever its file
// size limit allows.
TEST(InterpreterRunnerTest, DiskBudgetEndsTheRun) {
  TestFolder folder;
  CInterpreterRunner runner;
  RunConfinement confinement;
  confinement.diskFolder = folder.path();
  confinement.diskBytes = 4 << 20;
  std::string output;
  std::string script = "i=0; while :; do i=$((i+1)); head -c 1048576 /dev/zero > " + (folder / "f") +
                       "$i; sleep 0.01; done";
  EXPECT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", script}, output, 60, nullptr, confinement),
            kRunDiskLimit);
  EXPECT_LT(FolderDiskUsage(folder.path()), 16u << 20);
  EXPECT_STREQ(RunLimitText(kRunDiskLimit), "was ended at its job's disk budget");
  // A folder of the run's own output outside the watched one counts in the same budget.
  const std::string work = folder / "work", own = folder / "own";
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(own);
  confinement.diskFolder = work;
  confinement.outputFolder = own;
  script = "i=0; while :; do i=$((i+1)); head -c 1048576 /dev/zero > " + own + "/f$i; sleep 0.01; done";
  EXPECT_EQ(runner.RunConsoleProgram("/bin/sh", {"sh", "-c", script}, output, 60, nullptr, confinement),
            kRunDiskLimit);
  EXPECT_LT(FolderDiskUsage(own), 16u << 20);
}

}  // namespace
