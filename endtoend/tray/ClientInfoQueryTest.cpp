#include "Pellamy/ClientInfoQuery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "endtoend/RealServer.h"
#include "testsupport/TestCert.h"
#include "Pellamy/NegotiateClient.h"
#include "Pellamy/TrayInstance.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "common/TCPQuery.h"
#include "dataaccess/IniFile.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

constexpr std::u16string_view kClientKey = u"Software\\Brannoch\\VelmoraClient4";

struct AnswerRow {
  const char* name;
  std::u16string answer;
  bool ok;
  std::u16string id, explain, details;
};

void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }

class CheckAnswerTest : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(CheckAnswerTest, JudgesTheAnswer) {
  const AnswerRow& row = GetParam();
  CClientInfoQuery query(nullptr);
  EXPECT_EQ(query.CheckAnswer(row.answer), row.ok);
  EXPECT_EQ(query.errorId, row.id);
  EXPECT_EQ(query.errorExplain, row.explain);
  EXPECT_EQ(query.errorDetails, row.details);
}

const AnswerRow kAnswers[] = {
    {"HeadAndBody", u"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<velmo30><clientinfo/></velmo30>", true, u"", u"", u""},
    {"BodyAlone", u"<velmo30/>", true, u"", u"", u""},
    {"Unauthorized11", u"HTTP/1.1 401 Unauthorized\r\n\r\n<velmo30/>", false, u"Unknown_user_or_password_incorrect",
     u"Unknown user or password incorrect", u"HTTP/1.1 401 Unauthorized"},
    {"NotXml", u"HTTP/1.0 200 OK\r\n\r\nnot xml", false, u"XML_ERROR", u"XML answer is not well formed", u"not xml"},
    {"Empty", u"", false, u"XML_ERROR", u"XML answer is not well formed", u""},
    {"RootError", u"<velmo30 error=\"Unknown PaidCard Code.\"></velmo30>", false, u"", u"Unknown PaidCard Code.", u""},
    {"ErrorElement", u"<velmo30><error id=\"USER_UNKNOWN\" explain=\"User is unknown.\" details=\"\"/></velmo30>", false,
     u"USER_UNKNOWN", u"User is unknown.", u""},
    {"ErrorIdAlone", u"<velmo30><error id=\"X\"/></velmo30>", false, u"X", u"", u""},
};

INSTANTIATE_TEST_SUITE_P(Answers, CheckAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientInfoRequestTest, CredentialsCarryNoBuiltInPasswordWhereNegotiateNamesTheCaller) {
  SetInstanceIdentifier(u"0123456789ABCDEF0123456789ABCDEF");
  CClientInfoQuery query(nullptr);
  query.userName = u"jörg";
  query.password = u"p:w";
  query.loginType = 1;
  EXPECT_EQ(query.MakeCredentials(), "CLIENT_USER_WINDOWS-0123456789ABCDEF0123456789ABCDEF-:");
  query.loginType = 4;
  EXPECT_EQ(query.MakeCredentials(), "CLIENT_USER_WINDOWS-0123456789ABCDEF0123456789ABCDEF-:");
  query.loginType = 3;
  EXPECT_EQ(query.MakeCredentials(), "CLIENT_COMPUTER-0123456789ABCDEF0123456789ABCDEF-:");
  query.loginType = 2;
  EXPECT_EQ(query.MakeCredentials(), "CLIENT_USER-0123456789ABCDEF0123456789ABCDEF-j\xc3\xb6rg:p:w");
}

