#include "Kestrum/notifier/Smtp.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Kestrum/notifier/tests/ScriptedSmtpServer.h"

namespace {

TEST(SmtpKeywordTest, Cases) {
  struct Case {
    const char* reply;
    const char* keyword;
    bool found;
  } cases[] = {
      {"250-AUTH LOGIN PLAIN\r\n", "AUTH", true},   {"250-AUTH LOGIN PLAIN\r\n", "LOGIN", true},
      {"250-AUTH LOGIN PLAIN\r\n", "PLAIN", true},  {"250-AUTH=LOGIN\r\n", "LOGIN", true},
      {"250-auth=login\r\n", "LOGIN", true},         {"250-XAUTH LOGINX\r\n", "AUTH", false},
      {"250-AUTH LOGINX\r\n", "LOGIN", false},       {"AUTH LOGIN\r\n", "AUTH", false},
      {"250 STARTTLS\r\n", "STARTTLS", true},        {"250 STARTTLS", "STARTTLS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasSmtpKeyword(c.reply, c.keyword), c.found) << c.reply << c.keyword;
}

TEST(SmtpCodecTest, Base64AndHmac) {
  EXPECT_EQ(MailBase64Encode("tim", 3), "dGlt");
  EXPECT_EQ(MailBase64Decode("dGltYQ==\r\n"), "tima");
  EXPECT_EQ(MailBase64Decode("dGlt\r\nYQ"), "tim");
  EXPECT_EQ(MailBase64Decode("dGltYQ"), "tima");
  // RFC 2195's example exchange.
  EXPECT_EQ(HmacMd5Hex("tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
            "b913a602c7eda7a495b4e6e7334d3890");
  // A key longer than 64 bytes keys the HMAC with its digest (RFC 2202 case 6).
  EXPECT_EQ(HmacMd5Hex(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(SmtpHeaderTest, Layout) {
  setenv("TZ", "UTC", 1);
  tzset();
  CSmtp smtp;
  smtp.SetFromAddress("sender@example.test");
  smtp.SetReplyAddress("sender@example.test");
  smtp.SetMailSubject("Print Notify Message");
  smtp.AddToRecipient("admin@example.test");
  smtp.SetPriority(5);
  smtp.SetMailerName("Print 4.4 Notify Mailer");
  smtp.AppendBodyLine("one\n.two\r\nthree");
  // 2026-02-01 09:05:07 UTC, a Sunday.
  std::string header = smtp.BuildHeader(1769936707);
  // A fresh identifier of the message, with this host's name on its right.
  const size_t id = header.find("Message-ID: <");
  ASSERT_NE(id, std::string::npos) << header;
  const size_t idEnd = header.find(">\r\n", id);
  ASSERT_NE(idEnd, std::string::npos);
  EXPECT_EQ(header.substr(id + 13, 33).find('@'), 32u) << header;
  EXPECT_NE(smtp.BuildHeader(1769936707), header) << "every message gets its own identifier";
  header.erase(id, idEnd + 3 - id);
  EXPECT_EQ(header,
            "Date: Sun, 1 Feb 2026 09:05:07 +0000\r\n"
            "From:  <sender@example.test>\r\n"
            "X-Mailer: Print 4.4 Notify Mailer\r\n"
            "Reply-To: sender@example.test\r\n"
            "X-Priority: 3 (Normal)\r\n"
            "To: <admin@example.test>\r\n"
            "Subject: Print Notify Message\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n");
  EXPECT_EQ(smtp.BuildBody(), "one\r\n..two\r\nthree\r\n");
}

// A line longer than a mail line may be goes out as quoted-printable, every line within 76
// characters, and decodes to the very bytes.
TEST(SmtpHeaderTest, LongLinesGoOutQuotedPrintable) {
  std::string line;
  for (int i = 0; i < 5000; ++i) line += static_cast<char>(i % 7 == 0 ? ' ' : i % 11 == 0 ? '=' : 'a' + i % 26);
  line += "K\xc3\xb6ln ";
  CSmtp smtp;
  smtp.SetFromAddress("s@example.test");
  smtp.AddToRecipient("a@example.test");
  smtp.AppendBodyLine(".first\n" + line);
  EXPECT_NE(smtp.BuildHeader(1769936707).find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  const std::string body = smtp.BuildBody();
  std::string decoded;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string wire = body.substr(pos, end - pos);
    pos = end + 2;
    EXPECT_LE(wire.size(), 77u);  // 76 and a stuffed dot
    if (!wire.empty() && wire[0] == '.') wire.erase(0, 1);
    bool soft = !wire.empty() && wire.back() == '=';
    if (soft) wire.pop_back();
    for (size_t i = 0; i < wire.size(); ++i) {
      if (wire[i] == '=') {
        decoded += static_cast<char>(std::stoi(wire.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += wire[i];
      }
    }
    if (!soft) decoded += '\n';
  }
  EXPECT_EQ(decoded, ".first\n" + line + "\n");
}

TEST(SmtpHeaderTest, TextsOutsideAsciiAndHostileTexts) {
  CSmtp smtp;
  smtp.SetFromAddress("s@example.test");
  smtp.SetFromName("Dru\xc3\xa8" "ckerei");
  smtp.AddToRecipient("a@example.test", "Ad");
  smtp.SetPriority(2);
  smtp.SetMailSubject("Gr\xc3\xbc\xc3\x9f" "e");
  smtp.AppendBodyLine("K\xc3\xb6ln");
  std::string h = smtp.BuildHeader(1769936707);
  EXPECT_NE(h.find("From: =?UTF-8?B?RHJ1w6hja2VyZWk=?= <s@example.test>\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("To: Ad<a@example.test>\r\n"), std::string::npos);
  EXPECT_NE(h.find("X-Priority: 2 (High)\r\n"), std::string::npos);
  EXPECT_NE(h.find("charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 8bit\r\n"), std::string::npos);

  for (const char* subject : {"hi\r\nBcc: victim@example.test", "hi\nX: y", "hi\r"}) {
    CSmtp bad;
    bad.SetFromAddress("s@example.test");
    bad.AddToRecipient("a@example.test");
    bad.SetMailSubject(subject);
    try {
      bad.BuildHeader(1769936707);
      ADD_FAILURE() << subject;
    } catch (const ECSmtp& e) {
      EXPECT_EQ(e.GetErrorNum(), 200);
    }
  }
  CSmtp empty;
  empty.SetFromAddress("s@example.test");
  empty.AddToRecipient("a@example.test");
  EXPECT_NE(empty.BuildHeader(1769936707).find("Subject:  \r\n"), std::string::npos);
  EXPECT_EQ(empty.BuildBody(), " \r\n");
  EXPECT_EQ(ECSmtp::ErrorText(0), "");
  // A refused or timed-out connection says so.
  EXPECT_EQ(ECSmtp::ErrorText(109), "Unable to connect to the server");
  EXPECT_EQ(ECSmtp::ErrorText(403), "Connection to the server timed out");
  EXPECT_EQ(ECSmtp::ErrorText(999), "Undefined error id");
  EXPECT_THROW(empty.AddToRecipient(""), ECSmtp);
}

int SendThrough(ScriptedSmtpServer& server, int security = CSmtp::kPlain, const std::string& login = "u",
                std::vector<std::string>* trace = nullptr) {
  CSmtp smtp;
  smtp.SetServer("127.0.0.1", server.port(), true);
  smtp.SetSecurity(security);
  smtp.SetUser(login);
  smtp.SetUserPassword("secret-pw");
  smtp.SetFromAddress("s@example.test");
  smtp.AddToRecipient("a@example.test");
  smtp.AppendBodyLine("hello");
  if (trace) smtp.SetTrace([trace](std::string_view t) { trace->emplace_back(t); });
  else smtp.SetTrace([](std::string_view) {});
  try {
    smtp.SendMail();
  } catch (const ECSmtp& e) {
    return e.GetErrorNum();
  }
  return 0;
}

const std::string kEhlo = "250-mail.test\r\n250-AUTH CRAM-MD5 PLAIN\r\n250 8BITMIME\r\n";

TEST(SmtpScriptedTest, RefusedGreetingSendsNothing) {
  ScriptedSmtpServer server("554 go away\r\n", {});
  EXPECT_EQ(SendThrough(server), 402);
  EXPECT_TRUE(server.Received().empty());
}

TEST(SmtpScriptedTest, MultiLineRepliesInPiecesAndWholeExchange) {
  std::vector<std::string> trace;
  ScriptedSmtpServer server("220-first\r\n|220 ready\r\n",
                            {"250-mail.test\r\n|250-AUTH CRAM-MD5|\r\n250\r\n", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2U+\r\n",
                             "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
  EXPECT_EQ(SendThrough(server, CSmtp::kPlain, "u", &trace), 0);
  // The connection stays open until the object goes, which sent QUIT.
  const auto& lines = server.Received();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0].substr(0, 5), "EHLO ");
  EXPECT_EQ(lines[1], "AUTH CRAM-MD5");
  EXPECT_EQ(lines[3], "MAIL FROM:<s@example.test>");
  EXPECT_EQ(lines.back(), "QUIT");
  for (const auto& t : trace) EXPECT_EQ(t.find(lines[2]), std::string::npos) << "an AUTH line reached the trace";
}

TEST(SmtpScriptedTest, FailureCases) {
  struct Case {
    const char* name;
    std::string greeting;
    std::vector<std::string> replies;
    int security;
    std::string login;
    int expected;
    const char* lastLine;  // the last line the server got, "" for none checked
  } cases[] = {
      {"dropped after greeting", "220 hi\r\n", {"DROP"}, CSmtp::kPlain, "u", 400, ""},
      {"rejected recipient", "220 hi\r\n",
       {kEhlo, "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2U+\r\n", "235 ok\r\n", "250 ok\r\n", "550 no\r\n", "221 bye\r\n"},
       CSmtp::kPlain, "u", 309, "QUIT"},
      {"no STARTTLS offered", "220 hi\r\n", {kEhlo, "221 bye\r\n"}, CSmtp::kStartTls, "u", 416, "QUIT"},
      {"empty login", "220 hi\r\n", {kEhlo, "221 bye\r\n"}, CSmtp::kPlain, "", 204, "QUIT"},
      {"only cleartext offered without TLS", "220 hi\r\n",
       {"250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n", "221 bye\r\n"}, CSmtp::kPlain, "u", 417, "QUIT"},
      // Not greeted yet: no QUIT.
      {"EHLO refused", "220 hi\r\n", {"502 no\r\n"}, CSmtp::kPlain, "u", 301, ""},
  };
  for (auto& c : cases) {
    ScriptedSmtpServer server(c.greeting, c.replies);
    EXPECT_EQ(SendThrough(server, c.security, c.login), c.expected) << c.name;
    if (*c.lastLine) {
      ASSERT_FALSE(server.Received().empty()) << c.name;
      EXPECT_EQ(server.Received().back(), c.lastLine) << c.name;
    }
  }
}

TEST(SmtpScriptedTest, WithoutAuthOfferedNoAuthentication) {
  ScriptedSmtpServer server("220 hi\r\n", {"250 mail.test\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                           "250 queued\r\n", "221 bye\r\n"});
  EXPECT_EQ(SendThrough(server), 0);
  EXPECT_EQ(server.Received()[1], "MAIL FROM:<s@example.test>");
}

TEST(SmtpScriptedTest, RefusedConnectionAndDestroyAfterDrop) {
  // A port that was bound a moment ago and has nobody listening on it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  CSmtp smtp;
  smtp.SetTrace([](std::string_view) {});
  smtp.SetServer("127.0.0.1", static_cast<uint16_t>(port));
  smtp.SetFromAddress("s@example.test");
  smtp.AddToRecipient("a@example.test");
  try {
    smtp.SendMail();
    ADD_FAILURE();
  } catch (const ECSmtp& e) {
    EXPECT_EQ(e.GetErrorNum(), 109);
  }
}

}  // namespace

namespace {

std::string Md5Hex(const std::string& data) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Field(const std::string& text, const std::string& name) {
  size_t at = text.find(name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  if (text[at] == '"') return text.substr(at + 1, text.find('"', at + 1) - at - 1);
  return text.substr(at, text.find(',', at) - at);
}

// RFC 2831 without a realm: the realm between the colons is empty and none is sent.
TEST(SmtpScriptedTest, DigestMd5Response) {
  const std::string challenge = "nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",charset=utf-8,algorithm=md5-sess";
  ScriptedSmtpServer server("220 hi\r\n", {"250-mail.test\r\n250 AUTH DIGEST-MD5\r\n",
                                           "334 " + MailBase64Encode(challenge.data(), challenge.size()) + "\r\n",
                                           "334 cnNwYXV0aD1lYTQwZjYwMzM1YzQyN2I1NTI3Yjg0ZGJhYmNkZmZmZA==\r\n",
                                           "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n",
                                           "221 bye\r\n"});
  EXPECT_EQ(SendThrough(server), 0);
  const auto& lines = server.Received();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "AUTH DIGEST-MD5");
  EXPECT_EQ(lines[3], "");
  const std::string response = MailBase64Decode(lines[2]);
  EXPECT_EQ(response.find("realm="), std::string::npos) << response;
  EXPECT_EQ(response.substr(0, 33), "charset=utf-8,username=\"u\",nonce=");
  const std::string cnonce = Field(response, "cnonce");
  EXPECT_EQ(Field(response, "digest-uri"), "smtp/127.0.0.1");
  EXPECT_EQ(Field(response, "nc"), "00000001");
  EXPECT_EQ(Field(response, "qop"), "auth");
  unsigned char inner[16];
  unsigned int n = 0;
  const std::string secret = "u::secret-pw";
  EVP_Digest(secret.data(), secret.size(), inner, &n, EVP_md5(), nullptr);
  const std::string a1 = std::string(reinterpret_cast<char*>(inner), 16) + ":OA6MG9tEQGm2hh:" + cnonce;
  const std::string expected = Md5Hex(Md5Hex(a1) + ":OA6MG9tEQGm2hh:00000001:" + cnonce + ":auth:" +
                                      Md5Hex("AUTHENTICATE:smtp/127.0.0.1"));
  EXPECT_EQ(Field(response, "response"), expected);
}

}  // namespace
