// CSmtp against the private mail servers of scripts/services/smtp.sh (aiosmtpd on 127.0.0.1,
// certificates from a throw-away CA).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "Kestrum/DbEngine30/SettingsSecrets.h"
#include "Kestrum/DbEngine30/SettingsStore.h"
#include "Kestrum/notifier/Smtp.h"
#include "platform/text/CharsetConvert.h"
#include "dataaccess/tests/db/ADOTestServices.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

class SmtpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = ADOLoadTestService("smtp");
    VELMORA_REQUIRE_SERVICE(svc_);
  }

  uint16_t Port(const char* name) const { return static_cast<uint16_t>(std::stoi(svc_.Get(name))); }

  static std::string UniqueRecipient() {
    static int counter = 0;
    std::random_device rd;
    return "t" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 1000000) +
           "@example.test";
  }

  // Fills a client for the server's account; the caller sets the port and security.
  void Prepare(CSmtp& smtp, const std::string& host, uint16_t port, int security, const std::string& to) const {
    smtp.SetTrace([](std::string_view) {});
    smtp.SetCaFile(svc_.Get("VELMORA_SMTP_CA"));
    smtp.SetServer(host, port, true);
    smtp.SetSecurity(security);
    smtp.SetUser(svc_.Get("VELMORA_SMTP_USER"));
    smtp.SetUserPassword(svc_.Get("VELMORA_SMTP_PASSWORD"));
    smtp.SetFromName("Print Notify Service");
    smtp.SetFromAddress("notify@example.test");
    smtp.SetReplyAddress("notify@example.test");
    smtp.SetMailSubject("Velmora test \xe2\x9c\x93");
    smtp.AddToRecipient(to);
    smtp.SetPriority(3);
    smtp.SetMailerName("Print 4.4 Notify Mailer");
    smtp.AppendBodyLine("first line\n.a line that starts with a period\r\n..two\nlast");
  }

  // The spooled message and its record, waiting a little for the server to write them.
  std::string Spooled(const std::string& to, const char* ext) const {
    std::string path = svc_.Get("VELMORA_SMTP_SPOOL") + "/" + to + ext;
    for (int i = 0; i < 50; ++i) {
      std::ifstream in(path, std::ios::binary);
      if (in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  ADOTestService svc_;
};

// The message without its Message-ID line.
std::string WithoutMessageId(std::string text) {
  const size_t at = text.find("Message-ID: <");
  if (at != std::string::npos) text.erase(at, text.find("\r\n", at) + 2 - at);
  return text;
}

TEST_F(SmtpServiceTest, EachSecurityModeDeliversTheMessageByteForByte) {
  struct Case {
    const char* name;
    const char* host;
    const char* port;
    int security;
    const char* mechanism;
    bool tls;
  } cases[] = {
      {"plain: no cleartext mechanism without TLS", "127.0.0.1", "VELMORA_SMTP_PORT", CSmtp::kPlain, "CRAM-MD5", false},
      {"STARTTLS: the strongest offered", "localhost", "VELMORA_SMTP_PORT", CSmtp::kStartTls, "CRAM-MD5", true},
      {"STARTTLS, LOGIN only", "127.0.0.1", "VELMORA_SMTP_LOGIN_PORT", CSmtp::kStartTls, "LOGIN", true},
      {"implicit TLS, PLAIN and LOGIN", "127.0.0.1", "VELMORA_SMTP_TLS_PORT", CSmtp::kTls, "PLAIN", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = UniqueRecipient();
    std::string received, expected;
    {
      CSmtp smtp;
      Prepare(smtp, c.host, Port(c.port), c.security, to);
      time_t before = time(nullptr);
      ASSERT_NO_THROW(smtp.SendMail());
      EXPECT_EQ(smtp.AuthMechanism(), c.mechanism);
      received = Spooled(to, ".eml");
      // Every message carries an identifier of its own: compared apart from it.
      EXPECT_NE(received.find("\r\nMessage-ID: <"), std::string::npos);
      received = WithoutMessageId(received);
      // The body arrives with its period lines intact once the server has undone the stuffing;
      // the end marker's own CR LF leaves an empty last line.
      for (time_t t = before; t <= time(nullptr); ++t)
        if (received ==
            WithoutMessageId(smtp.BuildHeader(t)) + "first line\r\n.a line that starts with a period\r\n..two\r\nlast\r\n\r\n")
          expected = received;
    }
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(received, expected);
    std::string record = Spooled(to, ".json");
    EXPECT_NE(record.find(std::string("\"mechanism\": \"") + c.mechanism + "\""), std::string::npos) << record;
    EXPECT_NE(record.find(c.tls ? "\"tls\": true" : "\"tls\": false"), std::string::npos) << record;
  }
}

TEST_F(SmtpServiceTest, RefusalsReachTheCaller) {
  struct Case {
    const char* name;
    const char* port;
    int security;
    const char* subject;
    const char* password;  // nullptr: the right one
    int expected;
  } cases[] = {
      {"certificate of an unknown issuer", "VELMORA_SMTP_WRONG_CERT_PORT", CSmtp::kTls, nullptr, nullptr, 414},
      {"certificate for another name", "VELMORA_SMTP_OTHER_NAME_PORT", CSmtp::kTls, nullptr, nullptr, 414},
      {"hostile subject", "VELMORA_SMTP_PORT", CSmtp::kStartTls, "x\r\nBcc: victim@example.test", nullptr, 200},
      {"wrong password", "VELMORA_SMTP_PORT", CSmtp::kPlain, nullptr, "not-the-password", 406},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = UniqueRecipient();
    CSmtp smtp;
    Prepare(smtp, "127.0.0.1", Port(c.port), c.security, to);
    if (c.subject) smtp.SetMailSubject(c.subject);
    if (c.password) smtp.SetUserPassword(c.password);
    int code = 0;
    try {
      smtp.SendMail();
    } catch (const ECSmtp& e) {
      code = e.GetErrorNum();
    }
    EXPECT_EQ(code, c.expected);
    std::ifstream in(svc_.Get("VELMORA_SMTP_SPOOL") + "/" + to + ".eml");
    EXPECT_FALSE(in.good()) << "a refused message arrived";
  }
}

// The password a settings save put into the key of secrets is the one the server accepts after
// a fresh load.
TEST_F(SmtpServiceTest, PasswordFromTheKeyOfSecretsAuthenticates) {
  TestEnvironment env;
  SettingsStore saving([](const std::u16string&, int32_t, const char*) { ADD_FAILURE() << "report"; });
  ASSERT_TRUE(saving.Update(nullptr, [&](ServerSettings& s) {
    s.Notify.mailPassword = Utf8ToWide(svc_.Get("VELMORA_SMTP_PASSWORD"));
  }));
  std::u16string stored;
  ASSERT_EQ(ReadMailPassword(stored), SecretRead::Found);

  SettingsStore loading;
  loading.Load(nullptr);
  const std::string to = UniqueRecipient();
  CSmtp smtp;
  Prepare(smtp, "127.0.0.1", Port("VELMORA_SMTP_TLS_PORT"), CSmtp::kTls, to);
  smtp.SetUserPassword(WideToUtf8NoThrow(loading.Get()->Notify.mailPassword));
  ASSERT_NO_THROW(smtp.SendMail());
  EXPECT_EQ(smtp.AuthMechanism(), "PLAIN");
  EXPECT_FALSE(Spooled(to, ".eml").empty());
}

}  // namespace
