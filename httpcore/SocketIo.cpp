#include "httpcore/SocketIo.h"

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
