#include "common/PipeClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ComputerName.h"
#include "platform/pipe/MessagePipe.h"

namespace {

// Serves the helper service's pipe as the service does: each request gets one reply message,
// and a connection stays open for further requests until the client closes it. The reply is made
// by `respond` from the raw request bytes and is sent as it comes back, so a test can send
// anything at all.
class TestPipeServer {
 public:
  using Respond = std::function<std::string(const std::string& request)>;
  static inline const std::string kHangUp = "<hang up>";  // close without a reply

  explicit TestPipeServer(Respond respond) : respond_(std::move(respond)) {
    EXPECT_EQ(listener_.Listen(kHelperPipeName, 0600, 16), 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~TestPipeServer() {
    stop_ = true;
    thread_.join();
  }

  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      MessagePipe client;
      if (listener_.Accept(client, 20) != 0) continue;
      std::string request;
      while (!stop_ && client.Receive(request, 65536) == 0) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        std::string reply = respond_(request);
        if (reply == kHangUp) break;
        client.Send(reply);
      }
    }
  }

  Respond respond_;
  MessagePipeListener listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Each test gets a runtime folder of its own.
class PipeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmora-pipeclient-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runDir_ = dir;
    setenv("VELMORA_RUN_DIR", dir, 1);
  }
  void TearDown() override {
    unsetenv("VELMORA_RUN_DIR");
    std::filesystem::remove_all(runDir_);
  }
  std::string runDir_;
};

// The reply bytes of a text, as the service sends it.
std::string Reply(const std::u16string& text) { return PipeMessageFromText(text); }

TEST_F(PipeClientTest, TheCommandGoesAsUtf16WithItsNulAndTheReplyComesBack) {
  TestPipeServer server([](const std::string& request) {
    return Reply(u"Echo=" + PipeMessageText(request) + u";Count=1");
  });
  EXPECT_EQ(SendPipeCommand(u"SetPass=Grüße\u20AC", u"."), u"Echo=SetPass=Grüße\u20AC;Count=1");
  EXPECT_EQ(SendPipeCommand(u"", u"."), u"Echo=;Count=1");

  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // 14 units and the NUL, each as two bytes with the low byte first.
  const char expected[] = "S\0e\0t\0P\0a\0s\0s\0=\0G\0r\0\xFC\0\xDF\0e\0\xAC\x20\0";
  EXPECT_EQ(requests[0], std::string(expected, 30));
  EXPECT_EQ(requests[1], std::string(2, '\0'));
}

TEST_F(PipeClientTest, AReplyOverOneReadComesBackWhole) {
  // The longest reply the service sends: 32767 characters and the NUL, 65536 bytes.
  std::u16string longReply;
  for (int i = 0; longReply.size() < 32765; ++i) longReply += (i % 3 == 0) ? u"\U0001F5A8" : u"1=Printer\u00E9;";
  longReply.resize(32767, u'x');
  TestPipeServer server([&](const std::string&) { return Reply(longReply); });
  std::u16string reply = SendPipeCommand(u"GetPrintServers", u".");
  EXPECT_EQ(reply.size(), 32767u);
  EXPECT_EQ(reply, longReply);
}

TEST_F(PipeClientTest, TheReplyEndsAtItsFirstNul) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {std::string("O\0K\0\0\0E\0", 8), u"OK"},  // what follows the NUL is not part of the reply
      {std::string("O\0K\0", 4), u"OK"},         // no NUL at all: everything
      {std::string("O\0K\0!", 5), u"OK"},        // half a unit at the end is dropped
      {std::string(2, '\0'), u""},
  };
  std::mutex mutex;
  std::string next;
  TestPipeServer server([&](const std::string&) {
    std::lock_guard lock(mutex);
    return next;
  });
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex);
      next = c.bytes;
    }
    EXPECT_EQ(SendPipeCommand(u"Health", u"."), c.text);
  }
}

TEST_F(PipeClientTest, AnAbsentServiceGivesTheExactError) {
  EXPECT_EQ(SendPipeCommand(u"Update", u"."), u"Could not open pipe. GLE=2");

  // A socket file left over by a service that ended.
  std::filesystem::create_directories(PipeFolder());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, PipePath(kHelperPipeName).c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  EXPECT_EQ(SendPipeCommand(u"Update", u"."), u"Could not open pipe. GLE=2");
}

