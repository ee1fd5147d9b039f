// The private CUPS scheduler of scripts/services/cupsd.sh as the service tests see it: its
// details from <services dir>/cupsd.env, queues of a test's own (a unique name, a "capture"
// device whose backend writes each printed job to <folder>/job-<id>.prn), and the command-line
// tools run as child processes against it.
#pragma once

#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/TestFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

class CupsTestServer {
 public:
  // servicesDir: where the scheduler's details are; $VELMORA_TEST_SERVICES_DIR (or the
  // repository's build/test-services) when empty.
  explicit CupsTestServer(const std::string& servicesDir = "") {
    const char* dir = std::getenv("VELMORA_TEST_SERVICES_DIR");
    std::string path = (servicesDir.empty() ? std::string(dir && *dir ? dir : VELMORA_SOURCE_DIR "/build/test-services")
                                            : servicesDir) + "/cupsd.env";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      values_[line.substr(0, eq)] = value;
    }
    if (socket().empty())
      missing_ = "the CUPS test scheduler is not running (no " + path +
                 "); start it with scripts/services/cupsd.sh start, or run make test";
  }

  const std::string& missing() const { return missing_; }
  std::string socket() const { return Get("VELMORA_CUPSD_SOCKET"); }
  int port() const { return std::atoi(Get("VELMORA_CUPSD_PORT").c_str()); }

  // Options of a spooler on this scheduler: over its Unix socket, or over TCP on 127.0.0.1.
  CupsSpoolerOptions Options(bool tcp = false) const {
    CupsSpoolerOptions o;
    o.server = tcp ? Get("VELMORA_CUPSD_HOST") : socket();
    o.port = tcp ? port() : 0;
    o.spoolDirectory = Get("VELMORA_CUPSD_SPOOL");
    o.pollInterval = std::chrono::milliseconds(50);
    // Watches poll; a test of the notifier's wakes names its own socket.
    o.notifier.clear();
    return o;
  }

  // Runs a program with these arguments; its exit code (-1 when it could not run), its
  // standard output in `out`.
  static int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    // Made before the fork: the child of a process with threads must not allocate (a lock
    // another thread held at the fork stays locked in it).
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      dup2(pipeFds[1], 1);
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs one of the CUPS tools against this scheduler ("lp", "lpadmin", ...).
  int Tool(const std::string& tool, std::vector<std::string> args, std::string* out = nullptr) const {
    args.insert(args.begin(), {tool, "-h", socket()});
    return Run(args, out);
  }

 private:
  std::string Get(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }

  std::map<std::string, std::string> values_;
  std::string missing_;
};