TEST(ClientInfoRequestTest, PeriodRequestPutsItsFieldsBeforeTheMessage) {
  struct tm from = {};
  from.tm_year = 125;
  from.tm_mon = 2;
  from.tm_mday = 5;
  from.tm_hour = 12;
  from.tm_isdst = -1;
  struct tm to = from;
  to.tm_mday = 31;
  const std::string fields = CClientInfoQuery::PeriodFields(3, mktime(&from), mktime(&to));
  EXPECT_EQ(fields, "logperiod_id=3&logperiod_from=2025/03/05&logperiod_to=2025/03/31&");
  const std::string request = CTCPQuery::ComposeRequest(u"<a/>", "u:p", "clientinfoperiod", "30", fields);
  const std::string body = fields + "clientinfoperiod30=" + EscapeUnicode(u"<a/>");
  EXPECT_EQ(request, "POST /clientinfoperiod HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Authorization: Basic " + Base64Encode("u:p") + "\r\nUser-Agent: Mozilla/4.0\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The real server on 127.0.0.1 with one user who has a console account and its password.
class ClientEndpointsTest : public ::testing::Test {
 protected:
  ClientEndpointsTest() : server_((MakeFolders(), env_ / "server"), env_ / "log") {
    setenv("KRB5CCNAME", ("FILE:" + (env_ / "no-tickets")).c_str(), 1);
  }
  ~ClientEndpointsTest() override { unsetenv("KRB5CCNAME"); }

  void SetUp() override {
    ASSERT_EQ(server_.Why(), "");
    server_.AddUser(u"anna", 7000);
    CDbEngine& db = server_.Server().Engine();
    db.UpdateSettings([](ServerSettings& s) {
      s.EnableClients = 1;
      s.EnableClientsPlus = 1;
      s.EnablePrepaid = 1;
    });
    const int64_t id = server_.Scalar(u"SELECT ID FROM Users WHERE Name = 'anna'");
    ASSERT_TRUE(db.AddNewAccessUsers(static_cast<uint32_t>(id), PasswordMd5Hex(u"anna-secret"), 1, 4, u""));
    CacheReloadFlags flags;
    flags.ReloadAccessUsers = 1;
    flags.ReloadSettings = 1;
    server_.Server().Web().ReloadChanged(flags);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kClientKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Server", u"localhost");
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostPort", server_.Server().TlsPort());
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"LoginType", 2);
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorWait", 20);
    RegSetString(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostCert", Utf8ToWide(env_ / "server/program/host.cert"));
    SetInstanceIdentifier(u"00112233445566778899AABBCCDDEEFF");
  }

  // A query as the tray makes it, with anna's name and password.
  std::unique_ptr<CClientInfoQuery> Query(const std::u16string& password = u"anna-secret") {
    owner_.savedUserName = u"anna";
    owner_.savedPassword = password;
    auto query = std::make_unique<CClientInfoQuery>(&owner_);
    query->LoadSettings();
    return query;
  }

  int MakeFolders() {
    std::filesystem::create_directories(env_ / "server");
    std::filesystem::create_directories(env_ / "log");
    return 0;
  }

  TestEnvironment env_;
  RealServer server_;
  ClientQueryOwner owner_;
};

TEST_F(ClientEndpointsTest, ClientInfoOverTlsWithTheServerVerified) {
  auto query = Query();
  EXPECT_EQ(query->serverHost, "localhost");
  std::u16string answer;
  ASSERT_TRUE(query->GetClientInfo(answer)) << WideToUtf8NoThrow(query->errorExplain) << WideToUtf8NoThrow(answer);
  EXPECT_NE(answer.find(u"<name>anna</name>"), std::u16string::npos) << WideToUtf8NoThrow(answer);
  EXPECT_NE(answer.find(u"<account>7.000</account>"), std::u16string::npos) << WideToUtf8NoThrow(answer);
  EXPECT_EQ(answer.find(u"HTTP/1.0"), std::u16string::npos);

  const time_t now = time(nullptr);
  ASSERT_TRUE(query->GetClientInfoPeriod(0, now, now, answer)) << WideToUtf8NoThrow(answer);
  EXPECT_NE(answer.find(u"<clientinfoperiod><info>"), std::u16string::npos);
  ASSERT_TRUE(query->GetClientInfoLog(0, now, now, answer)) << WideToUtf8NoThrow(answer);
  EXPECT_NE(answer.find(u"<clientlogs></clientlogs>"), std::u16string::npos);
}

TEST_F(ClientEndpointsTest, CardCodeWithMarkupReachesTheServerWhole) {
  CDbEngine& db = server_.Server().Engine();
  ASSERT_NE(db.AddNewPaidCard(u"CARD<7>&\"x\"", CAmount{3000}, time(nullptr) + 30 * 86400), 0u);
  auto query = Query();
  std::u16string answer;
  EXPECT_TRUE(query->ActivatePaidCard(u"CARD<7>&\"x\"", answer)) << WideToUtf8NoThrow(query->errorExplain);
  EXPECT_FALSE(query->ActivatePaidCard(u"CARD<7>&\"x\"", answer));
  EXPECT_EQ(query->errorExplain, u"Unknown PaidCard Code.");
  ASSERT_TRUE(query->GetClientInfo(answer));
  EXPECT_NE(answer.find(u"<account>10.000</account>"), std::u16string::npos) << WideToUtf8NoThrow(answer);
}

TEST_F(ClientEndpointsTest, WrongPasswordIsRefused) {
  auto query = Query(u"wrong");
  std::u16string answer;
  EXPECT_FALSE(query->GetClientInfo(answer));
  EXPECT_EQ(query->errorId, u"10111");
  EXPECT_EQ(query->errorExplain, u"Unauthorized access");
}

TEST_F(ClientEndpointsTest, ServerWithAnUntrustedCertificateIsNotSpokenTo) {
  ASSERT_TRUE(WriteSelfSignedCert(env_ / "other.cert", env_ / "other.key"));
  RegSetString(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostCert", Utf8ToWide(env_ / "other.cert"));
  auto query = Query();
  std::u16string answer;
  EXPECT_FALSE(query->GetClientInfo(answer));
  EXPECT_EQ(query->errorExplain.rfind(u"SSL Error", 0), 0u) << WideToUtf8NoThrow(query->errorExplain);
}

TEST_F(ClientEndpointsTest, WindowsLoginWithoutKerberosTicketFailsBeforeSendingAnything) {
  RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"LoginType", 1);
  RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostPort", server_.Server().ClientsPort());
  auto query = Query();
  std::u16string answer;
  EXPECT_FALSE(query->GetClientInfo(answer));
  EXPECT_EQ(query->errorExplain, u"AcquireCreds failed");
}

// A TLS peer on 127.0.0.1 that reads one request and answers with a big body in small records.
class BigAnswerServer {
 public:
  BigAnswerServer(const std::string& cert, const std::string& key, std::string answer) : answer_(std::move(answer)) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context_, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BigAnswerServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    SSL_CTX_free(context_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(context_);
    if (SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      while (request.find("30=") == std::string::npos) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
      for (size_t at = 0; at < reply.size(); at += 1000)
        SSL_write(ssl, reply.data() + at, static_cast<int>(std::min<size_t>(1000, reply.size() - at)));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  std::string answer_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class LoopbackAnswerTest : public ::testing::Test {
 protected:
  LoopbackAnswerTest() {
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kClientKey);
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"LoginType", 2);
    RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorWait", 20);
    setenv("KRB5CCNAME", ("FILE:" + (env_ / "no-tickets")).c_str(), 1);
  }
  ~LoopbackAnswerTest() override { unsetenv("KRB5CCNAME"); }
  TestEnvironment env_;
};

TEST_F(LoopbackAnswerTest, LongAnswerIsReadWhole) {
  ASSERT_TRUE(WriteSelfSignedCert(env_ / "host.cert", env_ / "host.key"));
  std::string body = "<velmo30><clientinfo><clientlogs>";
  while (body.size() < 300000) body += "<row><dc>document</dc></row>";
  body += "</clientlogs></clientinfo></velmo30>";
  BigAnswerServer server(env_ / "host.cert", env_ / "host.key", body);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Server", u"127.0.0.1");
  RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostPort", static_cast<uint32_t>(server.port()));
  RegSetString(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostCert", Utf8ToWide(env_ / "host.cert"));
  CClientInfoQuery query(nullptr);
  query.LoadSettings();
  std::u16string answer;
  ASSERT_TRUE(query.GetClientInfoLog(1, time(nullptr), time(nullptr), answer)) << WideToUtf8NoThrow(query.errorExplain);
  EXPECT_EQ(answer, Utf8ToWide(body));
}

TEST_F(LoopbackAnswerTest, CertificateForAnotherHostIsRefused) {
  ASSERT_TRUE(WriteSelfSignedCert(env_ / "host.cert", env_ / "host.key", "otherhost", false));
  BigAnswerServer server(env_ / "host.cert", env_ / "host.key", "<velmo30/>");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Server", u"127.0.0.1");
  RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostPort", static_cast<uint32_t>(server.port()));
  RegSetString(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostCert", Utf8ToWide(env_ / "host.cert"));
  CClientInfoQuery query(nullptr);
  query.LoadSettings();
  std::u16string answer;
  EXPECT_FALSE(query.GetClientInfo(answer));
  EXPECT_EQ(query.errorExplain.rfind(u"SSL Error", 0), 0u) << WideToUtf8NoThrow(query.errorExplain);
}

TEST_F(LoopbackAnswerTest, TransportFailuresSpeakTheTranslation) {
  std::ofstream(env_ / "assist_lang_de.ini")
      << "[Language]\r\nName=de\r\n[Messages]\r\nConnection_error=Keine Verbindung\r\n";
  const std::u16string path = Utf8ToWide(env_ / "assist_lang_de.ini");
  CIniFile translation(path.c_str());
  ClientQueryOwner owner;
  owner.translationFile = &translation;
  // A port nobody listens on: the one a closed listener had.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  getsockname(probe, reinterpret_cast<struct sockaddr*>(&address), &size);
  close(probe);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Server", u"127.0.0.1");
  RegSetDword(HKEY_LOCAL_MACHINE, kClientKey, u"ConnectorHostPort", ntohs(address.sin_port));
  CClientInfoQuery query(&owner);
  query.LoadSettings();
  std::u16string answer;
  EXPECT_FALSE(query.GetClientInfo(answer));
  EXPECT_EQ(query.errorExplain, u"Keine Verbindung");
  EXPECT_EQ(query.errorId, u"111");  // ECONNREFUSED
}

}  // namespace
