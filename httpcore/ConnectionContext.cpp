#include "httpcore/ConnectionContext.h"

#include <openssl/ssl.h>

#include "httpcore/HttpContext.h"
#include "httpcore/HttpListener.h"
#include "httpcore/SocketIo.h"
#include "httpcore/TlsServerContext.h"

void BindConnectionContext(CHttpContext& ctx, CHttpConnection& connection) {
  ctx.Init();
  ctx.limits = connection.listener->limits;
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
  connection.EnterPhase(ConnectionPhase::kHead);
}

bool AcceptTlsSession(CHttpConnection& connection, const CTlsServerContext& tls) {
  std::shared_ptr<SSL_CTX> context = tls.Get();
  if (!context) return false;
  SSL* ssl = SSL_new(context.get());
  if (!ssl) return false;
  if (!AttachSocket(ssl, connection.socket)) {
    SSL_free(ssl);
    return false;
  }
  connection.tls = ssl;
  const HttpLimits& limits = connection.listener->limits;
  if (DriveTls(ssl, connection.socket, [ssl] { return SSL_accept(ssl); }, limits.readTimeoutMs, &connection.abort,
               nullptr) != 1) {
    SSL_free(ssl);
    connection.tls = nullptr;
    return false;
  }
  return true;
}

void EndTlsSession(CHttpConnection& connection) {
  if (!connection.tls) return;
  SSL_shutdown(connection.tls);
  SSL_free(connection.tls);
  connection.tls = nullptr;
}
