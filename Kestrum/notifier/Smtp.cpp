#include "Kestrum/notifier/Smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TlsSocket.h"

namespace {

// Every command, header piece and body line with its CR LF must fit here.
constexpr size_t kBufferSize = 5120000;
constexpr int kConnectSeconds = 180;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// An address that could leave its angle brackets or its line.
bool BadAddress(std::string_view text) {
  return text.find_first_of("\r\n<>") != std::string_view::npos ||
         std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string Md5Raw(std::string_view data) {
  Md5Context md5;
  md5.Update(data.data(), data.size());
  auto d = md5.Final();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string Md5HexOf(std::string_view data) {
  std::string raw = Md5Raw(data);
  return Hex(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

bool IsIpv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

struct CSmtp::Step {
  int number;
  int sendSeconds;
  int replySeconds;  // 0: no reply is read
  int success;
  int error;
};

const CSmtp::Step& CSmtp::StepOf(int number) {
  static const Step steps[] = {
      {0, 0, 300, 220, 402},   {1, 300, 300, 250, 301},  {2, 300, 300, 235, 302},  {3, 300, 300, 334, 303},
      {4, 300, 300, 334, 304}, {5, 300, 300, 334, 305},  {6, 300, 300, 334, 306},  {7, 300, 300, 334, 407},
      {8, 300, 300, 235, 406}, {9, 300, 300, 250, 300},  {10, 300, 300, 250, 309}, {11, 300, 120, 354, 307},
      {12, 180, 0, 0, 415},    {13, 180, 600, 250, 310}, {14, 300, 300, 221, 308}, {15, 300, 300, 220, 413},
  };
  return steps[number];
}

std::string ECSmtp::ErrorText(int code) {
  switch (code) {
    case 0: return "";
    case 100: return "Unable to initialise winsock2";
    case 101: return "Wrong version of the winsock2";
    case 102: return "Function send() failed";
    case 103: return "Function recv() failed";
    case 104: return "Function connect failed";
    case 105: return "Unable to determine remote server";
    case 106: return "Invalid winsock2 socket";
    case 107: return "Function hostname() failed";
    case 108: return "Function ioctlsocket() failed";
    case 109: return "Unable to connect to the server";
    case 110: return "Improper IPv4 address";
    case 200: return "Undefined message header";
    case 201: return "Undefined mail sender";
    case 202: return "Undefined message subject";
    case 203: return "Undefined at least one reciepent";
    case 204: return "Undefined user login";
    case 205: return "Undefined user password";
    case 206: return "Invalid user login or password";
    case 207: return "Server returned a bad digest MD5 response";
    case 208: return "Unable to determine server name for digest MD5 response";
    case 209: return "Undefined recipent mail";
    case 300: return "Server returned error after sending MAIL FROM";
    case 301: return "Server returned error after sending EHLO";
    case 302: return "Server returned error after sending AUTH PLAIN";
    case 303: return "Server returned error after sending AUTH LOGIN";
    case 304: return "Server returned error after sending AUTH CRAM-MD5";
    case 305: return "Server returned error after sending AUTH DIGEST-MD5";
    case 306: return "Server returned error after sending MD5 DIGEST";
    case 307: return "Server returned error after sending DATA";
    case 308: return "Server returned error after sending QUIT";
    case 309: return "Server returned error after sending RCPT TO";
    case 310: return "Error in message body";
    case 400: return "Server has closed the connection";
    case 401: return "Server is not ready";
    case 402: return "Server not responding";
    case 403: return "Connection to the server timed out";
    case 404: return "Attachment file does not exist";
    case 405: return "Message is too big";
    case 406: return "Bad login or password";
    case 407: return "Undefined xyz SMTP response";
    case 408: return "Lack of memory";
    case 409: return "time() error";
    case 410: return "RecvBuf is empty";
    case 411: return "SendBuf is empty";
    case 412: return "Specified line number is out of message size";
    case 413: return "Server returned error after sending STARTTLS";
    case 414: return "SSL problem";
    case 415: return "Failed to send data block";
    case 416: return "The STARTTLS command is not supported by the server";
    case 417: return "AUTH LOGIN is not supported by the server";
    default: return "Undefined error id";
  }
}

bool HasSmtpKeyword(std::string_view reply, std::string_view keyword) {
  if (keyword.empty()) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  for (size_t pos = 1; pos + keyword.size() <= reply.size(); ++pos) {
    bool same = true;
    for (size_t i = 0; i < keyword.size() && same; ++i) same = lower(reply[pos + i]) == lower(keyword[i]);
    if (!same) continue;
    char before = reply[pos - 1];
    if (before != '-' && before != ' ' && before != '=') continue;
    std::string_view rest = reply.substr(pos + keyword.size());
    if (rest.empty()) continue;
    if (rest[0] == ' ' || rest[0] == '=' || rest.substr(0, 2) == "\r\n") return true;
  }
  return false;
}

std::string MailBase64Encode(const void* bytes, size_t count) {
  return Base64Encode(std::string_view(static_cast<const char*>(bytes), count));
}

std::string MailBase64Decode(std::string_view text) {
  size_t end = 0;
  while (end < text.size()) {
    char c = text[end];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) break;
    ++end;
  }
  return Base64Decode(text.substr(0, end));
}

std::string HmacMd5Hex(std::string_view key, std::string_view data) {
  std::string k(key);
  if (k.size() > 64) k = Md5Raw(k);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_md5(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return Hex(out, n);
}

std::string MailDateText(time_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  tm t{};
  localtime_r(&when, &t);
  long off = t.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char text[64];
  snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[t.tm_wday % 7], t.tm_mday,
           kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, off / 60, off % 60);
  return text;
}

std::string EncodeHeaderText(std::string_view utf8) {
  bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (plain && utf8.find("=?") == std::string_view::npos) return std::string(utf8);
  // Words of at most 45 bytes (60 Base64 characters), never splitting a UTF-8 sequence.
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t end = std::min(utf8.size(), pos + 45);
    while (end < utf8.size() && end > pos && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64Encode(utf8.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

std::vector<std::string> QuotedPrintableLines(std::string_view line) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> out(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string piece;
    // Blanks stay literal except at the end of a line, where transports may drop them.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      piece.assign(1, static_cast<char>(c));
    } else {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    // 75 characters and the soft break's "=" keep every encoded line within 76.
    if (out.back().size() + piece.size() > 75) {
      out.back() += '=';
      out.emplace_back();
    }
    out.back() += piece;
  }
  return out;
}

std::string MakeMessageId(const std::string& host) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id = "<";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  // Only the characters a message identifier's right part may hold.
  std::string right;
  for (char c : host)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') right += c;
  return id + "@" + (right.empty() ? "localhost" : right) + ">";
}

CSmtp::CSmtp() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) throw ECSmtp(107);
  localHost_ = host;
}

CSmtp::~CSmtp() {
  try {
    if (fd_ >= 0) CloseConnection();
  } catch (...) {
  }
  if (fd_ >= 0) close(fd_);
  if (tls_) SSL_free(tls_);
  if (tlsContext_) SSL_CTX_free(tlsContext_);
}

void CSmtp::SetServer(const std::string& host, uint16_t port, bool authenticate) {
  server_ = host;
  port_ = port;
  authenticate_ = authenticate;
}

void CSmtp::AddToRecipient(const std::string& address, const std::string& name) {
  if (address.empty()) throw ECSmtp(209);
  recipients_.push_back({name, address});
}

void CSmtp::Trace(std::string_view text) const {
  if (trace_) {
    trace_(text);
    return;
  }
  WriteDebugTraceShort(u"SMTP", Utf8ToWide(std::string(text)));
}

int64_t CSmtp::Deadline(int seconds) const { return NowMs() + static_cast<int64_t>(seconds * 1000.0 * timeScale_); }

int CSmtp::WaitSocket(bool read, bool write, int64_t deadlineMs) {
  for (;;) {
    int64_t left = deadlineMs - NowMs();
    if (left <= 0 || (cancel_ && *cancel_)) return 0;
    // A cancellable wait looks at its flag every 100 ms.
    if (cancel_) left = std::min<int64_t>(left, 100);
    pollfd p{fd_, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ECSmtp(109);
    if (n == 0) continue;
    if (p.revents & POLLNVAL) throw ECSmtp(109);
    return 1;  // readable, writable, or in error: the next call tells which
  }
}

void CSmtp::ConnectSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ECSmtp(106);
  uint16_t port = port_;
  if (port == 0) {
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    getservbyname_r("mail", "tcp", &entry, buf, sizeof buf, &found);
    port = found ? ntohs(static_cast<uint16_t>(found->s_port)) : 25;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, server_.c_str(), &addr.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(server_.c_str(), nullptr, &hints, &res) != 0 || !res) {
      close(fd);
      throw ECSmtp(105);
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(fd);
    throw ECSmtp(108);
  }
  fd_ = fd;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      fd_ = -1;
      throw ECSmtp(104);
    }
    int ready = 0;
    try {
      ready = WaitSocket(false, true, Deadline(kConnectSeconds));
    } catch (const ECSmtp&) {
      close(fd);
      fd_ = -1;
      throw;
    }
    if (!ready) {
      close(fd);
      fd_ = -1;
      throw ECSmtp(403);
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      close(fd);
      fd_ = -1;
      throw ECSmtp(109);
    }
  }
}

void CSmtp::CreateTlsContext() {
  tlsContext_ = SSL_CTX_new(TLS_client_method());
  if (!tlsContext_) throw ECSmtp(414);
  SSL_CTX_set_min_proto_version(tlsContext_, TLS1_2_VERSION);
  SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
  int ok = caFile_.empty() ? SSL_CTX_set_default_verify_paths(tlsContext_)
                           : SSL_CTX_load_verify_locations(tlsContext_, caFile_.c_str(), nullptr);
  if (ok != 1) throw ECSmtp(414);
}

void CSmtp::TlsHandshake() {
  tls_ = SSL_new(tlsContext_);
  if (!tls_ || !AttachSocket(tls_, fd_)) throw ECSmtp(414);
  SSL_set_mode(tls_, SSL_MODE_AUTO_RETRY);
  if (IsIpv4(server_)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_), server_.c_str()) != 1) throw ECSmtp(414);
  } else {
    if (SSL_set_tlsext_host_name(tls_, server_.c_str()) != 1 || SSL_set1_host(tls_, server_.c_str()) != 1)
      throw ECSmtp(414);
  }
  int64_t deadline = Deadline(kConnectSeconds);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(tls_);
    if (rc == 1) return;
    int err = SSL_get_error(tls_, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!WaitSocket(err == SSL_ERROR_WANT_READ, err == SSL_ERROR_WANT_WRITE, deadline)) throw ECSmtp(402);
      continue;
    }
    long verify = SSL_get_verify_result(tls_);
    if (verify != X509_V_OK) Trace(std::string("TLS: ") + X509_verify_cert_error_string(verify));
    throw ECSmtp(414);
  }
}

