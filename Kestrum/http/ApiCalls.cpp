// The bridge between the HTTP layer and the web back end: the entry rule and POST side of the
// console handler (API calls and export downloads, with the paths each kind of caller may
// call and the parameters the server sets for it), the API call itself, and the login callback.

#include <unistd.h>

#include <ctime>

#include "httpcore/HttpContext.h"
#include "Kestrum/http/HttpSite.h"
#include "Kestrum/http/RequestDispatch.h"
#include "httpcore/ResponseWriter.h"
#include "Kestrum/http/WebFiles.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"

namespace {

// The form fields as the back end takes them: names and URL-decoded values as wide text.
ApiParamMap ToApiParams(const std::map<std::string, std::string, std::less<>>& form) {
  ApiParamMap map;
  for (const auto& [name, value] : form) {
    try {
      map[Utf8ToWide(name)] = Utf8ToWide(UrlDecode(value));
    } catch (const std::exception&) {
      // A field that is not UTF-8 is left out; the call goes on.
    }
  }
  map.erase(kUploadDocumentParam);
  map.erase(kUploadFileParam);
  return map;
}

struct PathRule {
  int32_t accessType;
  std::initializer_list<const char*> paths;
  // Forced parameters besides the id: name and fixed value.
  std::initializer_list<std::pair<const char*, const char*>> fixed;
  const char* idName;  // which parameter takes the caller's id
};

const PathRule kPathRules[] = {
    {kAccessWebUser, {"/currentuserinfo", "/currentusersetpassword", "/currentusersetsettings", "/activatepaidcard"}, {}, "id"},
    {kAccessWebUser, {"/queryuserlog", "/queryuserlogexport", "/queryhighvolumeprinters"}, {}, "user_id"},
    {kAccessWebUser, {"/queryinfo", "/queryinfo1"}, {{"type", "user"}}, "id"},
    {kAccessWebUser, {"/querychart"}, {{"otype", "user"}}, "id"},
    {kAccessClientWindowsUser, {"/clientinfo", "/clientinfoperiod", "/clientinfolog", "/clientinfoactivatepaidcard"},
     {{"client", "user_windows"}}, "id"},
    {kAccessClientUser, {"/clientinfo", "/clientinfoperiod", "/clientinfolog", "/clientinfoactivatepaidcard"},
     {{"client", "user"}}, "id"},
    {kAccessClientComputer, {"/clientinfo", "/clientinfoperiod", "/clientinfolog", "/clientinfoactivatepaidcard"},
     {{"client", "computer"}}, "id"},
};

// The id the server puts into a caller's calls.
int32_t CallerId(const CHttpContext& ctx) {
  switch (ctx.accessType) {
    case kAccessConnector:
      return ctx.printServerId;
    case kAccessClientWindowsUser:
    case kAccessClientUser:
    case kAccessClientComputer:
      return ctx.clientId;
    default:
      return ctx.userId;
  }
}

// Applies the caller's path rule; false when the caller may not call the path.
bool ApplyPathRule(CHttpContext& ctx) {
  HttpTextMap& form = ctx.GetFormParams();
  if (ctx.accessType == kAccessAdministrator) return true;
  if (ctx.accessType == kAccessConnector && IsConnectorPath(ctx.path)) {
    form["id"] = LongToText(CallerId(ctx));
    return true;
  }
  for (const PathRule& rule : kPathRules) {
    if (rule.accessType != ctx.accessType) continue;
    for (const char* path : rule.paths) {
      if (ctx.path != path) continue;
      form[rule.idName] = LongToText(CallerId(ctx));
      for (const auto& [name, value] : rule.fixed) form[name] = value;
      return true;
    }
  }
  return false;
}

// The download name as it may stand between the quotes of Content-Disposition.
std::string QuotedFileName(const std::u16string& name) {
  std::string utf8;
  try {
    utf8 = WideToUtf8(name);
  } catch (const std::exception&) {
    return {};
  }
  std::string safe;
  for (char c : utf8) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') continue;
    safe.push_back(c);
  }
  return safe;
}

