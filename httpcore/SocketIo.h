// Socket waits and TLS plumbing shared by the listeners and the outbound client: bounded waits
// that notice a stop request, non-blocking mode, and a TLS socket BIO that never raises SIGPIPE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/TlsSocket.h"  // NewNoSigPipeSocketBio, AttachSocket

typedef struct bio_st BIO;
typedef struct ssl_st SSL;

// Waits until fd is ready for events (POLLIN / POLLOUT), in slices of at most 100 ms so that a
// stop request (stop != 0 when given) is seen at once. timeoutMs < 0 waits without limit.
// 1 ready, 0 time-out, -1 stopped or failed.
int WaitSocket(int fd, short events, int timeoutMs, const std::atomic<int32_t>* stop);
bool SetNonBlocking(int fd, bool on);
// Drives one TLS operation (SSL_read, SSL_write, SSL_accept, SSL_connect...) on a non-blocking
// socket: calls op until it succeeds or fails for good, waiting for the socket as the library
// asks, each wait at most timeoutMs. Gives op's last result; on failure *sslError (when given)
// receives SSL_get_error of it, or -1 after a time-out or a stop request.
int DriveTls(SSL* ssl, int fd, const std::function<int()>& op, int timeoutMs, const std::atomic<int32_t>* stop,
             int* sslError);
