#include "Kestrum/http/RequestDispatch.h"

#include <unistd.h>

#include <atomic>
#include <vector>

#include "Kestrum/http/ConnectorUpload.h"

#include "httpcore/HttpContext.h"
#include "httpcore/HttpTrace.h"
#include "httpcore/ResponseWriter.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/StringUtil.h"

namespace {

constexpr const char* kConnectorPaths[] = {
    "/process", "/preprocess", "/process_image", "/process_spooler", "/status", "/connectorsettings", "/status_job",
    "/refund_job",
};

// Besides the connector's.
constexpr const char* kOtherEndpointPaths[] = {
    "/clientinfo", "/clientinfoperiod", "/clientinfolog", "/clientinfoactivatepaidcard", "/addserverconnector",
    "/test_connection",
};

constexpr const char* kPublicPrefixes[] = {
    "/js/", "/css/", "/font-awesome/", "/help/", "/img/", "/favicon.ico", "/login.html", "/design/",
};

// Raw redirects were formatted into 1024 bytes; longer targets fall back to the index page.
constexpr size_t kMaxRedirectTarget = 900;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

std::string CookieValue(const HttpTextMap& cookies, const char* name) {
  auto it = cookies.find(name);
  return it == cookies.end() ? std::string() : it->second;
}

int32_t SendRaw(CHttpContext& ctx, const std::string& text, std::string_view trace) {
  int32_t result = out_commit(ctx, kReplyRaw, text);
  HttpTrace(trace);
  return result;
}

// 303 to the login page, remembering where the browser wanted to go.
int32_t SendLoginRedirect(CHttpContext& ctx, std::string_view trace) {
  std::string target = ctx.path;
  CHttpContext::ReplaceInText(target, "login.html", "index.html");
  CHttpContext::ReplaceInText(target, "logout.html", "");
  if (target.find(".htm") == std::string::npos || !IsLocalRedirectPath(target)) target = "/index.html";
  return SendRaw(ctx,
                 FormatA("HTTP/1.1 303 See Other\r\nSet-Cookie: uri=%s%s\r\nLocation: /login.html\r\n\r\n", target,
                         CookieFlags(ctx, true)),
                 trace);
}

// 0 when the request may go on; otherwise replied is set and the reply's result returned.
int32_t BasicAuthentication(CHttpContext& ctx, bool& replied) {
  replied = true;
  std::string authorization = ctx.RequestHeader("Authorization");
  if (authorization.empty()) {
    int32_t result = out_commit(ctx, kReplyUnauthorized);
    HttpTrace("process_new_connection exit authentication required 1");
    return result;
  }
  if (ctx.loggedIn == 0) {
    int32_t result = out_commit(ctx, kReplyUnauthorized);
    HttpTrace("process_new_connection exit authentication required 2");
    return result;
  }
  size_t basic = authorization.find("Basic ");
  std::string encoded = basic == std::string::npos ? authorization : authorization.substr(basic + 6);
  std::vector<char> buffer(Base64DecodedSize(encoded) + 1, 0);
  Base64DecodeToBuffer(buffer.data(), encoded);
  std::string credentials(buffer.data());
  std::string name;
  std::string password;
  size_t colon = credentials.find(':');
  if (colon != std::string::npos) {
    name = credentials.substr(0, colon);
    password = credentials.substr(colon + 1);
  }
  if (!ctx.loginCallback) {
    int32_t result = out_commit(ctx, kReplyUnauthorized);
    HttpTrace("process_new_connection exit authentication required 4");
    return result;
  }
  if (ctx.loginCallback(ctx, name, password) == 0) {
    int32_t result = out_commit(ctx, kReplyUnauthorized);
    HttpTrace("process_new_connection exit authentication required 3");
    return result;
  }
  replied = false;
  return 0;
}

// 0 when the request may go on; otherwise replied is set and the reply's result returned.
int32_t CookieLogin(CHttpContext& ctx, const HttpTextMap& cookies, bool& replied) {
  replied = true;
  std::string uri = CookieValue(cookies, "uri");
  ctx.sessionToken = Utf8ToWide(UrlDecode(CookieValue(cookies, "access")));
  if (ctx.path == "/logout.html") {
    ctx.sessionToken += u"_remove";
    uri = "/";
  }
  if (uri == "/logout.html") uri = "/";

  if (ctx.path == "/login.html") {
    if (CookieValue(cookies, "safe") == "yes") {
      std::string host = ctx.loginHost;
      if (!IsLocalRedirectPath("/" + host) || host.empty()) host = "localhost";
      return SendRaw(ctx,
                     FormatA("HTTP/1.1 303 See Other\r\nLocation: https://%s:%d/login.html\r\nSet-Cookie: "
                             "safe=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT%s\r\n\r\n",
                             host, static_cast<int>(ctx.loginTlsPort), CookieFlags(ctx, false)),
                     "process_new_connection exit HTTP/1.1 303 See Other 1");
    }
    HttpTextMap& form = ctx.GetFormParams();
    std::string name = form.count("name") ? form["name"] : std::string();
    // Still URL-encoded: the login callback decodes name and password once.
    std::string password = form.count("pass") ? form["pass"] : std::string();
    ctx.rememberFlag = (form.count("remember") && form["remember"] == "yes") ? 1 : 0;
    if (uri.empty()) uri = "/";
    if (!name.empty()) {
      ctx.sessionToken.clear();
      if (ctx.loginCallback && ctx.loginCallback(ctx, name, password) != 0) {
        std::string cookie = HeaderSafe(WideToUtf8NoThrow(ctx.sessionToken));
        cookie += CookieFlags(ctx, true);
        if (ctx.rememberFlag == 1) cookie += "; Expires=" + FormatCookieDate(ctx.sessionExpiry);
        // Only a page of this server: a "uri" cookie can't send the browser elsewhere.
        if (uri.find(".htm") == std::string::npos || !IsLocalRedirectPath(uri) || uri.size() > kMaxRedirectTarget)
          uri = "/index.html";
        return SendRaw(ctx, FormatA("HTTP/1.1 303 See Other\r\nLocation: %s\r\nSet-Cookie: access=%s\r\n\r\n", uri, cookie),
                       "process_new_connection exit HTTP/1.1 303 See Other 1");
      }
    }
    return SendLoginRedirect(ctx, "process_new_connection exit HTTP/1.1 303 See Other 2");
  }

  if (!ctx.loginCallback || ctx.loginCallback(ctx, std::string(), std::string()) == 0) {
    // A program that sends credentials to the API is refused, not sent to a page: with the
    // cookie login its way in is the login form (a POST to "/login.html") and the cookie.
    if (!ctx.RequestHeader("Authorization").empty() && ctx.path.find(".htm") == std::string::npos) {
      const int32_t result = out_commit(ctx, kReplyUnauthorized);
      HttpTrace("process_new_connection exit credentials without a session");
      return result;
    }
    return SendLoginRedirect(ctx, "process_new_connection exit HTTP/1.1 303 See Other 3");
  }
  replied = false;
  return 0;
}

constexpr uint32_t kLargeBody = 1024 * 1024;
std::atomic<uint64_t> g_largeBodyBytes{0};  // large bodies held now, all ports

// A large body's share of the process-wide budget, held for the rest of the request.
class CLargeBodyShare {
 public:
  CLargeBodyShare() = default;
  ~CLargeBodyShare() {
    if (bytes_) g_largeBodyBytes.fetch_sub(bytes_);
  }
  CLargeBodyShare(const CLargeBodyShare&) = delete;
  CLargeBodyShare& operator=(const CLargeBodyShare&) = delete;
  bool Take(uint64_t bytes, uint64_t budget) {
    uint64_t used = g_largeBodyBytes.load();
    do {
      if (used + bytes > budget) return false;
    } while (!g_largeBodyBytes.compare_exchange_weak(used, used + bytes));
    bytes_ = bytes;
    return true;
  }

