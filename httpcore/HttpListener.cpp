#include "httpcore/HttpListener.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "httpcore/SocketIo.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

constexpr int kAcceptWaitMs = 200;
constexpr auto kQueueWait = std::chrono::milliseconds(100);
constexpr int kDrainBlock = 8192;
constexpr int kDrainMaxReads = 100;  // a client that never stops sending can't hold the worker
constexpr int64_t kDrainMaxMs = 300;
constexpr int kWatchdogSliceMs = 50;
constexpr int kLargeAllocationBytes = 1024 * 1024;

std::string PeerAddressText(const struct sockaddr_in& sa) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return {};
  return text;
}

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

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HttpListenerCore::PutSocket(QueuedSocket socket) {
  std::unique_lock<std::mutex> lock(mutex);
  if (stop.load() != kListenerRunning) {
    lock.unlock();
    close(socket.socket);
    ReleaseAddress(socket.address);
    return true;
  }
  if (head - tail >= kSocketQueueSize) return false;
  queue[head % kSocketQueueSize] = std::move(socket);
  ++head;
  socketQueued.notify_one();
  return true;
}

bool HttpListenerCore::GetSocket(QueuedSocket& socket, int64_t idleLimitMs, bool* idledOut) {
  std::unique_lock<std::mutex> lock(mutex);
  const int64_t idleUntil = idleLimitMs > 0 ? SteadyNowMs() + idleLimitMs : 0;
  ++waitingWorkers;
  while (head == tail && stop.load() == kListenerRunning) {
    if (idleUntil != 0 && SteadyNowMs() >= idleUntil) {
      --waitingWorkers;
      if (idledOut) *idledOut = true;
      socket = QueuedSocket();
      return false;
    }
    socketQueued.wait_for(lock, kQueueWait);
  }
  --waitingWorkers;
  socket = QueuedSocket();
  if (head > tail) {
    socket = std::move(queue[tail % kSocketQueueSize]);
    ++tail;
    while (tail > kSocketQueueSize) {
      tail -= kSocketQueueSize;
      head -= kSocketQueueSize;
    }
  }
  slotFreed.notify_one();
  if (stop.load() != kListenerRunning) {
    if (socket.socket >= 0) {
      close(socket.socket);
      lock.unlock();
      ReleaseAddress(socket.address);
    }
    socket = QueuedSocket();
    return false;
  }
  return true;
}

bool HttpListenerCore::AdmitAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex);
  int32_t& open = openByAddress[address];
  if (connectionsPerAddress > 0 && open >= connectionsPerAddress) {
    if (open == 0) openByAddress.erase(address);
    ++refusedConnections;
    return false;
  }
  ++open;
  return true;
}

void HttpListenerCore::ReleaseAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = openByAddress.find(address);
  if (it == openByAddress.end()) return;
  if (--it->second <= 0) openByAddress.erase(it);
}

bool HttpListenerCore::QueueFull() {
  std::lock_guard<std::mutex> lock(mutex);
  return head - tail >= kSocketQueueSize;
}

bool HttpListenerCore::WorkersScarce() {
  std::lock_guard<std::mutex> lock(mutex);
  return WorkersScarceLocked();
}

bool HttpListenerCore::WorkersScarceLocked() const { return head > tail && runningWorkers >= maxWorkers; }

void HttpListenerCore::Linger(int fd) {
  std::lock_guard<std::mutex> lock(lingerMutex);
  lingering.push_back({fd, SteadyNowMs() + limits.lingerMs});
}

void HttpListenerCore::PassLingering(int64_t nowMs, bool closeAll) {
  std::lock_guard<std::mutex> lock(lingerMutex);
  char block[kDrainBlock];
  std::erase_if(lingering, [&](const LingeringSocket& l) {
    bool done = closeAll || nowMs >= l.untilMs;
    for (int reads = 0; !done && reads < 16; ++reads) {
      const ssize_t got = recv(l.socket, block, sizeof block, MSG_DONTWAIT);
      if (got > 0) continue;  // what the client still sends is read away
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      done = true;  // the client's end, or the connection is gone
    }
    if (done) close(l.socket);
    return done;
  });
}

void CHttpConnection::Begin(int fd, HttpListenerCore* core, std::string address) {
  socket = fd;
  listener = core;
  closing = 0;
  sendFailed = false;
  peerAddress = std::move(address);
  int64_t now = SteadyNowMs();
  lastProgressMs_.store(now);
  phaseStartMs_.store(now);
  deadlineMs_.store(0);
  phase_.store(static_cast<int32_t>(ConnectionPhase::kServe));
  abort.store(0);
}

