// CSmtp: one e-mail message to one mail server over SMTP, in plain text, with STARTTLS or with
// TLS from the first byte, authenticating with CRAM-MD5, DIGEST-MD5, PLAIN or LOGIN. Each
// sender makes one object on the stack, sets the server, account, sender, subject, recipients
// and body, calls SendMail once and lets the object go. Every failure is an ECSmtp.
//
// The mail server's certificate is verified (chain, host name or address, SNI, TLS 1.2 or
// later). Cleartext mechanisms (PLAIN, LOGIN) are used only inside TLS. Texts are UTF-8:
// header texts outside ASCII go out as RFC 2047 encoded words, the body as UTF-8 with CR LF
// line ends and dot-stuffing; header texts and addresses holding CR or LF are refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// The client's failure: one numeric code (the table of ErrorText).
class ECSmtp {
 public:
  explicit ECSmtp(int code) : code_(code) {}
  int GetErrorNum() const { return code_; }
  // The code's text; "" for 0, "Undefined error id" for a code without a text.
  static std::string ErrorText(int code);
  std::string GetErrorText() const { return ErrorText(code_); }

 private:
  int code_;
};

struct MailRecipient {
  std::string name;     // display name, may be empty
  std::string address;
};

// True when keyword occurs in reply, ignoring case, after the first character, directly after
// "-", " " or "=" and directly before " ", "=" or CR LF.
bool HasSmtpKeyword(std::string_view reply, std::string_view keyword);
// Standard Base64 on one line.
std::string MailBase64Encode(const void* bytes, size_t count);
// Decodes from the start up to the first "=" or character outside the alphabet.
std::string MailBase64Decode(std::string_view text);
// HMAC-MD5 (RFC 2104) of data keyed with key, as 32 lower-case hexadecimal digits.
std::string HmacMd5Hex(std::string_view key, std::string_view data);
// The RFC 5322 date of a moment in local time: "Mon, 14 Dec 2026 04:06:21 +0100".
std::string MailDateText(time_t when);
// The longest body line sent as it is (RFC 5322); a body with a longer line goes out as
// quoted-printable.
inline constexpr size_t kMaxMailLine = 998;
// One text line as quoted-printable lines (RFC 2045) of at most 76 characters, soft breaks
// included.
std::vector<std::string> QuotedPrintableLines(std::string_view line);
// A new "<random@host>" message identifier.
std::string MakeMessageId(const std::string& host);
// A header text: as it is when printable ASCII, else RFC 2047 "=?UTF-8?B?...?=" words.
std::string EncodeHeaderText(std::string_view utf8);

class CSmtp {
 public:
  // Security modes.
  static constexpr int kPlain = 0, kStartTls = 1, kTls = 2;

  CSmtp();  // throws ECSmtp 107 when the host name can't be read
  virtual ~CSmtp();
  CSmtp(const CSmtp&) = delete;
  CSmtp& operator=(const CSmtp&) = delete;

  // host: name or dotted IPv4 address; port 0: the "mail" service entry, else 25.
  void SetServer(const std::string& host, uint16_t port, bool authenticate = true);
  void SetSecurity(int mode) { security_ = mode; }
  int GetSecurity() const { return security_; }
  void SetUser(const std::string& login) { login_ = login; }
  void SetUserPassword(const std::string& password) { password_ = password; }
  void SetFromName(const std::string& name) { fromName_ = name; }
  void SetFromAddress(const std::string& address) { fromAddress_ = address; }
  void SetReplyAddress(const std::string& address) { replyAddress_ = address; }
  void SetMailSubject(const std::string& subject) { subject_ = subject; }
  // An empty address throws 209.
  void AddToRecipient(const std::string& address, const std::string& name = {});
  void SetPriority(int level) { priority_ = level; }
  void SetMailerName(const std::string& name) { mailer_ = name; }
  // One body text; line breaks of any form inside it become separate lines.
  void AppendBodyLine(const std::string& text) { body_.push_back(text); }
  // PEM file of the CAs the server's certificate must chain to; empty: the system's CAs.
  void SetCaFile(const std::string& path) { caFile_ = path; }
  // Where each command and reply is traced (AUTH lines as "AUTH <hidden>"); the server's debug
  // trace when unset.
  void SetTrace(std::function<void(std::string_view)> trace) { trace_ = std::move(trace); }
  // Scales every time-out (tests); 1 by default.
  void SetTimeScale(double scale) { timeScale_ = scale; }
  // A flag that, once true, makes every wait end as a time-out: a stopping server does not
  // wait out a slow mail server. Must outlive the object.
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  bool htmlBody = false;

  // Sends the message; throws ECSmtp. The connection stays open until the object goes.
  void SendMail();

  // The header SendMail sends after DATA, composed for a moment (throws 200, 201, 203, 409).
  std::string BuildHeader(time_t now) const;
  // The body as sent: CR LF line ends, leading periods doubled.
  std::string BuildBody() const;
  // The last complete reply of the server.
  const std::string& LastReply() const { return reply_; }
  // The mechanism chosen at the last authentication ("" when none took place).
  const std::string& AuthMechanism() const { return mechanism_; }

 private:
  struct Step;
  static const Step& StepOf(int number);

  void OpenConnection();
  void CloseConnection();
  void ConnectSocket();
  void CreateTlsContext();
  void TlsHandshake();
  void SayEhlo();
  void BeginStartTls();
  void Authenticate();
  void AuthDigestMd5();
  void SayQuit();
  void Command(const std::string& text, int step, bool secret = false);
  void SendBuffer(const std::string& text, int step, bool secret);
  void ReceiveChunk(const Step& step, int64_t deadlineMs);
  void ReadReply(int step);
  std::vector<std::string> BodyLines() const;
  bool BodyNeedsQuotedPrintable() const;
  int WaitSocket(bool read, bool write, int64_t deadlineMs);  // 1 ready, 0 time-out; throws 109
  void Trace(std::string_view text) const;
  int64_t Deadline(int seconds) const;

  std::string localHost_;
  std::string fromAddress_, fromName_, subject_, mailer_, replyAddress_, login_, password_, server_;
  uint16_t port_ = 0;
  bool authenticate_ = true;
  int priority_ = 3;
  int security_ = kPlain;
  std::string caFile_;
  std::function<void(std::string_view)> trace_;
  double timeScale_ = 1.0;
  const std::atomic<bool>* cancel_ = nullptr;

  int fd_ = -1;
  bool greeted_ = false;
  std::vector<MailRecipient> recipients_;
  std::vector<std::string> body_;
  std::string reply_;     // last complete reply
  std::string received_;  // the chunk being read
  std::string mechanism_;
  SSL_CTX* tlsContext_ = nullptr;
  SSL* tls_ = nullptr;
};
