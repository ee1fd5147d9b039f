#include "httpcore/TlsServerContext.h"

#include <openssl/ssl.h>

namespace {

int EmptyPassPhrase(char* buffer, int size, int, void*) {
  if (size > 0) buffer[0] = 0;
  return 0;
}

}  // namespace

bool CTlsServerContext::Load(const std::string& certFile, const std::string& keyFile, std::string& error) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) {
    error = "Can't create SSL context";
    return false;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // No pass phrase is given, and none is ever asked for on a terminal: a key file that has one
  // fails to load.
  SSL_CTX_set_default_passwd_cb(context.get(), EmptyPassPhrase);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_verify_depth(context.get(), 1);
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool ok = true;
  if (SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1) {
    error = "Can't read SSL cert file";
    ok = false;
  } else if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(context.get()) != 1) {
    error = "Can't read SSL key file";
    ok = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = std::move(context);
  return ok;
}

std::shared_ptr<SSL_CTX> CTlsServerContext::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return context_;
}

void CTlsServerContext::Free() {
  std::lock_guard<std::mutex> lock(mutex_);
  context_.reset();
}