void CSmtp::SendBuffer(const std::string& text, int number, bool secret) {
  const Step& step = StepOf(number);
  if (text.size() > kBufferSize - 1) throw ECSmtp(405);
  int64_t deadline = Deadline(step.sendSeconds);
  size_t sent = 0;
  bool wantRead = false;
  while (sent < text.size()) {
    if (!WaitSocket(wantRead, !wantRead, deadline)) throw ECSmtp(402);
    wantRead = false;
    if (tls_) {
      ERR_clear_error();
      int n = SSL_write(tls_, text.data() + sent, static_cast<int>(std::min<size_t>(text.size() - sent, 1 << 20)));
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      int err = SSL_get_error(tls_, n);
      if (err == SSL_ERROR_WANT_READ) wantRead = true;
      else if (err != SSL_ERROR_WANT_WRITE) throw ECSmtp(414);
    } else {
      ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) throw ECSmtp(102);
      sent += static_cast<size_t>(n);
    }
  }
  Trace(secret ? std::string_view("AUTH <hidden>") : std::string_view(text));
}

void CSmtp::ReceiveChunk(const Step& step, int64_t deadline) {
  received_.clear();
  char piece[4096];
  bool wantWrite = false;
  for (;;) {
    if (!WaitSocket(!wantWrite, wantWrite, deadline)) throw ECSmtp(402);
    wantWrite = false;
    if (tls_) {
      ERR_clear_error();
      int n = SSL_read(tls_, piece, sizeof piece);
      if (n > 0) {
        received_.append(piece, static_cast<size_t>(n));
        while (SSL_pending(tls_) > 0 && received_.size() < kBufferSize) {
          n = SSL_read(tls_, piece, sizeof piece);
          if (n <= 0) break;
          received_.append(piece, static_cast<size_t>(n));
        }
        if (received_.size() > kBufferSize - 1) throw ECSmtp(408);
        return;
      }
      int err = SSL_get_error(tls_, n);
      if (err == SSL_ERROR_WANT_READ) continue;
      if (err == SSL_ERROR_WANT_WRITE) {
        wantWrite = true;
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL) throw ECSmtp(400);
      throw ECSmtp(414);
    }
    ssize_t n = recv(fd_, piece, sizeof piece, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) throw ECSmtp(errno == ECONNRESET ? 400 : 103);
    if (n == 0) throw ECSmtp(400);
    received_.append(piece, static_cast<size_t>(n));
    (void)step;
    return;
  }
}

