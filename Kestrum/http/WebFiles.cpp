#include "Kestrum/http/WebFiles.h"

#include <ctime>

#include "httpcore/HttpContext.h"
#include "Kestrum/http/HttpSite.h"
#include "Kestrum/http/PageTokens.h"
#include "httpcore/ResponseWriter.h"
#include "platform/text/CharsetConvert.h"

namespace {

// The validator date the browser sent, without a trailing "; length=..." attribute.
std::string ConditionalDate(const CHttpContext& ctx, const char* header) {
  std::string value = ctx.RequestHeader(header);
  size_t semicolon = value.rfind(';');
  if (semicolon != std::string::npos && semicolon >= 2) value.resize(semicolon);
  return value;
}

void SetConsoleTokens(CHttpSite& site, CHttpContext& ctx) {
  CHttpBackend& backend = site.Backend();
  try {
    ctx.SetTemplateToken("##LANGUAGE##", PageText(backend.Language()));
    ctx.SetTemplateToken("##THEME##", ctx.colourScheme == 1 ? "juice" : ctx.colourScheme == 2 ? "fresh" : "original");
    ctx.SetTemplateToken("##PRSTATION_DISPLAY##", ctx.printReleaseMode != 0 ? "" : "display:none;");
  } catch (const std::exception&) {
    // Left in the page as written.
  }
  try {
    ctx.SetTemplateToken("##VERSION##", PageText(backend.ProductVersion()));
  } catch (const std::exception&) {
  }
  try {
    ctx.SetTemplateToken("##DATEBUILD##", PageText(backend.ProductDateBuild()));
  } catch (const std::exception&) {
  }
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  ctx.SetTemplateToken("##CURRENT_YEAR##", std::to_string(local.tm_year + 1900));
  // Names come from the directory: they stay text in the page.
  ctx.SetTemplateToken("##USER##", PageTextUtf8(ctx.userName));
  ctx.SetTemplateToken("##USER_ID##", LongToText(ctx.userId));
  bool noLogin = ctx.switches.noLogin;
  ctx.SetTemplateToken("##FREE_LOGIN_START##", noLogin ? "<!--" : "");
  ctx.SetTemplateToken("##FREE_LOGIN_END##", noLogin ? "-->" : "");
  ctx.SetTemplateToken("##LOGIN_DISABLED_START##", noLogin ? "" : "<!--");
  ctx.SetTemplateToken("##LOGIN_DISABLED_END##", noLogin ? "" : "-->");
  ctx.SetTemplateToken("##FREEONLY_START##", "<!--");
  ctx.SetTemplateToken("##FREEONLY_END##", "-->");
  ctx.SetTemplateToken("##FREEONLY_START_CODE##", "/*");
  ctx.SetTemplateToken("##FREEONLY_END_CODE##", "*/");
  SetCommonPageTokens(site, ctx);
}

}  // namespace

bool IsTemplateFile(const std::string& fileName) {
  return fileName.find(".htm") != std::string::npos || fileName.find(".HTM") != std::string::npos;
}

int32_t SendFileReply(CHttpSite& site, CHttpContext& ctx, const std::string& folder, bool console) {
  std::string requestPath = ctx.path;
  if (console && (requestPath.empty() || requestPath == "/")) requestPath = "/index.html";
  std::string file;
  if (!MapWebPath(folder, requestPath, file)) {
    // Climbing out of the web folder finds nothing.
    ctx.ClearReply();
    ctx.AppendReply(MakeNotFoundPage());
    ctx.GetReplyHeaders()["Content-Type"] = "text/html";
    ctx.GetReplyHeaders()["Content-Length"] = std::to_string(ctx.GetReplySize());
    return out_commit(ctx, kReplyNotFound);
  }

  int32_t kind = kContentText;
  ctx.GetReplyHeaders()["Content-Type"] = GetMimeType(file, kind);
  ctx.SetReplyFile(file, kind);
  bool isTemplate = IsTemplateFile(file);

  std::string date;
  std::string etag;
  if (!isTemplate && GetFileDateAndETag(file, date, etag)) {
    std::string since = ConditionalDate(ctx, "If-Modified-Since");
    if (since.empty()) since = ConditionalDate(ctx, "If-Unmodified-Since");
    if (!since.empty() && since == date) return out_commit(ctx, kReplyNotModified);
    std::string match = ctx.RequestHeader("If-None-Match");
    if (!match.empty() && !etag.empty() && (match == etag || match == "\"" + etag + "\""))
      return out_commit(ctx, kReplyNotModified);
    ctx.GetReplyHeaders()["Cache-Control"] = "private, max-age=0";
    ctx.GetReplyHeaders()["Last-Modified"] = date;
    ctx.GetReplyHeaders()["ETag"] = etag;
  }

  if (isTemplate) {
    if (console)
      SetConsoleTokens(site, ctx);
    else
      SetCommonPageTokens(site, ctx);
  }
  ReadFileToReply(ctx);
  if (ctx.replyFileMissing) {
    ctx.GetReplyHeaders()["Content-Type"] = "text/html";
  } else if (isTemplate) {
    ctx.reply = console ? site.TranslateCached(ctx.reply) : site.Backend().TranslatePage(ctx.reply);
  }
  ctx.GetReplyHeaders()["Content-Length"] = std::to_string(ctx.GetReplySize());
  return out_commit(ctx, ctx.replyFileMissing ? kReplyNotFound : kReplyOk);
}

int32_t ServeWebFile(CHttpSite& site, CHttpContext& ctx) {
  if (ctx.accessType != kAccessAdministrator && ctx.accessType != kAccessWebUser)
    return out_commit(ctx, kReplyUnauthorized);
  std::string folder = site.WebFolder();
  if (ctx.accessType == kAccessWebUser) folder += "/client";
  return SendFileReply(site, ctx, folder, true);
}

int32_t HandlePublicRequest(CHttpSite& site, CHttpContext& ctx, uint64_t) {
  return SendFileReply(site, ctx, site.WebFolder(), false);
}
