#include "common/TCPQuery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/text/CharsetConvert.h"
#include "common/ConnectionJournal.h"
#include "common/ErrorText.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TlsSocket.h"

namespace {

constexpr size_t kReplyBytes = 999;
constexpr int kNoSslTimeoutMs = 10000;
constexpr uint32_t kWsaMessageSize = 10040;
constexpr uint32_t kWsaInterrupted = 10004;

std::atomic<QueryTraceSink> g_traceSink{nullptr};

void QueryTrace(const char* function, std::string_view title, std::string_view detail) {
  if (QueryTraceSink sink = g_traceSink.load()) sink(FormatA("%s: %s", function, title), detail);
}

// The errno of a failed socket call in the numbering of the socket layer's codes.
uint32_t SocketErrorCode(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) return kWsaTimedOut;
  return static_cast<uint32_t>(error);
}

uint32_t ResolverErrorCode(int gai) {
  switch (gai) {
    case EAI_AGAIN:
      return 11002;
    case EAI_FAIL:
      return 11003;
    case EAI_NODATA:
      return 11004;
    default:
      return 11001;
  }
}

// Resolves an IPv4 address; 0 or the resolver's code.
int Resolve(const std::string& host, int32_t port, struct sockaddr_in& address) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) return rc != 0 ? rc : EAI_NONAME;
  address = *reinterpret_cast<struct sockaddr_in*>(found->ai_addr);
  address.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  freeaddrinfo(found);
  return 0;
}

void SetReceiveTimeout(int fd, int timeoutMs) {
  struct timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool IsIpLiteral(const std::string& host) {
  struct in_addr v4;
  struct in6_addr v6;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

enum class WholeReply { kRead, kTimedOut, kTooLong };

// Whether the bytes hold a whole head and as much body as its Content-Length announces; a peer
// that keeps its connection open after such a reply need not be waited for.
bool HasWholeBody(const std::string& bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = bytes.substr(0, end + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  size_t pos = at + 17;
  while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) ++pos;
  size_t length = 0, digits = 0;
  for (; pos < head.size() && std::isdigit(static_cast<unsigned char>(head[pos])) && digits < 12; ++pos, ++digits)
    length = length * 10 + static_cast<size_t>(head[pos] - '0');
  if (digits == 0) return false;
  return bytes.size() - (end + 4) >= length;
}

// Reads until the peer closes (with or without a TLS close), across records and partial reads,
// each read given only what is left of one deadline for the whole reply.
WholeReply ReadWholeReply(SSL* ssl, int fd, int32_t timeoutMs, size_t limit, std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WholeReply::kTimedOut;
    SetReceiveTimeout(fd, static_cast<int>(left.count()));
    errno = 0;
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got > 0) {
      if (bytes.size() + static_cast<size_t>(got) > limit) return WholeReply::kTooLong;
      bytes.append(buffer, static_cast<size_t>(got));
      if (HasWholeBody(bytes)) return WholeReply::kRead;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return WholeReply::kTimedOut;
    return WholeReply::kRead;  // closed, cleanly or not: what came is the reply
  }
}

}  // namespace

void SetQueryTraceSink(QueryTraceSink sink) { g_traceSink.store(sink); }

std::string CTCPQuery::ComposeRequest(const std::u16string& message, const std::string& credentials,
                                      const std::string& command, std::string_view fieldSuffix,
                                      std::string_view formFields) {
  std::string escaped = EscapeUnicode(message);
  std::string field = std::string(formFields) + command + std::string(fieldSuffix);
  return FormatA(
      "POST /%s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAuthorization: Basic "
      "%s\r\nUser-Agent: Mozilla/4.0\r\nContent-Length: %i\r\n\r\n%s=%s",
      command, Base64Encode(credentials), static_cast<int32_t>(field.size() + 1 + escaped.size()), field, escaped);
}