void CSmtp::ReadReply(int number) {
  const Step& step = StepOf(number);
  // The step's time-out bounds the whole reply, not each piece of it.
  int64_t deadline = Deadline(step.replySeconds);
  std::string collected;
  int code = -1;
  while (code < 0) {
    ReceiveChunk(step, deadline);
    collected += received_;
    if (collected.size() > kBufferSize - 1) throw ECSmtp(408);
    size_t start = 0;
    for (;;) {
      size_t end = collected.find("\r\n", start);
      if (end == std::string::npos) break;
      std::string_view line(collected.data() + start, end - start);
      if (line.size() >= 3 && isdigit(static_cast<unsigned char>(line[0])) &&
          isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2])) &&
          (line.size() == 3 || line[3] == ' ')) {
        code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        break;
      }
      start = end + 2;
    }
  }
  reply_ = std::move(collected);
  Trace(reply_);
  if (code != step.success) throw ECSmtp(step.error);
}

void CSmtp::Command(const std::string& text, int step, bool secret) {
  SendBuffer(text, step, secret);
  ReadReply(step);
}

void CSmtp::SayEhlo() {
  Command("EHLO " + localHost_ + "\r\n", 1);
  greeted_ = true;
}

void CSmtp::BeginStartTls() {
  if (!HasSmtpKeyword(reply_, "STARTTLS")) throw ECSmtp(416);
  Command("STARTTLS\r\n", 15);
  TlsHandshake();
  SayEhlo();
}

