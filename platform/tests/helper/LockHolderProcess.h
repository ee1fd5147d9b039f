// Test support: runs velmora_lock_holder (tests/helper/LockHolder.cpp) as a second process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

class LockHolderProcess {
 public:
  // Starts "velmora_lock_holder <mode> <name>" with pipes on its standard input and output.
  LockHolderProcess(const std::string& mode, const std::string& name) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = std::string(VELMORA_BINARY_DIR) + "/tests/velmora_lock_holder";
    char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(name.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~LockHolderProcess() {
    CloseInput();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  LockHolderProcess(const LockHolderProcess&) = delete;
  LockHolderProcess& operator=(const LockHolderProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the helper prints, without its line feed; empty at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (stdout_ >= 0 && read(stdout_, &c, 1) == 1) {
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  // Ends the helper's standard input: a holder then releases its lock.
  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // Waits for the helper to end; its exit status, or -1.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};
