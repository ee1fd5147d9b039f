// The PJL status request over a raw TCP connection (the printer's port 9100).
#include "Kestrum/snmp/PrinterQueries.h"

#include "Kestrum/snmp/SocketHolder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr size_t kReplyBytes = 1000;

bool WaitFor(int fd, short events, int timeoutMs) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    const int ready = poll(&p, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::string PjlStatusRequest() {
  const std::string escape = "\x1b\x1b";
  return escape + "%-12345X@PJL\r\n@PJL INFO STATUS\r\n" + escape + "%-12345X";
}

int32_t ParsePjlStatusCode(std::string_view reply) {
  size_t at = reply.find("CODE=");
  if (at == std::string_view::npos) at = reply.find("Code=");
  if (at == std::string_view::npos) return 0;
  at += 5;
  const size_t end = reply.find("\r\n", at);
  if (end == std::string_view::npos) return 0;
  const std::string number(reply.substr(at, end - at));
  // PJL status codes have five digits; anything else is no code.
  const long code = std::strtol(number.c_str(), nullptr, 10);
  return code >= 10000 && code <= 99999 ? static_cast<int32_t>(code) : 0;
}

std::string QueryTcpOnce(const std::string& address, uint16_t port, const std::string& data, int connectTimeoutMs,
                         int receiveTimeoutMs) {
  struct sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return {};
  SocketHolder socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int fd = socket_.get();
  if (fd < 0) return {};
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, connectTimeoutMs)) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(fd, POLLOUT, receiveTimeoutMs)) return {};
    } else {
      return {};
    }
  }
  shutdown(fd, SHUT_WR);
  if (!WaitFor(fd, POLLIN, receiveTimeoutMs)) return {};
  char buffer[kReplyBytes];
  const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return {};
  return std::string(buffer, static_cast<size_t>(got));
}

int32_t PjlQueryStatusCode(CPrinterProbe& probe, const std::string& address) {
  std::vector<std::string> addresses;
  if (!ResolveHostAddresses(probe.config, address, addresses)) return 0;
  for (const std::string& each : addresses) {
    const std::string reply = QueryTcpOnce(each, probe.config.pjlPort, PjlStatusRequest(),
                                           probe.config.pjlConnectTimeoutMs, probe.config.pjlReceiveTimeoutMs);
    if (reply.empty()) continue;
    const int32_t code = ParsePjlStatusCode(reply);
    // A reply without a complete code line lets the next address speak.
    if (code != 0) return code;
  }
  return 0;
}
