// One listening port: an acceptor thread that feeds a queue of at most 20 accepted sockets and a
// pool of workers, each serving one connection at a time through the port's serve routine. The
// pool has its size, and may grow up to HttpLimits::maxWorkers while sockets wait and every
// worker serves; the workers added leave again when idle. A full queue stops the acceptor, so
// further connections wait in the system's backlog: no connection is refused for busy workers.
//
// A watchdog thread holds every connection to its deadlines: each connection tells which phase
// of a request it is in (handshakes and head, body, handler, reply, idle between requests), and
// the watchdog aborts its waits when the phase's deadline passes, when the listener stops, or,
// while sockets wait and the pool cannot grow, when the connection is idle or slow. Connections
// the server ends are closed in order: the watchdog keeps reading away what the client still
// sends until the client closes too (HttpLimits::lingerMs at most); only a client that took no
// reply is reset. The acceptor refuses a client address that already holds its share of
// connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpcore/HttpLimits.h"

typedef struct ssl_st SSL;

class CHttpConnection;

using ServeRoutine = std::function<void(CHttpConnection&)>;

inline constexpr int kSocketQueueSize = 20;

// Stop flag values.
inline constexpr int32_t kListenerRunning = 0;
inline constexpr int32_t kListenerStopping = 1;
inline constexpr int32_t kListenerStopped = 2;

// What a connection is doing, for the watchdog.
enum class ConnectionPhase : int32_t {
  kServe,    // a serve routine that keeps no request phases: only a stop ends its waits
  kHead,     // handshakes and the request head
  kBody,     // the request body
  kHandler,  // the server's own work on the request
  kReply,    // sending the reply
  kIdle,     // kept alive between two requests
};

// An accepted socket with the client address it came from.
struct QueuedSocket {
  int socket = -1;
  std::string address;
};

// A socket the server has ended its side of, waiting for the client's end.
struct LingeringSocket {
  int socket = -1;
  int64_t untilMs = 0;
};

// The state that the acceptor, the workers and their connections share.
struct HttpListenerCore {
  std::atomic<int32_t> stop{kListenerRunning};
  int listenSocket = -1;
  uint16_t port = 0;
  HttpLimits limits;
  int connectionsPerAddress = 0;       // the cap in force (0: none)
  ServeRoutine serve;

  std::mutex mutex;                    // guards the queue, head, tail, the counts and the records
  std::condition_variable socketQueued;
  std::condition_variable slotFreed;
  QueuedSocket queue[kSocketQueueSize];
  int32_t head = 0;                    // sockets put, renormalised with tail
  int32_t tail = 0;                    // sockets taken
  int32_t runningWorkers = 0;
  int32_t poolWorkers = 0;             // the pool's own size
  int32_t maxWorkers = 0;              // most workers at once (at least poolWorkers)
  int32_t waitingWorkers = 0;          // workers waiting in GetSocket
  int32_t busyWorkers = 0;             // workers inside the serve routine (for tests and load figures)
  int32_t mostWorkers = 0;             // most workers running at once so far
  int32_t refusedConnections = 0;      // refused for their address's cap
  std::map<std::string, int32_t> openByAddress;  // queued and served connections per address
  std::vector<CHttpConnection*> connections;     // one record per running worker

  // Puts the socket when the queue has room; the socket is closed instead when the listener
  // stops. False when the queue is full (the acceptor then waits before accepting more).
  bool PutSocket(QueuedSocket socket);
  // Waits for a socket; false once the listener stops (a socket taken then is closed), or, with
  // idleLimitMs, once that long passed without one (idledOut is then set).
  bool GetSocket(QueuedSocket& socket, int64_t idleLimitMs = 0, bool* idledOut = nullptr);
  // Counts a new connection of address; false when the address already holds its share.
  bool AdmitAddress(const std::string& address);
  void ReleaseAddress(const std::string& address);
  bool QueueFull();
  bool WorkersScarce();  // sockets are waiting for a worker and the pool cannot grow
  bool WorkersScarceLocked() const;

