// The TLS server context of a listening port, made from a PEM certificate and key.
#pragma once

#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

// TLS 1.2 or later, no client certificate. Connections hold their own reference, so freeing it
// here ends only new sessions.
class CTlsServerContext {
 public:
  // False with the reason ("Can't read SSL cert file", "Can't read SSL key file") when the
  // files can't be used; the context then stays without them, so handshakes fail.
  bool Load(const std::string& certFile, const std::string& keyFile, std::string& error);
  std::shared_ptr<SSL_CTX> Get() const;
  void Free();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SSL_CTX> context_;
};
