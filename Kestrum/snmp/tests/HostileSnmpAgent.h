// A small SNMP agent of the tests on 127.0.0.1: it answers every GET with one value, encoded
// as given (any type, whatever the request's version allows), so that tests can send what
// a broken or hostile printer sends. One request at a time, on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class HostileSnmpAgent {
 public:
  HostileSnmpAgent() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileSnmpAgent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  HostileSnmpAgent(const HostileSnmpAgent&) = delete;
  HostileSnmpAgent& operator=(const HostileSnmpAgent&) = delete;

  uint16_t port() const { return port_; }
  // The value of every answer: its BER type byte and content bytes.
  void Set(uint8_t type, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = Tlv(type, content);
  }

  static constexpr uint8_t kInteger = 0x02, kOctets = 0x04, kCounter32 = 0x41, kGauge32 = 0x42, kCounter64 = 0x46;

 private:
  static std::string Tlv(uint8_t type, const std::string& content) {
    std::string out(1, static_cast<char>(type));
    const size_t n = content.size();
    if (n < 128) {
      out += static_cast<char>(n);
    } else if (n < 256) {
      out += '\x81';
      out += static_cast<char>(n);
    } else {
      out += '\x82';
      out += static_cast<char>(n >> 8);
      out += static_cast<char>(n & 0xFF);
    }
    return out + content;
  }

  // The next element at pos: its type, and its content's place; false when malformed.
  static bool Next(const std::string& in, size_t& pos, uint8_t& type, size_t& start, size_t& length) {
    if (pos + 2 > in.size()) return false;
    type = static_cast<uint8_t>(in[pos]);
    size_t n = static_cast<uint8_t>(in[pos + 1]);
    pos += 2;
    if (n & 0x80) {
      const size_t bytes = n & 0x7F;
      if (bytes == 0 || bytes > 2 || pos + bytes > in.size()) return false;
      n = 0;
      for (size_t i = 0; i < bytes; ++i) n = (n << 8) | static_cast<uint8_t>(in[pos++]);
    }
    if (pos + n > in.size()) return false;
    start = pos;
    length = n;
    return true;
  }

  // The answer to a GetRequest: its version, community and request id, and each variable's
  // name with the set value.
  std::string Answer(const std::string& in) {
    size_t pos = 0, start = 0, length = 0;
    uint8_t type = 0;
    if (!Next(in, pos, type, start, length) || type != 0x30) return {};
    std::string header;  // version and community as sent
    for (int i = 0; i < 2; ++i) {
      const size_t at = pos;
      if (!Next(in, pos, type, start, length)) return {};
      pos = start + length;
      header += in.substr(at, pos - at);
    }
    if (!Next(in, pos, type, start, length) || type != 0xA0) return {};
    const size_t at = pos;
    if (!Next(in, pos, type, start, length) || type != 0x02) return {};
    pos = start + length;
    const std::string requestId = in.substr(at, pos - at);
    for (int i = 0; i < 2; ++i) {  // error status and index
      if (!Next(in, pos, type, start, length)) return {};
      pos = start + length;
    }
    if (!Next(in, pos, type, start, length) || type != 0x30) return {};
    const size_t end = start + length;
    std::string bindings;
    std::string value;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value = value_;
    }
    while (pos < end) {
      if (!Next(in, pos, type, start, length) || type != 0x30) return {};
      const size_t next = start + length;
      if (!Next(in, pos, type, start, length) || type != 0x06) return {};
      bindings += Tlv(0x30, Tlv(0x06, in.substr(start, length)) + value);
      pos = next;
    }
    const std::string pdu = Tlv(0xA2, requestId + Tlv(0x02, std::string(1, '\0')) + Tlv(0x02, std::string(1, '\0')) +
                                          Tlv(0x30, bindings));
    return Tlv(0x30, header + pdu);
  }

  void Serve() {
    char buffer[2048];
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      struct sockaddr_in from = {};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) continue;
      const std::string reply = Answer(std::string(buffer, static_cast<size_t>(got)));
      if (!reply.empty()) sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string value_ = Tlv(kInteger, std::string(1, '\0'));
  std::thread thread_;
};
