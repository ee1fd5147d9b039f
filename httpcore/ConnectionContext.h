// What every serve routine does with the connection a worker hands it: bind a request context
// to it, so that reads and writes keep the connection's deadlines, and run the TLS handshake.
// The server's ports (ConnectionSetup.h) and other programs' endpoints build on these.
#pragma once

class CHttpConnection;
class CHttpContext;
class CTlsServerContext;

// Plain callbacks first, then receive and send through the connection (with its time-outs and
// the watchdog's abort), request stages as the watchdog's phases, and the peer's address. The
// handshakes and the first head share one deadline from here.
void BindConnectionContext(CHttpContext& ctx, CHttpConnection& connection);

// The TLS handshake with the context, bounded by the listener's read time-out, the head
// deadline and a stop. True with the session in connection.tls; false (nothing to free) when the
// context has no usable files, the session can't be made or the handshake fails.
bool AcceptTlsSession(CHttpConnection& connection, const CTlsServerContext& tls);
// Sends close-notify (the peer's answer is not awaited) and frees the session.
void EndTlsSession(CHttpConnection& connection);
