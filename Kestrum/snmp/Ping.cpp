#include "Kestrum/snmp/Ping.h"

#include "Kestrum/snmp/SocketHolder.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr size_t kHeaderBytes = 12;

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool ResolveIPv4(const std::string& host, struct in_addr& address) {
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

uint16_t Read16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, 2);
  return value;
}

}  // namespace

bool CPing::Bind(int fd, const std::string& localAddress) {
  struct sockaddr_in local = {};
  local.sin_family = AF_INET;
  if (!ResolveIPv4(localAddress, local.sin_addr)) return false;
  return bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) == 0;
}

uint16_t CPing::Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += Read16(data + i);
  if (length & 1) {
    uint8_t last[2] = {data[length - 1], 0};
    sum += Read16(last);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::string CPing::BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t ticks, size_t payloadSize) {
  std::string message(kHeaderBytes + payloadSize, '\x45');
  auto* p = reinterpret_cast<uint8_t*>(message.data());
  p[0] = kEchoRequest;
  p[1] = 0;
  p[2] = p[3] = 0;
  std::memcpy(p + 4, &identifier, 2);
  std::memcpy(p + 6, &sequence, 2);
  std::memcpy(p + 8, &ticks, 4);
  const uint16_t sum = Checksum(p, message.size());
  std::memcpy(p + 2, &sum, 2);
  return message;
}

CPing::Match CPing::CheckReply(const uint8_t* packet, size_t length, bool withIpHeader, uint32_t from,
                               uint32_t pinged, uint16_t identifier, uint16_t sequence) {
  size_t at = 0;
  if (withIpHeader) {
    if (length < 1) return Match::Foreign;
    at = static_cast<size_t>(packet[0] & 0x0F) * 4;
  }
  if (length < at + kHeaderBytes) return Match::Foreign;
  const uint8_t* icmp = packet + at;
  if (icmp[0] == kEchoReply) {
    if (from != pinged || Read16(icmp + 4) != identifier || Read16(icmp + 6) != sequence) return Match::Foreign;
    return Match::Reply;
  }
  if (icmp[0] == kUnreachable || icmp[0] == kTimeExceeded) {
    // The error quotes the IP header and the first 8 bytes of our echo.
    const uint8_t* inner = icmp + 8;
    const size_t left = length - at - 8;
    if (left < 20) return Match::Foreign;
    const size_t innerHeader = static_cast<size_t>(inner[0] & 0x0F) * 4;
    if (innerHeader < 20 || left < innerHeader + 8 || inner[9] != IPPROTO_ICMP) return Match::Foreign;
    uint32_t destination;
    std::memcpy(&destination, inner + 16, 4);
    const uint8_t* echo = inner + innerHeader;
    if (ntohl(destination) != pinged || echo[0] != kEchoRequest || Read16(echo + 4) != identifier ||
        Read16(echo + 6) != sequence) {
      return Match::Foreign;
    }
    return Match::Failure;
  }
  // Echo requests (our own on the loopback among them) and everything else.
  return Match::Foreign;
}

int CPing::Ping(const std::string& host, PingReply& reply, int ttl, int timeoutMs, int payloadSize, int tos,
                bool dontFragment, const std::string& localAddress, uint16_t sequence, uint16_t identifier) {
  reply = PingReply{};
  struct sockaddr_in target = {};
  target.sin_family = AF_INET;
  if (!ResolveIPv4(host, target.sin_addr)) return 0;
  const uint32_t pinged = ntohl(target.sin_addr.s_addr);

  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  SocketHolder holder(fd);
  if (fd < 0) return 0;
  if (!localAddress.empty() && !Bind(fd, localAddress)) return 0;
  if (setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return 0;
  if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) return 0;
  if (dontFragment) {
    const int mode = IP_PMTUDISC_DO;
    if (setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode) != 0) return 0;
  }

  const size_t payload = static_cast<size_t>(std::clamp(payloadSize, 0, 65500));
  const std::string message = BuildEchoRequest(identifier, sequence, TickCount(), payload);
  const auto sentAt = std::chrono::steady_clock::now();
  if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<struct sockaddr*>(&target), sizeof target) < 0) {
    return 0;
  }
  uint16_t expectedId = identifier;
  if (!raw) {
    // The system gives a datagram socket its own identifier: the socket's port.
    struct sockaddr_in bound = {};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length) != 0) return 0;
    expectedId = bound.sin_port;
  }

  // One deadline for the whole wait: packets that are not ours do not lengthen it.
  const auto deadline = sentAt + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> buffer(65532);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return 0;
    }
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 0;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return 0;
    }
    struct sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return 0;
    }
    const uint32_t sender = ntohl(from.sin_addr.s_addr);
    const Match match =
        CheckReply(buffer.data(), static_cast<size_t>(got), raw, sender, pinged, expectedId, sequence);
    if (match == Match::Foreign) continue;
    if (match == Match::Failure) return 0;
    reply.address = sender;
    reply.milliseconds = static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt).count());
    return 1;
  }
}

bool PingHost(const std::string& address, int timeoutMs) {
  CPing ping;
  PingReply reply;
  return ping.Ping(address, reply, 30, timeoutMs, 32, 0, false, {}, 0, static_cast<uint16_t>(getpid() & 0xFFFF)) == 1;
}
