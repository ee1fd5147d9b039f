// The request context of one HTTP connection and the primitives that read one request into it:
// the head, the request line, query string and headers, the body by its length, the form
// parameters, URL decoding and the base64 of Basic credentials.
//
// HTTP texts are narrow byte strings; console data in them is UTF-8. Form and query values stay
// undecoded here: whoever consumes a value URL-decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "httpcore/AccessType.h"
#include "httpcore/HttpLimits.h"
#include "httpcore/ListenerSwitches.h"

class CHttpContext;

// Header names compare without regard to ASCII case ("content-length" is "Content-Length").
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using HttpTextMap = std::map<std::string, std::string, std::less<>>;
using HttpHeaderMap = std::map<std::string, std::string, HeaderNameLess>;

// (context, user data): the value process_new_connection gives back. A handler fills the reply
// and sends it with out_commit itself.
using HttpHandler = std::function<int32_t(CHttpContext&, uint64_t)>;
// (context, name, password), URL-encoded UTF-8 as received: non-zero when the caller is accepted.
// An empty name and password ask it to check the context's session token.
using HttpLoginCallback = std::function<int32_t(CHttpContext&, const std::string&, const std::string&)>;
// (I/O handle, buffer, capacity, user data): bytes received; 0 or less when nothing came.
using HttpRecvCallback = std::function<int64_t(uint64_t, char*, int32_t, uint64_t)>;
// (I/O handle, data, length, user data): bytes sent; below 0 on failure (errno tells why).
using HttpSendCallback = std::function<int64_t(uint64_t, const char*, int32_t, uint64_t)>;
// (stage, bytes): the request moves on to reading its body of that length, to its handler, or
// to sending a reply of that length; the connection sets its deadlines by it.
using HttpStageCallback = std::function<void(int32_t, uint64_t)>;
inline constexpr int32_t kStageBody = 1;
inline constexpr int32_t kStageHandler = 2;
inline constexpr int32_t kStageReply = 3;

// Request methods and the ways a reply file is read.
inline constexpr int32_t kMethodGet = 8;
inline constexpr int32_t kMethodPost = 9;
inline constexpr int32_t kContentBinary = 6;
inline constexpr int32_t kContentText = 7;

inline constexpr size_t kIoBufferSize = 10240;

// One per connection, owned by the connection's serve routine and served by one worker thread.
// The five request maps are emptied at the start of every request; handler bindings,
// callbacks, login results, session token, Windows account, peer name and switches stay for
// the whole connection.
class CHttpContext {
 public:
  CHttpContext();
  ~CHttpContext();
  CHttpContext(const CHttpContext&) = delete;
  CHttpContext& operator=(const CHttpContext&) = delete;

  // Installs the plain socket callbacks; gives 0.
  int32_t Init();
  // Binds a handler to one exact path; an empty path makes it the default handler.
  void BindHandler(const std::string& path, HttpHandler handler);
  void SetLoginCallback(HttpLoginCallback callback) { loginCallback = std::move(callback); }
  // None installs SocketRecv / SocketSend.
  void SetRecvCallback(HttpRecvCallback callback);
  void SetSendCallback(HttpSendCallback callback);

  const std::string& GetPath() const { return path; }
  bool IsGet() const { return method == kMethodGet; }
  HttpHeaderMap& GetRequestHeaders() { return requestHeaders; }
  HttpTextMap& GetFormParams() { return formParams; }
  HttpTextMap& GetReplyHeaders() { return replyHeaders; }
  // The value of a request header, empty when absent.
  std::string RequestHeader(std::string_view name) const;
  void SetTemplateToken(const std::string& token, const std::string& value) { templateTokens[token] = value; }
  void SetReplyFile(const std::string& fileName, int32_t kind);
  void AppendReply(std::string_view text) { reply.append(text); }
  size_t GetReplySize() const { return reply.size(); }
  void ClearReply() { reply.clear(); }
  // Every occurrence of search in text, left to right, never searching an inserted replacement
  // again; an empty search text replaces nothing.
  static void ReplaceInText(std::string& text, std::string_view search, std::string_view replacement);

  // Empties the five request maps and the per-request state (step 1 of each request).
  void ResetRequest();

  // Login state, written by the login callback.
  int32_t loggedIn = 0;
  int32_t loginResult = 0;
  int32_t accessType = kAccessNone;
  int32_t userId = -1;
  int32_t printServerId = -1;
  int32_t clientId = -1;
  std::string userName;          // UTF-8
  std::u16string sessionToken;   // from the "access" cookie in, from the login check out
  time_t sessionExpiry = 0;      // 2011-01-01 00:00:00 local at construction
  int32_t rememberFlag = 0;
  int32_t colourScheme = 0;
  int32_t printReleaseMode = 0;