TEST_F(PipeClientTest, AnotherHostIsNeverReached) {
  TestPipeServer server([](const std::string&) { return Reply(u"OK"); });
  EXPECT_EQ(SendPipeCommand(u"Update", u"PRINTSRV01"), u"Could not open pipe. GLE=2");
  EXPECT_EQ(SendPipeCommand(u"Update", u""), u"Could not open pipe. GLE=2");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(SendPipeCommand(u"Update", u"."), u"OK");
  // This machine by the name the print-server list gives it.
  std::u16string own = GetComputerNameUpper();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(SendPipeCommand(u"Update", own), u"OK");
  for (char16_t& c : own)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  EXPECT_EQ(SendPipeCommand(u"Update", own), u"OK");
}

TEST_F(PipeClientTest, AServiceThatHangsUpGivesAReadError) {
  TestPipeServer server([](const std::string&) { return TestPipeServer::kHangUp; });
  EXPECT_EQ(SendPipeCommand(u"Restart", u"."), u"ReadFile from pipe failed. GLE=32");
}

TEST_F(PipeClientTest, ACommandTooLongForTheServiceIsNotSent) {
  TestPipeServer server([](const std::string&) { return Reply(u"OK"); });
  EXPECT_EQ(SendPipeCommand(std::u16string(kMaxPipeCommandLength - 1, u'a'), u"."), u"OK");
  EXPECT_EQ(SendPipeCommand(std::u16string(kMaxPipeCommandLength, u'a'), u"."), u"WriteFile to pipe failed. GLE=90\n");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Whether the thread is inside connect(2) right now.
bool BlockedInConnect(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return file >> number && number == std::to_string(SYS_connect);
}

TEST_F(PipeClientTest, ABusyServiceIsWaitedFor) {
  if (!std::ifstream("/proc/self/task/" + std::to_string(gettid()) + "/syscall"))
    GTEST_SKIP() << "cannot see what a thread is blocked in";
  // A service that takes one client at a time: its queue holds a single waiting connection.
  MessagePipeListener listener;
  ASSERT_EQ(listener.Listen(kHelperPipeName, 0600, 0), 0);
  MessagePipe earlier;
  ASSERT_EQ(earlier.Connect(kHelperPipeName, 0), 0);

  std::atomic<pid_t> clientTid{0};
  std::u16string reply;
  std::thread client([&] {
    clientTid = gettid();
    reply = SendPipeCommand(u"Health", u".");
  });
  // The client must be seen waiting for room before the service gets to it.
  bool waited = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !waited && std::chrono::steady_clock::now() < deadline;) {
    waited = clientTid != 0 && BlockedInConnect(clientTid);
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waited);

  MessagePipe first, second;
  ASSERT_EQ(listener.Accept(first, 5000), 0);  // the earlier client; this makes room
  first.Close();
  ASSERT_EQ(listener.Accept(second, 5000), 0);
  std::string request;
  ASSERT_EQ(second.Receive(request), 0);
  EXPECT_EQ(PipeMessageText(request), u"Health");
  ASSERT_EQ(second.Send(Reply(u"Kestrum=4;Grisholt=1")), 0);
  client.join();
  EXPECT_EQ(reply, u"Kestrum=4;Grisholt=1");
}

TEST_F(PipeClientTest, AServiceOfAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve the pipe as another user";
  // Anyone may create sockets here, so a stranger could claim the service's name.
  chmod(runDir_.c_str(), 0777);
  std::filesystem::create_directories(PipeFolder());
  chmod(PipeFolder().c_str(), 0777);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    MessagePipeListener listener;
    if (listener.Listen(kHelperPipeName, 0666, 4) != 0) _exit(3);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    MessagePipe client;
    if (listener.Accept(client, 10000) == 0) {
      std::string request;
      if (client.Receive(request) == 0) client.Send(Reply(u"OK"));
    }
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(SendPipeCommand(u"SetPass=secret", u"."), u"Could not open pipe. GLE=13");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