  // Sockets closed on the server's side that wait for the client's end; the watchdog's.
  std::mutex lingerMutex;
  std::vector<LingeringSocket> lingering;
  void Linger(int socket);   // takes the socket: closed once the client ends or lingerMs passed
  void PassLingering(int64_t nowMs, bool closeAll);
};

// The connection a worker serves; one record per worker, reused for every connection.
class CHttpConnection {
 public:
  int socket = -1;                  // non-blocking
  HttpListenerCore* listener = nullptr;
  int32_t closing = 0;              // 1 while the connection is being closed: drains do not wait
  SSL* tls = nullptr;               // while a serve routine holds a TLS session
  std::string peerAddress;          // the client's dotted address
  // Set by the watchdog: every wait of the connection ends at once (handed to the TLS and
  // Negotiate waits as their stop flag).
  std::atomic<int32_t> abort{0};
  bool sendFailed = false;          // a reply was cut: the socket is reset, not drained
  bool active = false;              // serving a socket (guarded by the listener's mutex)

  // Cleared before each request.
  void Reset() { closing = 0; }
  bool StopRequested() const { return listener && listener->stop.load() != kListenerRunning; }
  // Enters a phase; bytes sizes the deadline of a body or a reply. kHead and kIdle start their
  // own clocks; entering kHead from kHead keeps the running deadline.
  void EnterPhase(ConnectionPhase phase, uint64_t bytes = 0);
  ConnectionPhase Phase() const { return static_cast<ConnectionPhase>(phase_.load()); }
  // Keep-alive wait between two requests: true when the client has sent more; false when the
  // listener stops, the wait fails or the idle limit passes.
  bool WaitForData();
  // Ends the sending direction, drains what the client still sends, closes the socket.
  void CloseGracefully();
  // Receive and send with the listener's time-outs, through the TLS session when there is one.
  // Receive: bytes, 0 when the peer closed, -1 on failure, time-out or stop. Send: bytes or -1.
  int64_t Receive(char* buffer, int32_t capacity);
  int64_t Send(const char* data, int32_t length);

  // Watchdog side: true when the connection must be aborted now.
  bool Overdue(int64_t nowMs, int64_t stopSinceMs, bool scarce) const;
  // Worker side: a fresh connection in phase kServe.
  void Begin(int fd, HttpListenerCore* core, std::string address);

 private:
  std::atomic<int32_t> phase_{static_cast<int32_t>(ConnectionPhase::kServe)};
  std::atomic<int64_t> phaseStartMs_{0};
  std::atomic<int64_t> deadlineMs_{0};     // 0: none
  std::atomic<int64_t> lastProgressMs_{0}; // the last time bytes moved
};

// Milliseconds of the steady clock, as the connection deadlines count.
int64_t SteadyNowMs();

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
  // Asks the listener to stop without waiting, so that several listeners wind down together
  // before each one's Shutdown waits for its workers.
  void RequestStop();
  bool IsRunning() const { return core_ != nullptr; }
  // The bound port (useful after Start with port 0).
  uint16_t Port() const { return core_ ? core_->port : 0; }
  int32_t BusyWorkers() const;
  int32_t RunningWorkers() const;
  int32_t MostWorkers() const;  // most workers running at once so far
  int32_t QueuedSockets() const;
  int32_t RefusedConnections() const;
  // Connections being served that are in the phase now (for tests and load figures).
  int32_t ConnectionsInPhase(ConnectionPhase phase) const;

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};  // set as its last act: it can be joined
  };
  void MasterThread();
  void WorkerThread(Worker* self, bool added);
  void WatchdogThread();
  // Adds a worker when sockets wait that no worker waits for and the pool may grow.
  void GrowIfNeeded();
  bool StartWorker(bool added);  // with workersMutex_ held

  std::unique_ptr<HttpListenerCore> core_;
  std::thread acceptor_;
  std::thread watchdog_;
  std::atomic<bool> watchdogExit_{false};
  std::mutex workersMutex_;         // guards workers_
  std::list<Worker> workers_;       // the pool's and the added ones; the ended ones are joined
};