std::string CTCPQuery::ComposeStreamedHead(const std::string& credentials, const std::string& command,
                                           uint64_t escapedBytes, std::string_view fieldSuffix,
                                           std::string_view formFields) {
  std::string field = std::string(formFields) + command + std::string(fieldSuffix);
  return FormatA(
      "POST /%s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nAuthorization: Basic "
      "%s\r\nUser-Agent: Mozilla/4.0\r\nContent-Length: %s\r\n\r\n%s=",
      command, Base64Encode(credentials), std::to_string(field.size() + 1 + escapedBytes), field);
}

std::u16string CTCPQuery::Query(const std::u16string& message, const std::string& credentials,
                                const std::string& command) {
  return Exchange([&](SSL* ssl) -> std::u16string {
    std::string request = ComposeRequest(message, credentials, command, fieldSuffix, formFields);
    errno = 0;
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return u"TimeOut";
    return {};
  });
}

std::u16string CTCPQuery::QueryStreamed(const EscapedMessage& message, const std::string& credentials,
                                        const std::string& command) {
  return Exchange([&](SSL* ssl) -> std::u16string {
    // Every piece goes out whole before the next is made, so memory holds one piece at most.
    auto write = [ssl](const std::string& bytes) -> std::u16string {
      for (size_t at = 0; at < bytes.size();) {
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - at, 1 << 20));
        errno = 0;
        const int wrote = SSL_write(ssl, bytes.data() + at, chunk);
        if (wrote <= 0) return errno == EAGAIN || errno == EWOULDBLOCK ? u"TimeOut" : u"Send error";
        at += static_cast<size_t>(wrote);
      }
      return {};
    };
    std::u16string failure =
        write(ComposeStreamedHead(credentials, command, message.escapedBytes, fieldSuffix, formFields));
    uint64_t sent = 0;
    std::string piece;
    while (failure.empty()) {
      piece.clear();
      if (!message.next(piece)) return u"Message not read";
      if (piece.empty()) break;
      sent += piece.size();
      // A message longer than announced would run into what the peer takes for the next request.
      if (sent > message.escapedBytes) return u"Message not read";
      failure = write(piece);
    }
    if (failure.empty() && sent != message.escapedBytes) return u"Message not read";
    return failure;
  });
}

std::u16string CTCPQuery::QueryPieces(uint64_t units, const MessagePieces& next, const std::string& credentials,
                                      const std::string& command) {
  EscapedMessage escaped;
  escaped.escapedBytes = units * 6;  // "\u" and four digits a unit
  escaped.next = [&next](std::string& piece) {
    std::u16string part;
    for (;;) {
      bool failed = false;
      part.clear();
      if (!next(part, failed)) return !failed;
      if (failed) return false;
      if (part.empty()) continue;
      piece = EscapeUnicode(part);
      return true;
    }
  };
  return QueryStreamed(escaped, credentials, command);
}

