#include "platform/spooler/QueueEvents.h"

#include "platform/pipe/MessagePipe.h"
#include "platform/runtime/RuntimeFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Notifiers connected at once: one per push subscription of this process, and a few to spare.
constexpr size_t kMaxClients = 4096;

// The scheduler's group "lp", when this process may give a file to it: as root, or as a member.
// A process that may not is reached only by a scheduler run by its own user.
bool SchedulerGroup(gid_t& gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r("lp", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  gid = found->gr_gid;
  if (geteuid() == 0 || getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int listed = getgroups(count, groups.data());
  return listed > 0 && std::find(groups.begin(), groups.begin() + listed, gid) != groups.begin() + listed;
}

// Makes the folder when missing, mode 0755 whatever the umask, or lets others pass an existing one.
bool MakePassableFolder(const std::string& path) {
  const mode_t passable = S_IXGRP | S_IXOTH;
  if (mkdir(path.c_str(), 0755) == 0) return chmod(path.c_str(), 0755) == 0;
  struct stat st {};
  if (errno != EEXIST || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & passable) == passable || chmod(path.c_str(), (st.st_mode & 07777) | passable) == 0;
}

bool SomeoneListens(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool alive = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
  close(fd);
  return alive;
}

}  // namespace

// The scheduler runs its helpers as its own user: "lp", or this process's user when this user
// runs it; root stands for anyone. Asked from several threads: the reentrant look-up.
bool SchedulerPeer(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return true;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  return getpwnam_r("lp", &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_uid == uid;
}

int QueueEventListener::Start(const std::string& socketPath) {
  Stop();
  if (!QueueEventSocketPath(socketPath)) return EINVAL;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  struct stat existing {};
  if (lstat(socketPath.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return EEXIST;
    if (SomeoneListens(address)) return EADDRINUSE;
    unlink(socketPath.c_str());  // left by a listener that ended
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // Private until it listens, then opened to the scheduler's group (the umask is the whole
  // process's: not changed here). Every peer is checked at accept anyway.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  // Then the scheduler's group: a socket the notifier cannot reach would leave every watch to
  // poll, so a failure to give it is an error, not a quieter start.
  gid_t lp = 0;
  const bool shared = SchedulerGroup(lp);
  if (chmod(socketPath.c_str(), 0600) != 0 || listen(fd, 64) != 0 ||
      (shared && (chown(socketPath.c_str(), static_cast<uid_t>(-1), lp) != 0 || chmod(socketPath.c_str(), 0660) != 0))) {
    const int error = errno;
    close(fd);
    unlink(socketPath.c_str());
    return error;
  }
  if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    unlink(socketPath.c_str());
    return error;
  }
  fd_ = fd;
  path_ = socketPath;
  try {
    thread_ = std::thread(&QueueEventListener::Run, this);
  } catch (const std::system_error&) {
    Stop();
    return EAGAIN;
  }
  return 0;
}

void QueueEventListener::Stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
  }
  for (int& end : stop_) {
    if (end >= 0) close(end);
    end = -1;
  }
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
  fd_ = -1;
}

void QueueEventListener::Watch(int subscriptionId, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wakes_[subscriptionId] = std::move(wake);
}

void QueueEventListener::Forget(int subscriptionId) {
  std::lock_guard lock(mutex_);
  wakes_.erase(subscriptionId);
}

void QueueEventListener::Dispatch(const char* message, size_t size) {
  static const char kPrefix[] = "notify-subscription-id=";
  const size_t prefix = sizeof kPrefix - 1;
  if (size <= prefix || size > prefix + 11 || std::memcmp(message, kPrefix, prefix) != 0) return;
  int id = 0;
  for (size_t i = prefix; i < size; ++i) {
    const char c = message[i];
    if (c == '\n' && i == size - 1) break;
    if (c < '0' || c > '9' || id > 99999999) return;
    id = id * 10 + (c - '0');
  }
  std::lock_guard lock(mutex_);
  auto it = wakes_.find(id);
  if (it != wakes_.end()) it->second();
}

void QueueEventListener::Run() {
  std::vector<int> clients;
  for (;;) {
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    std::vector<int> open;
    for (size_t i = 2; i < fds.size(); ++i) {
      const int c = fds[i].fd;
      bool keep = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char message[64];
        const ssize_t n = recv(c, message, sizeof message, MSG_DONTWAIT);
        if (n > 0) Dispatch(message, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) keep = false;
      }
      if (keep) open.push_back(c);
      else close(c);
    }
    clients.swap(open);
    if (fds[1].revents & POLLIN) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (clients.size() < kMaxClients && getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
            SchedulerPeer(peer.uid))
          clients.push_back(c);
        else
          close(c);
      }
    }
  }
  for (int c : clients) close(c);
}

std::string DefaultQueueEventSocket() {
  const std::string runtime = GetRuntimeFolder();
  if (runtime.empty()) return {};
  struct stat folder {};
  if (stat(runtime.c_str(), &folder) != 0) return {};
  const mode_t passable = S_IXGRP | S_IXOTH;
  if ((folder.st_mode & passable) != passable && chmod(runtime.c_str(), (folder.st_mode & 07777) | passable) != 0)
    return {};
  if (!MakePassableFolder(PipeFolder())) return {};
  return PipePath(QueueEventListener::kSocketName);
}
