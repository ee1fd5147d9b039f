// The client for requests the programs start themselves (the server to desktop clients and
// print servers, the connector to the server): one TLS connection, one HTTP/1.0 form POST with
// Basic authorization, one reply. No reuse, no keep-alive, no retry.
//
// The peer is verified: its certificate must chain to the configured certificate file (the
// peer's own certificate or a CA; the system's CAs when no file is set) and, unless switched
// off for pinned certificates, carry the host name; the host name goes out as SNI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Where a query's failures are traced: a title ("TimeOut", "Connection Error"...) and a detail
// (the error code, or the host). The process-wide sink serves queries without their own.
struct ssl_st;

using QueryTraceSink = void (*)(std::string_view title, std::string_view detail);
void SetQueryTraceSink(QueryTraceSink sink);

class CTCPQuery {
 public:
  // DNS or NetBIOS name, or dotted IPv4 address, of the peer (ANSI).
  std::string hostName;
  // TCP port of the peer; only the low 16 bits count.
  int32_t port = 1564;
  // PEM file of the certificate(s) the peer's certificate must chain to; empty: the system's CAs.
  std::string certificateFile;
  // Whether the peer's certificate must name hostName (off when the file pins the peer itself).
  bool verifyHostName = true;
  // Receive time-out of the handshake's reads and of the reply; with readWholeReply the
  // deadline of the whole reply.
  int32_t receiveTimeoutMs = 20000;
  // The form field is the command followed by this ("30" for the connector's commands).
  std::string fieldSuffix;
  // Form fields put before the message's field ("name=value&..."), sent as they stand.
  std::string formFields;
  // Runs on the connected socket before the TLS handshake (an exchange the peer expects
  // first); a non-empty result is the query's answer and ends it.
  std::function<std::u16string(int fd)> beforeTls;
  // false: the reply is what one read delivers, at most replyLimit bytes. true: the reply is
  // read until the peer closes or the body its Content-Length announces is in, across TLS
  // records, within receiveTimeoutMs in all; one longer than replyLimit is refused ("Reply too
  // long", 10040).
  bool readWholeReply = false;
  size_t replyLimit = 999;
  // The explanation of the error document that stands for a 401 answer.
  std::u16string unauthorizedText = u"Unauthorized access";
  // Gives the text shown for a failure (key "Unknown_host", "Socket_error", "Connection_error",
  // "SSL_creation_error" or "SSL_Error") in place of its English text; none: the English.
  std::function<std::u16string(std::u16string_view key, std::u16string_view text)> translate;
  // Lets another thread cut the exchange short by shutting its socket down: watchSocket is
  // given the socket once made and again once connected (false: the query ends at once, with
  // an error document), unwatchSocket before it is closed. Both or neither.
  std::function<bool(int fd)> watchSocket;
  std::function<void(int fd)> unwatchSocket;
  // This query's trace; the process-wide sink when empty.
  std::function<void(std::string_view title, std::string_view detail)> trace;

  // Posts "/" + command with the body command + fieldSuffix + "=" and the message as "\u"
  // escapes, with credentials ("user:password") as Basic authorization. Gives the reply as read
  // (status line, headers and body, from UTF-8), the error document of MakeErrorXml, or empty
  // text when the peer sent nothing readable. Never throws.
  std::u16string Query(const std::u16string& message, const std::string& credentials, const std::string& command);

  // A message too large to hold at once (a spool file), already "\u"-escaped: its length in
  // bytes and the writer of its pieces in order. next appends the next piece to its (emptied)
  // buffer and returns true, appending nothing at the end; false when the message cannot be
  // read further.
  struct EscapedMessage {
    uint64_t escapedBytes = 0;
    std::function<bool(std::string& piece)> next;
  };
  // As Query, with the message written piece by piece as it is made: memory holds one piece,
  // whatever the message's length. A message that cannot be read, or whose length is not the
  // one announced, ends the exchange with an error document ("Message not read") before the
  // peer has the body it announced.
  std::u16string QueryStreamed(const EscapedMessage& message, const std::string& credentials,
                               const std::string& command);
  // Fills `piece` with the next part of a message and answers true, or answers false when the
  // message is complete; sets `failed` when it could not make the part.
  using MessagePieces = std::function<bool(std::u16string& piece, bool& failed)>;
  // QueryStreamed with a message of `units` UTF-16 units in all, handed over in pieces and
  // "\u"-escaped as they come.
  std::u16string QueryPieces(uint64_t units, const MessagePieces& next, const std::string& credentials,
                             const std::string& command);

  // Plain TCP: sends data, ends the sending direction and gives the bytes of one read (at most
  // 999, within 10 s), or empty text on any failure. Never throws.
  static std::string QueryNoSSL(const std::string& host, int32_t port, const std::string& data);

  // The request text that Query sends (with no field suffix and no form fields).
  static std::string ComposeRequest(const std::u16string& message, const std::string& credentials,
                                    const std::string& command, std::string_view fieldSuffix = {},
                                    std::string_view formFields = {});
  // The request head of QueryStreamed, up to and with the "=" of the message's field.
  static std::string ComposeStreamedHead(const std::string& credentials, const std::string& command,
                                         uint64_t escapedBytes, std::string_view fieldSuffix = {},
                                         std::string_view formFields = {});

 private:
  // One exchange: connection, TLS, send (an empty text when the request went out, else the
  // failure's explanation, "TimeOut" for a time-out), reply.
  std::u16string Exchange(const std::function<std::u16string(ssl_st*)>& send);
};
