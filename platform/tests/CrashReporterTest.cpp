#include "platform/crash/CrashReporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/crash/ThreadCrashGuard.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the body in a child that installs the reporter; returns the child's wait status.
template <typename Body>
int RunCrashingChild(const std::string& folder, Body body) {
  pid_t child = fork();
  if (child == 0) {
    if (!InstallCrashReporter(u"Velmora", u"4.4.2401", u"Velmora 4.4.2401 Error Report", folder)) _exit(3);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + pad[0];
}

}  // namespace

TEST(CrashReporterTest, FatalSignalsAreReportedAndStillEndTheProcess) {
  for (int signal : {SIGSEGV, SIGABRT, SIGFPE}) {
    TestFolder folder;
    int status = RunCrashingChild(folder.path(), [signal] { raise(signal); });
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(signal, WTERMSIG(status));
    std::string report = ReadFile(folder / "crash_reports.log");
    EXPECT_EQ(0u, report.find("Velmora 4.4.2401 Error Report\nVelmora 4.4.2401\npid ")) << report;
    EXPECT_NE(std::string::npos, report.find("backtrace:")) << report;
    struct stat info {};
    ASSERT_EQ(0, stat((folder / "crash_reports.log").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
  }
}

TEST(CrashReporterTest, ReportsOfLaterCrashesAreAppended) {
  TestFolder folder;
  RunCrashingChild(folder.path(), [] { raise(SIGABRT); });
  RunCrashingChild(folder.path(), [] { raise(SIGBUS); });
  std::string report = ReadFile(folder / "crash_reports.log");
  EXPECT_NE(std::string::npos, report.find("SIGABRT"));
  EXPECT_NE(std::string::npos, report.find("SIGBUS"));
}

TEST(CrashReporterTest, RemovalPutsThePreviousHandlerBack) {
  TestFolder folder;
  pid_t child = fork();
  if (child == 0) {
    signal(SIGABRT, [](int) { _exit(42); });
    InstallCrashReporter(u"Velmora", u"1", u"subject", folder.path());
    RemoveCrashReporter();
    if (!CrashReportPath().empty()) _exit(4);
    raise(SIGABRT);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(42, WEXITSTATUS(status));
  EXPECT_FALSE(std::filesystem::exists(folder / "crash_reports.log"));
}

#if !defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the sanitizer owns stack overflows.
TEST(CrashReporterTest, StackOverflowOnAGuardedThreadIsReported) {
  TestFolder folder;
  int status = RunCrashingChild(folder.path(), [] {
    CThreadCrashGuard guard;
    Recurse(0);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  EXPECT_NE(std::string::npos, ReadFile(folder / "crash_reports.log").find("SIGSEGV"));
}
#endif
