// One listening port: an acceptor thread that feeds a queue of at most 20 accepted sockets and a
// fixed pool of workers, each serving one connection at a time through the port's serve routine.
// A full queue blocks the acceptor, so further connections wait in the system's backlog.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/http/HttpLimits.h"

typedef struct ssl_st SSL;

class CHttpConnection;

using ServeRoutine = std::function<void(CHttpConnection&)>;

inline constexpr int kSocketQueueSize = 20;

// Stop flag values.
inline constexpr int32_t kListenerRunning = 0;
inline constexpr int32_t kListenerStopping = 1;
inline constexpr int32_t kListenerStopped = 2;

// The state that the acceptor, the workers and their connections share.
struct HttpListenerCore {
  std::atomic<int32_t> stop{kListenerRunning};
  int listenSocket = -1;
  uint16_t port = 0;
  HttpLimits limits;
  ServeRoutine serve;

  std::mutex mutex;                    // guards the queue, head, tail and the worker count
  std::condition_variable socketQueued;
  std::condition_variable slotFreed;
  int queue[kSocketQueueSize] = {};
  int32_t head = 0;                    // sockets put, renormalised with tail
  int32_t tail = 0;                    // sockets taken
  int32_t runningWorkers = 0;
  int32_t busyWorkers = 0;             // workers inside the serve routine (for tests and load figures)

  // Blocks while the queue is full; the socket is closed instead when the listener stops.
  void PutSocket(int socket);
  // Waits for a socket; false once the listener stops (a socket taken then is closed).
  bool GetSocket(int& socket);
};

// The connection a worker serves; one record per worker, reused for every connection.
class CHttpConnection {
 public:
  int socket = -1;                  // non-blocking
  HttpListenerCore* listener = nullptr;
  int32_t closing = 0;              // 1 while the connection is being closed: drains do not wait
  SSL* tls = nullptr;               // while a serve routine holds a TLS session

  // Cleared before each request.
  void Reset() { closing = 0; }
  bool StopRequested() const { return listener && listener->stop.load() != kListenerRunning; }
  // Keep-alive wait between two requests: true when the client has sent more; false when the
  // listener stops, the wait fails or the idle limit passes.
  bool WaitForData();
  // Ends the sending direction, drains what the client still sends, closes the socket.
  void CloseGracefully();
  // Receive and send with the listener's time-outs, through the TLS session when there is one.
  // Receive: bytes, 0 when the peer closed, -1 on failure, time-out or stop. Send: bytes or -1.
  int64_t Receive(char* buffer, int32_t capacity);
  int64_t Send(const char* data, int32_t length);
};

class CHttpListener {
 public:
  CHttpListener() = default;
  ~CHttpListener() { Shutdown(); }
  CHttpListener(const CHttpListener&) = delete;
  CHttpListener& operator=(const CHttpListener&) = delete;

  // Opens the listening socket on address:port (port 0 takes a free one) and starts the acceptor
  // and the workers. False, with nothing running, when the socket can't be bound or listen.
  bool Start(const std::string& address, uint16_t port, int workers, ServeRoutine serve,
             const HttpLimits& limits = HttpLimits());
  // Stops accepting, ends idle and kept-alive connections, waits for every worker to leave and
  // closes sockets still queued. False when nothing was running.
  bool Shutdown();
  bool IsRunning() const { return core_ != nullptr; }
  // The bound port (useful after Start with port 0).
  uint16_t Port() const { return core_ ? core_->port : 0; }
  int32_t BusyWorkers() const;
  int32_t QueuedSockets() const;

 private:
  void MasterThread();
  void WorkerThread();

  std::unique_ptr<HttpListenerCore> core_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};