void CHttpConnection::EnterPhase(ConnectionPhase phase, uint64_t bytes) {
  const HttpLimits& limits = listener->limits;
  int64_t now = SteadyNowMs();
  if (phase == ConnectionPhase::kHead && Phase() == ConnectionPhase::kHead) return;
  int64_t deadline = 0;
  switch (phase) {
    case ConnectionPhase::kHead:
      deadline = now + limits.headTimeoutMs;
      break;
    case ConnectionPhase::kBody:
      deadline = now + limits.bodyGraceMs +
                 static_cast<int64_t>(bytes * 1000 / (limits.minBodyBytesPerSecond ? limits.minBodyBytesPerSecond : 1));
      break;
    case ConnectionPhase::kReply:
      deadline = now + limits.sendTimeoutMs +
                 static_cast<int64_t>(bytes * 1000 / (limits.minReplyBytesPerSecond ? limits.minReplyBytesPerSecond : 1));
      break;
    case ConnectionPhase::kIdle:
      deadline = limits.keepAliveIdleMs > 0 ? now + limits.keepAliveIdleMs : 0;
      break;
    default:
      break;
  }
  lastProgressMs_.store(now);
  phaseStartMs_.store(now);
  deadlineMs_.store(deadline);
  phase_.store(static_cast<int32_t>(phase));
}

bool CHttpConnection::Overdue(int64_t nowMs, int64_t stopSinceMs, bool scarce) const {
  const HttpLimits& limits = listener->limits;
  ConnectionPhase phase = Phase();
  if (stopSinceMs >= 0) {
    // Replies in progress, and work that ends in one, get a short grace; waits end at once.
    bool finishing = phase == ConnectionPhase::kReply || phase == ConnectionPhase::kHandler ||
                     phase == ConnectionPhase::kServe;
    return !finishing || nowMs - stopSinceMs >= limits.stopGraceMs;
  }
  int64_t deadline = deadlineMs_.load();
  if (deadline != 0 && nowMs >= deadline) return true;
  if (!scarce) return false;
  int64_t since = nowMs - phaseStartMs_.load();
  switch (phase) {
    case ConnectionPhase::kIdle:
      return since >= limits.scarceIdleMs;
    case ConnectionPhase::kHead:
      return since >= limits.scarceHeadMs;
    case ConnectionPhase::kBody:
    case ConnectionPhase::kReply:
      return nowMs - lastProgressMs_.load() >= limits.scarceStallMs;
    default:
      return false;
  }
}

bool CHttpConnection::WaitForData() {
  EnterPhase(ConnectionPhase::kIdle);
  for (;;) {
    if (StopRequested() || abort.load() != 0) return false;
    if (tls && SSL_pending(tls) > 0) break;
    int ready = WaitSocket(socket, POLLIN, 300, &abort);
    if (ready < 0) return false;
    if (ready > 0) break;
  }
  EnterPhase(ConnectionPhase::kHead);
  return true;
}

int64_t CHttpConnection::Receive(char* buffer, int32_t capacity) {
  const int timeout = listener->limits.readTimeoutMs;
  if (abort.load() != 0) return -1;
  if (tls) {
    int error = 0;
    int result = DriveTls(
        tls, socket, [&] { return SSL_read(tls, buffer, capacity); }, timeout, &abort, &error);
    if (result > 0) {
      lastProgressMs_.store(SteadyNowMs());
      return result;
    }
    // An orderly TLS close, or the peer gone without one, is the end of data.
    if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL) return 0;
    return -1;
  }
  for (;;) {
    ssize_t got = recv(socket, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
    if (got > 0) lastProgressMs_.store(SteadyNowMs());
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (WaitSocket(socket, POLLIN, timeout, &abort) != 1) return -1;
  }
}

int64_t CHttpConnection::Send(const char* data, int32_t length) {
  const int timeout = listener->limits.sendTimeoutMs;
  if (tls) {
    int result = DriveTls(
        tls, socket, [&] { return SSL_write(tls, data, length); }, timeout, &abort, nullptr);
    if (result > 0) {
      lastProgressMs_.store(SteadyNowMs());
      return result;
    }
    sendFailed = true;
    errno = ETIMEDOUT;  // not worth a retry by the caller
    return -1;
  }
  for (;;) {
    ssize_t sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      lastProgressMs_.store(SteadyNowMs());
      return sent;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // A peer that takes nothing is dropped; the watchdog also ends the wait at the reply's
    // deadline and shortly after a stop request.
    if (WaitSocket(socket, POLLOUT, timeout, &abort) != 1) break;
  }
  sendFailed = true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == 0) errno = ETIMEDOUT;  // not worth a retry
  return -1;
}

