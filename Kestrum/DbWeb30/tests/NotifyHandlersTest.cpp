#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/DbEngine30/SettingsSecrets.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestClient.h"
#include "Kestrum/notifier/tests/PushReceiver.h"
#include "Kestrum/notifier/Smtp.h"
#include "Kestrum/notifier/tests/ScriptedSmtpServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/StringUtil.h"

namespace {

const std::u16string kEmptyNotify = u"<notify remain=\"0\"><text></text></notify>";

class NotifyHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    admin_ = AddUser(u"Admin");
    AddAccount(admin_, u"secret", 1);
    web_->Load();
    web_->SetNotifyDelivery({.keyFolder = keys_.Root(), .mailCaFile = {}, .pushCaFile = {}, .draftPush = false,
                             .pushTimeoutMs = 5000});
  }
  std::u16string Call(const std::u16string& path, const ApiParamMap& params = {}) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  void Channels(int site, int mail, int push, int allow = 1) {
    ChangeSettings([=](ServerSettings& s) {
      s.AllowNotify = allow;
      s.Notify.NotifyToSite = site;
      s.Notify.NotifyToEmail = mail;
      s.Notify.NotifyToPush = push;
      s.Notify.layout = u"top-right";
      s.Notify.timeout = 10000;
    });
  }
  void Dispatch(const std::u16string& text) { web_->DispatchNotify(web_->Settings()->Notify, now_, text); }
  // The vapid key pair the dispatcher and "/push_getcert" read.
  CPushKey WriteKeys() {
    CPushKey key = CPushKey::Generate();
    FILE* priv = fopen(keys_.Path("vapid_priv.pem").c_str(), "w");
    FILE* pub = fopen(keys_.Path("vapid_pub.pem").c_str(), "w");
    PEM_write_PrivateKey(priv, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_PUBKEY(pub, key.get());
    fclose(priv);
    fclose(pub);
    return key;
  }
  std::list<std::string> Pushes() { return web_->AccessProfileCache.Get()->at(admin_).pushes; }
  // The console, mail (plain, to the mail server on that port) and push, all switched on.
  void EveryChannelTo(uint16_t mailPort) {
    ChangeSettings([&](ServerSettings& s) {
      s.AllowNotify = 1;
      s.Notify.NotifyToSite = s.Notify.NotifyToEmail = s.Notify.NotifyToPush = 1;
      s.Notify.SMTPServer = u"127.0.0.1";
      s.Notify.SMTPServerPort = mailPort;
      s.Notify.securityType = 0;
      s.Notify.mailSenderMail = u"notify@example.test";
      s.Notify.mailAddRecipient = u"admin@example.test";
    });
  }
  // Subscribes the administrator's browser at a receiver's path; the stored form.
  std::string Subscribe(uint16_t port, const std::string& path, const CPushKey& ua) {
    const std::string token = "{\"endpoint\":\"https://127.0.0.1:" + std::to_string(port) + path +
                              "\",\"keys\":{\"p256dh\":\"" + Base64UrlEncode(ua.PublicPoint()) +
                              "\",\"auth\":\"" + Base64UrlEncode("fedcba9876543210") + "\"}}";
    Call(u"/push_subscription", {{u"token", Utf8ToWide(token)}, {u"is_subscript", u"1"}, {u"admin_id", Id()}});
    return BytesToHex(token);
  }
  std::u16string Id() { return Format(u"%u", admin_); }

  TempFolder keys_;
  uint32_t admin_ = 0;
};

