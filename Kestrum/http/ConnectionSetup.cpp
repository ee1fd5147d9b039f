#include "Kestrum/http/ConnectionSetup.h"

#include <malloc.h>

#include <mutex>

#include "Kestrum/auth/NegotiateExchange.h"
#include "Kestrum/auth/PeerHostName.h"
#include "httpcore/ConnectionContext.h"
#include "httpcore/HttpContext.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "httpcore/HttpTrace.h"
#include "Kestrum/http/RequestDispatch.h"
#include "httpcore/SocketIo.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

constexpr uint32_t kLargeRequestBytes = 1024 * 1024;

// Under AddressSanitizer the heap is the sanitizer's: glibc's trim would walk arenas it never
// set up for this process's allocations (and did crash, called from many connections at once).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTrimHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kTrimHeap = false;
#else
constexpr bool kTrimHeap = true;
#endif
#else
constexpr bool kTrimHeap = true;
#endif

// One trim at a time: a second connection finishing a large request meanwhile skips its own,
// as the running one hands back the same free memory.
void TrimHeap() {
  if constexpr (kTrimHeap) {
    static std::mutex trimming;
    std::unique_lock lock(trimming, std::try_to_lock);
    if (lock.owns_lock()) malloc_trim(0);
  }
}

void SetUpContext(CHttpContext& ctx, CHttpConnection& connection, HttpPortSetup& setup) {
  BindConnectionContext(ctx, connection);
  if (setup.switches) ctx.switches = setup.switches->Get();
  if (setup.site) setup.site->BindHandlers(ctx);
}

// A large request's body and reply are not kept while the connection waits for the next one,
// and the allocator hands their memory back to the system.
void ReleaseRequestMemory(CHttpContext& ctx) {
  bool large = static_cast<uint32_t>(ctx.contentLength) > kLargeRequestBytes || ctx.reply.capacity() > kLargeRequestBytes;
  ctx.formParams.clear();
  ctx.queryParams.clear();
  ctx.reply.clear();
  if (!large) return;
  ctx.reply.shrink_to_fit();
  TrimHeap();
}

void RequestLoop(CHttpContext& ctx, CHttpConnection& connection) {
  try {
    while (!connection.StopRequested()) {
      connection.Reset();
      ctx.ClearReply();
      ctx.keepAlive = false;
      process_new_connection(ctx, ctx.ioHandle, 0);
      ReleaseRequestMemory(ctx);
      if (!ctx.keepAlive || !connection.WaitForData()) break;
    }
  } catch (const std::exception&) {
    // A request that can't be handled (such as a cookie that is not UTF-8) ends the connection.
    HttpTrace("process_new_connection exception");
  }
}

}  // namespace

void ServePlainConnection(CHttpConnection& connection, HttpPortSetup& setup) {
  CHttpContext ctx;
  SetUpContext(ctx, connection, setup);
  RequestLoop(ctx, connection);
}

namespace {

// The TLS handshake with the port's context and then the request loop; the session is closed
// (close-notify, not awaited) and released before returning.
void ServeOverTls(CHttpContext& ctx, CHttpConnection& connection, HttpPortSetup& setup) {
  ctx.secureTransport = true;
  if (!setup.tls || !AcceptTlsSession(connection, *setup.tls)) return;
  RequestLoop(ctx, connection);
  EndTlsSession(connection);
}

}  // namespace

void ServeTlsConnection(CHttpConnection& connection, HttpPortSetup& setup) {
  CHttpContext ctx;
  SetUpContext(ctx, connection, setup);
  ServeOverTls(ctx, connection, setup);
}

void ServeNegotiateTlsConnection(CHttpConnection& connection, HttpPortSetup& setup) {
  CThreadCrashGuard guard;
  CHttpContext ctx;
  SetUpContext(ctx, connection, setup);
  // Both are set once, before TLS and the first request, and stay for the whole connection.
  // The exchange reads exactly its own messages, so the TLS handshake finds its bytes untouched.
  if (setup.negotiate)
    ctx.windowsAccount = NegotiateWindowsAccount(connection.socket, *setup.negotiate, &connection.abort);
  ctx.peerHostName = LookUpPeerHostName(connection.socket);
  ServeOverTls(ctx, connection, setup);
}

bool StartNegotiateTlsListener(CHttpListener& listener, const std::string& address, uint16_t port,
                               HttpPortSetup& setup, const HttpLimits& limits) {
  // One desktop client needs a connection or two; no address may hold more than a third of
  // the pool.
  HttpLimits portLimits = limits;
  if (portLimits.maxConnectionsPerAddress <= 0 || portLimits.maxConnectionsPerAddress > kNegotiatePortWorkers / 3)
    portLimits.maxConnectionsPerAddress = kNegotiatePortWorkers / 3;
  return listener.Start(address, port, kNegotiatePortWorkers,
                        [&setup](CHttpConnection& c) { ServeNegotiateTlsConnection(c, setup); }, portLimits);
}
