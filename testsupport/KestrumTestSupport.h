// Shared pieces of the service host's tests: a per-test registry and runtime folder, a TLS
// probe and a child process running the real program.
#pragma once

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "testsupport/TestClient.h"

extern char** environ;

// The environment of a server started by a test: its own registry and runtime folders, and
// its three listeners on 127.0.0.1 at free ports.
inline std::map<std::string, std::string> LoopbackServerEnvironment(const std::string& registry,
                                                                    const std::string& run) {
  return {{"VELMORA_REGISTRY_DIR", registry}, {"VELMORA_RUN_DIR", run},     {"VELMORA_LISTEN_ADDRESS", "127.0.0.1"},
          {"VELMORA_PORT_1561", "0"},         {"VELMORA_PORT_1562", "0"}, {"VELMORA_PORT_1563", "0"}};
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::string ProductKeyFolder(const TempFolder& dir) {
  return dir.Path("registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4");
}

// Creates the product key with the given REGEDIT4 value lines.
inline void WriteProductKey(const TempFolder& dir, const std::string& valueLines) {
  dir.Write("registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values", "REGEDIT4\n\n" + valueLines);
}

// One request over TLS, from the source address when one is given; empty when the handshake fails.
inline std::string TlsExchange(uint16_t port, const std::string& request, const char* source = nullptr) {
  RawClient client(port, source);
  if (!client.Connected()) return {};
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, client.Fd());
  std::string reply;
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buffer[8192];
    int got;
    while ((got = SSL_read(ssl, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(got));
    if (reply.empty()) reply = "(handshake only)";
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return reply;
}

inline const char* kTestConnection = "GET /test_connection HTTP/1.0\r\nHost: localhost\r\n\r\n";

// Copies the built server into folder/Kestrum with a self-signed pair beside it; its path.
inline std::string InstallProgramCopy(const TempFolder& dir, const std::string& folder, bool withCert = true) {
  std::filesystem::create_directories(dir.Path(folder));
  std::string program = dir.Path(folder + "/Kestrum");
  std::filesystem::copy_file(std::string(VELMORA_BINARY_DIR) + "/Kestrum/Kestrum", program);
  if (withCert) WriteSelfSignedCert(dir.Path(folder + "/host.cert"), dir.Path(folder + "/host.key"));
  return program;
}

// The real server program as a child process, its standard output on a pipe.
class KestrumChild {
 public:
  // program: a copy of the built server, so that its folder (certificates, keys, logs) is the
  // test's own.
  KestrumChild(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : all) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~KestrumChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Reads output until it holds `text` or waitMs passes.
  bool WaitForOutput(const std::string& text, int waitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (output.find(text) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, left) != 1) return false;
      char buffer[4096];
      ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  // The port printed after "<scheme>://127.0.0.1:" on the line ending with the label.
  uint16_t PrintedPort(const std::string& scheme, const std::string& label) const {
    std::istringstream lines(output);
    std::string line;
    std::string prefix = scheme + "://127.0.0.1:";
    while (std::getline(lines, line)) {
      size_t at = line.find(prefix);
      if (at != std::string::npos && line.find(label) != std::string::npos)
        return static_cast<uint16_t>(std::stoi(line.substr(at + prefix.size())));
    }
    return 0;
  }
  // Sends the signal and waits (bounded) for the exit; the exit code, or -1.
  int StopWith(int signal, int waitMs) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};
