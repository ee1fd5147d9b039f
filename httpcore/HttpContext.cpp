#include "httpcore/HttpContext.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/StringUtil.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsAlnumAscii(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

size_t Base64AlphabetPrefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && Base64Value(text[n]) >= 0) ++n;
  return n;
}

constexpr uint32_t kBodyReserveMax = 1024 * 1024;

time_t InitialSessionExpiry() {
  struct tm t = {};
  t.tm_year = 2011 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Appends the received bytes up to their first NUL, as the reader takes them as text.
void AppendReceived(std::string& target, const char* buffer, int64_t count) {
  const void* nul = memchr(buffer, 0, static_cast<size_t>(count));
  size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : static_cast<size_t>(count);
  target.append(buffer, length);
}

int64_t ReceiveInto(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData) {
  int64_t got = ctx.recvCallback(ioHandle, ctx.ioBuffer, static_cast<int32_t>(kIoBufferSize - 1), userData);
  if (got < 1) return got;
  if (got > static_cast<int64_t>(kIoBufferSize - 1)) got = kIoBufferSize - 1;
  ctx.ioBuffer[got] = 0;
  return got;
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char x = LowerAscii(a[i]);
    char y = LowerAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// Worked out once: contexts are made on many workers at once, and the time-zone set-up behind
// mktime is better run by one thread.
CHttpContext::CHttpContext() : sessionExpiry([] {
  static const time_t initial = InitialSessionExpiry();
  return initial;
}()) {}

CHttpContext::~CHttpContext() {
  if (!uploadFile.empty()) unlink(uploadFile.c_str());
}

int32_t CHttpContext::Init() {
  recvCallback = SocketRecv;
  sendCallback = SocketSend;
  return 0;
}

void CHttpContext::BindHandler(const std::string& boundPath, HttpHandler handler) {
  if (boundPath.empty())
    defaultHandler = std::move(handler);
  else
    handlersByPath[boundPath] = std::move(handler);
}

void CHttpContext::SetRecvCallback(HttpRecvCallback callback) {
  recvCallback = callback ? std::move(callback) : HttpRecvCallback(SocketRecv);
}

void CHttpContext::SetSendCallback(HttpSendCallback callback) {
  sendCallback = callback ? std::move(callback) : HttpSendCallback(SocketSend);
}

std::string CHttpContext::RequestHeader(std::string_view name) const {
  auto it = requestHeaders.find(name);
  return it == requestHeaders.end() ? std::string() : it->second;
}

void CHttpContext::SetReplyFile(const std::string& fileName, int32_t kind) {
  replyFile = fileName;
  contentKind = kind;
}

void CHttpContext::ReplaceInText(std::string& text, std::string_view search, std::string_view replacement) {
  ReplaceAllA(text, search, replacement);
}

void CHttpContext::ResetRequest() {
  path.clear();
  requestTarget.clear();
  contentKind = kContentText;
  contentLength = 0;
  replyFileMissing = false;
  queryParams.clear();
  formParams.clear();
  requestHeaders.clear();
  templateTokens.clear();
  replyHeaders.clear();
  uploadDecoded = false;
  uploadDocument.clear();
  uploadDocument.shrink_to_fit();
  if (!uploadFile.empty()) unlink(uploadFile.c_str());
  uploadFile.clear();
}

int32_t ReadRequestHead(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, std::string& head,
                        std::string& rest) {
  head.clear();
  rest.clear();
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    size_t searchFrom = head.size() > 3 ? head.size() - 3 : 0;
    if (ReceiveInto(ctx, ioHandle, userData) < 1) return -1;
    head.append(ctx.ioBuffer);
    end = head.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos && head.size() > ctx.limits.maxHeadBytes) return -1;
  }
  if (end > ctx.limits.maxHeadBytes) return -1;
  if (head.size() < 5) return -1;
  rest = head.substr(end + 4);
  if (head.find("\r\n") == end)
    head.resize(end + 2);
  else
    head.resize(end);
  return 0;
}

int32_t ParseRequestHead(CHttpContext& ctx, uint64_t, const std::string& head) {
  ctx.path.clear();
  ctx.requestTarget.clear();
  ctx.contentLength = 0;
  ctx.method = -1;

  size_t marker = head.find(" HTTP/1.0\r\n");
  if (marker == std::string::npos) marker = head.find(" HTTP/1.1\r\n");
  if (marker == std::string::npos) return -1;

  // The method opens the request line; empty lines before it are tolerated.
  size_t lineStart = head.find_first_not_of("\r\n");
  if (lineStart == std::string::npos) return -1;
  size_t targetStart;
  if (head.compare(lineStart, 4, "GET ") == 0) {
    ctx.method = kMethodGet;
    targetStart = lineStart + 4;
  } else if (head.compare(lineStart, 5, "POST ") == 0) {
    ctx.method = kMethodPost;
    targetStart = lineStart + 5;
  } else {
    return -1;
  }
  if (targetStart >= marker) return -1;

  ctx.requestTarget = head.substr(targetStart, marker - targetStart);
  size_t question = ctx.requestTarget.find('?');
  if (question == std::string::npos) {
    ctx.path = ctx.requestTarget;
  } else {
    ctx.path = ctx.requestTarget.substr(0, question);
    ParseFormParams(std::string_view(ctx.requestTarget).substr(question + 1), ctx.queryParams, ctx.limits.maxParams);
  }

  size_t pos = marker + 11;
  while (pos < head.size() && head[pos] != '\r') {
    size_t lineEnd = head.find("\r\n", pos);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    size_t colon = head.find(": ", pos);
    if (colon == std::string::npos || colon >= lineEnd || colon == pos) return -1;
    if (ctx.requestHeaders.size() >= ctx.limits.maxParams) return -1;
    ctx.requestHeaders[head.substr(pos, colon - pos)] = head.substr(colon + 2, lineEnd - colon - 2);
    pos = lineEnd + 2;
  }

  std::string length = ctx.RequestHeader("Content-Length");
  ctx.contentLength = static_cast<int32_t>(atol(length.c_str()));
  return 0;
}