bool IsPaidCardPath(const std::string& path) {
  return path == "/activatepaidcard" || path == "/clientinfoactivatepaidcard";
}

// The throttle's account for card codes: the caller, as the login named it.
std::u16string PaidCardAccount(const CHttpContext& ctx) {
  return u"card:" + Utf8ToWide(std::to_string(ctx.accessType) + ":" + std::to_string(CallerId(ctx)));
}

bool PaidCardFailed(const std::string& reply) { return reply.find("error=\"\"") == std::string::npos; }

std::string ThrottledPaidCardReply(CHttpSite& site) {
  return "<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"" +
         WideToUtf8NoThrow(XmlEscapeSingleLine(
             site.Backend().Translate(u"Too_many_attempts", u"Too many attempts. Try again later.", false))) +
         "\"></velmo30>";
}

void LogThrottleLock(CHttpSite& site, const std::u16string& display, const std::string& address) {
  CHttpBackend& backend = site.Backend();
  backend.AppendToEvent(u"10", backend.Translate(u"Too many failed attempts, refused for a while", u"Too many failed attempts, refused for a while", true) +
                                   u" " + display + u" (" + Utf8ToWide(address) + u")");
}

// The reply of an API call, with card codes throttled like passwords.
std::string CallApi(CHttpSite& site, CHttpContext& ctx, HttpTextMap& form, std::u16string& downloadName, bool& converted) {
  if (ctx.uploadDecoded) {
    ApiParamMap upload;
    upload[kUploadDocumentParam] = std::move(ctx.uploadDocument);
    if (!ctx.uploadFile.empty()) upload[kUploadFileParam] = Utf8ToWide(ctx.uploadFile);
    return HandleApiRequest(site, ctx.path, form, downloadName, &converted, &upload);
  }
  if (!IsPaidCardPath(ctx.path)) return HandleApiRequest(site, ctx.path, form, downloadName, &converted);
  std::u16string account = PaidCardAccount(ctx);
  if (!site.loginThrottle.Allowed(account, ctx.peerAddress)) return ThrottledPaidCardReply(site);
  std::string reply = HandleApiRequest(site, ctx.path, form, downloadName, &converted);
  if (!PaidCardFailed(reply))
    site.loginThrottle.RecordSuccess(account, ctx.peerAddress);
  else if (site.loginThrottle.RecordFailure(account, ctx.peerAddress))
    LogThrottleLock(site, account, ctx.peerAddress);
  return reply;
}

// The fields the server itself sets on every call, exports included: whatever the caller sent
// under these names is dropped first, so no branch can pass a forged one on.
void SetServerFields(CHttpContext& ctx) {
  HttpTextMap& form = ctx.GetFormParams();
  for (const char* name : {"access_type", "secure_transport", "admin_id", "session_token"}) form.erase(name);
  form["access_type"] = LongToText(ctx.accessType);
  // Handlers that answer secrets need TLS.
  form["secure_transport"] = ctx.secureTransport ? "1" : "0";
  if (ctx.accessType == kAccessAdministrator) form["admin_id"] = LongToText(ctx.userId);
  // A password change keeps the caller's own session only: the server names it, never the form.
  if (ctx.path == "/currentusersetpassword" && !ctx.sessionToken.empty()) {
    try {
      form["session_token"] = WideToUtf8(ctx.sessionToken);
    } catch (const std::exception&) {
    }
  }
}

