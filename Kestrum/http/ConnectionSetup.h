// The serve routines of the three ports: build the connection's request context, bind the
// site's handlers, complete the port's handshakes and answer request after request while the
// connection is kept alive. The plain port (1561) has no handshake, the TLS port (1562) TLS, and
// the desktop clients' port (1563) first the Negotiate exchange on the raw socket, which tells
// the client's Windows account, then TLS.
#pragma once

#include <cstdint>
#include <string>

#include "httpcore/ListenerSwitches.h"
#include "httpcore/TlsServerContext.h"

class CHttpConnection;
class CHttpListener;
class CHttpSite;
struct HttpLimits;
struct NegotiateSettings;

// Worker pools of the ports.
inline constexpr int kTlsPortWorkers = 20;
inline constexpr int kNegotiatePortWorkers = 10;
inline constexpr int kPlainPortWorkers = 20;
// Most workers the connectors' and console's ports grow to while connections wait: a job's
// answer may wait for the print-event script (up to its time limit), and that must hold only
// the connector that sent the job, not the console and the other print servers behind it.
inline constexpr int kPortMaxWorkers = 128;

// What a port's serve routine needs; must outlive the listener.
struct HttpPortSetup {
  CHttpSite* site = nullptr;
  CListenerSwitchSet* switches = nullptr;
  CTlsServerContext* tls = nullptr;  // TLS ports only
  const NegotiateSettings* negotiate = nullptr;  // the desktop clients' port only
};

void ServePlainConnection(CHttpConnection& connection, HttpPortSetup& setup);
void ServeTlsConnection(CHttpConnection& connection, HttpPortSetup& setup);
// The Negotiate exchange, the peer's host name, then as ServeTlsConnection. A failed exchange
// leaves the connection without a Windows account name; it is still served, and the login
// decides what it may do. Without setup.negotiate no exchange is tried.
void ServeNegotiateTlsConnection(CHttpConnection& connection, HttpPortSetup& setup);

// Starts the desktop clients' listener: its worker pool and ServeNegotiateTlsConnection.
// setup must outlive the listener.
bool StartNegotiateTlsListener(CHttpListener& listener, const std::string& address, uint16_t port,
                               HttpPortSetup& setup, const HttpLimits& limits);
