// One ICMP echo: through an unprivileged ICMP datagram socket where the system allows it
// (net.ipv4.ping_group_range), else through a raw socket. A reply counts only when it comes from
// the pinged address with our identifier and sequence; other packets are passed over without
// restarting the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PingReply {
  uint32_t address = 0;  // who answered, first octet highest
  int32_t milliseconds = 0;
  uint32_t reserved = 0;
};

class CPing {
 public:
  // What a received packet means for our echo.
  enum class Match { Foreign, Reply, Failure };

  CPing() = default;
  virtual ~CPing() = default;
  CPing(const CPing&) = delete;
  CPing& operator=(const CPing&) = delete;

  // 1 when the echo reply came within the time-out, else 0 (errno tells why). The identifier is
  // used on a raw socket; a datagram socket's identifier is the one the system gives it.
  int Ping(const std::string& host, PingReply& reply, int ttl, int timeoutMs, int payloadSize, int tos,
           bool dontFragment, const std::string& localAddress, uint16_t sequence, uint16_t identifier);

  // Binds the socket to a dotted address or a resolved name, port 0.
  virtual bool Bind(int fd, const std::string& localAddress);
  // Type 8, code 0, checksum, identifier, sequence, the tick count in milliseconds (the last
  // three in the machine's byte order) and the payload of 0x45 bytes.
  virtual std::string BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t ticks, size_t payloadSize);
  // packet: the ICMP message (with the IP header before it when withIpHeader); from: its
  // sender. Ours: an echo reply from the pinged host with our identifier and sequence, or an
  // error message about our echo to it.
  virtual Match CheckReply(const uint8_t* packet, size_t length, bool withIpHeader, uint32_t from, uint32_t pinged,
                           uint16_t identifier, uint16_t sequence);
  // The Internet checksum (RFC 1071).
  virtual uint16_t Checksum(const uint8_t* data, size_t length);
};

// One echo to the address (time to live 30, 32 bytes of payload, sequence 0, the process id's
// low 16 bits as identifier); true when the reply came within the time-out.
bool PingHost(const std::string& address, int timeoutMs = 5000);