int32_t HandleApiPost(CHttpSite& site, CHttpContext& ctx) {
  HttpTextMap& form = ctx.GetFormParams();
  SetServerFields(ctx);
  std::string exportKind;
  auto kind = form.find("exportype");
  if (kind != form.end() && (kind->second == "csv" || kind->second == "html" || kind->second == "binary"))
    exportKind = kind->second;

  HttpTextMap& headers = ctx.GetReplyHeaders();
  if (!exportKind.empty()) {
    if (ctx.accessType != kAccessAdministrator) return out_commit(ctx, kReplyUnauthorized);
    if (exportKind == "binary") {
      // A file download goes out from the file itself, never copied into a reply text.
      int fd = -1;
      uint64_t size = 0;
      std::u16string downloadName;
      if (site.Backend().OpenDownloadFile(AnsiStringToWide(ctx.path), ToApiParams(form), fd, size, downloadName)) {
        headers["Content-Type"] = "application/octet-stream";
        headers["Content-Disposition"] = "attachment; filename=\"" + QuotedFileName(downloadName) + "\"";
        headers["Cache-Control"] = "no-store, no-cache, must-revalidate";
        headers["Cache-Expires"] = FormatHttpDateNow(0);
        const int32_t result = out_commit_file(ctx, fd, size);
        close(fd);
        return result;
      }
    }
    if (exportKind != "binary") {
      // A long export is made into a file and sent from it, so it never sits whole in memory.
      int fd = -1;
      uint64_t size = 0;
      std::u16string downloadName;
      if (site.Backend().OpenExportFile(AnsiStringToWide(ctx.path), ToApiParams(form), fd, size, downloadName)) {
        if (exportKind == "csv") {
          headers["Content-Type"] = "application/csv";
          headers["Content-Disposition"] = "attachment; filename=\"" + QuotedFileName(downloadName) + "\"";
        } else {
          headers["Content-Type"] = "text/html";
        }
        headers["Cache-Control"] = "no-store, no-cache, must-revalidate";
        headers["Cache-Expires"] = FormatHttpDateNow(0);
        const int32_t result = out_commit_file(ctx, fd, size);
        close(fd);
        return result;
      }
    }
    std::u16string downloadName;
    bool converted = true;
    std::string reply = HandleApiRequest(site, ctx.path, form, downloadName, &converted);
    // A reply that can't be put into UTF-8 is an error, never an empty success.
    if (!converted) return out_commit(ctx, kReplyServerError);
    if (exportKind == "csv") {
      ctx.AppendReply(reply);
      headers["Content-Type"] = "application/csv";
      headers["Content-Disposition"] = "attachment; filename=\"" + QuotedFileName(downloadName) + "\"";
    } else if (exportKind == "html") {
      ctx.AppendReply(reply);
      headers["Content-Type"] = "text/html";
    } else {
      ctx.AppendReply(HexToBytes(reply));
      headers["Content-Type"] = "application/octet-stream";
      headers["Content-Disposition"] = "attachment; filename=\"" + QuotedFileName(downloadName) + "\"";
    }
  } else {
    if (!ApplyPathRule(ctx)) return out_commit(ctx, kReplyUnauthorized);
    std::u16string downloadName;
    bool converted = true;
    ctx.AppendReply(CallApi(site, ctx, form, downloadName, converted));
    if (!converted) {
      ctx.ClearReply();
      return out_commit(ctx, kReplyServerError);
    }
    headers["Content-Type"] = "text/xml";
  }
  headers["Content-Length"] = std::to_string(ctx.GetReplySize());
  headers["Cache-Control"] = "no-store, no-cache, must-revalidate";
  headers["Cache-Expires"] = FormatHttpDateNow(0);
  return out_commit(ctx, kReplyOk);
}

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithUpper(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Names whose check holds a password (or a system password): all but the desktop clients
// known by their Windows account or their computer, which carry none.
bool ChecksAPassword(const std::u16string& name) {
  return !name.empty() && !StartsWithUpper(name, u"CLIENT_USER_WINDOWS-") && !StartsWithUpper(name, u"CLIENT_COMPUTER-");
}

}  // namespace

int32_t HandleWebRequest(CHttpSite& site, CHttpContext& ctx, uint64_t) {
  if (ctx.accessType == kAccessNone) {
    if (!ctx.switches.noLogin) return out_commit(ctx, kReplyUnauthorized);
    ctx.accessType = kAccessAdministrator;
  }
  if (ctx.IsGet()) return ServeWebFile(site, ctx);
  return HandleApiPost(site, ctx);
}

