#include "platform/pipe/MessagePipe.h"

#include "platform/runtime/RuntimeFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

int MakeAddress(const std::string& path, sockaddr_un& address) {
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return 0;
}

int SetSendTimeout(int fd, Clock::duration timeout) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

// A folder made here gets exactly `mode`, whatever the umask.
int MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0 ? 0 : errno;
  return errno == EEXIST ? 0 : errno;
}

// Whether a listener answers on the socket file: a connect that is accepted or queued, or finds
// the queue full, means it lives.
bool SomeoneListens(const sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  bool alive = r == 0 || errno == EAGAIN;
  close(fd);
  return alive;
}

}  // namespace

std::string PipeFolder() { return RuntimeFolderPath() + "/pipe"; }

std::string PipePath(const std::string& name) { return PipeFolder() + "/" + name; }

MessagePipe::~MessagePipe() { Close(); }

MessagePipe::MessagePipe(MessagePipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MessagePipe& MessagePipe::operator=(MessagePipe&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void MessagePipe::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int MessagePipe::Connect(const std::string& name, uint32_t busyWaitMs) {
  Close();
  sockaddr_un address;
  if (int code = MakeAddress(PipePath(name), address)) return code;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;

  // A connect to a listener whose queue is full blocks for as long as the send time-out allows.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(busyWaitMs);
  for (;;) {
    Clock::duration left = deadline - Clock::now();
    if (left < std::chrono::microseconds(1)) left = std::chrono::microseconds(1);  // 0 would wait forever
    int code = SetSendTimeout(fd, left);
    if (code == 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (code == 0) code = errno;
    if (code == EINTR || (code == EAGAIN && Clock::now() < deadline)) continue;
    close(fd);
    if (code == EAGAIN) return EBUSY;
    if (code == ECONNREFUSED) return ENOENT;  // a socket file that nobody serves
    return code;
  }
  // Later sends wait as long as they must.
  SetSendTimeout(fd, Clock::duration::zero());

  fd_ = fd;
  uid_t uid = 0;
  pid_t pid = 0;
  if (int code = PeerCredentials(uid, pid)) {
    Close();
    return code;
  }
  if (uid != 0 && uid != geteuid()) {
    Close();
    return EACCES;
  }
  return 0;
}

int MessagePipe::Send(std::string_view message) {
  if (fd_ < 0) return EBADF;
  for (;;) {
    ssize_t n = send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    if (n >= 0) return 0;  // a message goes whole or not at all
    if (errno != EINTR) return errno;
  }
}

int MessagePipe::Receive(std::string& message, size_t maxBytes) {
  if (fd_ < 0) return EBADF;
  // Learn the length of the next message without taking it, then take it whole: a shorter read
  // would lose the rest of the message.
  ssize_t length;
  do {
    length = recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  } while (length < 0 && errno == EINTR);
  if (length < 0) return errno;
  if (length == 0) return EPIPE;  // closed; an empty message reads the same and counts as a close
  if (static_cast<size_t>(length) > maxBytes) {
    recv(fd_, nullptr, 0, MSG_DONTWAIT);
    return EMSGSIZE;
  }
  std::string buffer(static_cast<size_t>(length), '\0');
  ssize_t n;
  do {
    n = recv(fd_, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  buffer.resize(static_cast<size_t>(n));
  message = std::move(buffer);
  return 0;
}

int MessagePipe::PeerCredentials(uid_t& uid, pid_t& pid) const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return errno;
  uid = credentials.uid;
  pid = credentials.pid;
  return 0;
}

int MessagePipe::PeerGroups(gid_t& gid, std::vector<gid_t>& groups) const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return errno;
  gid = credentials.gid;
  std::vector<gid_t> list(32);
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(list.size() * sizeof(gid_t));
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERGROUPS, list.data(), &bytes) == 0) {
      list.resize(bytes / sizeof(gid_t));
      groups = std::move(list);
      return 0;
    }
    if (errno != ERANGE || bytes <= list.size() * sizeof(gid_t)) return errno;
    list.resize(bytes / sizeof(gid_t));  // the kernel said how much room it needs
  }
}

int MessagePipe::SetNonBlocking() {
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

MessagePipeListener::~MessagePipeListener() { Close(); }

MessagePipeListener::MessagePipeListener(MessagePipeListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

MessagePipeListener& MessagePipeListener::operator=(MessagePipeListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void MessagePipeListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

int MessagePipeListener::Listen(const std::string& name, mode_t mode, int backlog, std::optional<gid_t> group) {
  Close();
  if (int code = MakeFolder(RuntimeFolderPath(), 0700)) return code;
  if (int code = MakeFolder(PipeFolder(), 0755)) return code;
  std::string path = PipePath(name);
  sockaddr_un address;
  if (int code = MakeAddress(path, address)) return code;

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // The socket file takes the socket's mode at bind time: never more open than asked for.
  fchmod(fd, mode);
  int r = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (r != 0 && errno == EADDRINUSE) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || SomeoneListens(address)) {
      close(fd);
      return EADDRINUSE;
    }
    unlink(path.c_str());  // left over by a listener that ended
    r = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (r != 0 || chmod(path.c_str(), mode) != 0 || (group && lchown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) ||
      listen(fd, backlog) != 0) {
    int code = errno;
    if (r == 0) unlink(path.c_str());
    close(fd);
    return code;
  }
  fd_ = fd;
  path_ = path;
  return 0;
}

int MessagePipeListener::Accept(MessagePipe& client, int timeoutMs) {
  if (fd_ < 0) return EBADF;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      client = MessagePipe(fd);
      return 0;
    }
    if (errno != EINTR && errno != ECONNABORTED) return errno;
  }
}

int MessagePipeListener::SetGroup(gid_t group) {
  if (fd_ < 0 || path_.empty()) return EBADF;
  return lchown(path_.c_str(), static_cast<uid_t>(-1), group) == 0 ? 0 : errno;
}