  char ioBuffer[kIoBufferSize] = {};
  uint64_t userData = 0;
  bool keepAlive = false;
  uint64_t ioHandle = 0;
  int32_t contentKind = kContentText;
  int32_t method = -1;
  int32_t contentLength = 0;     // as atol read "Content-Length"
  std::string path;              // before "?", not decoded
  std::string requestTarget;     // path, "?" and query as received
  std::string replyFile;
  std::string reply;
  bool replyFileMissing = false; // the last ReadFileToReply found no file
  HttpTextMap queryParams;
  HttpTextMap formParams;
  HttpHeaderMap requestHeaders;
  HttpTextMap templateTokens;
  HttpTextMap replyHeaders;

  std::map<std::string, HttpHandler, std::less<>> handlersByPath;
  HttpHandler defaultHandler;
  HttpHandler publicHandler;
  HttpLoginCallback loginCallback;
  HttpRecvCallback recvCallback;
  HttpSendCallback sendCallback;
  HttpStageCallback stageCallback;  // none outside a listener
  void EnterStage(int32_t stage, uint64_t bytes) {
    if (stageCallback) stageCallback(stage, bytes);
  }

  std::u16string windowsAccount;  // Negotiate port only
  std::u16string peerHostName;    // Negotiate port only
  std::string peerAddress;        // the client's dotted address, for the login throttle
  ListenerSwitches switches;      // the port's switches when the connection was set up
  bool cookieLogin = true;        // the server-wide cookie-login switch
  bool secureTransport = false;   // TLS: cookies get "Secure"
  std::string loginHost = "localhost";  // the registry's "Host", for the redirect to the TLS login
  uint16_t loginTlsPort = 1562;         // the TLS port of that redirect
  HttpLimits limits;

  // A connector's document read while it arrived (ConnectorUpload.h): its decoded text, and
  // the file holding its spool data, removed when the request ends.
  bool uploadDecoded = false;
  std::u16string uploadDocument;
  std::string uploadFile;
};

// Reads until the head's blank line. head: up to the blank line (a request line without headers
// keeps its "\r\n"); rest: bytes that came behind it. 0, or -1 when the peer sent nothing more,
// the head is shorter than 5 bytes or longer than the head limit.
int32_t ReadRequestHead(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, std::string& head, std::string& rest);
// Request line, query parameters and headers into the context; 0 or -1.
int32_t ParseRequestHead(CHttpContext& ctx, uint64_t userData, const std::string& head);
// Result of ReadRequestBody when the announced length exceeds the body limit.
inline constexpr int32_t kBodyTooLarge = -2;
// Reads the body by the content length (starting with rest) and parses the form parameters.
// 0, -1 when the peer stopped sending, kBodyTooLarge above maxBytes or the body limit (nothing
// of the body is read then).
int32_t ReadRequestBody(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, std::string body,
                        uint32_t maxBytes = UINT32_MAX);
// Reads the body by the content length (starting with rest), handing it to sink piece by piece
// instead of holding it. 0, -1 when the peer stopped sending, kBodyTooLarge above maxBytes or
// the body limit (nothing of the body is read then).
int32_t StreamRequestBody(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, const std::string& rest,
                          uint32_t maxBytes, const std::function<void(const char*, size_t)>& sink);
// name=value pairs separated by "&", undecoded; a pair without "=" is dropped; at most
// maxEntries new names are taken. Gives 0.
int32_t ParseFormParams(std::string_view text, HttpTextMap& map, size_t maxEntries = SIZE_MAX);
// "+" to blank, then %XX escapes to bytes (so "%2B" stays a plus sign).
std::string UrlDecode(std::string_view text);
uint8_t HexPairToByte(char first, char second);
// ((n + 3) / 4) * 3 + 1 for the n leading base64 alphabet characters.
size_t Base64DecodedSize(std::string_view text);
// Decodes the leading alphabet characters into buffer (Base64DecodedSize bytes), NUL behind;
// gives the number of bytes.
size_t Base64DecodeToBuffer(char* buffer, std::string_view text);

// Plain socket callbacks, blocking, without SIGPIPE.
int64_t SocketRecv(uint64_t socket, char* buffer, int32_t capacity, uint64_t userData);
int64_t SocketSend(uint64_t socket, const char* data, int32_t length, uint64_t userData);
