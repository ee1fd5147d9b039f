// The system's words for an error code, and the error reply document of the server.
//
// An error code is what a failing call left behind. Codes below 200 are errno values and read
// with the system's own message (strerror_r). Codes from 200 up are the Windows codes that the
// socket, pipe and service layers report by number (10060 for a time-out, 231 for a busy pipe,
// 1060 for a service that is not installed, ...): those of the socket layer that have an errno
// counterpart read with that errno's message, the rest with a text of our own. Any other code
// reads as the system's "Unknown error" line. No operation here fails: each returns a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Windows codes that callers pass by number.
enum : uint32_t {
  kErrorFileNotFound = 2,  // same number as ENOENT
  kErrorWriteFault = 29,   // a write that did not reach its store
  kErrorPipeBusy = 231,
  kErrorMoreData = 234,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceNotActive = 1062,
  kErrorExtendedError = 1208,
  kWsaTimedOut = 10060,
  kWsaUnauthorized = 10111,  // the code the outbound client gives an HTTP 401 answer
};

// "Operation failed with error %d: %s": the code as a signed decimal number (a code with its
// top bit set prints negative) and the system's message for it, untrimmed.
std::u16string SystemErrorText(uint32_t code);

// "-" for 0 (no failure); otherwise SystemErrorText, except that kErrorExtendedError gives the network provider's own error as
// "%s failed with code %ld; %s" (provider, provider's code, provider's text) when one was
// recorded on this thread with SetNetworkProviderError.
std::u16string FormatErrorText(uint32_t code);

// The provider error that FormatErrorText(kErrorExtendedError) reports on the calling thread.
// A layer that fails with kErrorExtendedError records its own error here first.
void SetNetworkProviderError(int32_t providerCode, std::u16string_view text, std::u16string_view provider);
void ClearNetworkProviderError();

// The text unchanged for code 0; else the text, "\n" when the text is not empty, and
// FormatErrorText of the code.
std::u16string AppendErrorText(std::u16string_view text, uint32_t code);

// The server's error reply in place of a peer's answer:
//   <?xml version="1.0" encoding="utf-8"?>\r\n
//   <velmo30><error id="CODE" explain="TEXT" details="DETAILS"></error></velmo30>
// id is the code in unsigned decimal, explain the first 150 UTF-16 units of the caller's text
// (149 where the 150th would split a surrogate pair), details FormatErrorText of the code; both
// texts are XML-escaped after the cut.
std::u16string MakeErrorXml(uint32_t code, std::u16string_view text);
