#include "common/TlsSocket.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

int NoSigPipeWrite(BIO* bio, const char* data, int length) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  errno = 0;
  ssize_t sent = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  if (sent <= 0 && BIO_sock_should_retry(static_cast<int>(sent))) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int NoSigPipePuts(BIO* bio, const char* text) { return NoSigPipeWrite(bio, text, static_cast<int>(strlen(text))); }

BIO_METHOD* NoSigPipeMethod() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    if (!m) return m;
    BIO_meth_set_write(m, NoSigPipeWrite);
    BIO_meth_set_puts(m, NoSigPipePuts);
    BIO_meth_set_read(m, BIO_meth_get_read(socket));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(m, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewNoSigPipeSocketBio(int fd) {
  BIO_METHOD* method = NoSigPipeMethod();
  if (!method) return nullptr;
  BIO* bio = BIO_new(method);
  if (!bio) return nullptr;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  return bio;
}

bool AttachSocket(SSL* ssl, int fd) {
  BIO* bio = NewNoSigPipeSocketBio(fd);
  if (!bio) return false;
  SSL_set_bio(ssl, bio, bio);
  return true;
}