 private:
  uint64_t bytes_ = 0;
};

// What a request's body may cost it: its cap by path and caller, and, for a connector's job
// document, the form field read as it arrives (with its spool data into a file).
struct BodyPlan {
  uint32_t cap = 0;
  const char* documentField = nullptr;
  bool spool = false;
};

BodyPlan PlanBody(const CHttpContext& ctx) {
  const HttpLimits& limits = ctx.limits;
  const bool administrator =
      ctx.accessType == kAccessAdministrator || (ctx.accessType == kAccessNone && ctx.switches.noLogin);
  if (ctx.method == kMethodPost && (administrator || ctx.accessType == kAccessConnector)) {
    if (ctx.path == "/process_spooler") return {limits.maxBodyBytes, "process_spooler30", true};
    if (ctx.path == "/process_image") return {limits.maxImageBodyBytes, "process_image30", false};
  }
  const bool trusted = administrator || ctx.accessType == kAccessConnector;
  return {trusted ? limits.maxAdminBodyBytes : limits.maxCallBodyBytes, nullptr, false};
}

// Memory a body of these bytes holds until its reply: the text, its form fields and the wide
// parameters made of them. A document read as it arrives holds its decoded text alone, in
// UTF-16 units of six bytes of escapes each, and what the handler makes of it.
uint64_t HeldBytes(uint64_t announced, const BodyPlan& plan) {
  return plan.documentField ? announced / 2 : announced * 4;
}

bool TakeShare(CHttpContext& ctx, uint32_t maxBytes, const BodyPlan& plan, CLargeBodyShare& share, int32_t& result) {
  uint32_t announced = static_cast<uint32_t>(ctx.contentLength);
  if (announced > kLargeBody && announced <= maxBytes && announced <= ctx.limits.maxBodyBytes &&
      !share.Take(HeldBytes(announced, plan), ctx.limits.largeBodyBudgetBytes)) {
    HttpTrace("process_new_connection exit large bodies over budget");
    result = out_commit(ctx, kReplyUnavailable);
    return false;
  }
  return true;
}

// Reads the body within maxBytes. False when the request ends here, with result what
// process_new_connection gives for a body that is too large (413), over the budget of large
// bodies (503) or could not be read (-1).
bool ReadBody(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, const std::string& rest, uint32_t maxBytes,
              CLargeBodyShare& share, int32_t& result) {
  if (!TakeShare(ctx, maxBytes, BodyPlan{}, share, result)) return false;
  int32_t body = ReadRequestBody(ctx, ioHandle, userData, rest, maxBytes);
  if (body == kBodyTooLarge) {
    HttpTrace("process_new_connection exit request too large");
    result = out_commit(ctx, kReplyTooLarge);
    return false;
  }
  if (body != 0) {
    HttpTrace("process_new_connection exit ERROR parsing request");
    result = -1;
    return false;
  }
  return true;
}

// Reads a connector's document as it arrives (ConnectorUpload.h): the context gets the other
// form fields, the decoded document and the file of its spool data. False as for ReadBody;
// a spool file that can't be made or written is answered 503.
bool ReadDocumentBody(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, const std::string& rest,
                      const BodyPlan& plan, CLargeBodyShare& share, int32_t& result) {
  if (static_cast<uint32_t>(ctx.contentLength) > plan.cap) {
    HttpTrace("process_new_connection exit request too large");
    result = out_commit(ctx, kReplyTooLarge);
    return false;
  }
  if (!TakeShare(ctx, plan.cap, plan, share, result)) return false;
  int fd = -1;
  if (plan.spool) {
    fd = OpenUploadFile(ctx.uploadFile);
    if (fd < 0) {
      HttpTrace("process_new_connection exit no upload file");
      result = out_commit(ctx, kReplyUnavailable);
      return false;
    }
  }
  CConnectorUpload upload(plan.documentField, fd, ctx.limits.maxParams);
  int32_t body = StreamRequestBody(ctx, ioHandle, userData, rest, plan.cap,
                                   [&upload](const char* data, size_t size) { upload.Feed(data, size); });
  const bool written = upload.Finish();
  if (fd >= 0) close(fd);
  if (body != 0) {
    HttpTrace("process_new_connection exit ERROR parsing request");
    result = -1;
    return false;
  }
  if (!written) {
    HttpTrace("process_new_connection exit upload file not written");
    result = out_commit(ctx, kReplyUnavailable);
    return false;
  }
  ctx.formParams = std::move(upload.Fields());
  ctx.uploadDecoded = upload.HasDocument();
  ctx.uploadDocument = upload.TakeDocument();
  if (!upload.SpoolTaken() && !ctx.uploadFile.empty()) {
    unlink(ctx.uploadFile.c_str());
    ctx.uploadFile.clear();
  }
  return true;
}

// Removes the request's spool file, however the request ends.
struct UploadFileGuard {
  CHttpContext& ctx;
  ~UploadFileGuard() {
    if (ctx.uploadFile.empty()) return;
    unlink(ctx.uploadFile.c_str());
    ctx.uploadFile.clear();
  }
};

}  // namespace