void CHttpConnection::CloseGracefully() {
  if (sendFailed) {
    // The client did not take its reply: reset at once, so that the unsent bytes do not keep
    // the connection.
    struct linger lg = {1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(socket);
    socket = -1;
    return;
  }
  // The server's end first; the client reads the end of data and closes its side.
  shutdown(socket, SHUT_WR);
  SetNonBlocking(socket, true);
  char block[kDrainBlock];
  bool clientEnded = false;
  for (int reads = 0; reads < kDrainMaxReads; ++reads) {
    ssize_t got = tls ? SSL_read(tls, block, sizeof block) : recv(socket, block, sizeof block, MSG_DONTWAIT);
    if (got > 0) continue;
    clientEnded = got == 0 && !tls;
    break;
  }
  if (clientEnded || StopRequested() || listener->limits.lingerMs <= 0) {
    close(socket);
  } else {
    // Closed only once the client has ended too (or after lingerMs): a request it sends
    // meanwhile is read away, so that it meets the end of the connection, not a reset. The
    // watchdog does the waiting; the worker goes on.
    listener->Linger(socket);
  }
  socket = -1;
}

bool CHttpListener::Start(const std::string& address, uint16_t port, int workers, ServeRoutine serve,
                          const HttpLimits& limits) {
  if (core_) return false;
  // Request bodies and replies of a megabyte or more get pages of their own, which go back to
  // the system when the request ends; the allocator would otherwise raise this bound after the
  // first large request and keep later ones in the workers' arenas.
  static std::once_flag allocatorSetUp;
  std::call_once(allocatorSetUp, [] { mallopt(M_MMAP_THRESHOLD, kLargeAllocationBytes); });
  auto core = std::make_unique<HttpListenerCore>();
  core->listenSocket = OpenListenSocket(address, port, core->port);
  if (core->listenSocket < 0) return false;
  core->limits = limits;
  core->connectionsPerAddress = limits.maxConnectionsPerAddress > 0 ? limits.maxConnectionsPerAddress : 0;
  core->serve = std::move(serve);
  core->poolWorkers = workers;
  core->maxWorkers = std::max(workers, limits.maxWorkers);
  core_ = std::move(core);
  watchdogExit_ = false;
  watchdog_ = std::thread(&CHttpListener::WatchdogThread, this);
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    // A worker that can't start is skipped; the pool is smaller.
    for (int i = 0; i < workers; ++i) StartWorker(false);
  }
  acceptor_ = std::thread(&CHttpListener::MasterThread, this);
  return true;
}

bool CHttpListener::StartWorker(bool added) {
  // The ended added workers are joined here, so that their records do not pile up.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done.load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    ++core_->runningWorkers;
    core_->mostWorkers = std::max(core_->mostWorkers, core_->runningWorkers);
  }
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread(&CHttpListener::WorkerThread, this, &worker, added);
    return true;
  } catch (const std::system_error&) {
    workers_.pop_back();
    std::lock_guard<std::mutex> lock(core_->mutex);
    --core_->runningWorkers;
    return false;
  }
}

void CHttpListener::GrowIfNeeded() {
  HttpListenerCore& core = *core_;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (core.head - core.tail <= core.waitingWorkers || core.runningWorkers >= core.maxWorkers) return;
    if (core.stop.load() != kListenerRunning) return;
  }
  std::lock_guard<std::mutex> lock(workersMutex_);
  StartWorker(true);
}

void CHttpListener::RequestStop() {
  if (core_) core_->stop.store(kListenerStopping);
}

bool CHttpListener::Shutdown() {
  if (!core_) return false;
  core_->stop.store(kListenerStopping);
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Nothing adds workers any more: the acceptor was the one that did.
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (Worker& worker : workers_)
      if (worker.thread.joinable()) worker.thread.join();
    workers_.clear();
  }
  watchdogExit_ = true;
  if (watchdog_.joinable()) watchdog_.join();
  core_->PassLingering(SteadyNowMs(), true);
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    while (core_->head > core_->tail) close(core_->queue[core_->tail++ % kSocketQueueSize].socket);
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

