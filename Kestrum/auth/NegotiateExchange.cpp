#include "Kestrum/auth/NegotiateExchange.h"

#include "platform/text/CharsetConvert.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "common/StringUtil.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {


using Clock = std::chrono::steady_clock;

constexpr long long kStopSliceMs = 100;

// Waits until the socket is ready for `events` or the deadline passes, in slices short enough
// that a stop request (*stop != 0) is seen at once.
bool WaitReady(int fd, short events, Clock::time_point deadline, const std::atomic<int32_t>* stop) {
  for (;;) {
    if (stop && stop->load() != 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, kStopSliceMs)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool ReadExactly(int fd, uint8_t* data, size_t size, Clock::time_point deadline, const std::atomic<int32_t>* stop) {
  size_t done = 0;
  while (done < size) {
    if (!WaitReady(fd, POLLIN, deadline, stop)) return false;
    ssize_t n = recv(fd, data + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline, const std::atomic<int32_t>* stop) {
  size_t done = 0;
  while (done < size) {
    if (!WaitReady(fd, POLLOUT, deadline, stop)) return false;
    ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  return true;
}

// The texts of the failed credentials acquisition, by the nearest GSSAPI reason.
std::u16string AcquireCredsText(OM_uint32 major, OM_uint32 minor) {
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH:
      return u"AcquireCreds failed. The requested security package does not exist.";
    case GSS_S_NO_CRED:
      return u"AcquireCreds failed. No credentials are available in the security package.";
    case GSS_S_DEFECTIVE_CREDENTIAL:
    case GSS_S_CREDENTIALS_EXPIRED:
      return u"AcquireCreds failed. The credentials supplied to the package were not recognized.";
    default:
      break;
  }
  if (minor == ENOMEM) return u"AcquireCreds failed. Not enough memory is available to complete the request.";
  return u"AcquireCreds failed. Unknown Error.";
}

// Releases the exchange's GSSAPI objects on every way out.
struct GssExchange {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t client = GSS_C_NO_NAME;
  ~GssExchange() {
    OM_uint32 minor = 0;
    if (client != GSS_C_NO_NAME) gss_release_name(&minor, &client);
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
  }
};

bool AcquireAcceptorCredentials(const NegotiateSettings& settings, gss_cred_id_t& cred) {
  OM_uint32 major = 0, minor = 0;
  if (settings.keytab.empty()) {
    major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &cred, nullptr,
                             nullptr);
  } else {
    gss_key_value_element_desc element{"keytab", settings.keytab.c_str()};
    gss_key_value_set_desc store{1, &element};
    major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &store,
                                  &cred, nullptr, nullptr);
  }
  if (GSS_ERROR(major)) {
    LogSystemError(AcquireCredsText(major, minor), 0);
    cred = GSS_C_NO_CREDENTIAL;
    return false;
  }
  return true;
}

bool ReadSetting(std::u16string_view name, std::string& value) {
  std::u16string text;
  if (!RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, text, u"")) return false;
  value = TrimWhitespaceA(WideToUtf8NoThrow(text));
  return !value.empty();
}

}  // namespace

NegotiateSettings LoadNegotiateSettings() {
  NegotiateSettings settings;
  std::string value;
  if (ReadSetting(u"NegotiateKeytab", value)) settings.keytab = value;
  if (ReadSetting(u"NegotiateRealmMap", value)) settings.realms = CRealmDomainMap::Parse(value);
  return settings;
}

bool ReadNegotiateMessage(int fd, uint32_t maxSize, int timeoutMs, std::vector<uint8_t>& token,
                          const std::atomic<int32_t>* stop) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t head[4];
  if (!ReadExactly(fd, head, sizeof head, deadline, stop)) return false;
  uint32_t length = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                    static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
  if (length == 0 || length > maxSize) return false;
  token.resize(length);
  return ReadExactly(fd, token.data(), length, deadline, stop);
}

bool WriteNegotiateMessage(int fd, const void* token, size_t size, int timeoutMs, const std::atomic<int32_t>* stop) {
  if (size > UINT32_MAX) return false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint32_t length = static_cast<uint32_t>(size);
  uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                     static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  return WriteAll(fd, head, sizeof head, deadline, stop) &&
         WriteAll(fd, static_cast<const uint8_t*>(token), size, deadline, stop);
}

bool DoAuthentication(int fd, const NegotiateSettings& settings, std::string& clientName,
                      const std::atomic<int32_t>* stop) {
  GssExchange gss;
  if (!AcquireAcceptorCredentials(settings, gss.cred)) return false;

  std::vector<uint8_t> input;
  for (int round = 0;; ++round) {
    if (round >= settings.maxRounds) return false;
    if (!ReadNegotiateMessage(fd, settings.maxTokenSize, settings.messageTimeoutMs, input, stop)) return false;
    gss_buffer_desc in{input.size(), input.data()};
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 major = gss_accept_sec_context(&minor, &gss.context, gss.cred, &in, GSS_C_NO_CHANNEL_BINDINGS, &client,
                                             nullptr, &out, nullptr, nullptr, nullptr);
    if (client != GSS_C_NO_NAME) {
      if (gss.client != GSS_C_NO_NAME) gss_release_name(&minor, &gss.client);
      gss.client = client;
    }
    // A refusal token is not sent: the client learns of the failure at the TLS handshake.
    bool sent = GSS_ERROR(major) || out.length == 0 ||
                WriteNegotiateMessage(fd, out.value, out.length, settings.messageTimeoutMs, stop);
    gss_release_buffer(&minor, &out);
    if (GSS_ERROR(major)) return false;
    if (!sent) {
      LogSystemError(u"GenServerContext failed - Sending message failed", 0);
      return false;
    }
    if (!(major & GSS_S_CONTINUE_NEEDED)) break;
  }

  OM_uint32 minor = 0;
  gss_buffer_desc name{0, nullptr};
  if (gss.client == GSS_C_NO_NAME || GSS_ERROR(gss_display_name(&minor, gss.client, &name, nullptr))) {
    LogSystemError(u"Could not get the client name", 0);
    return false;
  }
  clientName.assign(static_cast<const char*>(name.value), name.length);
  gss_release_buffer(&minor, &name);
  return true;
}

bool WindowsAccountOfPrincipal(const std::string& principal, const CRealmDomainMap& realms, std::u16string& account) {
  size_t at = principal.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == principal.size()) return false;
  std::string user = principal.substr(0, at);
  // One plain component only: "host/pc@REALM" or an escaped character is no user account.
  if (user.find_first_of(std::string_view("/\\@\0", 4)) != std::string::npos) return false;
  std::string domain;
  if (!realms.DomainOfRealm(principal.substr(at + 1), domain)) return false;
  try {
    account = Utf8ToWide(domain + "\\" + user);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::u16string NegotiateWindowsAccount(int fd, const NegotiateSettings& settings, const std::atomic<int32_t>* stop) {
  std::string principal;
  if (!DoAuthentication(fd, settings, principal, stop)) return {};
  std::u16string account;
  if (!WindowsAccountOfPrincipal(principal, settings.realms, account)) {
    std::u16string shown;
    try {
      shown = Utf8ToWide(principal);
    } catch (const std::exception&) {
      shown = u"(not UTF-8)";
    }
    LogSystemError(u"Could not get the client name: no Windows account for " + shown, 0);
    return {};
  }
  return account;
}
