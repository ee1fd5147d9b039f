#include "Kestrum/http/ConnectionSetup.h"

#include <malloc.h>
#include <openssl/ssl.h>

#include "Kestrum/auth/NegotiateExchange.h"
#include "Kestrum/auth/PeerHostName.h"
#include "Kestrum/http/HttpContext.h"
#include "Kestrum/http/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "Kestrum/http/HttpTrace.h"
#include "Kestrum/http/RequestDispatch.h"
#include "Kestrum/http/SocketIo.h"
#include "common/ThreadCrashGuard.h"

namespace {

constexpr uint32_t kLargeRequestBytes = 1024 * 1024;

void SetUpContext(CHttpContext& ctx, CHttpConnection& connection, HttpPortSetup& setup) {
  ctx.Init();
  if (setup.switches) ctx.switches = setup.switches->Get();
  ctx.limits = connection.listener->limits;
  if (setup.site) setup.site->BindHandlers(ctx);
  ctx.ioHandle = static_cast<uint64_t>(connection.socket);
  ctx.ClearReply();
  ctx.SetRecvCallback([&connection](uint64_t, char* buffer, int32_t capacity, uint64_t) {
    return connection.Receive(buffer, capacity);
  });
  ctx.SetSendCallback([&connection](uint64_t, const char* data, int32_t length, uint64_t) {
    return connection.Send(data, length);
  });
  ctx.stageCallback = [&connection](int32_t stage, uint64_t bytes) {
    switch (stage) {
      case kStageBody:
        connection.EnterPhase(ConnectionPhase::kBody, bytes);
        break;
      case kStageReply:
        connection.EnterPhase(ConnectionPhase::kReply, bytes);
        break;
      default:
        connection.EnterPhase(ConnectionPhase::kHandler);
        break;
    }
  };
  ctx.peerAddress = connection.peerAddress;
  // The handshakes and the first head share one deadline from here.
  connection.EnterPhase(ConnectionPhase::kHead);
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
  malloc_trim(0);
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

int EmptyPassPhrase(char* buffer, int size, int, void*) {
  if (size > 0) buffer[0] = 0;
  return 0;
}

}  // namespace

bool CTlsServerContext::Load(const std::string& certFile, const std::string& keyFile, std::string& error) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) {
    error = "Can't create SSL context";
    return false;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // No pass phrase is given, and none is ever asked for on a terminal: a key file that has one
  // fails to load.
  SSL_CTX_set_default_passwd_cb(context.get(), EmptyPassPhrase);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_verify_depth(context.get(), 1);
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool ok = true;
  if (SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1) {
    error = "Can't read SSL cert file";
    ok = false;
  } else if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(context.get()) != 1) {
    error = "Can't read SSL key file";
    ok = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = std::move(context);
  return ok;
}

std::shared_ptr<SSL_CTX> CTlsServerContext::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return context_;
}

void CTlsServerContext::Free() {
  std::lock_guard<std::mutex> lock(mutex_);
  context_.reset();
}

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
  std::shared_ptr<SSL_CTX> context = setup.tls ? setup.tls->Get() : nullptr;
  if (!context) return;
  SSL* ssl = SSL_new(context.get());
  if (!ssl) return;
  if (!AttachSocket(ssl, connection.socket)) {
    SSL_free(ssl);
    return;
  }
  connection.tls = ssl;
  const HttpLimits& limits = connection.listener->limits;
  if (DriveTls(ssl, connection.socket, [ssl] { return SSL_accept(ssl); }, limits.readTimeoutMs, &connection.abort,
               nullptr) != 1) {
    SSL_free(ssl);
    connection.tls = nullptr;
    return;
  }
  RequestLoop(ctx, connection);
  SSL_shutdown(ssl);  // close-notify; the peer's answer is not awaited
  SSL_free(ssl);
  connection.tls = nullptr;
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