void CSmtp::OpenConnection() {
  mechanism_.clear();
  ConnectSocket();
  try {
    if (security_ == kStartTls || security_ == kTls) CreateTlsContext();
    if (security_ == kTls) TlsHandshake();
    ReadReply(0);
    SayEhlo();
    if (security_ == kStartTls) BeginStartTls();
    if (authenticate_ && HasSmtpKeyword(reply_, "AUTH")) Authenticate();
  } catch (const ECSmtp&) {
    if (reply_.compare(0, 3, "530") == 0) greeted_ = false;
    CloseConnection();
    throw;
  }
}

void CSmtp::Authenticate() {
  if (login_.empty()) throw ECSmtp(204);
  if (password_.empty()) throw ECSmtp(205);
  // The strongest mechanism offered; the cleartext ones only inside TLS.
  const bool secure = tls_ != nullptr;
  std::string chosen;
  for (const char* m : {"CRAM-MD5", "DIGEST-MD5", "PLAIN", "LOGIN"}) {
    bool cleartext = std::strcmp(m, "PLAIN") == 0 || std::strcmp(m, "LOGIN") == 0;
    if (cleartext && !secure) continue;
    if (HasSmtpKeyword(reply_, m)) {
      chosen = m;
      break;
    }
  }
  if (chosen.empty()) throw ECSmtp(417);
  mechanism_ = chosen;
  if (chosen == "LOGIN") {
    Command("AUTH LOGIN\r\n", 3);
    Command(MailBase64Encode(login_.data(), login_.size()) + "\r\n", 7, true);
    Command(MailBase64Encode(password_.data(), password_.size()) + "\r\n", 8, true);
  } else if (chosen == "PLAIN") {
    std::string message = login_ + '\0' + login_ + '\0' + password_;
    Command("AUTH PLAIN " + MailBase64Encode(message.data(), message.size()) + "\r\n", 2, true);
  } else if (chosen == "CRAM-MD5") {
    Command("AUTH CRAM-MD5\r\n", 4);
    std::string challenge = MailBase64Decode(std::string_view(reply_).substr(std::min<size_t>(4, reply_.size())));
    std::string answer = login_ + " " + HmacMd5Hex(password_, challenge);
    Command(MailBase64Encode(answer.data(), answer.size()) + "\r\n", 8, true);
  } else {
    AuthDigestMd5();
  }
}

