// Raw loopback clients for the listener tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// A blocking TCP client of 127.0.0.1, from 127.0.0.1 or another loopback source address (so a
// test can play several client hosts); receiveBuffer > 0 shrinks the socket's receive buffer.
class RawClient {
 public:
  explicit RawClient(uint16_t port, const char* source = nullptr, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source) {
      struct sockaddr_in from = {};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      if (bind(fd_, reinterpret_cast<struct sockaddr*>(&from), sizeof from) != 0) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
    struct timeval tv = {10, 0};  // no test waits on a reply longer than this
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes (or the 10 s receive time-out).
  std::string ReadAll() {
    std::string all;
    char buffer[8192];
    ssize_t got;
    while ((got = recv(fd_, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(got));
    return all;
  }
  // What arrives within waitMs, at most one read.
  std::string ReadSome(int waitMs) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return {};
    char buffer[65536];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  // Reads one reply whose head announces Content-Length (or has no body), leaving the
  // connection open.
  std::string ReadReply() {
    std::string all;
    char buffer[8192];
    for (;;) {
      size_t end = all.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t lengthAt = all.find("Content-Length: ");
        size_t length = 0;
        if (lengthAt != std::string::npos && lengthAt < end) length = std::stoul(all.substr(lengthAt + 16));
        if (all.size() >= end + 4 + length) return all;
      }
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return all;
      all.append(buffer, static_cast<size_t>(got));
    }
  }
  // True when the server has closed the connection (read gives 0 or fails) within waitMs.
  bool ClosedWithin(int waitMs) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return false;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }

 private:
  int fd_ = -1;
};

// Polls a condition every 5 ms for at most waitMs.
inline bool WaitUntil(const std::function<bool()>& condition, int waitMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}
