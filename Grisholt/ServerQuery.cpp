#include "Grisholt/ServerQuery.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <algorithm>
#include <semaphore>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/ConnectorLoginPrefix.h"
#include "common/DebugTrace.h"
#include "common/ErrorText.h"
#include "common/LogWriter.h"
#include "common/TCPQuery.h"

static constexpr uint32_t kWsaConnectionReset = 10054;
static constexpr uint32_t kLargestWaitSeconds = 2000000;
static constexpr char16_t kNotSentExplanation[] = u"Not sent: every call to the server is busy";

// The server serves a few connections of one address at a time and resets the rest, and a
// busy queue has a job thread per job: the connector's calls take turns, a few at a time.
static constexpr std::ptrdiff_t kConcurrentServerCalls = 4;

static std::counting_semaphore<kConcurrentServerCalls>& ServerCallTurns() {
  static std::counting_semaphore<kConcurrentServerCalls> turns(kConcurrentServerCalls);
  return turns;
}

void ServerCallStop::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Ends a blocked connect, handshake or read at once; the call closes its socket itself.
  for (int fd : watched_) shutdown(fd, SHUT_RDWR);
}

void ServerCallStop::Reset() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

bool ServerCallStop::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool ServerCallStop::Watch(int fd) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  if (std::find(watched_.begin(), watched_.end(), fd) == watched_.end()) watched_.push_back(fd);
  return true;
}

void ServerCallStop::Unwatch(int fd) {
  std::lock_guard lock(mutex_);
  watched_.erase(std::remove(watched_.begin(), watched_.end(), fd), watched_.end());
}

ServerCallStop& ProcessServerCalls() {
  static ServerCallStop* stop = new ServerCallStop;  // outlives every caller, also at exit
  return *stop;
}

namespace {
thread_local ServerCallStop* t_threadStop = nullptr;

// The stops a call of this thread takes.
struct CallStops {
  ServerCallStop* thread = t_threadStop;
  bool Stopped() const { return ProcessServerCalls().Stopped() || (thread && thread->Stopped()); }
  bool Watch(int fd) const { return ProcessServerCalls().Watch(fd) && (!thread || thread->Watch(fd)); }
  void Unwatch(int fd) const {
    ProcessServerCalls().Unwatch(fd);
    if (thread) thread->Unwatch(fd);
  }
};
}  // namespace

ServerCallScope::ServerCallScope(ServerCallStop& stop) : previous_(t_threadStop) { t_threadStop = &stop; }

ServerCallScope::~ServerCallScope() { t_threadStop = previous_; }

namespace {
// Holds one turn for the life of a call; the wait for it ends with a stop.
class ServerCallTurn {
 public:
  ServerCallTurn(int32_t waitMs, const CallStops& stops) : held_(false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100));
      if (slice.count() <= 0 || stops.Stopped()) return;
      if ((held_ = ServerCallTurns().try_acquire_for(slice))) return;
    }
  }
  ~ServerCallTurn() {
    if (held_) ServerCallTurns().release();
  }
  ServerCallTurn(const ServerCallTurn&) = delete;
  ServerCallTurn& operator=(const ServerCallTurn&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_;
};
}  // namespace

std::string ConnectorCredentials() {
  // The name and the password of one read: a name that could not be read is no empty name, and
  // the server would take a login under another name for a renamed print server, or refuse it.
  ConnectorRegistryValues values;
  if (!values.Read()) return {};
  return WideToUtf8OrEmpty(std::u16string(kConnectorLoginPrefix)) +
         WideToUtf8OrEmpty(values.String(u"ConnectorPrintServer", u"")) + ":" + values.HostPassword();
}

static int32_t ReplyTimeoutMs(uint32_t wait, const std::string& command) {
  if (wait == 0) wait = kLongestWaitSeconds;
  if (wait > kLargestWaitSeconds) wait = kLargestWaitSeconds;  // keeps the milliseconds in range
  const bool half = command == "status" || command == "connectorsettings";
  return static_cast<int32_t>(wait * (half ? 500u : 1000u));
}

