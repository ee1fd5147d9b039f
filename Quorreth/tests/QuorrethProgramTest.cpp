#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Quorreth/InterpreterRunner.h"

#include "QuorrethTestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string Receive(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return "";
  char buffer[256];
  ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

// The program as systemd runs it, from a folder of its own: it reports READY, answers each job
// (with the failure markers while no interpreter is installed), and stops on SIGTERM.
TEST(QuorrethProgramTest, RunsAsANotifyService) {
  TestEnvironment env;
  std::string folder = env / "Quorreth";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELMORA_BINARY_DIR "/Quorreth/Quorreth", folder + "/Quorreth");

  int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = env / "notify";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  std::string program = folder + "/Quorreth";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  unsetenv("NOTIFY_SOCKET");
  ASSERT_EQ(rc, 0);

  EXPECT_EQ(Receive(notify, 20000), "READY=1");
  WriteWholeFile(folder + "/in/CNVp.tmp.ini", "[Settings]\nType=1\n");
  WriteWholeFile(folder + "/in/CNVp.tmp", "%!PS\n");
  WriteWholeFile(folder + "/in/PREp.tmp", "%!PS\n");
  EXPECT_TRUE(WaitUntil([&] { return Exists(folder + "/out/CNVp.tmp_done"); }));
  EXPECT_EQ(ReadWholeFile(folder + "/out/CNVp.tmp_done"), "error");
  EXPECT_TRUE(WaitUntil([&] { return Exists(folder + "/out/PREp.tmp_pre_done_error"); }));

  kill(pid, SIGTERM);
  EXPECT_EQ(Receive(notify, 20000), "STOPPING=1");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(notify);
}

// The peak resident memory of a process, from /proc/<pid>/status, in kilobytes.
long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Hostile jobs against the program with low limits: a few bytes of PostScript making pages
// without end, one writing a file without end, a page printing without end, a page too large
// to render, and a 2,000-page PDF.
// Each ends within its limits with its failure marker (the PDF with its right count), and the
// service's own memory stays under a bound.
TEST(QuorrethProgramTest, HostileJobsEndWithinTheirLimits) {
  TestEnvironment env;
  std::string folder = env / "Quorreth";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELMORA_BINARY_DIR "/Quorreth/Quorreth", folder + "/Quorreth");
  WriteWholeFile(folder + "/settings.ini",
                 "[Settings]\nInterpreters=2\nInterpreterFileMegabytes=8\nInterpreterMemoryMegabytes=512\n"
                 "InterpreterOutputKilobytes=1024\nWaitSeconds=20\n");
  // 2,000 small pages.
  std::string pdf = env / "many.pdf";
  {
    std::string ps = env / "many.ps";
    WriteWholeFile(ps, "%!PS\n<< /PageSize [144 144] >> setpagedevice\n"
                       "1 1 2000 { pop 10 10 50 50 rectfill showpage } for\n");
    CInterpreterRunner runner;
    std::string output;
    ASSERT_EQ(runner.RunConsoleProgram("/usr/bin/gs",
                                       {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                        "-sOutputFile=" + pdf, ps},
                                       output, 120, nullptr),
              0)
        << output;
  }

  std::string program = folder + "/Quorreth";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(WaitUntil([&] { return Exists(folder + "/in"); }));

  // Pages without end: one file that grows until its size limit.
  const std::string pages = "%!PS\n{ showpage } loop\n";
  EXPECT_LE(pages.size(), 58u);
  // The hostile jobs are stopped at 20 s a step; the PDF is only long, and on a loaded machine
  // a step of it can take longer, so it gets the longest wait there is.
  struct Job {
    std::string name, ini, data, marker, text;
    int waitSeconds = 20;
  } jobs[] = {
      {"CNVpages.tmp", "Type=0", pages, "_done", "error"},
      // A file of its own choosing without end: not even begun, since it may write nowhere but
      // in its work folder.
      {"CNVwriter.tmp", "Type=0", "%!PS\n(x) (w) file { dup (0123456789abcdef) writestring } loop\n", "_done",
       "error"},
      {"CNVprinter.tmp", "Type=0", "%!PS\n{ (0123456789abcdef0123456789abcdef) print } loop\n", "_done", "error"},
      {"PREhuge.tmp", "", "%!PS\n<< /PageSize [100000 100000] >> setpagedevice 0 0 moveto 1 1 lineto stroke showpage\n",
       "_pre_done_error", "pre error"},
      {"PREmany.tmp", "", ReadWholeFile(pdf), "_pre_done_ok", "pre done", 60},
  };
  for (const Job& job : jobs) {
    WriteWholeFile(folder + "/in/" + job.name + ".ini", "[Settings]\n" + job.ini + "\nWaitSeconds=" + std::to_string(job.waitSeconds) + "\n");
    WriteWholeFile(folder + "/in/" + job.name, job.data);
  }
  for (const Job& job : jobs) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(folder + "/out/" + job.name + job.marker); }, 600s)) << job.name;
    EXPECT_EQ(ReadWholeFile(folder + "/out/" + job.name + job.marker), job.text) << job.name;
  }
  EXPECT_EQ(ReadWholeFile(folder + "/out/PREmany.tmp_pagescount.txt"), "2000");
  EXPECT_TRUE(ReadWholeFile(folder + "/out/PREmany.tmp_colorcoverage.txt").starts_with("[Params]\r\npages=499\r\n"));
  EXPECT_FALSE(Exists(folder + "/out/CNVwriter.tmp_pagescount.txt"));
  EXPECT_FALSE(Exists(folder + "/out/CNVpages.tmp_pagescount.txt"));
  EXPECT_FALSE(Exists(folder + "/out/CNVprinter.tmp_pagescount.txt"));
  // Nothing of the jobs is left behind in the temporary folder.
  ASSERT_TRUE(WaitUntil([&] { return TempHoldsNoJobFiles(folder + "/temp"); }));

  // The sanitised build's own overhead included; the jobs wrote gigabytes if let.
  long peak = PeakMemoryKb(pid);
  std::printf("Quorreth peak memory: %ld kB\n", peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 300L * 1024);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
