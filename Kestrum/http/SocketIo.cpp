#include "Kestrum/http/SocketIo.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>

namespace {

constexpr int kSliceMs = 100;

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

int WaitSocket(int fd, short events, int timeoutMs, const std::atomic<int32_t>* stop) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (stop && stop->load() != 0) return -1;
    int slice = kSliceMs;
    if (timeoutMs >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (spent >= timeoutMs) return 0;
      if (timeoutMs - spent < slice) slice = static_cast<int>(timeoutMs - spent);
    }
    struct pollfd p = {fd, events, 0};
    int n = poll(&p, 1, slice);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n > 0) return 1;  // ready, or an error/hang-up that the next call will report
  }
}

bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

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

int DriveTls(SSL* ssl, int fd, const std::function<int()>& op, int timeoutMs, const std::atomic<int32_t>* stop,
             int* sslError) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = op();
    if (result > 0) return result;
    int error = SSL_get_error(ssl, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    else if (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR))
      events = POLLIN;
    if (events == 0) {
      if (sslError) *sslError = error;
      return result;
    }
    if (WaitSocket(fd, events, timeoutMs, stop) != 1) {
      if (sslError) *sslError = -1;
      return result < 0 ? result : -1;
    }
  }
}
