// The Negotiate exchange that opens every connection of the desktop clients' port, before TLS:
// the client's tokens and the server's answers travel as messages of a 4-byte little-endian
// length and the token. On this system the tokens are GSSAPI's (MIT Kerberos, SPNEGO with
// Kerberos), and the Kerberos name "user@REALM" becomes the Windows account "DOMAIN\user"
// through the realm-to-domain map. A client that fails the exchange is not refused here: it
// simply has no Windows account name, and the login decides what it may do.
#pragma once

#include "Kestrum/auth/RealmDomainMap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NegotiateSettings {
  // The acceptor's keytab (the service key of HTTP/<host>); empty: the default keytab
  // (KRB5_KTNAME, else the system's).
  std::string keytab;
  CRealmDomainMap realms;
  // A token above this size fails the exchange before it is read (the Negotiate package's
  // maximum token size).
  uint32_t maxTokenSize = 48000;
  // Each message must arrive whole within this time, so a silent client can't hold a worker.
  int messageTimeoutMs = 30000;
  // The exchange fails when it has not completed after this many client messages.
  int maxRounds = 8;
};

// The settings from the product key: "NegotiateKeytab" and "NegotiateRealmMap".
NegotiateSettings LoadNegotiateSettings();

// Reads one message: 4-byte little-endian length, then exactly that many bytes, nothing more.
// False for a length of 0 or above maxSize (nothing read behind the length), a closed
// connection, a socket error, a message not complete within timeoutMs or a stop request
// (*stop != 0, when given; seen within 100 ms).
bool ReadNegotiateMessage(int fd, uint32_t maxSize, int timeoutMs, std::vector<uint8_t>& token,
                          const std::atomic<int32_t>* stop = nullptr);
// Writes the token as one message; false when it could not all be written within timeoutMs
// or a stop was requested.
bool WriteNegotiateMessage(int fd, const void* token, size_t size, int timeoutMs,
                           const std::atomic<int32_t>* stop = nullptr);

// The server side of the exchange on a connected socket: true when it completed, with the
// client's Kerberos name ("user@REALM"). An empty answer token is not sent at all. Failures
// with a text of their own are logged; a failed read or a refused token is not. A stop request
// (*stop != 0, when given) ends the exchange as failed.
bool DoAuthentication(int fd, const NegotiateSettings& settings, std::string& clientName,
                      const std::atomic<int32_t>* stop = nullptr);

// "DOMAIN\user" of a Kerberos name "user@REALM" whose realm is mapped; false for a name with
// more than one component (services, hosts, the anonymous principal), an unmapped realm or a
// name that is not valid UTF-8.
bool WindowsAccountOfPrincipal(const std::string& principal, const CRealmDomainMap& realms, std::u16string& account);

// The exchange and the mapping together: the Windows account name of the client, or an empty
// text when the exchange failed or the name is not mapped (logged). The socket is positioned
// behind the last message of the exchange, ready for the TLS handshake.
std::u16string NegotiateWindowsAccount(int fd, const NegotiateSettings& settings,
                                       const std::atomic<int32_t>* stop = nullptr);
