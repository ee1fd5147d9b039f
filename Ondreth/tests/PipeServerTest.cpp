#include "Ondreth/PipeServer.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>

#include "Ondreth/PipeCommands.h"
#include "Ondreth/tests/OndrethTestSupport.h"
#include "common/PipeClient.h"
#include "platform/text/CharsetConvert.h"
#include "testsupport/TestClient.h"
#include "platform/pipe/MessagePipe.h"
#include "platform/tests/helper/ChownDenied.h"

namespace {

using Clock = std::chrono::steady_clock;

class PipeServerTest : public OndrethTest {
 protected:
  void StartServer() {
    service_.pipeServer.Start([this](WorkerThreadControl& control) { RunPipeServer(service_, control); });
    // Wait until it listens.
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      MessagePipe probe;
      if (probe.Connect(kHelperPipeName, 0) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the pipe server does not listen";
  }
  ~PipeServerTest() override { service_.Stop(std::chrono::milliseconds(5000)); }

  std::u16string serverAccount_;

  // One raw request and the raw reply, or the error code of the receive.
  int Exchange(MessagePipe& pipe, const std::string& request, std::string& reply) {
    if (int code = pipe.Send(request)) return code;
    return pipe.Receive(reply);
  }
};

std::string Bytes(const char* text, size_t size) { return std::string(text, size); }

TEST_F(PipeServerTest, TheClientOfThePipeIsAnsweredByteForByte) {
  Install("Kestrum", ServiceRunning);
  StartServer();
  EXPECT_EQ(SendPipeCommand(u"CheckHealthShort", u"."), u"Grisholt=UNKNOWN;Kestrum=RUNNING;");
  EXPECT_EQ(SendPipeCommand(u"checkhealthshort", u"."), u"Error=Unknown command");

  MessagePipe pipe;
  ASSERT_EQ(pipe.Connect(kHelperPipeName, 0), 0);
  std::string reply;
  // UTF-16LE with the NUL unit, both ways.
  ASSERT_EQ(Exchange(pipe, PipeMessageFromText(u"GetServiceStatus|Name=Kestrum"), reply), 0);
  EXPECT_EQ(reply, Bytes("4\0\0\0", 4));
  // A request without its NUL is the whole message, and nothing of an earlier one.
  std::string noNul = PipeMessageFromText(u"GetServiceStatus|Name=Kestrum");
  noNul.resize(noNul.size() - 2);
  ASSERT_EQ(Exchange(pipe, PipeMessageFromText(u"GetServiceStatus|Name=Kestrum;"), reply), 0);
  ASSERT_EQ(Exchange(pipe, noNul, reply), 0);
  EXPECT_EQ(reply, Bytes("4\0\0\0", 4));
}

TEST_F(PipeServerTest, RequestsOnOneConnectionAreAnsweredInOrder) {
  Install("Kestrum", ServiceRunning);
  Install("Spooler", ServiceStopped);
  StartServer();
  MessagePipe pipe;
  ASSERT_EQ(pipe.Connect(kHelperPipeName, 0), 0);
  ASSERT_EQ(pipe.Send(PipeMessageFromText(u"GetServiceStatus|Name=Kestrum")), 0);
  ASSERT_EQ(pipe.Send(PipeMessageFromText(u"GetServiceStatus|Name=Spooler")), 0);
  ASSERT_EQ(pipe.Send(PipeMessageFromText(u"Nonsense")), 0);
  std::string reply;
  ASSERT_EQ(pipe.Receive(reply), 0);
  EXPECT_EQ(PipeMessageText(reply), u"4");
  ASSERT_EQ(pipe.Receive(reply), 0);
  EXPECT_EQ(PipeMessageText(reply), u"1");
  ASSERT_EQ(pipe.Receive(reply), 0);
  EXPECT_EQ(PipeMessageText(reply), u"Error=Unknown command");
}

TEST_F(PipeServerTest, SizesOfRequestsAndReplies) {
  database_ = std::u16string(40000, u'd');
  StartServer();
  MessagePipe pipe;
  ASSERT_EQ(pipe.Connect(kHelperPipeName, 0), 0);
  std::string reply;
  // The reply is cut to 32767 units and its NUL: 65536 bytes.
  ASSERT_EQ(Exchange(pipe, PipeMessageFromText(u"CheckHealthShort"), reply), 0);
  ASSERT_EQ(reply.size(), 65536u);
  EXPECT_EQ(reply.substr(65534), Bytes("\0\0", 2));
  EXPECT_EQ(reply.substr(65532, 2), "d" + Bytes("\0", 1));

  // A request of exactly 65536 bytes is read whole.
  ASSERT_EQ(Exchange(pipe, PipeMessageFromText(std::u16string(32767, u'a')), reply), 0);
  EXPECT_EQ(PipeMessageText(reply), u"Error=Unknown command");
  // One of 65538 bytes closes the connection without a reply.
  EXPECT_EQ(Exchange(pipe, PipeMessageFromText(std::u16string(32768, u'a')), reply), EPIPE);

  // An empty message closes the connection too; a client that only connects leaves nothing.
  MessagePipe quiet, empty;
  ASSERT_EQ(quiet.Connect(kHelperPipeName, 0), 0);
  quiet.Close();
  ASSERT_EQ(empty.Connect(kHelperPipeName, 0), 0);
  EXPECT_EQ(Exchange(empty, "", reply), EPIPE);
  EXPECT_EQ(SendPipeCommand(u"EnableStartServices", u"."), u"OK");
}

TEST_F(PipeServerTest, ManyClientsAtOnceAreAllAnswered) {
  Install("Kestrum", ServiceRunning);
  StartServer();
  constexpr int kClients = 12;
  std::vector<MessagePipe> pipes(kClients);
  for (MessagePipe& pipe : pipes) ASSERT_EQ(pipe.Connect(kHelperPipeName, 1000), 0);
  for (MessagePipe& pipe : pipes) ASSERT_EQ(pipe.Send(PipeMessageFromText(u"CheckHealthShort")), 0);
  for (MessagePipe& pipe : pipes) {
    std::string reply;
    ASSERT_EQ(pipe.Receive(reply), 0);
    EXPECT_EQ(PipeMessageText(reply), u"Grisholt=UNKNOWN;Kestrum=RUNNING;");
  }
  std::vector<std::thread> threads;
  std::vector<std::u16string> replies(kClients);
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&replies, i] { replies[i] = SendPipeCommand(u"GetServiceStatus|Name=Kestrum", u"."); });
  for (std::thread& thread : threads) thread.join();
  for (const std::u16string& reply : replies) EXPECT_EQ(reply, u"4");
}

