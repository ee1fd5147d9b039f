// The connector's client of the central server: every command it posts (connectorsettings,
// status, preprocess, process, status_job, process_image, process_spooler) goes through
// QueryServer, one verified TLS connection per message (common/TCPQuery.h).
//
// Settings, read afresh for every message (connector key, then product key):
//   ConnectorHost      server name or address (ANSI), default "localhost"
//   ConnectorHostPort  port, default 1562 (low 16 bits)
//   ConnectorWait      seconds for the whole reply, default 30; half for "status" and
//                      "connectorsettings"; 0 waits the longest bounded time, 300 s
//   ConnectorHostCert  PEM file the server's certificate must chain to; empty: the system's CAs.
//                      The certificate must also name ConnectorHost.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/TCPQuery.h"

// The longest reply taken from the server; a longer one is an error reply.
inline constexpr size_t kServerReplyLimit = 1 << 20;
// ConnectorWait 0 waits this long.
inline constexpr uint32_t kLongestWaitSeconds = 300;

// The Basic credentials of this print server: the connectors' login prefix, the print
// server's name (ConnectorPrintServer, as UTF-8; empty when it cannot be converted), ":" and
// the connector password. "" when the settings could not be read just now: a call with it is
// not sent.
std::string ConnectorCredentials();

// Whole-reply time-out of a command, in milliseconds.
int32_t ServerReplyTimeoutMs(const std::string& command);

// The code of the error reply for a message that was not sent: none of the connector's call
// turns came free within the reply time (WSAEPROCLIM, "too many tasks"), no connector password
// could be read, the connector's settings could not be read, or the connector ran out of
// descriptors or memory. The server was not asked:
// this is no sign that it is out of reach, and the caller may ask again.
inline constexpr uint32_t kServerCallNotSent = 10067;

// The code of the error reply for a call a stop cut short (WSAEINTR): the server may have had
// the message or not, and gave no answer. A job asked so is asked again by the connector's next
// run under the same identity (the server answers it from its log).
inline constexpr uint32_t kServerCallStopped = 10004;

// What cuts server calls short: Stop() ends the calls in flight under it at once (their
// connection is shut down) and every later one before it is sent, each with the reply of
// kServerCallStopped, until Reset(). Safe from any thread.
class ServerCallStop {
 public:
  ServerCallStop() = default;
  ServerCallStop(const ServerCallStop&) = delete;
  ServerCallStop& operator=(const ServerCallStop&) = delete;

  void Stop();
  void Reset();
  bool Stopped() const;
  // A call's connection is shut down by a Stop while watched: false when stopped already.
  bool Watch(int fd);
  // Before the connection is closed.
  void Unwatch(int fd);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<int> watched_;  // sockets of the calls in flight
};

// The connector's stop: every server call of the process takes it.
ServerCallStop& ProcessServerCalls();

// While it lives, the server calls of this thread also take `stop` (a job thread's own stop).
class ServerCallScope {
 public:
  explicit ServerCallScope(ServerCallStop& stop);
  ~ServerCallScope();
  ServerCallScope(const ServerCallScope&) = delete;
  ServerCallScope& operator=(const ServerCallScope&) = delete;

 private:
  ServerCallStop* previous_;
};

// Posts the message with the command ("/" + command, body command + "30=" + "\u" escapes) and
// gives the server's whole reply (status line, headers and document) from UTF-8, or the error
// reply of MakeErrorReply in the server's own form: every failure, a 401 answer (10111,
// "Unauthorized access. Query: <message>."), a time-out (10060) and an empty reply (10054,
// "Host Error") come back that way, and so does a message not sent (kServerCallNotSent). At most
// four calls of the process are under way at once; a call waits for its turn at most as long as
// for its reply. A stop (ProcessServerCalls, or the thread's ServerCallScope) ends the wait for
// a turn and the exchange at once, with the reply of kServerCallStopped. Never throws.
std::u16string QueryServer(const std::u16string& message, const std::string& credentials, const std::string& command);

// As QueryServer for a message too large to hold (the spool upload), written piece by piece
// as it is made; head (the start of the document) stands for it in the traces and the 401
// explanation.
std::u16string QueryServerStreamed(const std::u16string& head, const CTCPQuery::EscapedMessage& message,
                                   const std::string& credentials, const std::string& command);

// <?xml version="1.0" encoding="utf-8"?>\r\n<velmo30><error id=".." explain=".." details=".."></error></velmo30>
std::u16string MakeErrorReply(uint32_t code, const std::u16string& text);

// Whether the reply is QueryServer's own for a connection the server dropped before answering
// (reset, closed without a reply).
bool IsDroppedReply(const std::u16string& reply);

// Whether the reply is QueryServer's own for a message it did not send (kServerCallNotSent).
bool IsNotSentReply(const std::u16string& reply);

// Whether the reply is QueryServer's own for a server that refused the connection (nothing
// listens on its port: stopped, or restarting).
bool IsRefusedReply(const std::u16string& reply);

// Whether the reply is QueryServer's own for a call a stop cut short (kServerCallStopped).
bool IsStoppedReply(const std::u16string& reply);