void CSmtp::AuthDigestMd5() {
  Command("AUTH DIGEST-MD5\r\n", 5);
  std::string challenge = MailBase64Decode(std::string_view(reply_).substr(std::min<size_t>(4, reply_.size())));
  auto quoted = [&](const char* word, bool required) -> std::string {
    size_t at = challenge.find(word);
    if (at == std::string::npos) {
      if (required) throw ECSmtp(207);
      return {};
    }
    size_t start = at + std::strlen(word) + 2;
    if (start > challenge.size()) throw ECSmtp(207);
    size_t end = challenge.find('"', start);
    if (end == std::string::npos) throw ECSmtp(207);
    return challenge.substr(start, end - start);
  };
  std::string nonce = quoted("nonce", true);
  std::string realm = quoted("realm", false);
  char cnonce[16];
  snprintf(cnonce, sizeof cnonce, "%x", static_cast<unsigned>(time(nullptr) & 0xffffffffu));
  const std::string nc = "00000001", qop = "auth";
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  char ip[INET_ADDRSTRLEN] = {};
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      !inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip))
    throw ECSmtp(208);
  std::string uri = std::string("smtp/") + ip;
  std::string ha1 = Md5HexOf(Md5Raw(login_ + ":" + realm + ":" + password_) + ":" + nonce + ":" + cnonce);
  std::string ha2 = Md5HexOf("AUTHENTICATE:" + uri);
  std::string response = Md5HexOf(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
  std::string text = "charset=utf-8,username=\"" + login_ + "\"";
  if (!realm.empty()) text += ",realm=\"" + realm + "\"";
  text += ",nonce=\"" + nonce + "\",nc=" + nc + ",cnonce=\"" + cnonce + "\",digest-uri=\"" + uri +
          "\",response=" + response + ",qop=" + qop;
  Command(MailBase64Encode(text.data(), text.size()) + "\r\n", 6, true);
  Command("\r\n", 8, true);
}

void CSmtp::SayQuit() { Command("QUIT\r\n", 14); }

void CSmtp::CloseConnection() {
  struct Closer {
    CSmtp* self;
    ~Closer() {
      if (self->tls_) {
        SSL_shutdown(self->tls_);
        SSL_free(self->tls_);
        self->tls_ = nullptr;
      }
      if (self->fd_ >= 0) close(self->fd_);
      self->fd_ = -1;
    }
  } closer{this};
  if (greeted_) {
    greeted_ = false;
    SayQuit();
  }
}

