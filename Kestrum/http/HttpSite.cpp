#include "Kestrum/http/HttpSite.h"

#include "httpcore/HttpContext.h"
#include "common/StringUtil.h"

namespace {
constexpr size_t kTransCacheMaxPages = 30;
constexpr char kMarker[] = "#!#";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
}  // namespace

std::u16string CHttpBackend::Translate(const std::u16string&, const std::u16string& defaultText, bool wrapApostrophe) {
  if (wrapApostrophe && defaultText.find(u'\'') != std::u16string::npos) return u"<![CDATA[" + defaultText + u"]]>";
  return defaultText;
}

std::string CHttpBackend::TranslatePage(const std::string& page) {
  if (page.empty()) return page;
  std::string text = page.compare(0, 3, kUtf8Bom) == 0 ? page.substr(3) : page;
  // Without a table every marker becomes its key.
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find(kMarker, pos);
    size_t close = open == std::string::npos ? std::string::npos : text.find(kMarker, open + 3);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    out.append(text, open + 3, close - open - 3);
    pos = close + 3;
  }
  out.append(text, pos, std::string::npos);
  ReplaceAllA(out, kMarker, "");
  return kUtf8Bom + out;
}

CHttpSite::CHttpSite(CHttpBackend& backend, std::string webFolder)
    : backend_(backend), webFolder_(std::move(webFolder)) {}

void CHttpSite::BindHandlers(CHttpContext& ctx) {
  HttpHandler web = [this](CHttpContext& c, uint64_t userData) { return HandleWebRequest(*this, c, userData); };
  ctx.BindHandler("", web);
  ctx.BindHandler("/", web);
  ctx.publicHandler = [this](CHttpContext& c, uint64_t userData) { return HandlePublicRequest(*this, c, userData); };
  ctx.SetLoginCallback([this](CHttpContext& c, const std::string& name, const std::string& password) {
    return OnHttpLogin(*this, c, name, password);
  });
  ctx.cookieLogin = cookieLoginSwitch ? cookieLoginSwitch->load() : cookieLogin;
  ctx.loginHost = loginHost;
  ctx.loginTlsPort = loginTlsPort;
}

std::string CHttpSite::TranslateCached(const std::string& page) {
  std::string key = Md5Hex(page) + EscapeUnicode(backend_.Language());
  std::lock_guard<std::mutex> lock(transCacheMutex_);
  if (transCache_.size() > kTransCacheMaxPages) transCache_.clear();
  auto it = transCache_.find(key);
  if (it != transCache_.end()) return it->second;
  std::string translated = backend_.TranslatePage(page);
  transCache_.emplace(key, translated);
  return translated;
}

size_t CHttpSite::TransCacheSize() {
  std::lock_guard<std::mutex> lock(transCacheMutex_);
  return transCache_.size();
}

bool MapWebPath(const std::string& folder, const std::string& requestPath, std::string& file) {
  // The path is taken as it came (undecoded); no segment may climb out of the folder.
  if (!requestPath.empty() && requestPath[0] != '/') return false;
  size_t start = 0;
  while (start <= requestPath.size()) {
    size_t end = requestPath.find_first_of("/\\", start);
    if (end == std::string::npos) end = requestPath.size();
    if (requestPath.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  if (requestPath.find('\0') != std::string::npos) return false;
  file = folder + requestPath;
  return true;
}
