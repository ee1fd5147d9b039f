// Whole exchanges over loopback sockets: a plain listener serving the console site with a stub
// back end.
#include <gtest/gtest.h>

#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "httpcore/ResponseWriter.h"
#include "Kestrum/http/tests/StubBackend.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestClient.h"
#include "common/StringUtil.h"

namespace {

class ServerExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("host.key", "SECRET KEY");
    dir.Write("web/index.html", "<html lang='##LANGUAGE##'>##THEME## ##USER## ##USER_ID## #!#Print#!# ##VERSION##"
                                "##LOGO_START##logo##LOGO_END## ##FREEONLY_START##x##FREEONLY_END##</html>");
    dir.Write("web/client/index.html", "client ##USER## ##PRSTATION_DISPLAY##");
    dir.Write("web/login.html", "login ##SOFTWARE_NAME## ##USER## #!#Name#!#");
    dir.Write("web/css/style.css", "body{}");
    dir.Write("web/img/a b.png", "png");
    site = std::make_unique<CHttpSite>(backend, dir.Path("web"));
    setup.site = site.get();
    setup.switches = &switches;
  }
  void TearDown() override { listener.Shutdown(); }

  void Start(bool cookieLogin = true) {
    site->cookieLogin = cookieLogin;
    ASSERT_TRUE(listener.Start("127.0.0.1", 0, 4, [this](CHttpConnection& c) { ServePlainConnection(c, setup); }));
  }
  // One request on a new connection; everything the server sends until it closes.
  std::string Exchange(const std::string& request) {
    RawClient client(listener.Port());
    client.Send(request);
    return client.ReadAll();
  }
  static std::string Basic(const std::string& credentials) {
    return "Authorization: Basic " + Base64Encode(credentials) + "\r\n";
  }
  static std::string Post(const std::string& path, const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.0\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // The last call, without the transport mark the server adds to every call (always "0" on
  // this plain listener, whatever the form said).
  RecordedCall LastCall() {
    std::lock_guard<std::mutex> lock(backend.mutex);
    RecordedCall call = backend.calls.empty() ? RecordedCall{} : backend.calls.back();
    auto mark = call.params.find(u"secure_transport");
    if (mark != call.params.end()) {
      EXPECT_EQ(u"0", mark->second);
      call.params.erase(mark);
    }
    return call;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(backend.mutex);
    return backend.calls.size();
  }

  TempFolder dir;
  StubBackend backend;
  std::unique_ptr<CHttpSite> site;
  CListenerSwitchSet switches;
  HttpPortSetup setup;
  CHttpListener listener;
};