std::u16string CTCPQuery::Exchange(const std::function<std::u16string(SSL*)>& send) {
  constexpr const char* kFunction = "CTCPQuery::Query";
  auto QueryTrace = [this](const char* function, std::string_view title, std::string_view detail) {
    if (trace)
      trace(title, detail);
    else
      ::QueryTrace(function, title, detail);
  };
  auto Text = [this](std::u16string_view key, std::u16string_view text) {
    return translate ? translate(key, text) : std::u16string(text);
  };
  std::u16string result;
  int fd = -1;
  // Every close of the socket goes through here, so a stop never shuts down a reused number.
  auto closeSocket = [this, &fd] {
    if (fd < 0) return;
    if (unwatchSocket) unwatchSocket(fd);
    close(fd);
    fd = -1;
  };
  auto stopped = [this, &fd] { return watchSocket && !watchSocket(fd); };
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  bool handshakeDone = false;
  try {
    struct sockaddr_in address = {};
    int rc = Resolve(hostName, port, address);
    if (rc != 0) {
      QueryTrace(kFunction, "Unknown host", hostName);
      JournalPeerFailure(hostName, port, PeerFailure::kUnknownHost, gai_strerror(rc));
      std::u16string name;
      try {
        name = Utf8ToWide(hostName);
      } catch (const std::exception&) {
      }
      return MakeErrorXml(ResolverErrorCode(rc), Text(u"Unknown_host", u"Unknown host: ") + name);
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      uint32_t code = SocketErrorCode(errno);
      QueryTrace(kFunction, "Socket Error", std::to_string(code));
      return MakeErrorXml(code, Text(u"Socket_error", u"Socket error"));
    }
    SetReceiveTimeout(fd, receiveTimeoutMs);
    if (stopped()) {
      closeSocket();
      return MakeErrorXml(kWsaInterrupted, u"Stopped");
    }
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;  // the trace below may change errno
      uint32_t code = SocketErrorCode(error);
      QueryTrace(kFunction, "Connection Error", std::to_string(code));
      JournalPeerFailure(hostName, port, PeerFailure::kUnreachable, std::strerror(error));
      closeSocket();
      return MakeErrorXml(code, Text(u"Connection_error", u"Connection error"));
    }
    // A stop that came while it connected: the shutdown found no connection to end.
    if (stopped()) {
      closeSocket();
      return MakeErrorXml(kWsaInterrupted, u"Stopped");
    }
    if (beforeTls) {
      std::u16string failure = beforeTls(fd);
      if (!failure.empty()) {
        closeSocket();
        return failure;
      }
    }

    bool trustLoaded = true;
    context = SSL_CTX_new(TLS_client_method());
    if (context) {
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      if (certificateFile.empty())
        SSL_CTX_set_default_verify_paths(context);
      else
        trustLoaded = SSL_CTX_load_verify_locations(context, certificateFile.c_str(), nullptr) == 1;
      ssl = SSL_new(context);
    }
    if (!ssl || !AttachSocket(ssl, fd)) {
      uint32_t code = SocketErrorCode(errno);
      QueryTrace(kFunction, "SSL creation error", std::to_string(code));
      if (ssl) SSL_free(ssl);
      if (context) SSL_CTX_free(context);
      closeSocket();
      return MakeErrorXml(code, Text(u"SSL_creation_error", u"SSL creation error"));
    }
    if (!IsIpLiteral(hostName)) SSL_set_tlsext_host_name(ssl, hostName.c_str());
    if (verifyHostName) {
      if (IsIpLiteral(hostName))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName.c_str());
      else
        SSL_set1_host(ssl, hostName.c_str());
    }

    errno = 0;
    ERR_clear_error();
    int handshake = SSL_connect(ssl);
    if (handshake != 1) {
      const int error = errno;  // the trace below may change errno
      int sslError = SSL_get_error(ssl, handshake);
      uint32_t code = SocketErrorCode(error);
      const long verified = SSL_get_verify_result(ssl);
      // The peer ended the connection before the handshake did (a server on its way down or
      // up): that is a dropped connection, which callers may try again, not a TLS fault.
      const unsigned long last = ERR_peek_last_error();
      const bool ended = sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && last == 0) ||
                         (sslError == SSL_ERROR_SSL && ERR_GET_LIB(last) == ERR_LIB_SSL &&
                          ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
      if (verified == X509_V_OK && ended && error == 0) code = ECONNRESET;
      QueryTrace(kFunction, "SSL  error", std::to_string(code));
      if (verified != X509_V_OK) {
        std::string why = X509_verify_cert_error_string(verified);
        if (!trustLoaded) why += " (the certificate file " + certificateFile + " cannot be read)";
        JournalPeerFailure(hostName, port, PeerFailure::kNotTrusted, why);
      } else {
        const unsigned long error = ERR_peek_last_error();
        const char* reason = error ? ERR_reason_error_string(error) : nullptr;
        JournalPeerFailure(hostName, port, PeerFailure::kUnreachable,
                           std::string("TLS handshake failed: ") +
                               (reason ? reason : error ? std::strerror(error) : "the peer closed the connection"));
      }
      result = MakeErrorXml(code, Text(u"SSL_Error", u"SSL Error") + Format(u" ( %d)", sslError));
    } else {
      handshakeDone = true;
      const std::u16string failure = send(ssl);
      if (failure == u"TimeOut") {
        QueryTrace(kFunction, "TimeOut", "10060");
        result = MakeErrorXml(kWsaTimedOut, u"TimeOut");
      } else if (!failure.empty()) {
        const uint32_t code = errno != 0 ? SocketErrorCode(errno) : static_cast<uint32_t>(EIO);
        QueryTrace(kFunction, WideToUtf8NoThrow(failure), std::to_string(code));
        result = MakeErrorXml(code, failure);
      } else if (readWholeReply) {
        std::string bytes;
        switch (ReadWholeReply(ssl, fd, receiveTimeoutMs, replyLimit, bytes)) {
          case WholeReply::kTimedOut:
            QueryTrace(kFunction, "TimeOut", "10060");
            result = MakeErrorXml(kWsaTimedOut, u"TimeOut");
            break;
          case WholeReply::kTooLong:
            QueryTrace(kFunction, "Reply too long", std::to_string(replyLimit));
            result = MakeErrorXml(kWsaMessageSize, u"Reply too long");
            break;
          case WholeReply::kRead:
            try {
              result = Utf8ToWide(bytes);
            } catch (const std::exception&) {
              result.clear();
            }
            break;
        }
      } else {
        const size_t limit = std::min(replyLimit, kReplyBytes);
        char buffer[kReplyBytes + 1] = {};
        errno = 0;
        int got = SSL_read(ssl, buffer, static_cast<int>(limit));
        if (got <= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          QueryTrace(kFunction, "TimeOut", "10060");
          result = MakeErrorXml(kWsaTimedOut, u"TimeOut");
        } else {
          if (got > 0) {
            try {
              result = Utf8ToWide(std::string(buffer, static_cast<size_t>(got)));
            } catch (const std::exception&) {
              result.clear();
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
  } catch (...) {
    QueryTrace(kFunction, "Exception", "");
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  if (context) SSL_CTX_free(context);
  closeSocket();
  if (result.find(u"HTTP/1.0 401 Unauthorized") != std::u16string::npos) {
    QueryTrace(kFunction, "Unauthorized access", "");
    JournalPeerFailure(hostName, port, PeerFailure::kRefusedCredentials, "401 Unauthorized");
    result = MakeErrorXml(kWsaUnauthorized, unauthorizedText);
  } else if (handshakeDone) {
    JournalPeerAnswered(hostName, port);
  }
  return result;
}

std::string CTCPQuery::QueryNoSSL(const std::string& host, int32_t port, const std::string& data) {
  constexpr const char* kFunction = "CTCPQuery::QueryNoSSL";
  std::string result;
  int fd = -1;
  try {
    struct sockaddr_in address = {};
    if (Resolve(host, port, address) != 0) {
      QueryTrace(kFunction, "Unknown Host", data);
      return {};
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    SetReceiveTimeout(fd, kNoSslTimeoutMs);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return {};
    }
    ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      QueryTrace(kFunction, (errno == EAGAIN || errno == EWOULDBLOCK) ? "Timeout" : "SocketError", data);
      close(fd);
      return {};
    }
    if (shutdown(fd, SHUT_WR) == 0) {
      char buffer[kReplyBytes];
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        QueryTrace(kFunction, "Timeout", data);
      else if (got > 0)
        result.assign(buffer, static_cast<size_t>(got));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    QueryTrace(kFunction, "Exception", data);
  }
  if (fd >= 0) close(fd);
  return result;
}
