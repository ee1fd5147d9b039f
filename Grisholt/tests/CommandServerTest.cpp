// The command endpoint over TLS on 127.0.0.1: who gets in (the digest of the connector
// password, compared whole), the 401 and 411 answers, the 200 answer's header order, a silent
// client that can't hold up a stop, and the two commands: a settings push and a reprint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "Grisholt/CommandHandlers.h"
#include "Grisholt/CommandServer.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "httpcore/HttpListener.h"
#include "testsupport/KestrumTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono_literals;

std::string Digest(const std::u16string& password) { return WideToUtf8NoThrow(PasswordMd5Hex(password)); }

std::string Request(const std::string& method, const std::string& path, const std::string& authorization,
                    const std::string& body, bool withLength = true) {
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: printsrv\r\nConnection: keep-alive\r\n";
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "Content-Type: application/x-www-form-urlencoded\r\n\r\n" + body;
}

// A command's form body as the server posts it: every UTF-16 unit "\u"-escaped.
std::string CommandBody(const std::string& command, const std::u16string& document) {
  return command + "=" + EscapeUnicode(document);
}

std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPassword(u"secret-a");
    ASSERT_TRUE(WriteSelfSignedCert(env_ / "host_conn.cert", env_ / "host_conn.key"));
    std::string error;
    ASSERT_TRUE(tls_.Load(env_ / "host_conn.cert", env_ / "host_conn.key", error)) << error;
    ASSERT_TRUE(StartCommandServer(listener_, "127.0.0.1", 0, tls_, service_));
    spooler_.AddPrinter(u"Office");
    spooler_.AddPrinter(u"Elsewhere");
    CProcessMutexLock lock(service_.GuidLockName);
    service_.Watchers[u"Office"] = std::make_unique<CPrinterWatchThread1>();
  }
  void TearDown() override { listener_.Shutdown(); }
  void SetPassword(const std::u16string& password) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", password));
    ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
  }
  std::string Send(const std::string& request) { return TlsExchange(listener_.Port(), request); }
  std::string Basic() const { return "Basic " + Base64Encode(Digest(u"secret-a")); }
  std::string Push(const std::u16string& document) {
    return Send(Request("POST", "/updateconnectorsettings", Basic(), CommandBody("updateconnectorsettings", document)));
  }
  std::string Reprint(const std::u16string& printer, const std::string& data) {
    const std::u16string doc = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><printer>" + printer +
                               u"</printer><user>alice</user><document>Again</document><source>" +
                               Utf8ToWide(Base64Encode(data)) + u"</source></velmo30>";
    return Send(Request("POST", "/reprintjob", Basic(), CommandBody("reprintjob", doc)));
  }
  static uint32_t Registry(const char16_t* name) {
    uint32_t value = 0xDEAD;
    RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, name, value, 0xDEAD);
    return value;
  }

  ConnectorEnvironment env_;
  MemorySpooler spooler_;
  ScopedSpooler scoped_{spooler_};
  CGrisholt service_;
  CTlsServerContext tls_;
  CHttpListener listener_;
};

TEST_F(CommandServerTest, OnlyTheWholeDigestOfTheConnectorPasswordGetsIn) {
  const std::string digest = Digest(u"secret-a");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string body = CommandBody("updateconnectorsettings", u"<x/>");
  struct Case {
    std::string authorization;
    std::string status;
  } cases[] = {
      {"Basic " + Base64Encode(digest), "HTTP/1.0 200 OK"},
      {Base64Encode(digest), "HTTP/1.0 200 OK"},  // without the word "Basic "
      {"", "HTTP/1.0 401 Unauthorized"},
      {"Basic " + Base64Encode(upper), "HTTP/1.0 401 Unauthorized"},
      {"Basic " + Base64Encode("PRINTSRV:" + digest), "HTTP/1.0 401 Unauthorized"},
      {"Basic " + Base64Encode(Digest(u"")), "HTTP/1.0 401 Unauthorized"},
      {"Basic " + Base64Encode("secret-a"), "HTTP/1.0 401 Unauthorized"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.status, StatusLine(Send(Request("POST", "/updateconnectorsettings", c.authorization, body))))
        << c.authorization;
}

TEST_F(CommandServerTest, WithoutAConnectorPasswordEveryCommandIsRefused) {
  RegKey::Open(HKEY_LOCAL_MACHINE, kConnectorKey).DeleteValue(u"ConnectorHostPass");
  const std::string reply = Send(Request("POST", "/updateconnectorsettings", "Basic " + Base64Encode(Digest(u"")),
                                         CommandBody("updateconnectorsettings", u"<x/>")));
  EXPECT_EQ("HTTP/1.0 401 Unauthorized", StatusLine(reply));
}

TEST_F(CommandServerTest, TheAnswersOfTheEndpoint) {
  const std::string body = CommandBody("updateconnectorsettings", u"<x/>");
  const std::string unauthorized =
      "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmora Secure Area\", accept-charset=\"UTF-8\"\r\n"
      "Set-Cookie: Logged=on; SameSite=Strict; Secure\r\nConnection: close\r\n\r\n";
  const std::string lengthRequired = "HTTP/1.0 411 Length Required\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {Request("POST", "/reprintjob", "", body), unauthorized},
      {Request("POST", "/reprintjob", Basic(), "", false), lengthRequired},
      {Request("POST", "/reprintjob", Basic(), ""), lengthRequired},
      {Request("GET", "/reprintjob", Basic(), "", false), unauthorized},
      {Request("POST", "/ReprintJob", Basic(), body), unauthorized},
      {Request("POST", "/reprintjob/", Basic(), body), unauthorized},
      {Request("POST", "/other", Basic(), body), unauthorized},
      {Request("POST", "/other", Basic(), "", false), lengthRequired},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, Send(c.request)) << c.request;
}