int32_t ReadRequestBody(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, std::string body, uint32_t maxBytes) {
  if (ctx.contentLength == 0) return 0;
  uint32_t count = static_cast<uint32_t>(ctx.contentLength);
  uint32_t limit = maxBytes < ctx.limits.maxBodyBytes ? maxBytes : ctx.limits.maxBodyBytes;
  if (count > limit) return kBodyTooLarge;
  ctx.EnterStage(kStageBody, count);
  // Memory follows what arrives, not what the head announces.
  if (body.size() < count) body.reserve(count < kBodyReserveMax ? count : kBodyReserveMax);
  while (body.size() < count) {
    int64_t got = ReceiveInto(ctx, ioHandle, userData);
    if (got < 1) return -1;
    AppendReceived(body, ctx.ioBuffer, got);
  }
  body.resize(count);
  ctx.EnterStage(kStageHandler, 0);
  ParseFormParams(body, ctx.formParams, ctx.limits.maxParams);
  return 0;
}

int32_t StreamRequestBody(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData, const std::string& rest,
                          uint32_t maxBytes, const std::function<void(const char*, size_t)>& sink) {
  if (ctx.contentLength == 0) return 0;
  const uint32_t count = static_cast<uint32_t>(ctx.contentLength);
  const uint32_t limit = maxBytes < ctx.limits.maxBodyBytes ? maxBytes : ctx.limits.maxBodyBytes;
  if (count > limit) return kBodyTooLarge;
  ctx.EnterStage(kStageBody, count);
  uint64_t done = rest.size() < count ? rest.size() : count;
  sink(rest.data(), static_cast<size_t>(done));
  while (done < count) {
    int64_t got = ctx.recvCallback(ioHandle, ctx.ioBuffer, static_cast<int32_t>(kIoBufferSize - 1), userData);
    if (got < 1) return -1;
    if (got > static_cast<int64_t>(kIoBufferSize - 1)) got = kIoBufferSize - 1;
    if (static_cast<uint64_t>(got) > count - done) got = static_cast<int64_t>(count - done);
    sink(ctx.ioBuffer, static_cast<size_t>(got));
    done += static_cast<uint64_t>(got);
  }
  ctx.EnterStage(kStageHandler, 0);
  return 0;
}

int32_t ParseFormParams(std::string_view text, HttpTextMap& map, size_t maxEntries) {
  std::string name;
  std::string value;
  bool inValue = false;
  auto store = [&] {
    auto it = map.find(name);
    if (it != map.end())
      it->second = value;
    else if (map.size() < maxEntries)
      map.emplace(name, value);
  };
  for (char c : text) {
    if (!inValue) {
      if (c == '=')
        inValue = true;
      else
        name.push_back(c);
    } else if (c == '&') {
      store();
      name.clear();
      value.clear();
      inValue = false;
    } else {
      value.push_back(c);
    }
  }
  if (inValue) store();
  return 0;
}

std::string UrlDecode(std::string_view text) {
  std::string plus(text);
  for (char& c : plus)
    if (c == '+') c = ' ';
  std::string out;
  out.reserve(plus.size());
  size_t i = 0;
  while (i < plus.size()) {
    char c = plus[i];
    if (c == '%' && plus.size() - i > 2 && IsAlnumAscii(plus[i + 1]) && IsAlnumAscii(plus[i + 2])) {
      out.push_back(static_cast<char>(HexPairToByte(plus[i + 1], plus[i + 2])));
      i += 3;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

uint8_t HexPairToByte(char first, char second) {
  auto value = [](char c) -> int {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= '@' ? u - 48 : (u & ~0x20) - 55;
  };
  return static_cast<uint8_t>((16 * value(first) + value(second)) & 0xFF);
}

size_t Base64DecodedSize(std::string_view text) { return ((Base64AlphabetPrefix(text) + 3) / 4) * 3 + 1; }

size_t Base64DecodeToBuffer(char* buffer, std::string_view text) {
  size_t n = Base64AlphabetPrefix(text);
  size_t out = 0;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < n; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(Base64Value(text[i]));
    held += 6;
    if (held >= 8) {
      held -= 8;
      buffer[out++] = static_cast<char>((bits >> held) & 0xFF);
    }
  }
  buffer[out] = 0;
  return out;
}

int64_t SocketRecv(uint64_t socket, char* buffer, int32_t capacity, uint64_t) {
  return recv(static_cast<int>(socket), buffer, static_cast<size_t>(capacity), 0);
}

int64_t SocketSend(uint64_t socket, const char* data, int32_t length, uint64_t) {
  return send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
}