TEST_F(NotifyHandlersTest, ConsoleQueueIsPolledOldestFirstAndEscaped) {
  Channels(1, 0, 0);
  Dispatch(u"first");
  Dispatch(u"a<b> & \"c\"");
  Dispatch(u"third");
  std::u16string reply = Call(u"/querynotify");
  EXPECT_EQ(reply.substr(0, 61), u"<notify remain=\"2\" layout=\"top-right\" timeout=\"10000\" ><text>");
  EXPECT_EQ(reply.substr(reply.size() - 22), u" first</text></notify>");
  reply = Call(u"/querynotify");
  EXPECT_NE(reply.find(u"remain=\"1\""), std::u16string::npos);
  EXPECT_NE(reply.find(u" a&lt;b&gt; &amp; &quot;c&quot;</text>"), std::u16string::npos) << WideToUtf8NoThrow(reply);
  EXPECT_NE(Call(u"/querynotify").find(u"remain=\"0\" layout"), std::u16string::npos);
  EXPECT_EQ(Call(u"/querynotify"), kEmptyNotify);

  // Switched off: the empty form, and the queue stays as it is.
  Dispatch(u"kept");
  Channels(0, 0, 0);
  EXPECT_EQ(Call(u"/querynotify"), kEmptyNotify);
  Channels(1, 0, 0, 0);
  EXPECT_EQ(Call(u"/querynotify"), kEmptyNotify);
  Channels(1, 0, 0);
  EXPECT_NE(Call(u"/querynotify").find(u" kept</text>"), std::u16string::npos);
}

TEST_F(NotifyHandlersTest, QueueIsBoundedAndAllowNotifyStopsEveryChannel) {
  Channels(1, 0, 0, 0);
  Dispatch(u"not queued");
  EXPECT_TRUE(web_->WebNotifyQueue.empty());
  Channels(1, 0, 0);
  for (size_t i = 0; i < CDbWeb30::kWebNotifyQueueLimit + 5; ++i) Dispatch(Format(u"m%u", static_cast<unsigned>(i)));
  ASSERT_EQ(web_->WebNotifyQueue.size(), CDbWeb30::kWebNotifyQueueLimit);
  EXPECT_NE(web_->WebNotifyQueue.front().find(u" m5"), std::u16string::npos);
  EXPECT_NE(web_->WebNotifyQueue.back().find(Format(u" m%u", static_cast<unsigned>(CDbWeb30::kWebNotifyQueueLimit + 4))),
            std::u16string::npos);
}

