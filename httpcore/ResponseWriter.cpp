#include "httpcore/ResponseWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "httpcore/HttpContext.h"
#include "httpcore/HttpTrace.h"
#include "common/Format.h"
#include "common/Md5.h"

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct MimeRow {
  const char* extension;
  const char* type;
  int32_t kind;
};

constexpr MimeRow kMimeTable[] = {
    {"txt", "text/plain", 7},
    {"htm", "text/html", 7},
    {"html", "text/html", 7},
    {"xml", "text/xml", 7},
    {"ico", "image/vnd.microsoft.icon", 6},
    {"gif", "image/gif", 6},
    {"jpg", "image/jpg", 6},
    {"jpeg", "image/jpg", 6},
    {"rgb", "image/rgb", 6},
    {"png", "image/png", 6},
    {"pdf", "application/pdf", 6},
    {"js", "application/javascript", 7},
    {"json", "application/json", 7},
    {"css", "text/css", 7},
    {"swf", "application/x-shockwave-flash", 6},
    {"eot", "application/vnd.ms-fontobject", 6},
    {"woff", "application/font-woff", 6},
    {"woff2", "application/font-woff2", 6},
    {"ttf", "application/x-font-truetype", 6},
    {"svg", "image/svg+xml", 6},
    {"otf", "application/x-font-opentype", 6},
};

constexpr int kWouldBlockRetries = 10;

bool IsTemplateName(const std::string& name) {
  return name.find(".htm") != std::string::npos || name.find(".HTM") != std::string::npos;
}

void ApplyTemplateTokens(CHttpContext& ctx) {
  for (const auto& [token, value] : ctx.templateTokens) CHttpContext::ReplaceInText(ctx.reply, token, value);
}

// The first 50 bytes of a reply for the trace, one line.
std::string TraceHead(const std::string& bytes) {
  std::string head = bytes.substr(0, 50);
  std::string line;
  for (char c : head) {
    if (c == '\n')
      line.push_back(' ');
    else if (c != '\r')
      line.push_back(c);
  }
  return line;
}

