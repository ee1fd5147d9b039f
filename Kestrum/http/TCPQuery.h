// The server's client for requests it starts itself: one TLS connection, one HTTP/1.0 form POST
// with Basic authorization, one read of the reply. No reuse, no keep-alive, no retry.
//
// The peer is verified: its certificate must chain to the configured certificate file (the
// peer's own certificate or a CA; the system's CAs when no file is set) and, unless switched
// off for pinned certificates, carry the host name; the host name goes out as SNI.
#pragma once

#include <cstdint>
#include <string>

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
  // Receive time-out of the handshake's reads and of the reply.
  int32_t receiveTimeoutMs = 20000;

  // Posts "/" + command with the body command "=" and the message as "\u" escapes, with
  // credentials ("user:password") as Basic authorization. Gives the reply as read (status line,
  // headers and what the first read of at most 999 bytes delivered), the error document of
  // MakeErrorXml, or empty text when the peer sent nothing readable. Never throws.
  std::u16string Query(const std::u16string& message, const std::string& credentials, const std::string& command);

  // Plain TCP: sends data, ends the sending direction and gives the bytes of one read (at most
  // 999, within 10 s), or empty text on any failure. Never throws.
  static std::string QueryNoSSL(const std::string& host, int32_t port, const std::string& data);

  // The request text that Query sends.
  static std::string ComposeRequest(const std::u16string& message, const std::string& credentials,
                                    const std::string& command);
};
