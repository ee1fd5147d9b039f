// Printer discovery on a real subnet that only the test can see: the test runs itself again in
// a network namespace of its own, joined by a veth pair to a second namespace where a private
// snmpd answers. There the server lists the subnet of its own interfaces, pings every host and
// asks the ones that answer over SNMP; with no route out of the namespace, no probe can reach
// the machine's networks.
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "Kestrum/http/tests/RunProgram.h"
#include "Kestrum/snmp/SubnetDiscovery.h"
#include "Kestrum/snmp/tests/SnmpTestAgents.h"
#include "common/WorkerThreadControl.h"
#include "platform/tests/helper/TestFolders.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set in the run inside the namespace: where it writes why it could not build the link.
constexpr char kInsideVariable[] = "VELMORA_NETNS_DISCOVERY_REPORT";
// The exit code of a child that could not leave the machine's network namespace.
constexpr int kUnshareFailed = 77;
// A /29 that exists only inside the two namespaces.
constexpr char kSubnet[] = "10.231.77.";
constexpr char kAgentAddress[] = "10.231.77.1";
constexpr char kServerAddress[] = "10.231.77.2";
constexpr auto kRunLimit = std::chrono::seconds(180);

std::string FindProgram(std::initializer_list<const char*> candidates) {
  for (const char* path : candidates) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test program run again, filtered to one test, in a new network namespace and a process
// group of its own: whatever it starts (the peer namespace's holder, snmpd) is in that group and
// is killed with it, however the run ends.
class NamespacedRun {
 public:
  NamespacedRun() = default;
  ~NamespacedRun() { KillAndReap(); }
  NamespacedRun(const NamespacedRun&) = delete;
  NamespacedRun& operator=(const NamespacedRun&) = delete;

  // The run's temporary files go below folder, which outlives it even when it is killed.
  bool Start(const std::string& filter, const std::string& folder) {
    const std::string report = folder + "/report", output = folder + "/output", temporary = folder + "/tmp";
    if (mkdir(temporary.c_str(), 0700) != 0) return false;
    // Everything the child needs is made before the fork: it only makes async-signal-safe calls.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + filter, "--gtest_color=no"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind(std::string(kInsideVariable) + "=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back(std::string(kInsideVariable) + "=" + report);
    env.push_back("TMPDIR=" + temporary);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (unshare(CLONE_NEWNET) != 0) _exit(kUnshareFailed);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    if (pid_ < 0) return false;
    setpgid(pid_, pid_);
    return true;
  }

  // The child's wait status once it has ended; nothing when the limit passed first (the whole
  // group is killed then).
  std::optional<int> Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      siginfo_t info = {};
      // Not reaped yet: while the child is a zombie its group id cannot be taken by another.
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    KillAndReap();
    return std::nullopt;
  }

 private:
  void KillAndReap() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
};

// A process holding a second network namespace: the printer's side of the link. It dies with
// the run that made it.
class PeerNamespace {
 public:
  PeerNamespace() = default;
  ~PeerNamespace() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  bool Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      const char made = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      if (write(fds[1], &made, 1) != 1 || !made) _exit(1);
      close(fds[1]);
      for (;;) pause();
    }
    close(fds[1]);
    char made = 0;
    const bool ready = pid_ > 0 && read(fds[0], &made, 1) == 1 && made == 1;
    close(fds[0]);
    return ready;
  }
  std::string pid() const { return std::to_string(pid_); }

 private:
  pid_t pid_ = 0;
};

class NetworkDiscoveryNamespaceTest : public WebTest {
 protected:
  void SetUp() override {
    const char* report = std::getenv(kInsideVariable);
    inside_ = report && *report;
    if (inside_) {
      report_ = report;
      WebTest::SetUp();
    }
  }
  void TearDown() override {
    if (inside_) WebTest::TearDown();
  }

  // The run inside the namespace. Where the link cannot be built it skips, with the reason
  // in the report file for the run outside.
  void DiscoverInNamespace();
  std::string Unavailable(const std::string& why) {
    std::ofstream(report_) << why;
    return why;
  }
  // ip with its arguments, bounded in time; prefix runs it in the peer namespace.
  static bool Ip(const std::vector<std::string>& prefix, std::initializer_list<const char*> arguments) {
    std::vector<std::string> args = {"timeout", "20"};
    args.insert(args.end(), prefix.begin(), prefix.end());
    args.push_back(FindProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}));
    for (const char* a : arguments) args.emplace_back(a);
    return RunProgram(args).exitCode == 0;
  }

  bool inside_ = false;
  std::string report_;
};

