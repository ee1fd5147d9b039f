// A print server registered through the API of a running server (TLS on loopback, an
// administrator's Basic login), and the connector then pulling its settings with the password
// that the registration answered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/service/Kestrum.h"
#include "testsupport/KestrumTestSupport.h"
#include "common/Md5.h"
#include "common/StringUtil.h"

namespace {

std::string AttributeOf(const std::string& text, const std::string& name) {
  const std::string open = name + "=\"";
  size_t begin = text.find(open);
  if (begin == std::string::npos) return {};
  begin += open.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

class RegistrationEndToEndTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UseConnectorIdentity();
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
    program_ = env_ / "program";
    std::filesystem::create_directories(program_ + "/web");
    ASSERT_TRUE(WriteSelfSignedCert(program_ + "/host.cert", program_ + "/host.key"));
    {
      CDbEngine db;
      db.LoadSettings();
      ASSERT_TRUE(db.UpdateSettings([](ServerSettings& s) {
        s.PrsMode = 1;
        s.PrsWaitSeconds = 180;
        s.PrsQueryPause = 9;
      }));
      const uint32_t admin = db.AddNewUser(0, 0, 0, u"admin", 1);
      ASSERT_TRUE(db.AddNewAccessUsers(admin, PasswordMd5Hex(u"admin-secret"), 1, 1, std::u16string(kDefaultAccessInfo)));
    }
    server_ = std::make_unique<CKestrum>();
    server_->programFolder = program_;
    server_->listen = {"127.0.0.1", 0, 0, 0};
    server_->Init();
    ASSERT_TRUE(server_->Start());
    ASSERT_NE(0, server_->TlsPort());
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
  }

  // "/addserverconnector" over TLS with the given Basic login; the reply's body.
  std::string Register(const std::string& login, const std::string& name) {
    const std::string body = "name=" + name;
    const std::string request = "POST /addserverconnector HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                Base64Encode(login) +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string reply = TlsExchange(server_->TlsPort(), request);
    const size_t head = reply.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : reply.substr(head + 4);
  }
  static void Connector(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  void PointConnectorAtServer(const std::string& password) {
    Connector(u"ConnectorHost", u"127.0.0.1");
    Connector(u"ConnectorHostCert", Utf8ToWide(program_ + "/host.cert"));
    Connector(u"ConnectorPrintServer", u"PS-REG");
    Connector(u"ConnectorHostPass", Utf8ToWide(password));
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", server_->TlsPort()));
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostNotAvail", 1));
    const std::string values = env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values";
    ASSERT_EQ(0, chmod(values.c_str(), 0600));
  }

  std::string program_;
  std::unique_ptr<CKestrum> server_;
};

TEST_F(RegistrationEndToEndTest, TheConnectorLogsInWithTheRegisteredPassword) {
  const std::string reply = Register("admin:admin-secret", "ps-reg");
  const std::string password = AttributeOf(reply, "pass");
  ASSERT_EQ(32u, password.size()) << reply;
  EXPECT_NE(std::string::npos, reply.find("<PrsWaitSeconds>180</PrsWaitSeconds>"));

  PointConnectorAtServer(password);
  std::atomic<int32_t> recalc{1};
  EXPECT_EQ(1, UpdateSettingsFromTheServer(recalc));
  uint32_t wait = 0;
  ConnectorGetDword(u"PrsWaitSeconds", wait, 0);
  EXPECT_EQ(180u, wait);

  // The connector's own login may not register anyone, and a second registration retires the
  // first password.
  EXPECT_EQ(std::string::npos,
            Register("VELMORA_CONNECTOR-PS-REG:" + password, "ps-other").find("<addserverconnector"));
  ASSERT_EQ(32u, AttributeOf(Register("admin:admin-secret", "PS-REG"), "pass").size());
  EXPECT_EQ(0, UpdateSettingsFromTheServer(recalc));
}

// Over plain HTTP an administrator's registration gives no password, whatever fields the form
// forges and whichever branch (call or export) the request takes.
TEST_F(RegistrationEndToEndTest, ForgedServerFieldsOverPlainHttpGiveNoPassword) {
  for (const char* extra : {"", "&exportype=html", "&exportype=csv"}) {
    const std::string body = std::string("name=ps-forged&access_type=1&secure_transport=1&admin_id=1") + extra;
    RawClient client(server_->PlainPort());
    ASSERT_TRUE(client.Connected());
    client.Send("POST /addserverconnector HTTP/1.0\r\nAuthorization: Basic " + Base64Encode("admin:admin-secret") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string reply = client.ReadAll();
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK")) << extra << reply;
    EXPECT_EQ(std::string::npos, reply.find("pass=")) << extra << reply;
  }
}

// Wrong passwords spread over twelve source addresses and many spellings of one account (the
// key of a desktop client's name, the case and backslashes of a print server's) all count
// against that account: the right password is then refused too, for a while.
TEST_F(RegistrationEndToEndTest, SpellingsOfOneAccountShareItsFailureLimit) {
  const std::string password = AttributeOf(Register("admin:admin-secret", "ps-reg"), "pass");
  ASSERT_EQ(32u, password.size());
  auto status = [&](const std::string& source, const std::string& path, const std::string& login) {
    RawClient client(server_->PlainPort(), source.c_str());
    if (!client.Connected()) return std::string("no connection");
    client.Send("POST " + path + " HTTP/1.0\r\nAuthorization: Basic " + Base64Encode(login) +
                "\r\nContent-Length: 3\r\n\r\na=1");
    const std::string reply = client.ReadAll();
    return reply.substr(0, reply.find("\r\n"));
  };
  const char* serverSpellings[] = {"ps-reg", "PS-REG", "\\\\PS-REG", "\\ps-Reg", "Ps-ReG"};
  for (int a = 0; a < 12; ++a) {
    const std::string source = "127.0.0." + std::to_string(10 + a);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ("HTTP/1.0 401 Unauthorized",
                status(source, "/status", std::string("VELMORA_CONNECTOR-") + serverSpellings[i] + ":wrong" + std::to_string(i)));
      EXPECT_EQ("HTTP/1.0 401 Unauthorized",
                status(source, "/clientinfo", "CLIENT_USER-k" + std::to_string(a * 5 + i) + "-admin:wrong"));
    }
  }
  EXPECT_EQ("HTTP/1.0 401 Unauthorized", status("127.0.0.40", "/status", "VELMORA_CONNECTOR-PS-REG:" + password));
  EXPECT_EQ("HTTP/1.0 401 Unauthorized", status("127.0.0.40", "/clientinfo", "CLIENT_USER-new-admin:admin-secret"));
}

}  // namespace
