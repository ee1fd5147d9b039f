// The server's service class: brings up the web back end's database engine, the two TLS
// contexts, the three listeners and the nine background workers, and takes them down again in
// the reverse order.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "httpcore/ListenerSwitches.h"
#include "Kestrum/auth/NegotiateExchange.h"
#include "common/WorkerClock.h"
#include "common/WorkerThreadControl.h"

// Where the listeners listen. The ports can be moved (0: any free port) through the
// environment: VELMORA_PORT_1561, VELMORA_PORT_1562, VELMORA_PORT_1563, and the address
// through VELMORA_LISTEN_ADDRESS.
struct KestrumListenConfig {
  std::string address = "0.0.0.0";
  uint16_t plainPort = 1561;
  uint16_t tlsPort = 1562;
  uint16_t clientsPort = 1563;
  // Defaults overridden by the environment; a value that is not a port is ignored.
  static KestrumListenConfig FromEnvironment();
};

inline constexpr size_t kWorkerCount = 9;

class CKestrum {
 public:
  CKestrum();
  ~CKestrum();
  CKestrum(const CKestrum&) = delete;
  CKestrum& operator=(const CKestrum&) = delete;

  // Loads the settings and removes event logs older than 31 days.
  void Init();
  // True when at least one listener opened; the rest of the start runs whatever fails.
  bool Start();
  // Safe without a Start, and a second time.
  void Stop();

  // The folder holding host.cert, host.key, the web-push keys and web; the program's folder
  // unless set before Start.
  std::string programFolder;
  KestrumListenConfig listen;
  // A worker still running this long after its stop request is reported in the event log.
  std::chrono::milliseconds workerStopBound{std::chrono::seconds(5)};
  // The clock the workers pause and tell the time by; the system's unless a test sets one
  // before Start.
  WorkerClock* workerClock = &SystemWorkerClock();

  uint16_t PlainPort() const { return plain_.Port(); }
  uint16_t TlsPort() const { return tls_.Port(); }
  uint16_t ClientsPort() const { return clients_.Port(); }
  // "http://host:port" lines of the open listeners, for the console.
  std::vector<std::string> ListenAddresses() const;
  CDbEngine& Engine() { return web_->DbEngine; }
  // The web back end: the API, the login check and the caches.
  CDbWeb30& Web() { return *web_; }
  // The worker blocks in start order (the stop order is the reverse).
  WorkerThreadControl& Worker(size_t index) { return workers_[index]; }
  static const char16_t* WorkerStopName(size_t index);

 private:
  void StartWorker(size_t index);
  // The body of the worker at that place of the start order.
  std::function<void(WorkerThreadControl&)> WorkerBody(size_t index);
  void StopWorker(size_t index);

  bool started_ = false;
  std::unique_ptr<CDbWeb30> web_;
  std::unique_ptr<CHttpSite> site_;
  // Each port's login and logo switches: the back end sets those of 1562 and 1561 when it
  // loads; 1563 keeps its own until the settings are changed through the API.
  CListenerSwitchSet tlsSwitches_;
  CListenerSwitchSet plainSwitches_;
  CListenerSwitchSet clientsSwitches_;
  std::atomic<bool> cookieLogin_{true};
  CTlsServerContext tlsContext1_;
  CTlsServerContext tlsContext2_;
  HttpPortSetup plainSetup_;
  HttpPortSetup tlsSetup_;
  HttpPortSetup clientsSetup_;
  NegotiateSettings negotiate_;
  CHttpListener tls_;      // "server", port 1562
  CHttpListener clients_;  // "server4clients", port 1563
  CHttpListener plain_;    // "_server", port 1561
  std::array<WorkerThreadControl, kWorkerCount> workers_;
};
