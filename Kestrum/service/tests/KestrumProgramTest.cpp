// The real program as a child process: its ports, its stop signals and its systemd messages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "Kestrum/http/tests/RunProgram.h"
#include "testsupport/KestrumTestSupport.h"
#include "common/StringUtil.h"
#include "platform/text/CharsetConvert.h"

namespace {

constexpr int kStartBoundMs = 20000;
constexpr int kStopBoundMs = 20000;

// A stand-in for systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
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
  // The next message within waitMs, or "".
  std::string Receive(int waitMs) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return std::string();
    char buffer[512];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Every event-log file in the folder, joined, as text (the files are UTF-16LE).
std::u16string EventLogText(const std::string& folder) {
  std::u16string text;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 11 || name.compare(name.size() - 11, 11, "_events.log") != 0) continue;
    std::string bytes = ReadWholeFile(entry.path().string());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return text;
}

class KestrumProgramTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Environment() {
    return LoopbackServerEnvironment(dir.Path("registry"), dir.Path("run"));
  }
  TempFolder dir;
};


TEST_F(KestrumProgramTest, ConsoleModeAnswersOnThePlainAndTlsPortsAndStopsOnSigterm) {
  KestrumChild child(InstallProgramCopy(dir, "program"), {"console"}, Environment());
  ASSERT_TRUE(child.Running());
  ASSERT_TRUE(child.WaitForOutput("to stop.", kStartBoundMs)) << child.output;
  uint16_t plainPort = child.PrintedPort("http", "(plain)");
  uint16_t tlsPort = child.PrintedPort("https", "(TLS)");
  ASSERT_NE(0, plainPort) << child.output;
  ASSERT_NE(0, tlsPort) << child.output;

  RawClient plain(plainPort);
  ASSERT_TRUE(plain.Send(kTestConnection));
  EXPECT_EQ(0u, plain.ReadAll().rfind("HTTP/1.", 0));
  EXPECT_EQ(0u, TlsExchange(tlsPort, kTestConnection).rfind("HTTP/1.", 0));

  EXPECT_EQ(0, child.StopWith(SIGTERM, kStopBoundMs));
  EXPECT_FALSE(RawClient(plainPort).Connected());
}

TEST_F(KestrumProgramTest, ServiceModeNotifiesReadyThenStoppingOnSigterm) {
  NotifySocket notify(dir.Path("notify"));
  ASSERT_TRUE(notify.Bound());
  auto env = Environment();
  env["NOTIFY_SOCKET"] = dir.Path("notify");
  KestrumChild child(InstallProgramCopy(dir, "program"), {}, env);
  ASSERT_TRUE(child.Running());
  EXPECT_EQ("READY=1", notify.Receive(kStartBoundMs));
  ASSERT_TRUE(child.WaitForOutput("(plain)", kStartBoundMs)) << child.output;
  RawClient plain(child.PrintedPort("http", "(plain)"));
  EXPECT_TRUE(plain.Connected());

  // The started line is written right after READY; the stopped line before the stop work.
  ASSERT_TRUE(WaitUntil([&] { return EventLogText(dir.Path("program")).find(u"Service started Kestrum (Ok)") !=
                                     std::u16string::npos; },
                        kStartBoundMs));
  kill(child.Pid(), SIGTERM);
  EXPECT_EQ("STOPPING=1", notify.Receive(kStopBoundMs));
  EXPECT_EQ(0, child.StopWith(0, kStopBoundMs));
  std::u16string log = EventLogText(dir.Path("program"));
  size_t started = log.find(u"\tService started Kestrum (Ok)\r\n");
  size_t stopped = log.find(u"\tService stopped Kestrum (Ok)\r\n");
  ASSERT_NE(std::u16string::npos, started);
  ASSERT_NE(std::u16string::npos, stopped);
  EXPECT_LT(started, stopped);
  EXPECT_EQ(std::u16string::npos, log.find(u"Service started", stopped));
}