TEST_F(CommandServerTest, AnAcceptedCommandIsAnsweredOnceWithItsHeadersInOrderAndLogged) {
  const std::string reply = Send(Request("POST", "/updateconnectorsettings?x=1", Basic(),
                                         CommandBody("updateconnectorsettings", u"<x/>")));
  const std::string body = "<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>\r\n";
  const size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, end) << reply;
  std::vector<std::string> lines;
  SplitTextA(reply.substr(0, end + 2), "\r\n", lines, false);
  ASSERT_EQ(6u, lines.size()) << reply;
  EXPECT_EQ("HTTP/1.0 200 OK", lines[0]);
  EXPECT_EQ("Cache-Control: no-store, no-cache, must-revalidate", lines[1]);
  EXPECT_EQ(0u, lines[2].rfind("Cache-Expires: ", 0));
  EXPECT_EQ("Content-Length: " + std::to_string(body.size()), lines[3]);
  EXPECT_EQ("Content-Type: text/xml", lines[4]);
  EXPECT_EQ("Connection: close", lines[5]);
  EXPECT_EQ(body, reply.substr(end + 4));  // one answer; the connection then closed

  std::vector<std::u16string> log;
  CLogWriter().ReadEventLines(log, time(nullptr));
  bool logged = false;
  for (const std::u16string& line : log)
    logged = logged || line.find(u"Command /updateconnectorsettings from 127.0.0.1: ") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(CommandServerTest, ASilentClientHoldsUpNeitherAWorkerNorTheStop) {
  RawClient silent(listener_.Port());
  ASSERT_TRUE(silent.Connected());
  EXPECT_EQ("HTTP/1.0 411 Length Required", StatusLine(Send(Request("POST", "/reprintjob", Basic(), "", false))));
  auto stopped = std::async(std::launch::async, [this] { return listener_.Shutdown(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(60s));
  EXPECT_TRUE(stopped.get());
}

TEST_F(CommandServerTest, ASettingsPushChangesTheSettingsAndTheWatchers) {
  service_.RecalcEnable = 1;
  {
    CProcessMutexLock lock(service_.GuidLockName);
    service_.Watchers[u"Office"]->RecalcEnable = 1;
  }
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 240));
  const std::string reply = Push(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<updateconnectorsettings>\t\t\t<PrsMode>5</PrsMode>"
      u"\t\t\t<PrsWaitSeconds>-1</PrsWaitSeconds>\t\t\t<PrsQueryPause>7</PrsQueryPause>"
      u"\t\t\t<RecalcEnable>0</RecalcEnable></updateconnectorsettings>");
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(reply));
  EXPECT_EQ(1u, Registry(u"PrsMode"));
  EXPECT_EQ(7u, Registry(u"PrsQueryPause"));
  EXPECT_EQ(240u, Registry(u"PrsWaitSeconds"));  // out of range: not written
  EXPECT_EQ(0u, Registry(u"RecalcEnable"));
  EXPECT_EQ(0, service_.RecalcEnable.load());
  CProcessMutexLock lock(service_.GuidLockName);
  EXPECT_EQ(0, service_.Watchers[u"Office"]->RecalcEnable.load());
}

