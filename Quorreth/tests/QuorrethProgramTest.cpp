#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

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

}  // namespace