TEST_F(PipeServerTest, IdleConnectionsDoNotKeepAnotherCallerWaiting) {
  Install("Kestrum", ServiceRunning);
  StartServer();
  // Every place taken by a client that asked once and then keeps its connection open, silent.
  std::vector<MessagePipe> idle(kMaxPipeClients);
  for (MessagePipe& pipe : idle) {
    ASSERT_EQ(pipe.Connect(kHelperPipeName, 1000), 0);
    std::string reply;
    ASSERT_EQ(Exchange(pipe, PipeMessageFromText(u"GetServiceStatus|Name=Kestrum"), reply), 0);
  }
  // Well before the minute after which an idle connection goes anyway.
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(SendPipeCommand(u"GetServiceStatus|Name=Kestrum", u"."), u"4");
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(30));
  // The place came from the connection idle the longest: the first one.
  std::string reply;
  EXPECT_EQ(Exchange(idle.front(), PipeMessageFromText(u"GetServiceStatus|Name=Kestrum"), reply), EPIPE);
  EXPECT_EQ(Exchange(idle.back(), PipeMessageFromText(u"GetServiceStatus|Name=Kestrum"), reply), 0);
}

TEST_F(PipeServerTest, AStopEndsTheServerWithClientsConnected) {
  StartServer();
  MessagePipe idle;  // a connected client does not hold the stop up
  ASSERT_EQ(idle.Connect(kHelperPipeName, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(service_.Stop(std::chrono::milliseconds(30000)));
  EXPECT_FALSE(std::filesystem::exists(PipePath(kHelperPipeName)));
}

// A manager on the real clock whose Kestrum, once told to stop, stays stopping: the stop control
// is ignored and a command waiting for it would wait 50 seconds.
class StuckStopManager : public ScriptedServiceManager {
 public:
  StuckStopManager() {
    AddService("Kestrum", {{0, Status(ServiceRunning)}});
    OnStop("Kestrum", {{0, Status(ServiceStopPending, 1, 0)}});
  }
  uint32_t TickCount() override {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  }
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Sends "StopVelmoraServices" on a thread of its own, retrying while the pipe is not open yet,
// and waits until the manager was told to stop Kestrum; `reply` is set when the answer comes.
std::thread StopBehindStuckService(StuckStopManager& manager, std::u16string& reply, std::atomic<bool>& answered) {
  std::thread client([&] {
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      reply = SendPipeCommand(u"StopVelmoraServices", u".");
      if (reply.rfind(u"Could not open pipe", 0) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    answered = true;
  });
  WaitUntil([&] { return manager.StopCount("Kestrum") != 0 || answered; }, 60000);
  return client;
}

TEST_F(PipeServerTest, AStopCallsOffACommandThatWaitsOnAService) {
  StuckStopManager manager;
  OndrethOptions options = Options();
  options.services = &manager;
  COndreth service(options);
  service.pipeServer.Start([&](WorkerThreadControl& control) { RunPipeServer(service, control); });
  std::u16string reply;
  std::atomic<bool> answered{false};
  std::thread client = StopBehindStuckService(manager, reply, answered);
  ASSERT_EQ(manager.StopCount("Kestrum"), 1);
  // Far less than the command's own 50 seconds.
  auto begin = Clock::now();
  EXPECT_TRUE(service.Stop(std::chrono::milliseconds(30000)));
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
  client.join();
  EXPECT_NE(reply, u"OK");
  EXPECT_FALSE(service.stopping);
}

// Commands run side by side: while one caller's command waits on a service that does not stop,
// another caller is answered, and so is a third that asks for the same slow service's state.
TEST_F(PipeServerTest, ASlowCommandHoldsOnlyItsOwnCaller) {
  StuckStopManager manager;
  OndrethOptions options = Options();
  options.services = &manager;
  COndreth service(options);
  service.pipeServer.Start([&](WorkerThreadControl& control) { RunPipeServer(service, control); });
  std::u16string slowReply;
  std::atomic<bool> answered{false};
  std::thread slow = StopBehindStuckService(manager, slowReply, answered);
  ASSERT_EQ(manager.StopCount("Kestrum"), 1);
  EXPECT_EQ(SendPipeCommand(u"GetServiceStatus|Name=Kestrum", u"."), u"3");
  EXPECT_EQ(SendPipeCommand(u"CheckHealthShort", u"."), u"Grisholt=UNKNOWN;Kestrum=STOP_PENDING;");
  EXPECT_FALSE(answered) << "the slow command ended first: " << WideToUtf8NoThrow(slowReply);
  EXPECT_TRUE(service.Stop(std::chrono::milliseconds(30000)));
  slow.join();
  EXPECT_NE(slowReply, u"OK");
}

// Runs `body` as a user that is neither root nor the tests' own: a child process as nobody when
// the tests run as root, else this process.
bool AsPeer(uid_t& uid, gid_t& gid, const std::function<bool()>& body, const std::function<void()>& prepare) {
  if (geteuid() != 0) {
    uid = geteuid();
    gid = getgid();
    prepare();
    return body();
  }
  uid = 65534;
  gid = 65534;
  prepare();
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pipe its administrators cannot reach serves nobody: where it cannot be given to their group
// (chown denied, as by a unit's system-call filter), the service does not start, says why, and
// leaves no socket behind.
TEST_F(PipeServerTest, APipeItsAdministratorsCannotReachStopsTheStart) {
  EXPECT_EQ(0, RunWithChownDenied([this] {
    const std::string problem = service_.Start();
    const bool said = problem.find("administrators' group") != std::string::npos;
    return said && !service_.pipeServer.Running() && access(PipePath(kHelperPipeName).c_str(), F_OK) != 0 ? 0 : 1;
  }));
  EXPECT_EQ("", service_.Start());
  struct stat st;
  ASSERT_EQ(stat(PipePath(kHelperPipeName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, getgid());
}

TEST_F(PipeServerTest, APeerGetsNoAnswerForCommandsItMayNotSend) {
  uid_t uid = 0;
  gid_t gid = 0;
  auto prepare = [&] {
    group* g = getgrgid(gid);
    passwd* p = getpwuid(uid);
    ASSERT_TRUE(g && p);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", std::u16string(g->gr_name, g->gr_name + strlen(g->gr_name)));
    serverAccount_ = std::u16string(p->pw_name, p->pw_name + strlen(p->pw_name));
    StartServer();
    // Let the peer reach the socket.
    chmod(env_.run().c_str(), 0711);
    chmod(std::filesystem::path(env_.run()).parent_path().c_str(), 0711);
    struct stat st;
    ASSERT_EQ(stat(PipePath(kHelperPipeName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, gid);
  };
  const std::u16string noAnswer = u"ReadFile from pipe failed. GLE=32";
  // As an administrator every command is answered.
  EXPECT_TRUE(AsPeer(uid, gid, [] { return SendPipeCommand(u"EnableStartServices", u".") == u"OK"; }, prepare));

  // As the server's account, only "Update".
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ServerAccount", serverAccount_);
  EXPECT_TRUE(AsPeer(uid, gid, [&] {
    return SendPipeCommand(u"EnableStartServices", u".") == noAnswer &&
           SendPipeCommand(u"Update", u".").rfind(u"InternetOpenUrl failed: ", 0) == 0;
  }, [] {}));

  // As a stranger, nothing: the access rules are read afresh for every request.
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ServerAccount", u"");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", u"no-such-group-here");
  EXPECT_TRUE(AsPeer(uid, gid, [&] {
    return SendPipeCommand(u"CheckHealth", u".") == noAnswer && SendPipeCommand(u"Update", u".") == noAnswer;
  }, [] {}));
}

}  // namespace
