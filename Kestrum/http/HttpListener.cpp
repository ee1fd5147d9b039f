#include "Kestrum/http/HttpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Kestrum/http/SocketIo.h"
#include "common/ThreadCrashGuard.h"

namespace {

constexpr int kAcceptWaitMs = 200;
constexpr auto kQueueWait = std::chrono::milliseconds(100);
constexpr int kDrainBlock = 8192;
constexpr int kDrainMaxReads = 100;  // a client that never stops sending can't hold the worker

int OpenListenSocket(const std::string& address, uint16_t port, uint16_t& boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  socklen_t length = sizeof sa;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
      inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length) != 0) {
    close(fd);
    return -1;
  }
  boundPort = ntohs(sa.sin_port);
  return fd;
}

}  // namespace

void HttpListenerCore::PutSocket(int socket) {
  std::unique_lock<std::mutex> lock(mutex);
  while (stop.load() == kListenerRunning && head - tail >= kSocketQueueSize) slotFreed.wait_for(lock, kQueueWait);
  if (head - tail < kSocketQueueSize && stop.load() == kListenerRunning) {
    queue[head % kSocketQueueSize] = socket;
    ++head;
  } else {
    close(socket);
  }
  socketQueued.notify_one();
}

bool HttpListenerCore::GetSocket(int& socket) {
  std::unique_lock<std::mutex> lock(mutex);
  while (head == tail && stop.load() == kListenerRunning) socketQueued.wait_for(lock, kQueueWait);
  socket = -1;
  if (head > tail) {
    socket = queue[tail % kSocketQueueSize];
    ++tail;
    while (tail > kSocketQueueSize) {
      tail -= kSocketQueueSize;
      head -= kSocketQueueSize;
    }
  }
  slotFreed.notify_one();
  if (stop.load() != kListenerRunning) {
    if (socket >= 0) close(socket);
    socket = -1;
    return false;
  }
  return true;
}

bool CHttpConnection::WaitForData() {
  const HttpLimits& limits = listener->limits;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (StopRequested()) return false;
    if (tls && SSL_pending(tls) > 0) return true;
    int ready = WaitSocket(socket, POLLIN, 300, &listener->stop);
    if (ready < 0) return false;
    if (ready > 0) return true;
    if (limits.keepAliveIdleMs > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limits.keepAliveIdleMs))
      return false;
  }
}

int64_t CHttpConnection::Receive(char* buffer, int32_t capacity) {
  const int timeout = listener->limits.readTimeoutMs;
  if (tls) {
    int error = 0;
    int result = DriveTls(
        tls, socket, [&] { return SSL_read(tls, buffer, capacity); }, timeout, &listener->stop, &error);
    if (result > 0) return result;
    // An orderly TLS close, or the peer gone without one, is the end of data.
    if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL) return 0;
    return -1;
  }
  for (;;) {
    ssize_t got = recv(socket, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (WaitSocket(socket, POLLIN, timeout, &listener->stop) != 1) return -1;
  }
}

int64_t CHttpConnection::Send(const char* data, int32_t length) {
  const int timeout = listener->limits.sendTimeoutMs;
  if (tls) {
    int result = DriveTls(
        tls, socket, [&] { return SSL_write(tls, data, length); }, timeout, nullptr, nullptr);
    return result > 0 ? result : -1;
  }
  for (;;) {
    ssize_t sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Replies are finished even while stopping; a peer that reads nothing is dropped.
    if (WaitSocket(socket, POLLOUT, timeout, nullptr) != 1) return -1;
  }
}

void CHttpConnection::CloseGracefully() {
  if (!StopRequested()) {
    struct linger lg = {1, 1};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  shutdown(socket, SHUT_WR);
  SetNonBlocking(socket, true);
  char block[kDrainBlock];
  for (int reads = 0; reads < kDrainMaxReads && !StopRequested(); ++reads) {
    ssize_t got = tls ? SSL_read(tls, block, sizeof block) : recv(socket, block, sizeof block, MSG_DONTWAIT);
    if (got <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(socket);
  socket = -1;
}

bool CHttpListener::Start(const std::string& address, uint16_t port, int workers, ServeRoutine serve,
                          const HttpLimits& limits) {
  if (core_) return false;
  auto core = std::make_unique<HttpListenerCore>();
  core->listenSocket = OpenListenSocket(address, port, core->port);
  if (core->listenSocket < 0) return false;
  core->limits = limits;
  core->serve = std::move(serve);
  core_ = std::move(core);
  acceptor_ = std::thread(&CHttpListener::MasterThread, this);
  for (int i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back(&CHttpListener::WorkerThread, this);
      std::lock_guard<std::mutex> lock(core_->mutex);
      ++core_->runningWorkers;
    } catch (const std::system_error&) {
      // A worker that can't start is skipped; the pool is smaller.
    }
  }
  return true;
}

bool CHttpListener::Shutdown() {
  if (!core_) return false;
  core_->stop.store(kListenerStopping);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    while (core_->head > core_->tail) close(core_->queue[core_->tail++ % kSocketQueueSize]);
  }
  core_->stop.store(kListenerStopped);
  core_.reset();
  return true;
}

int32_t CHttpListener::BusyWorkers() const {
  if (!core_) return 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->busyWorkers;
}

int32_t CHttpListener::QueuedSockets() const {
  if (!core_) return 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->head - core_->tail;
}

void CHttpListener::MasterThread() {
  CThreadCrashGuard guard;
  HttpListenerCore& core = *core_;
  while (core.stop.load() == kListenerRunning) {
    struct pollfd p = {core.listenSocket, POLLIN, 0};
    int n = poll(&p, 1, kAcceptWaitMs);
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      continue;
    }
    if (n == 0 || core.stop.load() != kListenerRunning) continue;
    int client = accept4(core.listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) core.PutSocket(client);
  }
  close(core.listenSocket);
  core.listenSocket = -1;
  core.socketQueued.notify_all();
}

void CHttpListener::WorkerThread() {
  CThreadCrashGuard guard;
  HttpListenerCore& core = *core_;
  CHttpConnection connection;
  int socket = -1;
  while (core.GetSocket(socket)) {
    if (socket < 0) continue;
    connection.socket = socket;
    connection.listener = &core;
    connection.closing = 0;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      ++core.busyWorkers;
    }
    try {
      core.serve(connection);
    } catch (...) {
      // The serve routine ends its connection on an exception; the worker goes on.
    }
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      --core.busyWorkers;
    }
    connection.closing = 1;
    if (connection.socket >= 0) connection.CloseGracefully();
  }
  std::lock_guard<std::mutex> lock(core.mutex);
  --core.runningWorkers;
}
