// Test support: runs the current test once more in a child process of this test program, with
// libraries preloaded (pam_wrapper, nss_wrapper) and an environment of its own, so the wrappers
// never touch the parent or the other tests. The test body checks InPreloadedChild() to know
// which side it is on.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

inline bool InPreloadedChild() { return std::getenv("VELMORA_PRELOADED_CHILD") != nullptr; }

// Runs the current test in the child and fails the parent's test when the child fails; the
// child's output is passed on.
inline void RunCurrentTestPreloaded(const std::vector<std::string>& preloads,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string preload;
  for (const std::string& lib : preloads) preload += (preload.empty() ? "" : ":") + lib;

  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (var.rfind("LD_PRELOAD=", 0) == 0 || var.rfind("ASAN_OPTIONS=", 0) == 0) continue;
    vars.push_back(var);
  }
  // The sanitizer runtime is not first among the libraries once others are preloaded.
  const char* asan = std::getenv("ASAN_OPTIONS");
  vars.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                 "verify_asan_link_order=0");
  vars.push_back("LD_PRELOAD=" + preload);
  vars.push_back("VELMORA_PRELOADED_CHILD=1");
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);

  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data(), filter.data(), nullptr};

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed in its preloaded child (output above)";
}
