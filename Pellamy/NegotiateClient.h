// The client side of the Negotiate exchange that opens every connection to the server's port for
// desktop clients, before TLS: each token travels as a 4-byte little-endian length and the token.
// The tokens are GSSAPI's (SPNEGO over Kerberos) for the service "HTTP@<server>", as the
// current user's Kerberos credentials prove it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A failed exchange: the translation key and English text of what failed, and its code.
struct NegotiateFailure {
  std::u16string key;
  std::u16string text;
  uint32_t code = 0;
};

// Longest token taken from the server.
inline constexpr uint32_t kMaxNegotiateToken = 12000;

// Runs the exchange on the connected socket fd (its receive time-out bounds each read) as the
// user whose Kerberos credentials the process holds. True when the exchange completed; false
// with the failure filled.
bool NegotiateWithServer(int fd, const std::string& server, NegotiateFailure& failure);

// One token message; a token of length 0 sends only its length. False on a socket error.
bool SendTokenMessage(int fd, const void* token, uint32_t size);
// One token message: exactly 4 bytes, then exactly that many; false when the peer closed, a read
// failed or the length is above maxSize.
bool ReceiveTokenMessage(int fd, std::string& token, uint32_t maxSize = kMaxNegotiateToken);
