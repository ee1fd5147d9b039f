// The serve routines of the plain port (1561) and the TLS port (1562): build the connection's
// request context, bind the site's handlers, complete the TLS handshake and answer request
// after request while the connection is kept alive.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Kestrum/http/ListenerSwitches.h"

typedef struct ssl_ctx_st SSL_CTX;

class CHttpConnection;
class CHttpSite;

// A TLS server context from a PEM certificate and key: TLS 1.2 or later, no client
// certificate. Connections hold their own reference, so freeing it here ends only new sessions.
class CTlsServerContext {
 public:
  // False with the reason ("Can't read SSL cert file", "Can't read SSL key file") when the
  // files can't be used; the context then stays without them, so handshakes fail.
  bool Load(const std::string& certFile, const std::string& keyFile, std::string& error);
  std::shared_ptr<SSL_CTX> Get() const;
  void Free();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SSL_CTX> context_;
};

// What a port's serve routine needs; must outlive the listener.
struct HttpPortSetup {
  CHttpSite* site = nullptr;
  CListenerSwitchSet* switches = nullptr;
  CTlsServerContext* tls = nullptr;  // TLS ports only
};

void ServePlainConnection(CHttpConnection& connection, HttpPortSetup& setup);
void ServeTlsConnection(CHttpConnection& connection, HttpPortSetup& setup);