int32_t ServerReplyTimeoutMs(const std::string& command) {
  uint32_t wait = 30;
  ConnectorGetDword(u"ConnectorWait", wait, 30);
  return ReplyTimeoutMs(wait, command);
}

std::u16string MakeErrorReply(uint32_t code, const std::u16string& text) { return MakeErrorXml(code, text); }

bool IsNotSentReply(const std::u16string& reply) {
  static const std::u16string kMark =
      u"<velmo30><error id=\"" + IntToText(static_cast<int32_t>(kServerCallNotSent)) + u"\" explain=\"Not sent: ";
  return reply.find(kMark) != std::u16string::npos && reply.find(u"HTTP/") == std::u16string::npos;
}

// Whether count more descriptors can be opened just now.
static bool DescriptorsToSpare(int count) {
  std::vector<int> held;
  bool spare = true;
  for (int i = 0; i < count && spare; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) spare = false;
    else held.push_back(fd);
  }
  for (int fd : held) close(fd);
  return spare;
}

static uint32_t LocalErrorCode(const std::u16string& reply);

bool IsDroppedReply(const std::u16string& reply) {
  const uint32_t code = LocalErrorCode(reply);
  return code == kWsaConnectionReset || code == ECONNRESET || code == EPIPE;
}

bool IsRefusedReply(const std::u16string& reply) { return LocalErrorCode(reply) == ECONNREFUSED; }

bool IsStoppedReply(const std::u16string& reply) { return LocalErrorCode(reply) == kServerCallStopped; }

static std::u16string StoppedReply(const std::u16string& message) {
  WriteQueryTrace(u"Stopped", IntToText(static_cast<int32_t>(kServerCallStopped)), message, "TCPQuery",
                  "CTCPQuery::Query", __LINE__);
  return MakeErrorReply(kServerCallStopped, u"Stopped: the connector is stopping");
}

// The code of the connector's own error reply, 0 for anything else (a server's answer).
static uint32_t LocalErrorCode(const std::u16string& reply) {
  if (reply.find(u"HTTP/") != std::u16string::npos) return 0;
  static const std::u16string kMark = u"<velmo30><error id=\"";
  const size_t at = reply.find(kMark);
  if (at == std::u16string::npos) return 0;
  uint32_t code = 0;
  for (size_t i = at + kMark.size(); i < reply.size() && reply[i] >= u'0' && reply[i] <= u'9' && code < 100000000; ++i)
    code = code * 10 + static_cast<uint32_t>(reply[i] - u'0');
  return code;
}

