#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Pellamy/tests/ChildProcess.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

// Whether another process holds the session's instance lock.
bool LockHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

TEST(SecondInstanceTest, SecondStartInTheSessionEndsWithOne) {
  TestEnvironment env;
  const std::string runtime = env / "session";
  std::filesystem::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_STATE_HOME", (env / "state").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  ChildProcess first;
  ASSERT_TRUE(first.Start(PellamyProgram(), {"Pellamy"}));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!LockHeld(runtime + "/PELLAMYQUITMESSAGE")) {
    ASSERT_EQ(first.Wait(std::chrono::milliseconds(0)), -2) << "the first instance ended";
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the first instance never took its lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ChildProcess second;
  ASSERT_TRUE(second.Start(PellamyProgram(), {"Pellamy"}));
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 1);
  EXPECT_EQ(first.Wait(std::chrono::milliseconds(0)), -2) << "the first instance must keep running";

  // Once the first is gone, a new start is the session's instance.
  first.Kill();
  ChildProcess third;
  ASSERT_TRUE(third.Start(PellamyProgram(), {"Pellamy"}));
  const auto thirdEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!LockHeld(runtime + "/PELLAMYQUITMESSAGE") && std::chrono::steady_clock::now() < thirdEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(LockHeld(runtime + "/PELLAMYQUITMESSAGE"));
  EXPECT_EQ(third.Wait(std::chrono::milliseconds(0)), -2);
}

// An X display with no server behind it: the tray says so and ends with 1, where Qt would abort.
TEST(DisplayTest, ADisplayWithoutAServerEndsWithTheMessageAndOne) {
  TestEnvironment env;
  int number = 99;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
    ++number;
  setenv("XDG_RUNTIME_DIR", (env / "").c_str(), 1);
  setenv("XDG_STATE_HOME", (env / "state").c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
  const std::string output = env / "output.txt";
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ChildProcess tray;
  const bool started = tray.Start(PellamyProgram(), {"Pellamy"}, fd);
  close(fd);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(started);
  EXPECT_EQ(tray.Wait(std::chrono::seconds(60)), 1);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("needs a display"), std::string::npos) << text;
  EXPECT_NE(text.find(":" + std::to_string(number) + " cannot be opened"), std::string::npos) << text;
}

}  // namespace