int32_t CHttpListener::RunningWorkers() const {
  if (!core_) return 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->runningWorkers;
}

int32_t CHttpListener::MostWorkers() const {
  if (!core_) return 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->mostWorkers;
}

int32_t CHttpListener::RefusedConnections() const {
  if (!core_) return 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->refusedConnections;
}

int32_t CHttpListener::ConnectionsInPhase(ConnectionPhase phase) const {
  if (!core_) return 0;
  std::lock_guard<std::mutex> lock(core_->mutex);
  int32_t count = 0;
  for (const CHttpConnection* connection : core_->connections)
    if (connection->active && connection->Phase() == phase) ++count;
  return count;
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
    // A full queue leaves further connections in the system's backlog.
    if (core.QueueFull()) {
      std::unique_lock<std::mutex> lock(core.mutex);
      core.slotFreed.wait_for(lock, kQueueWait);
      continue;
    }
    struct pollfd p = {core.listenSocket, POLLIN, 0};
    int n = poll(&p, 1, kAcceptWaitMs);
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      continue;
    }
    if (n == 0 || core.stop.load() != kListenerRunning) continue;
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    int client = accept4(core.listenSocket, reinterpret_cast<struct sockaddr*>(&peer), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    // Replies are whole when written: waiting for the peer's acknowledgement of the previous
    // segment (Nagle) only delays the next one by the peer's delayed-ACK time.
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string address = PeerAddressText(peer);
    if (!core.AdmitAddress(address)) {
      // Refused at once: the address already holds its share of the port.
      if (core.limits.plainRefusalReply) {
        // A short answer the client can show, written without waiting; what the client sent
        // so far is read away so that the close does not turn into a reset.
        static constexpr char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (send(client, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
          shutdown(client, SHUT_WR);
          char drain[4096];
          for (int i = 0; i < 16 && recv(client, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
          }
          close(client);
          continue;
        }
      }
      struct linger lg = {1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      close(client);
      continue;
    }
    if (!core.PutSocket({client, address})) {
      // Raced with a full queue: hand it over as soon as a slot frees.
      QueuedSocket pending{client, address};
      while (!core.PutSocket(pending)) {
        GrowIfNeeded();
        std::unique_lock<std::mutex> lock(core.mutex);
        core.slotFreed.wait_for(lock, kQueueWait);
      }
    }
    GrowIfNeeded();
  }
  close(core.listenSocket);
  core.listenSocket = -1;
  core.socketQueued.notify_all();
}

void CHttpListener::WatchdogThread() {
  CThreadCrashGuard guard;
  HttpListenerCore& core = *core_;
  int64_t stopSince = -1;
  while (!watchdogExit_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchdogSliceMs));
    int64_t now = SteadyNowMs();
    if (stopSince < 0 && core.stop.load() != kListenerRunning) stopSince = now;
    core.PassLingering(now, false);
    std::lock_guard<std::mutex> lock(core.mutex);
    bool scarce = core.WorkersScarceLocked();
    for (CHttpConnection* connection : core.connections) {
      if (!connection->active || connection->abort.load() != 0) continue;
      if (connection->Overdue(now, stopSince, scarce)) connection->abort.store(1);
    }
  }
}

void CHttpListener::WorkerThread(Worker* self, bool added) {
  CThreadCrashGuard guard;
  HttpListenerCore& core = *core_;
  CHttpConnection connection;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.connections.push_back(&connection);
  }
  QueuedSocket taken;
  // An added worker leaves once it finds no connection for a while.
  const int64_t idleLimit = added ? std::max(core.limits.extraWorkerIdleMs, 1) : 0;
  while (core.GetSocket(taken, idleLimit)) {
    if (taken.socket < 0) continue;
    std::string address = taken.address;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      connection.Begin(taken.socket, &core, std::move(taken.address));
      connection.active = true;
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
    // The address's share is given back before the close: a client that took its whole
    // reply and connects again must not find its share still held by a closing connection.
    core.ReleaseAddress(address);
    connection.closing = 1;
    if (connection.socket >= 0) connection.CloseGracefully();
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      connection.active = false;
    }
  }
  std::lock_guard<std::mutex> lock(core.mutex);
  for (auto it = core.connections.begin(); it != core.connections.end(); ++it) {
    if (*it == &connection) {
      core.connections.erase(it);
      break;
    }
  }
  --core.runningWorkers;
  self->done.store(true);
}
