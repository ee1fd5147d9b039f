// The CUPS notifier "velmora" as cupsd runs it: a child process reading IPP events on its
// standard input, waking the watch of the event's subscription through the connector's
// listener, and never holding its writer up, whatever the connector does.
#include "platform/spooler/QueueEvents.h"
#include "platform/tests/helper/ChownDenied.h"
#include "platform/tests/helper/TestFolders.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kNotifier = VELMORA_BINARY_DIR "/Grisholt/notifier/velmora";

// One event as the scheduler writes it.
std::string EventBytes(int subscriptionId, int sequence) {
  ipp_t* event = ippNew();
  ippSetVersion(event, 2, 0);
  ippSetStatusCode(event, IPP_STATUS_OK);
  ippSetRequestId(event, sequence);
  ippAddInteger(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-subscription-id", subscriptionId);
  ippAddInteger(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER, "notify-sequence-number", sequence);
  ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_KEYWORD, "notify-subscribed-event", nullptr, "job-created");
  ippAddString(event, IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_TEXT, "notify-text", nullptr,
               "Job created with a text long enough to fill the pipe sooner.");
  std::string bytes;
  ippWriteIO(
      &bytes,
      [](void* out, ipp_uchar_t* data, size_t size) -> ssize_t {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), size);
        return static_cast<ssize_t>(size);
      },
      1, nullptr, event);
  ippDelete(event);
  return bytes;
}

// The notifier as cupsd starts it, its standard input a pipe the test writes to.
class NotifierProcess {
 public:
  explicit NotifierProcess(const std::string& recipient) {
    signal(SIGPIPE, SIG_IGN);  // a notifier that ended early fails the write, not the test program
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      execl(kNotifier.c_str(), kNotifier.c_str(), recipient.c_str(), "", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    input_ = fds[1];
    fcntl(input_, F_SETFL, O_NONBLOCK);
  }
  ~NotifierProcess() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes all of the bytes, waiting for the notifier to read them up to the deadline.
  bool Write(const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(input_, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{input_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
  }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // The exit code once it ended by itself within the bound; -1 otherwise.
  int ExitCode(std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// A listening socket that takes connections into its queue and never reads.
int DeafListener(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(QueueNotifierTest, EventWakesTheWatchOfItsSubscriptionOnly) {
  TestFolder folder;
  QueueEventListener listener;
  ASSERT_EQ(0, listener.Start(folder / QueueEventListener::kSocketName));
  std::atomic<int> woken{0}, others{0};
  listener.Watch(7, [&] { ++woken; });
  listener.Watch(8, [&] { ++others; });

  NotifierProcess notifier(listener.RecipientUri("velmora"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  ASSERT_TRUE(notifier.Write(EventBytes(9, 1) + EventBytes(7, 2), deadline));
  while (woken == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GT(woken.load(), 0);
  EXPECT_EQ(0, others.load());

  // A listener started anew (the connector's watches all stopped and one began again) is
  // found at the next event.
  listener.Stop();
  ASSERT_EQ(0, listener.Start(folder / QueueEventListener::kSocketName));
  listener.Watch(7, [&] { ++woken; });
  const int first = woken;
  ASSERT_TRUE(notifier.Write(EventBytes(7, 3), deadline));
  while (woken == first && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GT(woken.load(), first);

  // A forgotten subscription is woken no more.
  listener.Forget(7);
  const int before = woken;
  ASSERT_TRUE(notifier.Write(EventBytes(7, 4), deadline));
  notifier.CloseInput();
  EXPECT_EQ(0, notifier.ExitCode(20s));
  EXPECT_EQ(before, woken.load());
}

// The scheduler runs the notifier as "lp": where this process may give the socket to that group,
// the socket is the group's, mode 0660. Where the change is denied (a unit's system-call filter),
// the listener does not start and leaves no socket behind: the watches would only poll.
TEST(QueueNotifierTest, TheSocketIsOpenedToTheSchedulersGroupOrNotAtAll) {
  const group* lp = getgrnam("lp");
  if (!lp || geteuid() != 0) GTEST_SKIP() << "needs root and the group lp";
  const gid_t lpGroup = lp->gr_gid;
  TestFolder folder;
  const std::string path = folder / QueueEventListener::kSocketName;
  {
    QueueEventListener listener;
    ASSERT_EQ(0, listener.Start(path));
    struct stat st {};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);
    EXPECT_EQ(lpGroup, st.st_gid);
  }
  EXPECT_EQ(0, RunWithChownDenied([&] {
    QueueEventListener listener;
    return listener.Start(path) == EPERM && access(path.c_str(), F_OK) != 0 ? 0 : 1;
  }));
}

// The scheduler writes thousands of events (more than a pipe holds) while the connector is
// absent, takes nothing, or the recipient names another socket: the notifier reads them all and
// ends when its input closes.
TEST(QueueNotifierTest, NeverHoldsTheSchedulerUp) {
  enum class Peer { Absent, Deaf, OtherSocket };
  for (Peer peer : {Peer::Absent, Peer::Deaf, Peer::OtherSocket}) {
    SCOPED_TRACE(static_cast<int>(peer));
    TestFolder folder;
    std::string path = folder / QueueEventListener::kSocketName;
    int deaf = -1;
    if (peer == Peer::Deaf) deaf = DeafListener(path);
    if (peer == Peer::OtherSocket) {
      deaf = DeafListener(folder / "OtherSocket");
      path = folder / "OtherSocket";
    }
    ASSERT_TRUE(peer == Peer::Absent || deaf >= 0);

    NotifierProcess notifier("velmora:" + path);
    std::string events;
    for (int i = 1; i <= 3000; ++i) events += EventBytes(i, i);
    ASSERT_GT(events.size(), 65536u * 4);
    EXPECT_TRUE(notifier.Write(events, std::chrono::steady_clock::now() + 30s));
    notifier.CloseInput();
    EXPECT_EQ(0, notifier.ExitCode(20s));
    if (peer == Peer::OtherSocket) {
      // It never connected there.
      fcntl(deaf, F_SETFL, O_NONBLOCK);
      const int client = accept(deaf, nullptr, nullptr);
      EXPECT_LT(client, 0);
      if (client >= 0) close(client);
    }
    if (deaf >= 0) close(deaf);
  }
}

}  // namespace
