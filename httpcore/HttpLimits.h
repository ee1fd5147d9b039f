// Bounds that keep a slow or hostile client from holding a worker or the memory of the server.
// Deadlines run per request, not per read: a client that sends or takes one byte now and then
// still meets its end.
#pragma once

#include <cstddef>
#include <cstdint>

struct HttpLimits {
  size_t maxHeadBytes = 64 * 1024;           // request line and headers
  // Spool uploads of connectors (and administrators): decoded into a file while they arrive.
  uint32_t maxBodyBytes = 256u * 1024 * 1024;
  uint32_t maxImageBodyBytes = 64u * 1024 * 1024;  // a job's page images; the document is kept
  uint32_t maxAdminBodyBytes = 8u * 1024 * 1024;   // other calls of administrators and connectors
  uint32_t maxCallBodyBytes = 1024 * 1024;         // any call of web users and desktop clients
  uint32_t maxAnonymousBodyBytes = 16 * 1024; // before the caller is known: a login form at most
  // Memory that request bodies above 1 MB hold at one time in the whole process (all ports),
  // counted as the request will really hold it; a body that would pass it is answered 503, so
  // that many large uploads at once can't take the server's memory.
  uint64_t largeBodyBudgetBytes = 512ull * 1024 * 1024;
  size_t maxParams = 10000;                  // query or form pairs of one request
  int readTimeoutMs = 30000;                 // silence allowed inside one request or handshake
  int sendTimeoutMs = 30000;                 // a peer that reads nothing for this long is dropped
  int keepAliveIdleMs = 15000;               // idle wait for the next request; 0 waits without limit
  // The handshakes of a new connection and each request head must be complete within this.
  int headTimeoutMs = 15000;
  // A body must arrive within bodyGraceMs plus its length at minBodyBytesPerSecond; a reply
  // must be taken within sendTimeoutMs plus its length at minReplyBytesPerSecond.
  int bodyGraceMs = 10000;
  uint32_t minBodyBytesPerSecond = 8192;
  uint32_t minReplyBytesPerSecond = 8192;
  // Workers the pool may grow to while accepted connections wait and every worker is serving
  // (a handler that waits, such as a job's script, then holds only its own connection); 0 or
  // fewer than the pool's size: the pool stays at its size. The workers added leave again after
  // extraWorkerIdleMs without a connection.
  int maxWorkers = 0;
  int extraWorkerIdleMs = 10000;
  // While accepted connections wait for a worker and the pool cannot grow, workers are scarce:
  // a kept-alive connection idle this long is closed, a head not complete this long after it
  // began is dropped, and a reply the client has not taken any of for scarceStallMs is dropped.
  // Each is closed in order (never reset), so that the client sees the end of the connection.
  int scarceIdleMs = 100;
  int scarceHeadMs = 500;
  int scarceStallMs = 1000;
  // Open connections (served and waiting) of one client address, 0 for no cap: a browser opens
  // up to six at once. The desktop clients' port, with its smaller pool, allows fewer.
  int maxConnectionsPerAddress = 6;
  // A connection over that cap is told "503" in plain HTTP before it is closed; on a TLS port
  // nothing can be written before the handshake, and it is reset.
  bool plainRefusalReply = false;
  // After a stop request, a reply in progress gets this long to go out.
  int stopGraceMs = 300;
  // A connection the server ends waits this long at most for the client's own end, reading away
  // what the client still sends, so that a request in flight meets a closed connection rather
  // than a reset. The wait is not a worker's.
  int lingerMs = 2000;
};
