// The program Ondreth as systemd runs it: it serves the pipe until SIGTERM and then ends
// promptly with 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Ondreth/tests/OndrethTestSupport.h"
#include "common/PipeClient.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(OndrethProgramTest, ServesThePipeUntilSigterm) {
  TestEnvironment env;
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", OwnGroupName());
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"UpdateDocumentUrl", u"https://127.0.0.1:1/version.xml");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"NewsDocumentUrl", u"https://127.0.0.1:1/news.xml");
  const std::string program = std::string(VELMORA_BINARY_DIR) + "/Ondreth/Ondreth";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("NOTIFY_SOCKET");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::u16string reply;
  for (auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
    reply = SendPipeCommand(u"EnableStartServices", u".");
    if (reply.rfind(u"Could not open pipe", 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(reply, u"OK");
  uint32_t value = 0;
  EXPECT_TRUE(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"StartServices", value, 0));
  EXPECT_EQ(value, 1u);

  auto begin = Clock::now();
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(60));  // generous: the stop is not waited out
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SendPipeCommand(u"EnableStartServices", u"."), u"Could not open pipe. GLE=2");
}

}  // namespace