bool IsConnectorPath(std::string_view path) {
  for (const char* endpoint : kConnectorPaths)
    if (path == endpoint) return true;
  return false;
}

bool IsEndpointPath(std::string_view path) {
  if (IsConnectorPath(path)) return true;
  for (const char* endpoint : kOtherEndpointPaths)
    if (path == endpoint) return true;
  return false;
}

bool IsPublicPath(std::string_view path) {
  for (const char* prefix : kPublicPrefixes)
    if (path.substr(0, std::string_view(prefix).size()) == prefix) return true;
  return false;
}

bool IsLocalRedirectPath(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.size() > kMaxRedirectTarget) return false;
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return false;
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ';' || c == ',' || c == '\\' || c == '"') return false;
  }
  return true;
}

int32_t process_new_connection(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData) {
  HttpTrace("process_new_connection starting");
  ctx.ResetRequest();
  ctx.ioHandle = ioHandle;
  ctx.userData = userData;

  std::string head;
  std::string rest;
  if (ReadRequestHead(ctx, ioHandle, userData, head, rest) != 0 || ParseRequestHead(ctx, userData, head) != 0) {
    HttpTrace("process_new_connection exit ERROR parsing request");
    return -1;
  }
  // The head is in: what follows is the server's own work until a body is read or a reply sent.
  ctx.EnterStage(kStageHandler, 0);

  if (StartsWithNoCase(ctx.RequestHeader("Connection"), "keep-alive")) ctx.keepAlive = true;

  std::string cookieHeader = ctx.RequestHeader("Cookie");
  if (ctx.switches.noLogin)
    ctx.loggedIn = 1;
  else
    ctx.loggedIn = cookieHeader.find("Logged=out") != std::string::npos ? 0 : 1;

  HttpTextMap cookies;
  std::string cookieNames;
  if (!cookieHeader.empty()) {
    std::string text = cookieHeader;
    if (text.find("; ") == std::string::npos) text += "; ";
    std::vector<std::string> pieces;
    SplitTextA(text, "; ", pieces, false);
    for (const std::string& piece : pieces) {
      size_t equals = piece.find('=');
      if (equals == std::string::npos) continue;
      cookies[piece.substr(0, equals)] = piece.substr(equals + 1);
      cookieNames += piece.substr(0, equals) + " ";
    }
  }
  // Cookie values are credentials: only their names go to the trace.
  HttpTrace("process_new_connection in process", FormatA("Filename: %s Cookies: %s", ctx.path, cookieNames));

  if (ctx.path == "/") {
    return SendRaw(ctx, "HTTP/1.1 301 Moved Permanently\r\nLocation: /index.html\r\n\r\n",
                   "process_new_connection exit HTTP/1.1 301 Moved Permanently Location: /index.html");
  }

  bool endpoint = IsEndpointPath(ctx.path);
  CLargeBodyShare share;
  UploadFileGuard uploadGuard{ctx};

  // The caller is known from the head before any of the body is read; until then a body may be
  // a login form at most.
  if (!ctx.path.empty() && ctx.method == kMethodGet && IsPublicPath(ctx.path)) {
    int32_t ended = 0;
    if (!ReadBody(ctx, ioHandle, userData, rest, ctx.limits.maxAnonymousBodyBytes, share, ended)) return ended;
    ctx.ClearReply();
    HttpTrace("process_new_connection exit without authentication");
    ctx.EnterStage(kStageHandler, 0);
    if (!ctx.publicHandler) return out_commit(ctx, kReplyUnauthorized);
    return ctx.publicHandler(ctx, userData);
  }

  bool replied = false;
  bool bodyRead = false;
  int32_t result = 0;
  if (endpoint || !ctx.cookieLogin) {
    result = BasicAuthentication(ctx, replied);
  } else if (!ctx.switches.noLogin) {
    // The login form is the one body read before its sender is known.
    if (ctx.path == "/login.html") {
      int32_t ended = 0;
      if (!ReadBody(ctx, ioHandle, userData, rest, ctx.limits.maxAnonymousBodyBytes, share, ended)) return ended;
      bodyRead = true;
    }
    result = CookieLogin(ctx, cookies, replied);
  }
  if (replied) return result;
  // While the console logs in by its session, a console password is no way into the
  // connector's conversation: only a print server's own account decides, voids or logs its jobs.
  if (ctx.cookieLogin && !ctx.switches.noLogin && IsConnectorPath(ctx.path) && ctx.accessType != kAccessConnector) {
    HttpTrace("process_new_connection exit connector path without a connector account");
    return out_commit(ctx, kReplyUnauthorized);
  }
  ctx.loggedIn = 1;

  if (!bodyRead && ctx.contentLength != 0) {
    // The caller is known now: the body gets the cap of its path and caller.
    const BodyPlan plan = PlanBody(ctx);
    int32_t ended = 0;
    if (plan.documentField ? !ReadDocumentBody(ctx, ioHandle, userData, rest, plan, share, ended)
                           : !ReadBody(ctx, ioHandle, userData, rest, plan.cap, share, ended))
      return ended;
  }
  ctx.EnterStage(kStageHandler, 0);

  if (ctx.method == kMethodPost && ctx.contentLength == 0) {
    result = out_commit(ctx, kReplyLengthRequired);
    HttpTrace("process_new_connection exit EHTTP_LENGTH_REQUIRED");
    return result;
  }
  ctx.ClearReply();

  if (ctx.path.empty()) {
    HttpTrace("process_new_connection DefaultHandler");
  } else {
    auto bound = ctx.handlersByPath.find(ctx.path);
    if (bound != ctx.handlersByPath.end()) {
      HttpTrace("process_new_connection DefaultHandler 3");
      return bound->second(ctx, userData);
    }
    HttpTrace("process_new_connection DefaultHandler 2");
  }
  if (!ctx.defaultHandler) return out_commit(ctx, kReplyUnauthorized);
  return ctx.defaultHandler(ctx, userData);
}
