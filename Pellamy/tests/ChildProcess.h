// Child processes of the tests: started in a process group of their own, waited for with a
// bound, and ended whole when the test is done with them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dataaccess/RunProcess.h"

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Output goes to outputFd (the null device when -1).
  bool Start(const std::string& program, const std::vector<std::string>& arguments, int outputFd = -1) {
    int fd = outputFd;
    if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool started = SpawnProcessGroup(program, arguments, fd, pid_);
    if (outputFd < 0) close(fd);
    return started;
  }
  ~ChildProcess() { Kill(); }

  // The exit code once the child ended within the bound; -1 when it was killed by a signal,
  // -2 when it still runs.
  int Wait(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > end) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void Kill() {
    if (pid_ <= 0) return;
    killpg(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  int pid() const { return pid_; }

 private:
  int pid_ = 0;
};

// The program's path in the build tree.
inline std::string PellamyProgram() { return std::string(VELMORA_BINARY_DIR) + "/Pellamy/Pellamy"; }