// One event reaches the queue, a mail server and a browser's push service.
TEST_F(NotifyHandlersTest, OneEventReachesEveryChannel) {
  ScriptedSmtpServer mail("220 hi\r\n", {"250 mail.test\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                         "250 queued\r\n", "221 bye\r\n"});
  PushReceiver push(1);
  CPushKey vapid = WriteKeys();
  web_->SetNotifyDelivery({.keyFolder = keys_.Root(), .mailCaFile = {}, .pushCaFile = push.CaFile(),
                           .draftPush = false, .pushTimeoutMs = 5000});
  CPushKey ua = CPushKey::Generate();
  const std::string auth = "fedcba9876543210";
  std::string subscription = "{\"endpoint\":\"https://127.0.0.1:" + std::to_string(push.port()) +
                             "/send/1\",\"keys\":{\"p256dh\":\"" + Base64UrlEncode(ua.PublicPoint()) +
                             "\",\"auth\":\"" + Base64UrlEncode(auth) + "\"}}";
  EXPECT_EQ(Call(u"/push_subscription", {{u"token", Utf8ToWide(subscription)}, {u"is_subscript", u"1"},
                                         {u"admin_id", Id()}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error></error></velmo30>\r\n");
  ASSERT_EQ(Pushes().size(), 1u);
  EveryChannelTo(mail.port());
  Dispatch(u"Printer jammed");

  ASSERT_EQ(web_->WebNotifyQueue.size(), 1u);
  const std::u16string queued = web_->WebNotifyQueue.front();
  EXPECT_EQ(queued.substr(queued.size() - 15), u" Printer jammed");
  const auto& lines = mail.Received();
  auto body = std::find(lines.begin(), lines.end(), WideToUtf8NoThrow(queued));
  EXPECT_NE(body, lines.end()) << "the mail carries the console's line";
  const auto& got = push.Received();
  ASSERT_EQ(got.size(), 1u);
  std::string plain;
  ASSERT_TRUE(push_test::DecryptAes128gcm(ua, auth, got[0].body, plain));
  EXPECT_EQ(plain, "Printer jammed");  // without the time
  std::string claims;
  EXPECT_TRUE(push_test::VerifyToken(got[0].headers.at("authorization").substr(8, got[0].headers.at("authorization").find(", k=") - 8),
                                     vapid.PublicPoint(), claims));
  EXPECT_NE(claims.find("\"sub\":\"mailto:notify@example.test\""), std::string::npos);
}

// Deliveries run beside each other and beside the caller: a push service that answers after a
// minute holds up neither the mail, nor the other services, nor the caller; a subscription its
// service calls gone (404, 410) is withdrawn after that one answer.
TEST_F(NotifyHandlersTest, SlowServicesDelayNobodyAndGoneSubscriptionsAreDropped) {
  using Clock = std::chrono::steady_clock;
  ScriptedSmtpServer mail("220 hi\r\n", {"250 mail.test\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                         "250 queued\r\n", "221 bye\r\n"});
  PushReceiver fine(1);
  PushReceiver slow(1, 201, 60000, 0, &fine), gone(1, 410, 0, 0, &fine), missing(1, 404, 0, 0, &fine);
  WriteKeys();
  web_->SetNotifyDelivery({.keyFolder = keys_.Root(), .mailCaFile = {}, .pushCaFile = fine.CaFile(),
                           .draftPush = false, .pushTimeoutMs = 120000});
  CPushKey ua = CPushKey::Generate();
  Subscribe(slow.port(), "/slow", ua);
  const std::string goneToken = Subscribe(gone.port(), "/gone", ua);
  const std::string missingToken = Subscribe(missing.port(), "/missing", ua);
  Subscribe(fine.port(), "/fine", ua);
  ASSERT_EQ(Pushes().size(), 4u);
  EveryChannelTo(mail.port());

  // The bounds are generous deadlines far below the slow service's minute.
  const auto start = Clock::now();
  EXPECT_EQ(Call(u"/sentestnotify"),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error></error></velmo30>\r\n");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the test send waited for a delivery";
  ASSERT_EQ(fine.Received().size(), 1u);
  EXPECT_FALSE(fine.Received()[0].body.empty());
  EXPECT_FALSE(mail.Received().empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(45)) << "a slow service held up the others";
  // The two gone subscriptions are withdrawn, in the cache and in the account's row.
  EXPECT_TRUE(WaitUntil([&] { return Pushes().size() == 2; }, 45000));
  std::list<std::string> left = Pushes();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), goneToken), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), missingToken), 0);
  CacheReloadFlags flags;
  flags.ReloadAccessUsers = true;
  web_->ReloadChanged(flags);
  EXPECT_EQ(Pushes().size(), 2u);
  // The slow delivery is given up when the server stops, well before its service answers.
  const auto stopping = Clock::now();
  web_->StopNotifyDeliveries();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(30));
}

// A push service that never answers holds only its own pushes: a burst of notifications all
// reach a healthy service meanwhile, though the dead one is listed first.
TEST_F(NotifyHandlersTest, ABurstReachesAHealthyServiceWhileAnotherNeverAnswers) {
  PushReceiver healthy(6);
  PushReceiver dead(1, 201, 600000, 0, &healthy);  // holds its first request, never greets the rest
  WriteKeys();
  web_->SetNotifyDelivery({.keyFolder = keys_.Root(), .mailCaFile = {}, .pushCaFile = healthy.CaFile(),
                           .draftPush = false, .pushTimeoutMs = 600000});
  CPushKey ua = CPushKey::Generate();
  Subscribe(dead.port(), "/dead", ua);
  Subscribe(healthy.port(), "/healthy", ua);
  ASSERT_EQ(Pushes().size(), 2u);
  Channels(0, 0, 1);
  std::vector<std::string> sent;
  for (int i = 1; i <= 6; ++i) {
    sent.push_back("burst " + std::to_string(i));
    Dispatch(Utf8ToWide(sent.back()));
  }
  // The receiver stops after six requests, or when half a minute passes without one.
  const auto& got = healthy.Received();
  std::vector<std::string> texts;
  for (const auto& r : got) {
    std::string plain;
    if (push_test::DecryptAes128gcm(ua, "fedcba9876543210", r.body, plain)) texts.push_back(plain);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, sent);
  web_->StopNotifyDeliveries();
}

// In a child process: under the permissive configuration at path, a plain client reaches a TLS
// 1.1 receiver, and the push client does not. 0 when both hold.
int OldTlsPush(const std::string& path) {
  if (CONF_modules_load_file(path.c_str(), nullptr, 0) <= 0) return 3;
  PushReceiver old(2, 201, 0, TLS1_1_VERSION);
  // A client left at the configuration's range does get through: the setting is permissive.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(old.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  SSL_set_fd(ssl, fd);
  const bool oldHandshake = connected && SSL_connect(ssl) == 1 && SSL_version(ssl) == TLS1_1_VERSION;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  if (!oldHandshake) return 4;
  CPushKey vapid = CPushKey::Generate();
  CPushKey ua = CPushKey::Generate();
  PushSubscriptionInfo info{"https://127.0.0.1:" + std::to_string(old.port()) + "/old",
                            Base64UrlEncode(ua.PublicPoint()), Base64UrlEncode("fedcba9876543210")};
  PushOptions options;
  options.caFile = old.CaFile();
  options.subject = "mailto:a@example.test";
  options.timeoutMs = 5000;
  return (SendWebPush(info, "hello", vapid, options, time(nullptr)) == -1 ? 0 : 5);
}

// The push client speaks TLS 1.2 or later even where the machine's OpenSSL settings allow
// older protocols.
TEST_F(NotifyHandlersTest, PushRefusesOldTlsUnderAPermissiveConfiguration) {
  TempFolder conf;
  FILE* f = fopen(conf.Path("openssl.cnf").c_str(), "w");
  fputs("openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
        "[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n", f);
  fclose(f);
  const std::string path = conf.Path("openssl.cnf");
  // The configuration is the whole process's: it is tried in a child of its own.
  EXPECT_EXIT(_exit(OldTlsPush(path)), ::testing::ExitedWithCode(0), "");
}

TEST_F(NotifyHandlersTest, SubscriptionsAreCheckedAndKeptOnce) {
  const std::string good = R"({"endpoint":"https://push.example.net/a","keys":{"p256dh":"x","auth":"y"}})";
  auto subscribe = [&](const std::string& token, const char16_t* on) {
    Call(u"/push_subscription", {{u"token", Utf8ToWide(token)}, {u"is_subscript", on}, {u"admin_id", Id()}});
  };
  subscribe(good, u"1");
  subscribe(good, u"1");
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_EQ(Pushes().front(), BytesToHex(good));
  for (std::string bad : {std::string(R"({"endpoint":"http://push.example.net/a"})"), std::string("not json"),
                          R"({"endpoint":"https://h/)" + std::string(5000, 'a') + "\"}"})
    subscribe(bad, u"1");
  EXPECT_EQ(Pushes().size(), 1u);
  // Stored in the account's row, so a reload keeps it.
  CacheReloadFlags flags;
  flags.ReloadAccessUsers = true;
  web_->ReloadChanged(flags);
  EXPECT_EQ(Pushes().size(), 1u);
  subscribe(good, u"0");
  EXPECT_TRUE(Pushes().empty());
  // An account that is not there changes nothing.
  EXPECT_NE(Call(u"/push_subscription", {{u"token", Utf8ToWide(good)}, {u"is_subscript", u"1"}, {u"admin_id", u"999"}})
                .find(u"<error></error>"),
            std::u16string::npos);
}

TEST_F(NotifyHandlersTest, PushEnableAndPublicKey) {
  Channels(1, 0, 1);
  EXPECT_EQ(Call(u"/push_enable"), u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n<Notifiers><Notify "
                                   u"type=\"NotifyToPush\" status=\"on\" /></Notifiers>\r\n</velmo30>");
  Channels(1, 0, 1, 0);
  EXPECT_NE(Call(u"/push_enable").find(u"status=\"off\""), std::u16string::npos);

  EXPECT_EQ(Call(u"/push_getcert"), u"{}");
  CPushKey key = WriteKeys();
  EXPECT_EQ(Call(u"/push_getcert"), u"{\"public_key\": \"" + Utf8ToWide(Base64UrlEncode(key.PublicPoint())) + u"\"}");
  // A private key where the public one belongs is no public key.
  std::rename(keys_.Path("vapid_priv.pem").c_str(), keys_.Path("vapid_pub.pem").c_str());
  EXPECT_EQ(Call(u"/push_getcert"), u"{}");
}

TEST_F(NotifyHandlersTest, TestNotificationIsStoredAndDispatched) {
  Channels(1, 0, 0);
  EXPECT_EQ(Call(u"/sentestnotify"),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error></error></velmo30>\r\n");
  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().EventID, u"99");
  EXPECT_EQ(events.back().Info.substr(0, 12), u"Test message");
  ASSERT_EQ(web_->WebNotifyQueue.size(), 1u);
  EXPECT_EQ(web_->WebNotifyQueue.front().substr(web_->WebNotifyQueue.front().size() - 13), u" Test message");
}

TEST_F(NotifyHandlersTest, TestMailReportsTheOutcome) {
  ChangeSettings([](ServerSettings& s) {
    s.Notify.SMTPServer = u"127.0.0.1";
    s.Notify.SMTPServerPort = 1;  // nobody listens
    s.Notify.mailSenderMail = u"notify@example.test";
    s.Notify.mailAddRecipient = u"admin@example.test";
  });
  // A refused connection: the client's error text, 104's or 109's.
  std::u16string reply = Call(u"/querysendmailtestnotify");
  EXPECT_TRUE(reply == u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n\t<result>\r\nUnable to connect to the "
                       u"server\t</result>\r\n</velmo30>" ||
              reply.find(u"<result>\r\nFunction connect failed\t</result>") != std::u16string::npos)
      << WideToUtf8NoThrow(reply);
  ScriptedSmtpServer mail("220 hi\r\n", {"250 mail.test\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                         "250 queued\r\n", "221 bye\r\n"});
  ChangeSettings([&](ServerSettings& s) { s.Notify.SMTPServerPort = mail.port(); });
  EXPECT_NE(Call(u"/querysendmailtestnotify").find(u"Mail was Sent Successfully"), std::u16string::npos);
  EXPECT_NE(std::find(mail.Received().begin(), mail.Received().end(), "Velmora Test Notify Message"),
            mail.Received().end());
}

// The mail goes out with the password of the key of secrets, which the database never holds.
TEST_F(NotifyHandlersTest, TestMailAuthenticatesWithTheStoredPassword) {
  ChangeSettings([](ServerSettings& s) {
    s.Notify.SMTPServer = u"127.0.0.1";
    s.Notify.mailSenderMail = u"notify@example.test";
    s.Notify.mailAddRecipient = u"admin@example.test";
    s.Notify.mailLogin = u"notify";
    s.Notify.mailPassword = u"saved-pw";
  });
  EXPECT_EQ(Engine().GetStringFromSettings(u"NotifyParams").find(u"saved-pw"), std::u16string::npos);
  std::u16string secret;
  ASSERT_EQ(ReadMailPassword(secret), SecretRead::Found);
  EXPECT_EQ(secret, u"saved-pw");
  // The password as an administrator changed it in the key, read at the next load.
  ASSERT_TRUE(StoreMailPassword(u"key-pw"));
  Engine().LoadSettings();
  const std::string challenge = "<1896.697170952@postoffice>";
  ScriptedSmtpServer mail("220 hi\r\n", {"250-mail.test\r\n250 AUTH CRAM-MD5\r\n",
                                         "334 " + MailBase64Encode(challenge.data(), challenge.size()) + "\r\n",
                                         "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n",
                                         "221 bye\r\n"});
  ChangeSettings([&](ServerSettings& s) { s.Notify.SMTPServerPort = mail.port(); });
  EXPECT_NE(Call(u"/querysendmailtestnotify").find(u"Mail was Sent Successfully"), std::u16string::npos);
  const auto& lines = mail.Received();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "AUTH CRAM-MD5");
  const std::string response = "notify " + HmacMd5Hex("key-pw", challenge);
  EXPECT_EQ(lines[2], MailBase64Encode(response.data(), response.size()));
}

}  // namespace