std::string HandleApiRequest(CHttpSite& site, const std::string& path, const std::map<std::string, std::string, std::less<>>& params,
                             std::u16string& downloadName, bool* converted, ApiParamMap* serverParams) {
  if (converted) *converted = true;
  std::u16string reply;
  if (!path.empty()) {
    ApiParamMap map = ToApiParams(params);
    if (serverParams)
      for (auto& [name, value] : *serverParams) map[name] = std::move(value);
    reply = site.Backend().Query(AnsiStringToWide(path), map, downloadName);
  }
  try {
    return WideToUtf8(reply);
  } catch (const std::exception&) {
    if (converted) *converted = false;
    return {};
  }
}

int32_t OnHttpLogin(CHttpSite& site, CHttpContext& ctx, const std::string& name, const std::string& password) {
  CHttpBackend& backend = site.Backend();
  LoginCheck check;
  check.name = Utf8ToWide(UrlDecode(name));
  check.password = Utf8ToWide(UrlDecode(password));
  check.windowsAccount = ctx.windowsAccount;
  check.peerHostName = ctx.peerHostName;
  check.remember = ctx.rememberFlag;
  check.sessionToken = ctx.sessionToken;
  check.sessionExpiry = ctx.sessionExpiry;

  // A locked account or address is refused before anything is checked or written. Failures
  // count against the account the name resolves to, so other spellings of it share them.
  const bool throttled = ChecksAPassword(check.name);
  const std::u16string account = throttled ? backend.LoginThrottleAccount(check.name) : std::u16string();
  if (throttled && !site.loginThrottle.Allowed(account, ctx.peerAddress)) {
    ctx.loginResult = 0;
    return 0;
  }

  bool accepted = backend.CheckLogin(check);
  if (check.busy && !accepted) {
    ctx.loginResult = 0;
    return 0;
  }
  ctx.loginResult = accepted ? 1 : 0;
  ctx.colourScheme = check.colourScheme;
  ctx.printReleaseMode = check.printReleaseMode;
  ctx.sessionToken = check.sessionToken;

  if (throttled) {
    if (accepted) {
      site.loginThrottle.RecordSuccess(account, ctx.peerAddress);
    } else if (site.loginThrottle.RecordFailure(account, ctx.peerAddress)) {
      std::u16string display = check.name;
      std::u16string prefix = backend.ConnectorLoginPrefix();
      if (!prefix.empty()) ReplaceAll(display, prefix, backend.Translate(u"Print Server", u"Print Server", true) + u" ");
      LogThrottleLock(site, display, ctx.peerAddress);
    }
  }

  if (accepted) {
    if (check.isConnector) {
      ctx.accessType = check.accessType;
      ctx.printServerId = check.printServerId;
    } else if (check.isClient) {
      ctx.accessType = check.accessType;
      ctx.clientId = check.clientId;
    } else {
      ctx.accessType = check.accessType;
      ctx.userId = check.userId;
      ctx.userName = WideToUtf8NoThrow(backend.GetUserNameById(check.userId));
      ctx.sessionExpiry = check.sessionExpiry;
    }
    return ctx.loginResult;
  }

  if (!check.name.empty() && !StartsWith(check.name, u"CLIENT_USER_WINDOWS-") && !StartsWith(check.name, u"CLIENT_USER-") &&
      !StartsWith(check.name, u"CLIENT_COMPUTER-")) {
    std::u16string display = check.name;
    std::u16string prefix = backend.ConnectorLoginPrefix();
    if (!prefix.empty()) ReplaceAll(display, prefix, backend.Translate(u"Print Server", u"Print Server", true) + u" ");
    backend.AppendToEvent(u"10", backend.Translate(u"Wrong login or password", u"Wrong login or password", true) + u" " + display);
  }
  return ctx.loginResult;
}
