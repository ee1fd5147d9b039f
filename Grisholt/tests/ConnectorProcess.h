// The built connector program as a child process of a test or a benchmark: copied into a folder
// of its own with a certificate and key beside it, run in console mode with the open-file limit
// set in the child before it starts; its standard output and error go to a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TestCert.h"

extern char** environ;

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline size_t CountEntries(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The built connector, copied into the test's folder with its certificate and key beside it,
// run in console mode with RLIMIT_NOFILE set in the child before it starts; its standard output
// and error (sanitizer reports included) go to a file.
class ConnectorProcess {
 public:
  ConnectorProcess(const std::string& folder, std::map<std::string, std::string> env, rlim_t openFiles)
      : folder_(folder), output_(folder + "/output.txt") {
    const std::string program = folder + "/Grisholt";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::exists(program))
      std::filesystem::copy_file(std::string(VELMORA_BINARY_DIR) + "/Grisholt/Grisholt", program, ec);
    if (!std::filesystem::exists(folder + "/host_conn.cert")) {
      WriteSelfSignedCert(folder + "/host_conn.cert", folder + "/host_conn.key");
      chmod((folder + "/host_conn.key").c_str(), 0600);
    }
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [name, value] : env) all[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : all) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = "-console";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // Everything the child needs is made before the fork: it only calls what is safe there.
    const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const rlimit limit = {openFiles, openFiles};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      closefrom(3);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(out);
    close(in);
  }
  ~ConnectorProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ConnectorProcess(const ConnectorProcess&) = delete;
  ConnectorProcess& operator=(const ConnectorProcess&) = delete;

  bool WaitReady() {
    return WaitUntil([&] { return Output().find("to stop.") != std::string::npos || !Alive(); }, std::chrono::seconds(60)) && Alive();
  }
  bool Alive() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  std::string Output() const { return ReadAll(output_); }
  // Entries of /proc/<pid>/fd.
  size_t OpenDescriptors() const { return CountEntries("/proc/" + std::to_string(pid_) + "/fd"); }
  // Its open descriptors by what they are: "socket", "pipe", "anon_inode" or the file's path.
  std::map<std::string, int> DescriptorKinds() const {
    std::map<std::string, int> kinds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (const size_t colon = target.find(":["); colon != std::string::npos) target.resize(colon);
      ++kinds[target];
    }
    return kinds;
  }
  // SIGTERM and a bounded wait; the exit code, -1 when it did not end so, -2 for a signal. The
  // bound is generous: a connector stopped amid a burst ends its jobs' calls first, which on a
  // busy machine took over a minute.
  int Stop(std::chrono::milliseconds bound = std::chrono::seconds(180)) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  std::string folder_;
  std::string output_;
  pid_t pid_ = -1;
};