void NetworkDiscoveryNamespaceTest::DiscoverInNamespace() {
  // A fresh namespace: loopback at most, so every host listed below is one of ours.
  std::vector<InterfaceAddress> rows;
  ASSERT_TRUE(ReadInterfaceAddresses(rows));
  for (const InterfaceAddress& row : rows) {
    ASSERT_EQ(row.address.rfind("127.", 0), 0u) << "not in a network namespace of our own: " << row.address;
  }
  SnmpTestService service;
  ASSERT_EQ(service.missing(), "");
  const std::string nsenter = FindProgram({"/usr/bin/nsenter", "/bin/nsenter", "/usr/sbin/nsenter"});
  PeerNamespace peer;
  ASSERT_TRUE(peer.Start()) << "no second network namespace";
  const std::vector<std::string> inPeer = {nsenter, "-t", peer.pid(), "-n"};
  const std::string here = std::string(kServerAddress) + "/29";
  const std::string there = std::string(kAgentAddress) + "/29";
  ASSERT_TRUE(Ip({}, {"link", "set", "lo", "up"}));
  if (!Ip({}, {"link", "add", "name", "vlm0", "type", "veth", "peer", "name", "vlm1", "netns", peer.pid().c_str()})) {
    GTEST_SKIP() << Unavailable("no veth pair could be made between two network namespaces");
  }
  ASSERT_TRUE(Ip({}, {"address", "add", here.c_str(), "dev", "vlm0"}));
  ASSERT_TRUE(Ip({}, {"link", "set", "vlm0", "up"}));
  ASSERT_TRUE(Ip(inPeer, {"link", "set", "lo", "up"}));
  ASSERT_TRUE(Ip(inPeer, {"address", "add", there.c_str(), "dev", "vlm1"}));
  ASSERT_TRUE(Ip(inPeer, {"link", "set", "vlm1", "up"}));

  // The printer listens where printers do, on port 161 of its own address.
  TestFolder folder;
  SnmpTestAgent agent(service, folder / "agent");
  agent.Set(kOidMarkerLifeCount, "counter", "4242");
  ASSERT_TRUE(agent.Start(kAgentAddress, 161, inPeer)) << "snmpd did not answer in the peer namespace";

  web_->Load();
  PrinterQueryConfig config;
  config.snmpTimeoutMs = 400;
  config.pingTimeoutMs = 2000;
  // Name look-ups stay in the test (a resolver daemon outside the namespace could still send
  // them out); the printer is known by its address.
  config.reverse = [](const std::string&) { return std::string(); };
  web_->SetPrinterQueryConfig(config);
  std::vector<std::string> subnet;
  for (int host = 1; host <= 6; ++host) subnet.push_back(kSubnet + std::to_string(host));
  ASSERT_EQ(web_->DiscoveryHosts(), subnet);

  WorkerThreadControl control;  // never stopped
  ASSERT_EQ(web_->ProcessNetworkDiscovery(control), 1);
  const auto printers = web_->PrinterCache.Get();
  ASSERT_EQ(printers->size(), 1u);  // the server's own address answers the ping but is no printer
  const PrinterRecord& created = printers->begin()->second;
  EXPECT_EQ(created.Name, Utf8ToWide(kAgentAddress));
  EXPECT_EQ(created.Networked, 1);
  EXPECT_EQ(created.Monitored, 1);
  EXPECT_EQ(created.ComputerID, 0);

  // The watcher's next counter round reads the new printer.
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_" + Utf8ToWide(kAgentAddress)), u"4242");
}

TEST_F(NetworkDiscoveryNamespaceTest, FindsTheAgentOnTheLocalSubnetAndCreatesThePrinter) {
  if (inside_) {
    DiscoverInNamespace();
    return;
  }
  const auto unavailable = [](const std::string& why) {
    return why + (UnderCi() ? " (CI runs this test as root, where it must run)" : "");
  };
  SnmpTestService service;
  if (!service.missing().empty()) {
    if (UnderCi()) FAIL() << service.missing();
    GTEST_SKIP() << service.missing();
  }
  if (FindProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}).empty() ||
      FindProgram({"/usr/bin/nsenter", "/bin/nsenter", "/usr/sbin/nsenter"}).empty()) {
    const std::string why = unavailable("ip (iproute2) and nsenter (util-linux) are needed to link two namespaces");
    if (UnderCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }

  TestFolder folder;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  NamespacedRun run;
  ASSERT_TRUE(run.Start(std::string(test->test_suite_name()) + "." + test->name(), folder.path()));
  const std::optional<int> status = run.Wait(kRunLimit);
  const std::string log = ReadWhole(folder / "output");
  ASSERT_TRUE(status) << "the run in the namespace took longer than " << kRunLimit.count() << " s:\n" << log;
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == kUnshareFailed) {
    const std::string why = unavailable("cannot make a network namespace (needs root or CAP_SYS_ADMIN)");
    if (UnderCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const bool passed = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  ASSERT_TRUE(passed) << "the run in the namespace failed:\n" << log;
  const std::string skipped = ReadWhole(folder / "report");
  if (!skipped.empty()) {
    if (UnderCi()) FAIL() << unavailable(skipped);
    GTEST_SKIP() << skipped;
  }
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

}  // namespace
