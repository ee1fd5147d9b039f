// The connector's command endpoint: HTTPS on port 1565, on which the central server posts
// "/updateconnectorsettings" and "/reprintjob" (CommandHandlers.h). It runs on the server's
// listener (acceptor, 20 workers, watchdog deadlines, per-address caps) with TLS 1.2 or later.
//
// One request per connection, answered "HTTP/1.0 ... Connection: close". A command path needs
// Basic authorization whose whole decoded credential (no user name, no colon) is the lower-case
// MD5 digest of the connector password; while no connector password is set every command is
// refused. The caller is known before its body is read. Every request to a command path is
// written to the event log with the client's address and what came of it.
#pragma once

#include <cstdint>
#include <string>

class CGrisholt;
class CHttpConnection;
class CHttpContext;
class CHttpListener;
class CTlsServerContext;
struct HttpLimits;

inline constexpr int kCommandWorkers = 20;

// The endpoint's bounds: the server's deadlines, bodies large enough for a reprint's spool
// data in its escaped form, and no more than a few connections from one address.
HttpLimits CommandServerLimits();

// Starts the listener on address:port serving ServeCommandConnection; false when the port
// can't be opened. tls and service must outlive the listener.
bool StartCommandServer(CHttpListener& listener, const std::string& address, uint16_t port, CTlsServerContext& tls,
                        CGrisholt& service);

// A worker's connection: TLS handshake, one request, close.
void ServeCommandConnection(CHttpConnection& connection, CTlsServerContext& tls, CGrisholt& service);

// Reads and answers one request on a bound context. -1 when no request could be read (nothing
// is answered then), else the result of the answer's send.
int32_t ProcessCommandRequest(CHttpContext& ctx, CGrisholt& service);

// 1 when the decoded credential equals the digest of the connector password, compared in
// constant time; 0 otherwise, and always while no password is set.
int CheckCommandPassword(const std::string& credential);
