// A small HTTPS server on 127.0.0.1 for the update and news tests: a fixed answer per path, one
// connection at a time, with a self-signed certificate the client is told to trust.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "testsupport/TestCert.h"

struct LoopbackAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds stallAfterHead{0};  // a slow server: the body comes this late
};

class LoopbackHttpsServer {
 public:
  // Certificate and key go into the folder.
  explicit LoopbackHttpsServer(const std::string& folder) {
    certFile_ = folder + "/server.cert";
    std::string keyFile = folder + "/server.key";
    ok_ = WriteSelfSignedCert(certFile_, keyFile);
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = ok_ && ctx_ && SSL_CTX_use_certificate_file(ctx_, certFile_.c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ok_ = ok_ && listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(listener_, 8) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttpsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    SSL_CTX_free(ctx_);
  }
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& certFile() const { return certFile_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void Set(const std::string& path, LoopbackAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  int Requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  // Waits for the time to pass; true when the server stops or the client goes first.
  bool Pause(int client, std::chrono::milliseconds span) {
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
      pollfd p{client, POLLIN, 0};
      if (stop_ || poll(&p, 1, 10) != 0) return true;
    }
    return stop_;
  }

  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval bound{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) Answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(client);
    }
  }

  void Answer(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    size_t start = head.find(' ') + 1;
    std::string path = head.substr(start, head.find(' ', start) - start);
    LoopbackAnswer answer{404, "<html>not here</html>", {}};
    {
      std::lock_guard lock(mutex_);
      ++requests_[path];
      auto it = answers_.find(path);
      if (it != answers_.end()) answer = it->second;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                        std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    if (answer.stallAfterHead.count() && Pause(SSL_get_fd(ssl), answer.stallAfterHead)) return;
    // In pieces, so that a body never arrives in one read.
    for (size_t at = 0; at < answer.body.size(); at += 1000) {
      std::string piece = answer.body.substr(at, 1000);
      if (SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) <= 0) return;
    }
  }

  bool ok_ = false;
  std::string certFile_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, LoopbackAnswer> answers_;
  std::map<std::string, int> requests_;
  std::thread thread_;
};