std::string BuildHead(CHttpContext& ctx, const char* statusLine) {
  std::string head = statusLine;
  for (const auto& [name, value] : ctx.replyHeaders) {
    head += HeaderSafe(name);
    head += ": ";
    head += HeaderSafe(value);
    head += "\r\n";
  }
  head += ctx.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool UtcParts(time_t time, struct tm& parts) { return gmtime_r(&time, &parts) != nullptr; }

// Sends every byte through the context's send callback: 0, or the failed send's negative result.
int32_t SendAll(CHttpContext& ctx, const char* data, size_t size) {
  size_t remaining = size;
  int retries = 0;
  while (remaining > 0) {
    size_t offset = size - remaining;
    int32_t chunk = remaining > 0x40000000 ? 0x40000000 : static_cast<int32_t>(remaining);
    errno = 0;
    int64_t sent = ctx.sendCallback(ctx.ioHandle, data + offset, chunk, ctx.userData);
    if (sent > 0) {
      remaining -= static_cast<size_t>(sent);
      retries = 0;
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++retries < kWouldBlockRetries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // No progress (0: the peer has gone) counts as a failure, so the loop always ends.
    return sent < 0 ? static_cast<int32_t>(sent) : -1;
  }
  return 0;
}

}  // namespace

std::string CookieFlags(const CHttpContext& ctx, bool httpOnly) {
  std::string flags;
  if (httpOnly) flags += "; HttpOnly";
  flags += "; SameSite=Strict";
  if (ctx.secureTransport) flags += "; Secure";
  return flags;
}

std::string HeaderSafe(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

constexpr size_t kJoinedBodyLimit = 64 * 1024;

int32_t out_commit(CHttpContext& ctx, int32_t kind, const std::string* raw) {
  std::string bytes;
  // A large body goes out behind the head without being copied into it.
  const std::string* body = nullptr;
  switch (kind) {
    case kReplyOk:
      bytes = BuildHead(ctx, "HTTP/1.0 200 OK\r\n");
      body = &ctx.reply;
      break;
    case kReplyNotFound:
      bytes = BuildHead(ctx, "HTTP/1.0 404 Not Found\r\n");
      body = &ctx.reply;
      break;
    case kReplyLengthRequired:
      bytes = "HTTP/1.0 411 Length Required\r\nConnection: close\r\n\r\n";
      ctx.keepAlive = false;
      break;
    case kReplyTooLarge:
      bytes = "HTTP/1.0 413 Payload Too Large\r\nConnection: close\r\n\r\n";
      ctx.keepAlive = false;
      break;
    case kReplyUnauthorized:
      bytes =
          "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmora Secure Area\", "
          "accept-charset=\"UTF-8\"\r\nSet-Cookie: Logged=on" +
          CookieFlags(ctx, false) + "\r\nConnection: close\r\n\r\n";
      ctx.keepAlive = false;
      break;
    case kReplyNotModified:
      bytes = ctx.keepAlive ? "HTTP/1.0 304 Not Modified\r\nConnection: Keep-Alive\r\n\r\n"
                            : "HTTP/1.0 304 Not Modified\r\nConnection: close\r\n\r\n";
      break;
    case kReplyUnavailable:
      bytes = "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\nConnection: close\r\n\r\n";
      ctx.keepAlive = false;
      break;
    case kReplyServerError:
      bytes = "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ctx.keepAlive = false;
      break;
    case kReplyRaw:
      bytes = raw ? *raw : std::string();
      ctx.keepAlive = false;
      break;
    default:
      bytes = ctx.reply;
      break;
  }
  HttpTrace("out_commit ", TraceHead(bytes));
  ctx.EnterStage(kStageReply, bytes.size() + (body ? body->size() : 0));

  // A small body goes out in one piece with the head: one send, one TLS record.
  if (body && body->size() <= kJoinedBodyLimit) {
    bytes += *body;
    body = nullptr;
  }
  int32_t result = 0;
  for (const std::string* part : {static_cast<const std::string*>(&bytes), body}) {
    if (!part || result != 0) continue;
    result = SendAll(ctx, part->data(), part->size());
  }
  // A reply that did not go out whole leaves nothing to keep the connection for.
  if (result != 0) ctx.keepAlive = false;
  ctx.reply.clear();
  return result;
}

int32_t out_commit_file(CHttpContext& ctx, int fd, uint64_t size) {
  ctx.replyHeaders["Content-Length"] = std::to_string(size);
  const std::string head = BuildHead(ctx, "HTTP/1.0 200 OK\r\n");
  HttpTrace("out_commit ", TraceHead(head));
  ctx.EnterStage(kStageReply, head.size() + size);
  int32_t result = SendAll(ctx, head.data(), head.size());
  // The file goes out piece by piece: never more than one buffer of it in memory.
  char buffer[65536];
  uint64_t left = size;
  while (result == 0 && left > 0) {
    const ssize_t got = read(fd, buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank after its size was announced cannot keep the promise: the
    // connection ends short, as the length tells the client.
    if (got <= 0) {
      result = -1;
      break;
    }
    result = SendAll(ctx, buffer, static_cast<size_t>(got));
    left -= static_cast<uint64_t>(got);
  }
  if (result != 0) ctx.keepAlive = false;
  ctx.reply.clear();
  return result;
}

std::string GetMimeType(const std::string& fileName, int32_t& kind) {
  std::string lower = fileName;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  size_t dot = lower.rfind('.');
  if (dot != std::string::npos && dot + 1 < lower.size()) {
    std::string_view extension = std::string_view(lower).substr(dot + 1);
    for (const MimeRow& row : kMimeTable) {
      if (extension == row.extension) {
        kind = row.kind;
        return row.type;
      }
    }
  }
  kind = kContentText;
  return "text/plain";
}

int32_t ReadBinaryFileToReply(CHttpContext& ctx) {
  FILE* file = fopen(ctx.replyFile.c_str(), "rb");
  if (!file) {
    ctx.replyFileMissing = true;
    ctx.reply = MakeNotFoundPage();
    return kContentBinary;
  }
  char block[10240];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) ctx.reply.append(block, got);
  fclose(file);
  return kContentBinary;
}

int32_t ReadFileToReply(CHttpContext& ctx) {
  struct stat info {};
  if (stat(ctx.replyFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A folder is not a page.
    ctx.replyFileMissing = true;
    ctx.reply = MakeNotFoundPage();
    return ctx.contentKind == kContentBinary ? kContentBinary : 0;
  }
  if (ctx.contentKind == kContentBinary) return ReadBinaryFileToReply(ctx);

  FILE* file = fopen(ctx.replyFile.c_str(), "rb");
  if (!file) {
    ctx.replyFileMissing = true;
    ctx.reply = MakeNotFoundPage();
  } else {
    // Text mode: CR before LF is dropped, a 0x1A byte ends the text.
    char block[10240];
    size_t got;
    bool pendingCr = false;
    bool ended = false;
    while (!ended && (got = fread(block, 1, sizeof block, file)) > 0) {
      for (size_t i = 0; i < got; ++i) {
        char c = block[i];
        if (c == 0x1A) {
          ended = true;
          break;
        }
        if (pendingCr) {
          if (c != '\n') ctx.reply.push_back('\r');
          pendingCr = false;
        }
        if (c == '\r')
          pendingCr = true;
        else
          ctx.reply.push_back(c);
      }
    }
    if (pendingCr) ctx.reply.push_back('\r');
    fclose(file);
  }
  if (IsTemplateName(ctx.replyFile)) ApplyTemplateTokens(ctx);
  return 0;
}

std::string MakeNotFoundPage() {
  return "<!DOCTYPE html><html><head>    <meta charset='utf-8'>    <meta name='viewport' "
         "content='width=device-width, initial-scale=1.0'>    <title>404 Error</title>    <link "
         "href='css/bootstrap.min.css' rel='stylesheet'>    <link href='font-awesome/css/font-awesome.css' "
         "rel='stylesheet'>    <link href='css/animate.css' rel='stylesheet'>    <link href='css/style.css' "
         "rel='stylesheet'></head><body class='gray-bg'>    <div class='middle-box text-center animated "
         "fadeInDown'>        <h1>404</h1>        <h3 class='font-bold'>Page Not Found</h3>        <div "
         "class='error-desc'>            Sorry, but the page you are looking for has note been found. Try "
         "checking the URL for error, then hit the refresh button on your browser or try found something "
         "else in our app.        </div>    </div>    <!-- Mainly scripts -->    <script "
         "src='js/jquery-3.1.1.min.js'></script>    <script src='js/popper.min.js'></script>    <script "
         "src='js/bootstrap.js'></script></body></html>";
}

namespace {

// Digests of served files, kept while the file's identity, size and modification time stay
// the same: a static request then costs a stat, not a read of the whole file.
struct ETagEntry {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  std::string date;
  std::string etag;
};

class ETagCache {
 public:
  bool Find(const std::string& fileName, const struct stat& info, std::string& date, std::string& etag) {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(fileName);
    if (it == entries_.end() || !Same(it->second, info)) return false;
    date = it->second.date;
    etag = it->second.etag;
    return true;
  }
  void Keep(const std::string& fileName, const struct stat& info, const std::string& date, const std::string& etag) {
    std::unique_lock lock(mutex_);
    // A folder of many files is not expected; a bound keeps odd request patterns from growing it.
    if (entries_.size() >= kMaxEntries && entries_.find(fileName) == entries_.end()) entries_.clear();
    entries_[fileName] = ETagEntry{info.st_dev, info.st_ino, info.st_size, info.st_mtim, date, etag};
  }

 private:
  static constexpr size_t kMaxEntries = 4096;
  static bool Same(const ETagEntry& e, const struct stat& info) {
    return e.device == info.st_dev && e.inode == info.st_ino && e.size == info.st_size &&
           e.modified.tv_sec == info.st_mtim.tv_sec && e.modified.tv_nsec == info.st_mtim.tv_nsec;
  }
  std::shared_mutex mutex_;
  std::unordered_map<std::string, ETagEntry> entries_;
};

ETagCache& FileETags() {
  static ETagCache cache;
  return cache;
}

}  // namespace

bool GetFileDateAndETag(const std::string& fileName, std::string& date, std::string& etag) {
  try {
    struct stat info {};
    if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (FileETags().Find(fileName, info, date, etag)) return true;
    date = FormatHttpDate(info.st_mtime);
    cMD5 md5;
    etag = md5.DigestFile(fileName.c_str());
    // A file changed while it was read is digested again on its next request.
    struct stat after {};
    if (!etag.empty() && stat(fileName.c_str(), &after) == 0 && after.st_ino == info.st_ino &&
        after.st_size == info.st_size && after.st_mtim.tv_sec == info.st_mtim.tv_sec &&
        after.st_mtim.tv_nsec == info.st_mtim.tv_nsec)
      FileETags().Keep(fileName, info, date, etag);
    return true;
  } catch (...) {
    return false;
  }
}

std::string FormatHttpDate(time_t time) {
  struct tm t {};
  if (!UtcParts(time, t)) return {};
  return FormatA("%s, %d %s %04d %02d:%02d:%02d GMT", kDayNames[t.tm_wday], t.tm_mday, kMonthNames[t.tm_mon],
                 t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatHttpDateNow(int64_t seconds) { return FormatHttpDate(::time(nullptr) + seconds); }

std::string FormatCookieDate(time_t time) {
  struct tm t {};
  if (!UtcParts(time, t)) return {};
  return FormatA("%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[t.tm_wday], t.tm_mday, kMonthNames[t.tm_mon],
                 t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string LongToText(int32_t value) { return FormatA("%li", value); }
