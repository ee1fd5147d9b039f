// The listening half of the connector tests' stand-in servers: a TLS server context of a
// certificate and key, and a socket listening on 127.0.0.1 at a free port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class LoopbackTlsListener {
 public:
  LoopbackTlsListener(const std::string& cert, const std::string& key, int backlog) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t length = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    listen(fd_, backlog);
  }
  ~LoopbackTlsListener() {
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  LoopbackTlsListener(const LoopbackTlsListener&) = delete;
  LoopbackTlsListener& operator=(const LoopbackTlsListener&) = delete;

  SSL_CTX* ctx() const { return ctx_; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
};