TEST_F(ServerExchangeTest, RootIsRedirectedPermanentlyWithoutLogin) {
  Start();
  EXPECT_EQ("HTTP/1.1 301 Moved Permanently\r\nLocation: /index.html\r\n\r\n",
            Exchange("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
}

TEST_F(ServerExchangeTest, EndpointsAskForBasicCredentials) {
  Start();
  const std::string challenge =
      "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmora Secure Area\", "
      "accept-charset=\"UTF-8\"\r\nSet-Cookie: Logged=on; SameSite=Strict\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(challenge, Exchange(Post("/process", "", "process30=x")));
  EXPECT_EQ(challenge, Exchange(Post("/process", Basic("CONNECTOR-PREFIX-X-PS01:wrong"), "process30=x")));
  // The browser asked to be logged out.
  EXPECT_EQ(challenge, Exchange(Post("/process", Basic("CONNECTOR-PREFIX-X-PS01:cpw") + "Cookie: Logged=out\r\n", "a=1")));
  EXPECT_EQ(0u, CallCount());
  std::lock_guard<std::mutex> lock(backend.mutex);
  ASSERT_EQ(1u, backend.events.size());
  EXPECT_EQ(u"10:Wrong login or password Print Server PS01", backend.events[0]);
}

TEST_F(ServerExchangeTest, ConnectorCallsGetThePrintServerIdForcedAndOtherPathsRefused) {
  Start();
  std::string reply = Exchange(Post("/process", Basic("CONNECTOR-PREFIX-X-PS01:cpw"), "process30=%5Cu0041&id=5&access_type=1&secure_transport=1"));
  EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << reply;
  EXPECT_NE(std::string::npos, reply.find("Content-Type: text/xml\r\n"));
  EXPECT_NE(std::string::npos, reply.find("Cache-Control: no-store, no-cache, must-revalidate\r\n"));
  EXPECT_NE(std::string::npos, reply.find("\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\xC3\xA9</velmo30>"));
  RecordedCall call = LastCall();
  EXPECT_EQ(u"/process", call.path);
  EXPECT_EQ((ApiParamMap{{u"process30", u"\\u0041"}, {u"id", u"42"}, {u"access_type", u"2"}}), call.params);

  // Outside the endpoints a connector needs a console session: its credentials are refused
  // there, never answered with a page to go to.
  EXPECT_EQ(0u, Exchange(Post("/queryusers", Basic("CONNECTOR-PREFIX-X-PS01:cpw"), "a=1")).find("HTTP/1.0 401"));
  // A browser without a session is still sent to the login page.
  EXPECT_EQ(0u, Exchange(Post("/queryusers", "", "a=1")).find("HTTP/1.1 303"));
  EXPECT_EQ(1u, CallCount());
}

// While the console logs in by its session, a console password is no connector account: the
// connector's conversation answers it 401 before anything is called, and only the print
// server's own account is served there. Registering a print server is the console's own; with
// the session login off, its password is taken everywhere.
TEST_F(ServerExchangeTest, ConnectorPathsTakeConnectorAccountsOnly) {
  Start();
  for (const char* path :
       {"/refund_job", "/process", "/preprocess", "/status_job", "/process_image", "/process_spooler", "/status",
        "/connectorsettings"}) {
    EXPECT_EQ(0u, Exchange(Post(path, Basic("admin:se+cret%2B"), "a=1")).find("HTTP/1.0 401")) << path;
    EXPECT_EQ(0u, Exchange(Post(path, Basic("admin:se+cret%2B"), "exportype=html")).find("HTTP/1.0 401")) << path;
  }
  EXPECT_EQ(0u, CallCount());
  EXPECT_EQ(0u, Exchange(Post("/refund_job", Basic("CONNECTOR-PREFIX-X-PS01:cpw"), "a=1")).find("HTTP/1.0 200 OK"));
  EXPECT_EQ(u"/refund_job", LastCall().path);
  EXPECT_EQ(0u, Exchange(Post("/addserverconnector", Basic("admin:se+cret%2B"), "name=ps")).find("HTTP/1.0 200 OK"));
  EXPECT_EQ(u"/addserverconnector", LastCall().path);
  EXPECT_EQ(2u, CallCount());
  site->cookieLogin = false;
  EXPECT_EQ(0u, Exchange(Post("/process", Basic("admin:se+cret%2B"), "a=1")).find("HTTP/1.0 200 OK"));
  EXPECT_EQ(u"/process", LastCall().path);
}

TEST_F(ServerExchangeTest, PerCallerPathRulesAndForcedParameters) {
  Start(false);  // console accounts log in with Basic credentials too
  struct Case {
    std::string credentials;
    std::string path;
    std::string body;
    bool allowed;
    ApiParamMap expected;
  } cases[] = {
      {"webuser:pw", "/queryuserlog", "user_id=3&page=1", true,
       {{u"user_id", u"7"}, {u"page", u"1"}, {u"access_type", u"0"}}},
      {"webuser:pw", "/queryuserlog", "access_type=1&admin_id=1&secure_transport=1", true,
       {{u"user_id", u"7"}, {u"access_type", u"0"}}},
      {"webuser:pw", "/querychart", "otype=printer", true, {{u"id", u"7"}, {u"otype", u"user"}, {u"access_type", u"0"}}},
      {"webuser:pw", "/queryinfo1", "x=1", true, {{u"id", u"7"}, {u"type", u"user"}, {u"x", u"1"}, {u"access_type", u"0"}}},
      {"webuser:pw", "/queryusers", "x=1", false, {}},
      {"webuser:pw", "/queryuserlogexport", "exportype=csv", false, {}},
      {"admin:se+cret%2B", "/queryusers", "admin_id=9&q=a+b%2Bc", true,
       {{u"admin_id", u"1"}, {u"q", u"a b+c"}, {u"access_type", u"1"}}},
      {"CLIENT_COMPUTER-PC1:x", "/clientinfolog", "client=user&id=1", true,
       {{u"client", u"computer"}, {u"id", u"99"}, {u"access_type", u"5"}}},
      {"CLIENT_COMPUTER-PC1:x", "/process", "a=1", false, {}},
  };
  for (const Case& c : cases) {
    size_t before = CallCount();
    std::string reply = Exchange(Post(c.path, Basic(c.credentials), c.body));
    if (!c.allowed) {
      EXPECT_EQ(0u, reply.find("HTTP/1.0 401 Unauthorized")) << c.credentials << c.path;
      EXPECT_EQ(before, CallCount());
      continue;
    }
    ASSERT_EQ(0u, reply.find("HTTP/1.0 200 OK")) << c.credentials << c.path;
    RecordedCall call = LastCall();
    EXPECT_EQ(c.expected, call.params) << c.credentials << c.path;
  }
  // Failed client logins are not written to the event log.
  Exchange(Post("/clientinfo", Basic("CLIENT_USER-bob:bad"), "a=1"));
  std::lock_guard<std::mutex> lock(backend.mutex);
  EXPECT_TRUE(backend.events.empty());
}

TEST_F(ServerExchangeTest, ExportsGoOutAsAttachments) {
  Start(false);
  std::string csv = Exchange(Post("/queryuserlogexport", Basic("admin:se+cret%2B"), "exportype=csv"));
  EXPECT_EQ(0u, csv.find("HTTP/1.0 200 OK\r\n"));
  EXPECT_NE(std::string::npos, csv.find("Content-Disposition: attachment; filename=\"log 2024.csv\"\r\n"));
  EXPECT_NE(std::string::npos, csv.find("Content-Type: application/csv\r\n"));
  EXPECT_NE(std::string::npos, csv.find("Content-Length: 10\r\n"));
  EXPECT_EQ(csv.size() - 10, csv.find("\r\n\r\na;b\r\n1;2\r\n") + 4);
  // An export carries the fields the server sets, never the caller's own.
  EXPECT_EQ((ApiParamMap{{u"exportype", u"csv"}, {u"admin_id", u"1"}, {u"access_type", u"1"}}), LastCall().params);
  Exchange(Post("/addserverconnector", Basic("admin:se+cret%2B"),
                "exportype=html&access_type=2&admin_id=5&secure_transport=1&session_token=t"));
  EXPECT_EQ((ApiParamMap{{u"exportype", u"html"}, {u"admin_id", u"1"}, {u"access_type", u"1"}}), LastCall().params);

  std::string binary = Exchange(Post("/getspooler", Basic("admin:se+cret%2B"), "exportype=binary&id=4"));
  EXPECT_NE(std::string::npos, binary.find("Content-Type: application/octet-stream\r\n"));
  EXPECT_NE(std::string::npos, binary.find("filename=\"spooler.spl\""));
  EXPECT_NE(std::string::npos, binary.find("Content-Length: 5\r\n"));
  EXPECT_EQ(binary.size() - 5, binary.find("\r\n\r\nHello") + 4);

  std::string upper = Exchange(Post("/queryusers", Basic("admin:se+cret%2B"), "exportype=CSV"));
  EXPECT_NE(std::string::npos, upper.find("Content-Type: text/xml\r\n"));
}

// An export sent from a file goes out exactly as its reply text would.
TEST_F(ServerExchangeTest, ExportsFromFilesMatchTheirReplyTexts) {
  Start(false);
  const auto withoutDate = [](std::string reply) {
    const size_t at = reply.find("Cache-Expires: ");
    if (at != std::string::npos) reply.erase(at, reply.find("\r\n", at) - at);
    return reply;
  };
  for (const char* body : {"exportype=csv", "exportype=html"}) {
    const std::string text = withoutDate(Exchange(Post("/querylogexport", Basic("admin:se+cret%2B"), body)));
    backend.exportFiles = true;
    const std::string file = withoutDate(Exchange(Post("/querylogexport", Basic("admin:se+cret%2B"), body)));
    backend.exportFiles = false;
    EXPECT_EQ(text, file) << body;
    EXPECT_EQ(0u, file.find("HTTP/1.0 200 OK\r\n")) << body;
  }
}

TEST_F(ServerExchangeTest, PostWithoutBodyIsLengthRequired) {
  Start(false);
  EXPECT_EQ("HTTP/1.0 411 Length Required\r\nConnection: close\r\n\r\n",
            Exchange("POST /queryusers HTTP/1.0\r\n" + Basic("admin:se+cret%2B") + "\r\n"));
  EXPECT_EQ(0u, CallCount());
}

TEST_F(ServerExchangeTest, CookieLoginRedirectsBackWithTheSessionCookie) {
  Start();
  std::string body = "name=admin&pass=se+cret%2B&remember=yes";
  std::string reply = Exchange(Post("/login.html", "Cookie: uri=/reports.html; Logged=on\r\n", body));
  EXPECT_EQ(
      "HTTP/1.1 303 See Other\r\nLocation: /reports.html\r\nSet-Cookie: access=tok-1; HttpOnly; SameSite=Strict; "
      "Expires=Wed, 12 Jun 2024 08:05:09 GMT\r\n\r\n",
      reply);
  // Without "remember" the cookie lives for the browser session; a foreign "uri" is not followed.
  reply = Exchange(Post("/login.html", "Cookie: uri=//evil.example/x.html\r\n", "name=admin&pass=se+cret%2B"));
  EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /index.html\r\nSet-Cookie: access=tok-1; HttpOnly; SameSite=Strict\r\n\r\n",
            reply);
  // A wrong password goes back to the login page.
  reply = Exchange(Post("/login.html", "", "name=admin&pass=nope"));
  EXPECT_EQ("HTTP/1.1 303 See Other\r\nSet-Cookie: uri=/index.html; HttpOnly; SameSite=Strict\r\nLocation: /login.html\r\n\r\n",
            reply);
}

TEST_F(ServerExchangeTest, ConsoleWithoutSessionAndLogoutRedirectToLogin) {
  Start();
  EXPECT_EQ(
      "HTTP/1.1 303 See Other\r\nSet-Cookie: uri=/stats.html; HttpOnly; SameSite=Strict\r\nLocation: /login.html\r\n\r\n",
      Exchange("GET /stats.html HTTP/1.1\r\nCookie: access=unknown\r\n\r\n"));
  EXPECT_EQ(
      "HTTP/1.1 303 See Other\r\nSet-Cookie: uri=/index.html; HttpOnly; SameSite=Strict\r\nLocation: /login.html\r\n\r\n",
      Exchange("GET /logout.html HTTP/1.1\r\nCookie: access=tok-1\r\n\r\n"));
  std::lock_guard<std::mutex> lock(backend.mutex);
  EXPECT_EQ(std::vector<std::u16string>{u"tok-1_remove"}, backend.removedTokens);
}

TEST_F(ServerExchangeTest, SafeCookieSendsTheLoginToTheTlsPort) {
  site->loginHost = "print.example";
  site->loginTlsPort = 8443;
  Start();
  EXPECT_EQ(
      "HTTP/1.1 303 See Other\r\nLocation: https://print.example:8443/login.html\r\nSet-Cookie: safe=deleted; "
      "expires=Thu, 01 Jan 1970 00:00:00 GMT; SameSite=Strict\r\n\r\n",
      Exchange(Post("/login.html", "Cookie: safe=yes\r\n", "name=admin&pass=x")));
}

TEST_F(ServerExchangeTest, TemplatesGetTokensAndTranslation) {
  switches.SetLogo(1, u"https://example.com/?a=1&b=\"><script>", u"/img/logo.png");
  Start();
  std::string reply = Exchange("GET /index.html HTTP/1.1\r\nCookie: access=tok-1\r\n\r\n");
  EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << reply;
  EXPECT_EQ(std::string::npos, reply.find("ETag"));
  EXPECT_EQ(std::string::npos, reply.find("Last-Modified"));
  std::string page = reply.substr(reply.find("\r\n\r\n") + 4);
  EXPECT_EQ(
      "\xEF\xBB\xBF<html lang='de'>fresh Admin \xC3\x85 1 Print 4.0.7<!--logo--><a href=\"https://example.com/?a=1&amp;b=&quot;&gt;&lt;script&gt;\"><img "
      "style=\"max-width:100%; height:auto;\" src=\"/img/logo.png\"/></a> <!--x--></html>",
      page);
  EXPECT_NE(std::string::npos, reply.find("Content-Length: " + std::to_string(page.size()) + "\r\n"));
  EXPECT_EQ(1u, site->TransCacheSize());

  // A web user gets the client folder.
  reply = Exchange("GET /index.html HTTP/1.1\r\nCookie: access=tok-7\r\n\r\n");
  EXPECT_NE(std::string::npos, reply.find("\xEF\xBB\xBF" "client Web User display:none;"));
}

TEST_F(ServerExchangeTest, PublicPagesAndStaticFilesWithValidators) {
  Start();
  std::string login = Exchange("GET /login.html HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, login.find("\r\n\r\n\xEF\xBB\xBFlogin Velmora Print Accounting ##USER## Name"));

  std::string css = Exchange("GET /css/style.css HTTP/1.1\r\n\r\n");
  EXPECT_EQ(0u, css.find("HTTP/1.0 200 OK\r\n"));
  EXPECT_NE(std::string::npos, css.find("Cache-Control: private, max-age=0\r\n"));
  EXPECT_NE(std::string::npos, css.find("ETag: AA676972BBD2B68E94EF8E91E81D20BE\r\n"));
  size_t at = css.find("Last-Modified: ");
  ASSERT_NE(std::string::npos, at);
  std::string date = css.substr(at + 15, css.find("\r\n", at) - at - 15);
  EXPECT_EQ("HTTP/1.0 304 Not Modified\r\nConnection: close\r\n\r\n",
            Exchange("GET /css/style.css HTTP/1.1\r\nIf-Modified-Since: " + date + "; length=6\r\n\r\n"));
  EXPECT_EQ(0u, Exchange("GET /css/style.css HTTP/1.1\r\nIf-Modified-Since: Thu, 1 Jan 2099 00:00:00 GMT\r\n\r\n")
                    .find("HTTP/1.0 200 OK"));
  EXPECT_EQ("HTTP/1.0 304 Not Modified\r\nConnection: close\r\n\r\n",
            Exchange("GET /css/style.css HTTP/1.1\r\nIf-None-Match: AA676972BBD2B68E94EF8E91E81D20BE\r\n\r\n"));
  // Paths are looked up undecoded.
  EXPECT_EQ(0u, Exchange("GET /img/a%20b.png HTTP/1.1\r\n\r\n").find("HTTP/1.0 404 Not Found"));
}

TEST_F(ServerExchangeTest, TraversalAndMissingFilesAreNotFound) {
  Start();
  for (const char* path : {"/css/../../host.key", "/css/..\\..\\host.key", "/img/../../host.key", "/css/nothere.css"}) {
    std::string reply = Exchange(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(0u, reply.find("HTTP/1.0 404 Not Found\r\n")) << path;
    EXPECT_EQ(std::string::npos, reply.find("SECRET")) << path;
  }
  std::string reply = Exchange("GET /../host.key HTTP/1.1\r\nCookie: access=tok-1\r\n\r\n");
  EXPECT_EQ(0u, reply.find("HTTP/1.0 404 Not Found\r\n"));
  EXPECT_EQ(std::string::npos, reply.find("SECRET"));
}

TEST_F(ServerExchangeTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Start();
  RawClient client(listener.Port());
  for (int i = 0; i < 3; ++i) {
    client.Send("GET /css/style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    std::string reply = client.ReadReply();
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << i;
    EXPECT_NE(std::string::npos, reply.find("Connection: Keep-Alive\r\n\r\nbody{}"));
  }
  client.Send("GET /css/style.css HTTP/1.1\r\n\r\n");
  EXPECT_NE(std::string::npos, client.ReadAll().find("Connection: close\r\n\r\nbody{}"));
}

TEST_F(ServerExchangeTest, NoLoginServesTheConsoleAsAdministrator) {
  switches.SetNoLogin(true);
  Start();
  EXPECT_EQ(0u, Exchange("GET /index.html HTTP/1.1\r\n\r\n").find("HTTP/1.0 200 OK"));
  Exchange(Post("/queryusers", "", "a=1"));
  EXPECT_EQ((ApiParamMap{{u"a", u"1"}, {u"admin_id", u"-1"}, {u"access_type", u"1"}}), LastCall().params);
  // Endpoints still need credentials.
  EXPECT_EQ(0u, Exchange(Post("/process", "", "a=1")).find("HTTP/1.0 401"));
}

TEST_F(ServerExchangeTest, MalformedOrOversizedRequestsEndTheConnection) {
  Start();
  EXPECT_EQ("", Exchange("GET /index.html HTTP/1.1\r\nX-Test:1\r\n\r\n"));
  // A caller that is not known yet never gets its body read; a known one is held to the limit.
  EXPECT_EQ(0u, Exchange("POST /process HTTP/1.1\r\nContent-Length: -1\r\n\r\n").find("HTTP/1.0 401"));
  EXPECT_EQ("HTTP/1.0 413 Payload Too Large\r\nConnection: close\r\n\r\n",
            Exchange("POST /process HTTP/1.1\r\n" + Basic("CONNECTOR-PREFIX-X-PS01:cpw") + "Content-Length: -1\r\n\r\n"));
  // An "access" cookie that is not UTF-8 ends the connection without a reply.
  EXPECT_EQ("", Exchange("GET /index.html HTTP/1.1\r\nCookie: access=%FF%FE\r\n\r\n"));
}

}  // namespace