std::string CSmtp::BuildHeader(time_t now) const {
  if (now <= 0) throw ECSmtp(409);
  if (recipients_.empty()) throw ECSmtp(203);
  if (fromAddress_.empty()) throw ECSmtp(201);
  for (const std::string* text : {&fromName_, &subject_, &mailer_})
    if (HasLineBreak(*text)) throw ECSmtp(200);
  if (BadAddress(fromAddress_) || BadAddress(replyAddress_)) throw ECSmtp(200);
  std::string h = "Date: " + MailDateText(now) + "\r\n";
  h += "Message-ID: " + MakeMessageId(localHost_) + "\r\n";
  h += "From: ";
  if (!fromName_.empty()) h += EncodeHeaderText(fromName_);
  h += " <" + fromAddress_ + ">\r\n";
  if (!mailer_.empty()) h += "X-Mailer: " + EncodeHeaderText(mailer_) + "\r\n";
  if (!replyAddress_.empty()) h += "Reply-To: " + replyAddress_ + "\r\n";
  h += priority_ == 2 ? "X-Priority: 2 (High)\r\n" : priority_ == 4 ? "X-Priority: 4 (Low)\r\n" : "X-Priority: 3 (Normal)\r\n";
  h += "To: ";
  for (size_t i = 0; i < recipients_.size(); ++i) {
    const auto& r = recipients_[i];
    if (HasLineBreak(r.name) || BadAddress(r.address)) throw ECSmtp(200);
    if (i) h += ",";
    h += EncodeHeaderText(r.name) + "<" + r.address + ">";
  }
  h += "\r\n";
  h += subject_.empty() ? "Subject:  \r\n" : "Subject: " + EncodeHeaderText(subject_) + "\r\n";
  h += "MIME-Version: 1.0\r\n";
  std::string body = BuildBody();
  bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  h += htmlBody ? "Content-Type: text/html; charset=" : "Content-type: text/plain; charset=";
  h += ascii ? "\"US-ASCII\"\r\n" : "\"UTF-8\"\r\n";
  if (BodyNeedsQuotedPrintable())
    h += "Content-Transfer-Encoding: quoted-printable\r\n";
  else
    h += ascii ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: 8bit\r\n";
  h += "\r\n";
  return h;
}

std::vector<std::string> CSmtp::BodyLines() const {
  std::vector<std::string> lines;
  if (body_.empty()) lines.emplace_back(" ");
  for (const auto& text : body_) {
    size_t pos = 0;
    for (;;) {
      size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) {
        lines.emplace_back(text.substr(pos));
        break;
      }
      lines.emplace_back(text.substr(pos, end - pos));
      pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
      if (pos == text.size()) break;
    }
  }
  return lines;
}

bool CSmtp::BodyNeedsQuotedPrintable() const {
  for (const std::string& line : BodyLines())
    if (line.size() > kMaxMailLine) return true;
  return false;
}

std::string CSmtp::BuildBody() const {
  std::string out;
  auto addLine = [&](std::string_view line) {
    if (!line.empty() && line[0] == '.') out += '.';
    out += line;
    out += "\r\n";
  };
  const std::vector<std::string> lines = BodyLines();
  if (!BodyNeedsQuotedPrintable()) {
    for (const std::string& line : lines) addLine(line);
    return out;
  }
  for (const std::string& line : lines)
    for (const std::string& piece : QuotedPrintableLines(line)) addLine(piece);
  return out;
}

void CSmtp::SendMail() {
  try {
    if (fd_ < 0) OpenConnection();
    if (fromAddress_.empty()) throw ECSmtp(201);
    if (BadAddress(fromAddress_)) throw ECSmtp(200);
    if (recipients_.empty()) throw ECSmtp(203);
    for (const auto& r : recipients_)
      if (BadAddress(r.address)) throw ECSmtp(200);
    std::string header = BuildHeader(time(nullptr));  // refused texts go before MAIL FROM
    Command("MAIL FROM:<" + fromAddress_ + ">\r\n", 9);
    for (const auto& r : recipients_) Command("RCPT TO:<" + r.address + ">\r\n", 10);
    Command("DATA\r\n", 11);
    SendBuffer(header, 12, false);
    std::string body = BuildBody();
    size_t pos = 0;
    while (pos < body.size()) {
      size_t end = body.find("\r\n", pos) + 2;
      SendBuffer(body.substr(pos, end - pos), 12, false);
      pos = end;
    }
    Command("\r\n.\r\n", 13);
  } catch (const ECSmtp&) {
    if (fd_ >= 0) CloseConnection();
    throw;
  }
}
