// The console site that every listener serves: the web back end, the web folders and the cache
// of translated pages, with the handlers that the connection set-up binds into each request
// context.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Kestrum/auth/LoginThrottle.h"
#include "Kestrum/http/HttpBackend.h"

class CHttpContext;

class CHttpSite {
 public:
  // webFolder: the administrators' folder `web`; web users are served from its `client`.
  // The back end must outlive the site.
  CHttpSite(CHttpBackend& backend, std::string webFolder);
  CHttpSite(const CHttpSite&) = delete;
  CHttpSite& operator=(const CHttpSite&) = delete;

  // Binds the default handler, the handler of "/", the public-page handler and the login
  // callback.
  void BindHandlers(CHttpContext& ctx);

  CHttpBackend& Backend() { return backend_; }
  const std::string& WebFolder() const { return webFolder_; }
  // The registry's "Host": the name under which the TLS login page is reached.
  std::string loginHost = "localhost";
  uint16_t loginTlsPort = 1562;  // the TLS port the login redirect names
  // Server-wide: logins by the session cookie (setting UserCookieAuth), set before the
  // listeners start. A switch, when given, is read instead at each connection: a settings load
  // that failed at start and succeeded later sets it.
  bool cookieLogin = true;
  const std::atomic<bool>* cookieLoginSwitch = nullptr;
  // The maker's web site in the pages.
  std::string companySite = "https://www.brannoch.com";

  // Failed credentials and prepaid-card codes of every port, by account and client address.
  CLoginThrottle loginThrottle;

  // The translated page for a template after token substitution, through the cache.
  std::string TranslateCached(const std::string& page);
  size_t TransCacheSize();

 private:
  CHttpBackend& backend_;
  std::string webFolder_;
  std::mutex transCacheMutex_;                    // the TransCache lock
  std::map<std::string, std::string> transCache_; // digest of page and language -> page
};

// The handlers; each sends its reply with out_commit and gives its result.
int32_t HandleWebRequest(CHttpSite& site, CHttpContext& ctx, uint64_t userData);
int32_t HandlePublicRequest(CHttpSite& site, CHttpContext& ctx, uint64_t userData);
int32_t OnHttpLogin(CHttpSite& site, CHttpContext& ctx, const std::string& name, const std::string& password);
// The API call's reply as UTF-8; empty, with *converted false, when it can't be converted.
std::string HandleApiRequest(CHttpSite& site, const std::string& path, const std::map<std::string, std::string, std::less<>>& params,
                             std::u16string& downloadName, bool* converted = nullptr,
                             ApiParamMap* serverParams = nullptr);
// The file below folder for a request path, or false when the path leaves the folder.
bool MapWebPath(const std::string& folder, const std::string& requestPath, std::string& file);
