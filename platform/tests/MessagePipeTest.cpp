#include "platform/pipe/MessagePipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each test gets a runtime folder of its own.
class MessagePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmora-pipe-XXXXXX";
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

TEST_F(MessagePipeTest, PipesLiveInThePipeFolderOfTheRuntimeFolder) {
  EXPECT_EQ(PipePath("pellamymsg"), runDir_ + "/pipe/pellamymsg");
  setenv("VELMORA_RUN_DIR", (runDir_ + "/").c_str(), 1);
  EXPECT_EQ(PipeFolder(), runDir_ + "/pipe");
  unsetenv("VELMORA_RUN_DIR");
  EXPECT_EQ(PipeFolder(), "/run/velmora/pipe");
}

TEST_F(MessagePipeTest, MessagesKeepTheirBoundariesAndArriveWhole) {
  MessagePipeListener listener;
  ASSERT_EQ(listener.Listen("p", 0600, 4), 0);
  struct stat st;
  ASSERT_EQ(stat(PipePath("p").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  MessagePipe client, server;
  ASSERT_EQ(client.Connect("p", 0), 0);
  ASSERT_EQ(listener.Accept(server, 5000), 0);

  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(client.Send("first"), 0);
  ASSERT_EQ(client.Send(big), 0);
  ASSERT_EQ(client.Send(std::string("a\0b", 3)), 0);
  std::string message;
  ASSERT_EQ(server.Receive(message), 0);
  EXPECT_EQ(message, "first");
  ASSERT_EQ(server.Receive(message), 0);
  EXPECT_EQ(message, big);
  ASSERT_EQ(server.Receive(message), 0);
  EXPECT_EQ(message, std::string("a\0b", 3));

  uid_t uid = 1;
  pid_t pid = 0;
  ASSERT_EQ(server.PeerCredentials(uid, pid), 0);
  EXPECT_EQ(uid, geteuid());
  EXPECT_EQ(pid, getpid());

  // A message over the limit is dropped; the next one still arrives.
  ASSERT_EQ(client.Send(std::string(70000, 'y')), 0);
  ASSERT_EQ(client.Send("next"), 0);
  EXPECT_EQ(server.Receive(message, 65536), EMSGSIZE);
  ASSERT_EQ(server.Receive(message, 65536), 0);
  EXPECT_EQ(message, "next");

  client.Close();
  EXPECT_EQ(server.Receive(message), EPIPE);
}

TEST_F(MessagePipeTest, NobodyListeningIsNotFound) {
  MessagePipe client;
  EXPECT_EQ(client.Connect("absent", 0), ENOENT);

  // A socket file whose listener ended without removing it.
  std::filesystem::create_directories(PipeFolder());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = PipePath("stale");
  strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  EXPECT_EQ(client.Connect("stale", 0), ENOENT);
  EXPECT_FALSE(client.IsOpen());

  // A new listener takes the stale file over; a live one keeps its name.
  MessagePipeListener listener, rival;
  ASSERT_EQ(listener.Listen("stale", 0600, 4), 0);
  EXPECT_EQ(rival.Listen("stale", 0600, 4), EADDRINUSE);
  EXPECT_EQ(client.Connect("stale", 0), 0);
  listener.Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(MessagePipeTest, AFullQueueIsWaitedForOnlyAsLongAsAsked) {
  MessagePipeListener listener;
  ASSERT_EQ(listener.Listen("busy", 0600, 0), 0);
  MessagePipe first, second;
  ASSERT_EQ(first.Connect("busy", 0), 0);  // takes the one place in the queue
  EXPECT_EQ(second.Connect("busy", 0), EBUSY);
  EXPECT_EQ(second.Connect("busy", 30), EBUSY);

  MessagePipe served;
  ASSERT_EQ(listener.Accept(served, 5000), 0);
  EXPECT_EQ(second.Connect("busy", 0), 0);
}

TEST_F(MessagePipeTest, AcceptGivesUpWhenNoClientComes) {
  MessagePipeListener listener;
  ASSERT_EQ(listener.Listen("quiet", 0600, 4), 0);
  MessagePipe client;
  EXPECT_EQ(listener.Accept(client, 0), ETIMEDOUT);
  EXPECT_FALSE(client.IsOpen());
}

TEST_F(MessagePipeTest, TheServingSideSeesThePeersGroupsAndPollsWithoutBlocking) {
  mode_t old = umask(077);
  MessagePipeListener listener;
  ASSERT_EQ(listener.Listen("groups", 0660, 4), 0);
  umask(old);
  struct stat st;
  // The folder made for the pipes is reachable whatever the umask was.
  ASSERT_EQ(stat(PipeFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(listener.SetGroup(getegid()), 0);
  ASSERT_EQ(stat(PipePath("groups").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getegid());
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_GE(listener.Handle(), 0);

  MessagePipe client, server;
  ASSERT_EQ(client.Connect("groups", 0), 0);
  ASSERT_EQ(listener.Accept(server, 5000), 0);
  gid_t gid = 0;
  std::vector<gid_t> groups;
  ASSERT_EQ(server.PeerGroups(gid, groups), 0);
  EXPECT_EQ(gid, getegid());
  std::vector<gid_t> own(static_cast<size_t>(getgroups(0, nullptr)));
  own.resize(static_cast<size_t>(getgroups(static_cast<int>(own.size()), own.data())));
  std::sort(own.begin(), own.end());
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, own);

  ASSERT_EQ(server.SetNonBlocking(), 0);
  std::string message;
  EXPECT_EQ(server.Receive(message), EAGAIN);
  ASSERT_EQ(client.Send("x"), 0);
  EXPECT_EQ(server.Receive(message), 0);
  EXPECT_EQ(message, "x");
}

}  // namespace
