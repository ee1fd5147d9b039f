#include "Grisholt/CommandServer.h"

#include <vector>

#include "Grisholt/CommandHandlers.h"
#include "Grisholt/ConnectorUtil.h"
#include "httpcore/ConnectionContext.h"
#include "httpcore/HttpContext.h"
#include "httpcore/HttpListener.h"
#include "httpcore/HttpLimits.h"
#include "httpcore/ResponseWriter.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/Md5.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

bool IsCommandPath(const std::string& path) { return path == "/updateconnectorsettings" || path == "/reprintjob"; }

void LogCommand(const CHttpContext& ctx, std::u16string_view outcome) {
  CLogWriter().WriteEventLine(Format(u"Command %s from %s: %s", Utf8ToWideOrEmpty(ctx.path),
                                     Utf8ToWideOrEmpty(ctx.peerAddress), outcome));
}

// The Basic credential of the request: the text after "Basic " (the whole value without it),
// base64-decoded up to the first NUL.
std::string DecodedCredential(const std::string& authorization) {
  const size_t basic = authorization.find("Basic ");
  const std::string encoded = basic == std::string::npos ? authorization : authorization.substr(basic + 6);
  std::vector<char> buffer(Base64DecodedSize(encoded) + 1, 0);
  Base64DecodeToBuffer(buffer.data(), encoded);
  return std::string(buffer.data());
}

int32_t Answer(CHttpContext& ctx, int32_t kind) {
  ctx.keepAlive = false;
  return out_commit(ctx, kind);
}

}  // namespace

HttpLimits CommandServerLimits() {
  HttpLimits limits;
  // Every UTF-16 unit of the document comes as "\u" and four digits, URL-encoded: up to eight
  // bytes per base64 character of the spool data.
  limits.maxBodyBytes = static_cast<uint32_t>(kReprintMaxBytes / 3 * 4 * 8 + 64 * 1024);
  limits.maxConnectionsPerAddress = 4;
  return limits;
}

int CheckCommandPassword(const std::string& credential) {
  const std::string password = ConnectorHostPassword();
  if (password.empty()) return 0;
  const std::u16string expected = PasswordMd5Hex(AnsiStringToWide(password));
  return DigestTextEquals(expected, AnsiStringToWide(credential)) ? 1 : 0;
}

int32_t ProcessCommandRequest(CHttpContext& ctx, CGrisholt& service) {
  ctx.ResetRequest();
  ctx.keepAlive = false;
  std::string head;
  std::string rest;
  if (ReadRequestHead(ctx, ctx.ioHandle, 0, head, rest) != 0 || ParseRequestHead(ctx, 0, head) != 0) return -1;
  ctx.EnterStage(kStageHandler, 0);

  const bool post = ctx.method == kMethodPost;
  // Only a command path with the right credential gets its body read.
  if (!IsCommandPath(ctx.path)) return Answer(ctx, post && ctx.contentLength == 0 ? kReplyLengthRequired : kReplyUnauthorized);
  const std::string authorization = ctx.RequestHeader("Authorization");
  if (authorization.empty() || !CheckCommandPassword(DecodedCredential(authorization))) {
    LogCommand(ctx, u"refused: not authorized");
    return Answer(ctx, kReplyUnauthorized);
  }
  ctx.loggedIn = 1;
  if (post && ctx.contentLength == 0) {
    LogCommand(ctx, u"refused: no body");
    return Answer(ctx, kReplyLengthRequired);
  }
  if (!post) {
    LogCommand(ctx, u"refused: not a POST");
    return Answer(ctx, kReplyUnauthorized);
  }
  const int32_t body = ReadRequestBody(ctx, ctx.ioHandle, 0, rest);
  if (body == kBodyTooLarge) {
    LogCommand(ctx, u"refused: body too large");
    return Answer(ctx, kReplyTooLarge);
  }
  if (body != 0) {
    LogCommand(ctx, u"ended: the body did not arrive");
    return -1;
  }
  ctx.ClearReply();
  std::u16string outcome;
  ctx.AppendReply(HandleConnectorCommand(ctx.path, ctx.GetFormParams(), service, outcome));
  LogCommand(ctx, outcome);
  HttpTextMap& headers = ctx.GetReplyHeaders();
  headers["Content-Type"] = "text/xml";
  headers["Content-Length"] = std::to_string(ctx.GetReplySize());
  headers["Cache-Control"] = "no-store, no-cache, must-revalidate";
  headers["Cache-Expires"] = FormatHttpDateNow(0);
  return Answer(ctx, kReplyOk);
}

void ServeCommandConnection(CHttpConnection& connection, CTlsServerContext& tls, CGrisholt& service) {
  CThreadCrashGuard guard;
  CHttpContext ctx;
  BindConnectionContext(ctx, connection);
  ctx.secureTransport = true;
  if (!AcceptTlsSession(connection, tls)) return;
  try {
    connection.Reset();
    ProcessCommandRequest(ctx, service);
  } catch (const std::exception&) {
    // A request that can't be handled ends its connection without an answer.
  }
  EndTlsSession(connection);
}

bool StartCommandServer(CHttpListener& listener, const std::string& address, uint16_t port, CTlsServerContext& tls,
                        CGrisholt& service) {
  return listener.Start(address, port, kCommandWorkers,
                        [&tls, &service](CHttpConnection& c) { ServeCommandConnection(c, tls, service); },
                        CommandServerLimits());
}
