// Bounds that keep a slow or hostile client from holding a worker or the memory of the server.
#pragma once

#include <cstddef>
#include <cstdint>

struct HttpLimits {
  size_t maxHeadBytes = 64 * 1024;           // request line and headers
  uint32_t maxBodyBytes = 256u * 1024 * 1024; // connectors post spool files as form fields
  size_t maxParams = 10000;                  // query or form pairs of one request
  int readTimeoutMs = 30000;                 // silence allowed inside one request or handshake
  int sendTimeoutMs = 30000;                 // a peer that reads nothing for this long is dropped
  int keepAliveIdleMs = 120000;              // idle wait for the next request; 0 waits without limit
};