// A scheduler of its own, started with scripts/services/cupsd.sh (state in `folder`) and
// stopped with the object: for a test whose program takes over every queue of its scheduler.
class PrivateCupsScheduler {
 public:
  explicit PrivateCupsScheduler(const std::string& folder) : folder_(folder) {
    std::string out;
    started_ = Script("start", &out) == 0;
    if (!started_) why_ = "scripts/services/cupsd.sh start failed: " + out;
  }
  ~PrivateCupsScheduler() {
    if (started_) Script("stop", nullptr);
  }
  PrivateCupsScheduler(const PrivateCupsScheduler&) = delete;
  PrivateCupsScheduler& operator=(const PrivateCupsScheduler&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  // Stops the scheduler's process, waits `seconds` and starts it again on the same folder, port
  // and socket (its queues and held jobs come back): true when it runs again.
  bool Restart(int seconds) { return started_ && Script("restart", nullptr, std::to_string(seconds)) == 0; }
  // The same as systemd restarts Debian's cups.service: the scheduler and every process under it
  // are stopped at once, and it starts again once all of them have ended.
  bool RestartUnit(int seconds) {
    return started_ && Script("restart-unit", nullptr, std::to_string(seconds)) == 0;
  }
  // As systemctl reload cups (and cupsctl) asks it: SIGHUP, answered at once; the scheduler
  // reloads once its printing jobs ended or its ReloadTimeout passed.
  bool Reload() { return started_ && Script("reload", nullptr) == 0; }
  const std::string& folder() const { return folder_; }
  // The scheduler's process as its script recorded it; 0 when none is.
  pid_t Pid() const {
    std::ifstream env(folder_ + "/cupsd.env");
    const std::string key = "VELMORA_CUPSD_DIR='";
    for (std::string line; std::getline(env, line);) {
      if (!line.starts_with(key) || line.size() <= key.size()) continue;
      std::ifstream file(line.substr(key.size(), line.size() - key.size() - 1) + "/cupsd.pid");
      pid_t pid = 0;
      return file >> pid ? pid : 0;
    }
    return 0;
  }

 private:
  int Script(const std::string& command, std::string* out, const std::string& argument = "") {
    // The scheduler's own folder in /tmp: its socket path must stay short.
    std::vector<std::string> args = {"env", "-C", "/", "VELMORA_TEST_SERVICES_DIR=" + folder_, "TMPDIR=/tmp", "bash",
                                     VELMORA_SOURCE_DIR "/scripts/services/cupsd.sh", command};
    if (!argument.empty()) args.push_back(argument);
    return CupsTestServer::Run(args, out);
  }
  std::string folder_;
  bool started_ = false;
  std::string why_;
};

// A queue of one test, removed with the object; its printed jobs land in its folder.
class CupsTestQueue {
 public:
  // policy: the queue's operation policy ("velmora": the connector's), the scheduler's default
  // when empty.
  // model: a driver ("drv:///sample.drv/generic.ppd"), so that CUPS's filters make what the
  // device gets; a raw queue when empty.
  explicit CupsTestQueue(const CupsTestServer& server, bool holdNewJobs = false, const std::string& policy = "",
                         const std::string& model = "")
      : server_(server) {
    static std::atomic<int> counter{0};
    std::random_device random;
    name_ = "velmora_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
            std::to_string(random() % 100000);
    // The backend may run as another user: the folder must be reachable and writable for it.
    chmod(folder_.path().c_str(), 0777);
    std::vector<std::string> args = {"-p", name_, "-v", "capture:" + folder_.path(), "-E"};
    if (holdNewJobs) args.insert(args.end(), {"-o", "job-hold-until-default=indefinite"});
    if (!policy.empty()) args.insert(args.end(), {"-o", "printer-op-policy=" + policy});
    if (!model.empty()) args.insert(args.end(), {"-m", model});
    ok_ = server_.Tool("lpadmin", args) == 0;
  }
  ~CupsTestQueue() { server_.Tool("lpadmin", {"-x", name_}); }
  CupsTestQueue(const CupsTestQueue&) = delete;
  CupsTestQueue& operator=(const CupsTestQueue&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // Where the device's files are (readable and writable by every user).
  std::string folder() const { return folder_.path(); }
  std::u16string wideName() const { return std::u16string(name_.begin(), name_.end()); }

  // Sends a file with lp; the new job's id, 0 when lp failed.
  uint32_t Submit(const std::string& data, std::vector<std::string> options = {}) { return SubmitAs("", data, options); }
  // The same, lp run as that local user (runuser; the caller is root) unless it is empty.
  uint32_t SubmitAs(const std::string& user, const std::string& data, std::vector<std::string> options = {}) {
    return SubmitAs(user, std::vector<std::string>{data}, std::move(options));
  }
  // The same for a job of several documents, one file each.
  uint32_t SubmitAs(const std::string& user, const std::vector<std::string>& documents,
                    std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"-d", name_};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& data : documents) {
      std::string file = folder_ / ("input-" + std::to_string(++inputs_));
      std::ofstream(file, std::ios::binary) << data;
      chmod(file.c_str(), 0644);
      args.push_back(file);
    }
    std::string out;
    if (user.empty()) {
      if (server_.Tool("lp", args, &out) != 0) return 0;
    } else {
      args.insert(args.begin(), {"runuser", "-u", user, "--", "lp", "-h", server_.socket()});
      if (CupsTestServer::Run(args, &out) != 0) return 0;
    }
    // "request id is NAME-ID (1 file(s))"
    std::string marker = name_ + "-";
    size_t at = out.find(marker);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(out.c_str() + at + marker.size(), nullptr, 10));
  }

  // The bytes the device received for the job, once they are there (empty after `timeout`).
  std::string Printed(uint32_t jobId, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::string path = folder_ / ("job-" + std::to_string(jobId) + ".prn");
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::ifstream in(path, std::ios::binary);
      if (in) {
        std::ostringstream data;
        data << in.rdbuf();
        return data.str();
      }
      if (std::chrono::steady_clock::now() >= end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool WasPrinted(uint32_t jobId) const { return access((folder_ / ("job-" + std::to_string(jobId) + ".prn")).c_str(), F_OK) == 0; }
  // The copies the device was asked for with the job, 0 when it was not printed.
  int PrintedCopies(uint32_t jobId) const {
    std::ifstream in(folder_ / ("job-" + std::to_string(jobId) + ".copies"));
    int copies = 0;
    return in >> copies ? copies : 0;
  }
  // How often the device received each job.
  std::map<uint32_t, int> PrintCounts() const {
    std::map<uint32_t, int> counts;
    std::ifstream in(folder_ / "printed.log");
    uint32_t id = 0;
    while (in >> id) ++counts[id];
    return counts;
  }

 private:
  const CupsTestServer& server_;
  TestFolder folder_;
  std::string name_;
  bool ok_ = false;
  int inputs_ = 0;
};
