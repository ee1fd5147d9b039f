// A one-connection SMTP peer on 127.0.0.1 that plays a script: it sends the greeting, then for
// every command line it reads it sends the next canned reply (or drops the connection); the
// message lines after an accepted DATA are answered once, at the closing ".". It records every
// line received. It stops by itself after the script, when the client goes, or when it is
// destroyed; a peer slowed by a busy machine gets half a minute between lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class ScriptedSmtpServer {
 public:
  // greeting: sent first (may be sent in pieces, split at "|"). replies[i] answers the i-th
  // line received; "DROP" closes the connection instead.
  ScriptedSmtpServer(std::string greeting, std::vector<std::string> replies)
      : greeting_(std::move(greeting)), replies_(std::move(replies)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedSmtpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  // The lines received, once the exchange is over.
  const std::vector<std::string>& Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void SendPieces(int fd, const std::string& text) {
    size_t pos = 0;
    for (;;) {
      size_t bar = text.find('|', pos);
      std::string piece = text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
      send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (bar == std::string::npos) break;
      usleep(20000);
      pos = bar + 1;
    }
  }
  // Polls in short steps so that the destructor's stop is seen soon.
  bool WaitReadable(int fd) {
    for (int waited = 0; waited < 30000 && !stop_; waited += 100) {
      pollfd p{fd, POLLIN, 0};
      const int n = poll(&p, 1, 100);
      if (n != 0) return n > 0;
    }
    return false;
  }
  void Run() {
    if (!WaitReadable(listen_)) return;
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    SendPieces(fd, greeting_);
    std::string pending;
    size_t next = 0;
    bool inData = false;
    char buf[4096];
    for (;;) {
      size_t eol;
      while ((eol = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        received_.push_back(line);
        pending.erase(0, eol + 2);
        if (inData && line != ".") continue;
        inData = false;
        if (next >= replies_.size() || replies_[next] == "DROP") {
          close(fd);
          return;
        }
        if (line == "DATA" && replies_[next].compare(0, 3, "354") == 0) inData = true;
        SendPieces(fd, replies_[next++]);
      }
      if (!WaitReadable(fd)) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }

  std::string greeting_;
  std::vector<std::string> replies_;
  std::vector<std::string> received_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
