// The real program as a child process: console start and stop, READY and STOPPING under a
// stand-in for systemd's notification socket, the command endpoint it opens, and the crash
// counter of a run that did not stop in order. The child asks a scheduler socket that does not
// exist and a server port nobody listens on, so it touches no real spooler or server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "testsupport/KestrumTestSupport.h"

namespace {

constexpr int kStartBoundMs = 20000;
constexpr int kStopBoundMs = 30000;

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    std::copy(path.begin(), path.end(), address.sun_path);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool Bound() const { return bound_; }
  std::string Receive(int waitMs) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return {};
    char buffer[512];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class GrisholtProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path("program"));
    std::filesystem::create_directories(dir_.Path("run"));
    program_ = dir_.Path("program/Grisholt");
    std::filesystem::copy_file(std::string(VELMORA_BINARY_DIR) + "/Grisholt/Grisholt", program_);
    ASSERT_TRUE(WriteSelfSignedCert(dir_.Path("program/host_conn.cert"), dir_.Path("program/host_conn.key")));
    ASSERT_EQ(0, chmod(dir_.Path("program/host_conn.key").c_str(), 0600));
    WriteProductKey(dir_, "");
    dir_.Write(ConnectorValues(), "REGEDIT4\n\n\"ConnectorHost\"=\"127.0.0.1\"\n\"ConnectorHostPort\"=dword:00000001\n"
                                  "\"LogPrintDirectory\"=\"" + dir_.Path("logs") + "\"\n");
    std::filesystem::create_directories(dir_.Path("logs"));
  }
  static std::string ConnectorValues() { return "registry/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values"; }
  std::map<std::string, std::string> Environment() {
    return {{"VELMORA_REGISTRY_DIR", dir_.Path("registry")},
            {"VELMORA_RUN_DIR", dir_.Path("run")},
            {"VELMORA_LISTEN_ADDRESS", "127.0.0.1"},
            {"VELMORA_PORT_1565", "0"},
            {"CUPS_SERVER", dir_.Path("no-cupsd.sock")},
            {"TMPDIR", dir_.Root()}};
  }
  std::string Values() { return ReadWholeFile(dir_.Path(ConnectorValues())); }
  uint16_t CommandPort(const KestrumChild& child) { return child.PrintedPort("https", ""); }

  TempFolder dir_;
  std::string program_;
};

TEST_F(GrisholtProgramTest, ConsoleModeStartsServesAndStopsInOrder) {
  KestrumChild child(program_, {"-console"}, Environment());
  ASSERT_TRUE(child.Running());
  ASSERT_TRUE(child.WaitForOutput("to stop.", kStartBoundMs)) << child.output;
  const uint16_t port = CommandPort(child);
  ASSERT_NE(0, port) << child.output;
  EXPECT_NE(std::string::npos, Values().find("\"GrisholtStart\"="));
  EXPECT_EQ(std::string::npos, Values().find("\"GrisholtStop\"="));
  // No connector password is set: a command is refused.
  EXPECT_EQ(0u, TlsExchange(port, "POST /reprintjob HTTP/1.0\r\nContent-Length: 3\r\n\r\nx=1")
                    .rfind("HTTP/1.0 401 Unauthorized\r\n", 0));

  EXPECT_EQ(0, child.StopWith(SIGINT, kStopBoundMs));
  child.WaitForOutput("Grisholt stopped.", 1000);
  EXPECT_LT(child.output.find("to stop."), child.output.find("Grisholt stopped.")) << child.output;
  EXPECT_NE(std::string::npos, Values().find("\"GrisholtStop\"="));
  EXPECT_FALSE(RawClient(port).Connected());
}

TEST_F(GrisholtProgramTest, ServiceModeNotifiesReadyThenStoppingOnSigterm) {
  NotifySocket notify(dir_.Path("notify"));
  ASSERT_TRUE(notify.Bound());
  auto env = Environment();
  env["NOTIFY_SOCKET"] = dir_.Path("notify");
  KestrumChild child(program_, {}, env);
  ASSERT_TRUE(child.Running());
  EXPECT_EQ("READY=1", notify.Receive(kStartBoundMs));
  kill(child.Pid(), SIGTERM);
  EXPECT_EQ("STOPPING=1", notify.Receive(kStopBoundMs));
  EXPECT_EQ(0, child.StopWith(0, kStopBoundMs));
  EXPECT_NE(std::string::npos, Values().find("\"GrisholtStop\"="));
}

TEST_F(GrisholtProgramTest, ARunThatDidNotStopInOrderIsCountedAsACrash) {
  {
    KestrumChild killed(program_, {"-console"}, Environment());
    ASSERT_TRUE(killed.WaitForOutput("to stop.", kStartBoundMs)) << killed.output;
    killed.StopWith(SIGKILL, kStopBoundMs);
  }
  for (int run = 0; run < 2; ++run) {  // the second run follows an orderly stop: not counted
    KestrumChild child(program_, {"-console"}, Environment());
    ASSERT_TRUE(child.WaitForOutput("to stop.", kStartBoundMs)) << child.output;
    EXPECT_EQ(0, child.StopWith(SIGTERM, kStopBoundMs));
  }
  // The connector key had no counter: it is kept in the product key.
  const std::string product = ReadWholeFile(ProductKeyFolder(dir_) + "/.values");
  EXPECT_NE(std::string::npos, product.find("\"GrisholtCrashCount\"=dword:00000001")) << product;
}

}  // namespace