TEST_F(CommandServerTest, AReprintGoesOnlyToAWatchedPrinterAsARawJob) {
  const std::string data("\x1b%-12345X@PJL\r\nraw \0 bytes\xff", 27);
  const std::string ok = Reprint(u"Office", data);
  EXPECT_NE(std::string::npos, ok.find("<velmo30><error>Data sent to printer</error></velmo30>")) << ok;
  ASSERT_TRUE(spooler_.WaitPrinted(u"Office", 1, 10s));
  EXPECT_EQ(data, spooler_.Printed(u"Office")[0].data);
  EXPECT_EQ(u"Again", spooler_.Printed(u"Office")[0].document);

  const std::string refused = Reprint(u"Elsewhere", data);
  EXPECT_NE(std::string::npos, refused.find("<error>Failed to send data to the printer</error><error_details>Error: " +
                                            std::to_string(EACCES) + "</error_details>"))
      << refused;
  EXPECT_TRUE(spooler_.Printed(u"Elsewhere").empty());

  service_.ReprintMaxBytes = 1000;
  EXPECT_NE(std::string::npos, Reprint(u"Office", std::string(1000, 'x')).find("Data sent to printer"));
  const std::string tooLarge = Reprint(u"Office", std::string(1001, 'x'));
  EXPECT_NE(std::string::npos, tooLarge.find("Error: " + std::to_string(EFBIG))) << tooLarge.substr(0, 300);
  ASSERT_TRUE(spooler_.WaitPrinted(u"Office", 2, 10s));
  EXPECT_EQ(2u, spooler_.Printed(u"Office").size());
}

TEST_F(CommandServerTest, AnIncompleteReprintIsAnsweredByItsFirstMissingPart) {
  const std::string head = "<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"";
  struct Case {
    std::u16string document;
    std::string error;
  } cases[] = {
      {u"not xml <", "Wrong XML file"},
      {u"<velmo30><user>a</user><source>eA==</source><document>d</document></velmo30>", "Unknown printer"},
      {u"<velmo30><printer>Office</printer><source>eA==</source><document>d</document></velmo30>", "Unknown user"},
      {u"<velmo30><printer>Office</printer><user/><document>d</document></velmo30>", "No spooler file"},
      {u"<velmo30><printer>Office</printer><user/><source></source></velmo30>", "Spooler file is empty"},
      {u"<velmo30><printer>Office</printer><user/><source>eA==</source></velmo30>", "Unknown document name"},
  };
  for (const Case& c : cases) {
    const std::string reply = Send(Request("POST", "/reprintjob", Basic(), CommandBody("reprintjob", c.document)));
    EXPECT_NE(std::string::npos, reply.find(head + c.error + "\"></velmo30>")) << reply;
  }
  EXPECT_TRUE(spooler_.Printed(u"Office").empty());
}

}  // namespace

namespace {

// The service shell's TLS context: a key file that others may read is not used.
TEST(ServiceShellTest, AKeyFileOthersMayReadIsNotUsed) {
  signal(SIGPIPE, SIG_IGN);  // the refused handshake closes the client's socket under it
  ConnectorEnvironment env;
  MemorySpooler spooler;
  ScopedSpooler scoped(spooler);
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", 1));
  const std::string folder = env / "program";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(WriteSelfSignedCert(folder + "/host_conn.cert", folder + "/host_conn.key"));
  for (mode_t mode : {mode_t(0644), mode_t(0600)}) {
    ASSERT_EQ(0, chmod((folder + "/host_conn.key").c_str(), mode));
    CGrisholt service;
    service.ProgramFolder = folder;
    service.ListenAddress = "127.0.0.1";
    service.ListenPort = 0;
    service.Init();
    service.Start();
    ASSERT_NE(0, service.CommandPort());
    const std::string reply = TlsExchange(service.CommandPort(), "GET / HTTP/1.0\r\n\r\n");
    service.Stop();
    if (mode == 0644) {
      EXPECT_EQ("", reply);  // no handshake
    } else {
      EXPECT_EQ(0u, reply.rfind("HTTP/1.0 401 Unauthorized\r\n", 0)) << reply;
    }
  }
  std::vector<std::u16string> log;
  CLogWriter().ReadEventLines(log, time(nullptr));
  bool reported = false;
  for (const std::u16string& line : log)
    reported = reported || line.find(u"Service error Grisholt (SSL key file ") != std::u16string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