// One call to the server: the settings, a turn, the exchange that `run` makes and the error
// replies. message names the call in the traces and the 401 explanation.
static std::u16string CallServer(const std::u16string& message, const std::string& credentials,
                                 const std::string& command, const std::function<std::u16string(CTCPQuery&)>& run) {
  const CallStops stops;
  if (stops.Stopped()) return StoppedReply(message);
  // Without a password the server could only refuse the call: that says nothing of whether it
  // can be reached (the password may not have been readable just now).
  if (credentials.empty() || credentials.back() == ':') {
    WriteQueryTrace(u"Not sent", u"no connector password", message, "TCPQuery", "CTCPQuery::Query", __LINE__);
    return MakeErrorReply(kServerCallNotSent, u"Not sent: no connector password");
  }
  // The settings below and the connection each take a descriptor: with none to spare, the call
  // would fail here, not at the server.
  if (!DescriptorsToSpare(2)) {
    WriteQueryTrace(u"Not sent", u"no descriptor to spare", message, "TCPQuery", "CTCPQuery::Query", __LINE__);
    return MakeErrorReply(kServerCallNotSent, u"Not sent: out of resources (" + SystemErrorText(EMFILE) + u")");
  }
  // Read as one: a setting that could not be read just now would otherwise stand as its
  // default, and a call to "localhost" would fail as if the server were out of reach.
  ConnectorRegistryValues settings;
  if (!settings.Read()) {
    WriteQueryTrace(u"Not sent", u"settings not readable", message, "TCPQuery", "CTCPQuery::Query", __LINE__);
    return MakeErrorReply(kServerCallNotSent, u"Not sent: the connector's settings could not be read");
  }
  try {
    CTCPQuery query;
    query.hostName = settings.StringA(u"ConnectorHost", "localhost");
    query.port = static_cast<int32_t>(settings.Dword(u"ConnectorHostPort", 1562) & 0xFFFF);
    query.certificateFile = WideToUtf8OrEmpty(settings.String(u"ConnectorHostCert", u""));
    query.receiveTimeoutMs = ReplyTimeoutMs(settings.Dword(u"ConnectorWait", 30), command);
    query.fieldSuffix = "30";
    query.readWholeReply = true;
    query.replyLimit = kServerReplyLimit;
    query.unauthorizedText = u"Unauthorized access. Query: " + message + u".";
    query.trace = [&message](std::string_view title, std::string_view detail) {
      WriteQueryTrace(AnsiStringToWide(std::string(title)), AnsiStringToWide(std::string(detail)), message, "TCPQuery",
                      "CTCPQuery::Query", __LINE__);
    };

    WriteDebugTraceShort(u"TCPQuery send query ...", u"");
    // A turn is waited for as long as a reply would be. None within that time says only that
    // this connector's own calls are busy, not that the server is out of reach: the message
    // was not sent, and the reply says so in a code of its own.
    query.watchSocket = [&stops](int fd) { return stops.Watch(fd); };
    query.unwatchSocket = [&stops](int fd) { stops.Unwatch(fd); };
    ServerCallTurn turn(query.receiveTimeoutMs, stops);
    if (stops.Stopped()) return StoppedReply(message);
    if (!turn.Held()) {
      WriteQueryTrace(u"Not sent", IntToText(static_cast<int32_t>(kServerCallNotSent)), message, "TCPQuery",
                      "CTCPQuery::Query", __LINE__);
      return MakeErrorReply(kServerCallNotSent, kNotSentExplanation);
    }
    std::u16string reply = run(query);
    // Whatever came of a call the stop cut short, it is no answer.
    if (stops.Stopped()) return StoppedReply(message);
    // Out of descriptors or memory here: the server was never tried, so it is not out of reach.
    const uint32_t local = LocalErrorCode(reply);
    if (local == EMFILE || local == ENFILE || local == ENOBUFS || local == ENOMEM) {
      WriteQueryTrace(u"Not sent", IntToText(static_cast<int32_t>(local)), message, "TCPQuery", "CTCPQuery::Query",
                      __LINE__);
      return MakeErrorReply(kServerCallNotSent, u"Not sent: out of resources (" + SystemErrorText(local) + u")");
    }
    if (reply.empty()) {
      // The connection closed without an answer: that is no verdict, whatever the caller does.
      WriteQueryTrace(u"Host Error", u"10054", message, "TCPQuery", "CTCPQuery::Query", __LINE__);
      reply = MakeErrorReply(kWsaConnectionReset, u"Host Error");
    }
    WriteDebugTraceShort(u"TCPQuery send query - OK", u"");
    return reply;
  } catch (...) {
    std::u16string text = u"Unknown error - CTCPQuery::Query. Query: " + message + u".";
    CLogWriter().WriteEventLine(text);
    WriteDebugTraceShort(u"TCPQuery (2)", u"WSA_E_CANCELLED");
    return MakeErrorReply(kWsaUnauthorized, text);
  }
}

std::u16string QueryServer(const std::u16string& message, const std::string& credentials, const std::string& command) {
  return CallServer(message, credentials, command,
                    [&](CTCPQuery& query) { return query.Query(message, credentials, command); });
}

std::u16string QueryServerStreamed(const std::u16string& head, const CTCPQuery::EscapedMessage& message,
                                   const std::string& credentials, const std::string& command) {
  return CallServer(head, credentials, command,
                    [&](CTCPQuery& query) { return query.QueryStreamed(message, credentials, command); });
}
