#include "common/ErrorText.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/StringUtil.h"

namespace {

// Numbers from here up are Windows codes; below are errno values (Linux's stay under 134).
const uint32_t kFirstWindowsCode = 200;

// How a Windows code reads: through an errno, a resolver error, or a text of our own.
struct WindowsCode {
  uint32_t code;
  int errnoValue;    // 0: none
  int resolverCode;  // 0: none (EAI_* values are negative)
  const char* text;  // used when neither of the above is set
};

const WindowsCode kWindowsCodes[] = {
    {29, 0, 0, "The system cannot write to the specified device"},
    {231, 0, 0, "All instances of the pipe are busy"},
    {232, EPIPE, 0, nullptr},
    {233, ENOTCONN, 0, nullptr},
    {234, 0, 0, "More data is available"},
    {1051, 0, 0, "Other running services depend on this service"},
    {1052, 0, 0, "The control is not valid for this service"},
    {1053, 0, 0, "The service did not answer the start or control request in time"},
    {1056, 0, 0, "The service is already running"},
    {1058, 0, 0, "The service is disabled"},
    {1060, 0, 0, "The service is not installed"},
    {1061, 0, 0, "The service cannot accept control messages now"},
    {1062, 0, 0, "The service has not been started"},
    {1066, 0, 0, "The service ended with an error of its own"},
    {1067, 0, 0, "The service's process ended unexpectedly"},
    {1068, 0, 0, "A service this service depends on failed to start"},
    {1069, 0, 0, "The service could not log on"},
    {1072, 0, 0, "The service is marked for removal"},
    {1073, 0, 0, "The service already exists"},
    {1077, 0, 0, "The service has not been started since the system started"},
    {1208, 0, 0, "An extended network error occurred"},
    // The socket layer's codes are 10000 plus the BSD errno of the same meaning.
    {10004, EINTR, 0, nullptr},
    {10009, EBADF, 0, nullptr},
    {10013, EACCES, 0, nullptr},
    {10014, EFAULT, 0, nullptr},
    {10022, EINVAL, 0, nullptr},
    {10024, EMFILE, 0, nullptr},
    {10035, EWOULDBLOCK, 0, nullptr},
    {10036, EINPROGRESS, 0, nullptr},
    {10037, EALREADY, 0, nullptr},
    {10038, ENOTSOCK, 0, nullptr},
    {10039, EDESTADDRREQ, 0, nullptr},
    {10040, EMSGSIZE, 0, nullptr},
    {10041, EPROTOTYPE, 0, nullptr},
    {10042, ENOPROTOOPT, 0, nullptr},
    {10043, EPROTONOSUPPORT, 0, nullptr},
    {10044, ESOCKTNOSUPPORT, 0, nullptr},
    {10045, EOPNOTSUPP, 0, nullptr},
    {10046, EPFNOSUPPORT, 0, nullptr},
    {10047, EAFNOSUPPORT, 0, nullptr},
    {10048, EADDRINUSE, 0, nullptr},
    {10049, EADDRNOTAVAIL, 0, nullptr},
    {10050, ENETDOWN, 0, nullptr},
    {10051, ENETUNREACH, 0, nullptr},
    {10052, ENETRESET, 0, nullptr},
    {10053, ECONNABORTED, 0, nullptr},
    {10054, ECONNRESET, 0, nullptr},
    {10055, ENOBUFS, 0, nullptr},
    {10056, EISCONN, 0, nullptr},
    {10057, ENOTCONN, 0, nullptr},
    {10058, ESHUTDOWN, 0, nullptr},
    {10059, ETOOMANYREFS, 0, nullptr},
    {10060, ETIMEDOUT, 0, nullptr},
    {10061, ECONNREFUSED, 0, nullptr},
    {10062, ELOOP, 0, nullptr},
    {10063, ENAMETOOLONG, 0, nullptr},
    {10064, EHOSTDOWN, 0, nullptr},
    {10065, EHOSTUNREACH, 0, nullptr},
    {10091, 0, 0, "The network subsystem is not ready"},
    {10093, 0, 0, "The socket layer has not been started"},
    {10101, 0, 0, "The peer is closing the connection"},
    {10111, ECANCELED, 0, nullptr},
    {11001, 0, EAI_NONAME, nullptr},
    {11002, 0, EAI_AGAIN, nullptr},
    {11003, 0, EAI_FAIL, nullptr},
    {11004, 0, EAI_NODATA, nullptr},
};

// strerror_r comes in two forms; the overloads take whichever this C library declares.
[[maybe_unused]] const char* StrerrorResult(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) { return text; }

std::u16string SystemText(const char* text) {
  if (!text) return {};
  // The C library's messages follow the locale's character set: UTF-8 or plain ASCII here.
  try {
    return Utf8ToWide(text);
  } catch (const std::exception&) {
    return AnsiStringToWide(text);
  }
}

std::u16string ErrnoText(int value) {
  char buffer[256] = {};
  const char* text = StrerrorResult(strerror_r(value, buffer, sizeof buffer), buffer);
  if (!text || !*text) return Format(u"Unknown error %d", value);
  return SystemText(text);
}

std::u16string MessageText(uint32_t code) {
  if (code >= kFirstWindowsCode) {
    for (const WindowsCode& w : kWindowsCodes) {
      if (w.code != code) continue;
      if (w.errnoValue) return ErrnoText(w.errnoValue);
      if (w.resolverCode) return SystemText(gai_strerror(w.resolverCode));
      return SystemText(w.text);
    }
  }
  return ErrnoText(static_cast<int>(code));
}

struct ProviderError {
  int32_t code;
  std::u16string text;
  std::u16string provider;
};
thread_local std::optional<ProviderError> lastProviderError;


const size_t kExplainUnits = 150;

}  // namespace

std::u16string SystemErrorText(uint32_t code) {
  return Format(u"Operation failed with error %d: %s", static_cast<int32_t>(code), MessageText(code));
}

std::u16string FormatErrorText(uint32_t code) {
  if (code == 0) return u"-";  // no failure: nothing to explain
  if (code == kErrorExtendedError && lastProviderError)
    return Format(u"%s failed with code %ld; %s", lastProviderError->provider, lastProviderError->code,
                  lastProviderError->text);
  return SystemErrorText(code);
}

void SetNetworkProviderError(int32_t providerCode, std::u16string_view text, std::u16string_view provider) {
  lastProviderError = ProviderError{providerCode, std::u16string(text), std::u16string(provider)};
}

void ClearNetworkProviderError() { lastProviderError.reset(); }

std::u16string AppendErrorText(std::u16string_view text, uint32_t code) {
  std::u16string out(text);
  if (code == 0) return out;
  if (!out.empty()) out += u'\n';
  return out + FormatErrorText(code);
}

std::u16string MakeErrorXml(uint32_t code, std::u16string_view text) {
  std::u16string_view explain = text.substr(0, kExplainUnits);
  // A cut between the halves of a surrogate pair would leave text that no UTF-8 writer takes.
  if (explain.size() == kExplainUnits && explain.back() >= 0xD800 && explain.back() <= 0xDBFF)
    explain.remove_suffix(1);
  return Format(
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error id=\"%u\" explain=\"%s\" "
      u"details=\"%s\"></error></velmo30>",
      code, XmlEscape(explain), XmlEscape(FormatErrorText(code)));
}
