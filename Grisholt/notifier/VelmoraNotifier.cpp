// The CUPS notifier "velmora": wakes the connector's queue watches as soon as the scheduler has
// an event for them.
//
// cupsd runs it, as its own unprivileged user, for each push subscription whose recipient is
// "velmora:<socket>" (platform/spooler/QueueEvents.h) and writes that subscription's events to
// standard input as IPP messages. For each event it sends the connector listening at <socket>
// one line, "notify-subscription-id=N\n": the connector trusts nothing more than "something
// changed" and reads the jobs from CUPS itself.
//
// The scheduler must never wait for it: standard input is always read on, sends never block (a
// wake the connector cannot take yet is kept, once per subscription, until it can), a connector
// that is not there is tried again at the next event, and it ends when cupsd closes its input.
#include <cups/cups.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/spooler/QueueEventPath.h"

namespace {

constexpr const char* kScheme = "velmora:";
// Subscriptions with a wake kept at once; more are dropped (the watches' safety poll finds them).
constexpr size_t kMaxPending = 1024;

// The socket named by the recipient URI, when the notifier may send there.
bool SocketOfRecipient(const char* uri, std::string& path) {
  if (!uri || std::strncmp(uri, kScheme, std::strlen(kScheme)) != 0) return false;
  path = uri + std::strlen(kScheme);
  return QueueEventSocketPath(path);
}

// A connection to the connector, or -1. The listener must run as root or as the owner of its
// socket file: another listener at that path is not the connector.
int ConnectTo(const std::string& path) {
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != 0 && peer.uid != file.st_uid)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The subscription an event belongs to, 0 when it names none.
int SubscriptionOf(ipp_t* event) {
  ipp_attribute_t* id = ippFindAttribute(event, "notify-subscription-id", IPP_TAG_INTEGER);
  return id ? ippGetInteger(id, 0) : 0;
}

// Reads exactly `length` bytes of standard input: the scheduler writes an event in several
// pieces, and a short read is not the end of it.
ssize_t ReadExactly(void* source, ipp_uchar_t* buffer, size_t length) {
  const int fd = *static_cast<int*>(source);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, buffer + got, length - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return static_cast<ssize_t>(got);
}

// Sends the kept wakes without waiting; false when the connection is gone.
bool SendPending(int fd, std::set<int>& pending) {
  while (!pending.empty()) {
    const std::string message = "notify-subscription-id=" + std::to_string(*pending.begin()) + "\n";
    if (send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
      pending.erase(pending.begin());
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string path;
  const bool usable = argc >= 2 && SocketOfRecipient(argv[1], path);
  if (!usable) std::fprintf(stderr, "ERROR: The recipient is not the connector's socket\n");

  int connection = -1;
  std::set<int> pending;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {connection, POLLOUT, 0}};
    const nfds_t count = connection >= 0 && !pending.empty() ? 2 : 1;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ipp_t* event = ippNew();
      int input = 0;
      const ipp_state_t state = ippReadIO(&input, ReadExactly, 1, nullptr, event);
      const int id = state == IPP_STATE_DATA ? SubscriptionOf(event) : 0;
      ippDelete(event);
      if (state != IPP_STATE_DATA) return 0;  // the scheduler closed our input
      if (!usable || id <= 0) continue;
      if (pending.size() < kMaxPending) pending.insert(id);
      if (connection < 0) connection = ConnectTo(path);
      // Nobody to wake: the connector makes its subscriptions anew when it starts.
      if (connection < 0) pending.clear();
    }
    if (connection >= 0 && !SendPending(connection, pending)) {
      // The connector's listener may have started anew since: one more try, then nobody is there.
      close(connection);
      connection = ConnectTo(path);
      if (connection >= 0 && !SendPending(connection, pending)) {
        close(connection);
        connection = -1;
      }
      if (connection < 0) pending.clear();
    }
  }
}