// The service's event-log lines go to a file already past the file-size limit: each write
// fails, and the service goes on and stops normally instead of being ended by SIGXFSZ.
TEST_F(KestrumProgramTest, AWritePastTheFileSizeLimitFailsWithoutEndingTheService) {
  constexpr rlim_t kLimit = 64 * 1024;
  const std::string program = InstallProgramCopy(dir, "program");
  std::vector<std::string> logs;
  const time_t now = time(nullptr);
  for (time_t day : {now, now + 24 * 3600}) {  // a start just before midnight writes into the next day
    tm local{};
    localtime_r(&day, &local);
    char name[40];
    snprintf(name, sizeof name, "/%04d_%02d_%02d_events.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    logs.push_back(dir.Path("program") + name);
    std::ofstream(logs.back(), std::ios::binary) << std::string(2 * kLimit, 'x');
  }
  // The child inherits the limit; this test process keeps its own.
  rlimit own{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &own));
  rlimit low = own;
  low.rlim_cur = kLimit;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &low));
  KestrumChild child(program, {}, Environment());
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &own));
  ASSERT_TRUE(child.Running());
  ASSERT_TRUE(child.WaitForOutput("(plain)", kStartBoundMs)) << child.output;
  RawClient plain(child.PrintedPort("http", "(plain)"));
  ASSERT_TRUE(plain.Send(kTestConnection));
  EXPECT_EQ(0u, plain.ReadAll().rfind("HTTP/1.", 0));
  // The stop writes its line before the shutdown work: a signal death shows as -1 here.
  EXPECT_EQ(0, child.StopWith(SIGTERM, kStopBoundMs)) << child.output;
  for (const std::string& log : logs) EXPECT_EQ(2 * kLimit, std::filesystem::file_size(log)) << log;
}

TEST_F(KestrumProgramTest, ConsoleModesWriteNoServiceLines) {
  for (const char* mode : {"console", "-console"}) {
    SCOPED_TRACE(mode);
    TempFolder own;
    KestrumChild child(InstallProgramCopy(own, "program"), {mode}, Environment());
    ASSERT_TRUE(child.WaitForOutput("to stop.", kStartBoundMs)) << child.output;
    EXPECT_EQ(0, child.StopWith(SIGTERM, kStopBoundMs));
    std::u16string log = EventLogText(own.Path("program"));
    EXPECT_EQ(std::u16string::npos, log.find(u"Service started"));
    EXPECT_EQ(std::u16string::npos, log.find(u"Service stopped"));
  }
}

TEST_F(KestrumProgramTest, SigtermDuringTheStartStillGivesReadyThenStopping) {
  NotifySocket notify(dir.Path("notify"));
  ASSERT_TRUE(notify.Bound());
  auto env = Environment();
  env["NOTIFY_SOCKET"] = dir.Path("notify");
  KestrumChild child(InstallProgramCopy(dir, "program"), {}, env);
  ASSERT_TRUE(child.Running());
  // The trace switch is made once the stop signals are held for the stop wait, just before
  // the start: from then on a SIGTERM must lead to an orderly stop.
  auto switchMade = [&] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("run"), ignored))
      if (entry.path().extension() == ".event") return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil(switchMade, kStartBoundMs));
  kill(child.Pid(), SIGTERM);
  EXPECT_EQ("READY=1", notify.Receive(kStartBoundMs));
  EXPECT_EQ("STOPPING=1", notify.Receive(kStopBoundMs));
  EXPECT_EQ(0, child.StopWith(0, kStopBoundMs));
}

TEST_F(KestrumProgramTest, AStartWithoutAnyListenerExitsNonZero) {
  // Every port taken by this test's own listening socket.
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(taken, 1));
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));
  auto env = Environment();
  env["VELMORA_PORT_1561"] = env["VELMORA_PORT_1562"] = env["VELMORA_PORT_1563"] = port;
  KestrumChild child(InstallProgramCopy(dir, "program"), {}, env);
  ASSERT_TRUE(child.Running());
  EXPECT_EQ(1, child.StopWith(0, kStartBoundMs));
  close(taken);
}

}  // namespace
