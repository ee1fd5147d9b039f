#include "Ondreth/HttpsDownload.h"

#include <curl/curl.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "Ondreth/HelperRegistry.h"
#include "platform/text/CharsetConvert.h"

namespace {

constexpr long kMaxRedirects = 3;
constexpr long kConnectSeconds = 20;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::function<bool(const char*, size_t)> write;
  size_t received = 0;
  size_t maxBytes = 0;
  bool tooLarge = false;
  bool failed = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  size_t bytes = size * count;
  if (sink.received + bytes > sink.maxBytes) {
    sink.tooLarge = true;
    return 0;  // makes the transfer fail
  }
  sink.received += bytes;
  if (!sink.write(data, bytes)) {
    sink.failed = true;
    return 0;
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const CManualResetEvent* cancel = static_cast<const CManualResetEvent*>(user);
  return cancel && cancel->IsSet() ? 1 : 0;
}

HttpsResult Run(const std::string& url, const HttpsLimits& limits, Sink& sink) {
  GlobalInit();
  HttpsResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "the transfer could not be set up";
    return result;
  }
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (!limits.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, limits.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmora helper service");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (limits.cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<CManualResetEvent*>(limits.cancel));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (code == CURLE_OK && status == 200) {
    result.stage = HttpsResult::kOk;
    return result;
  }
  if (code == CURLE_OK) {
    // An error page is no document, however well formed.
    result.stage = HttpsResult::kConnect;
    result.error = "the server answered HTTP " + std::to_string(status);
  } else if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.stage = HttpsResult::kRead;
    result.error = "the answer is larger than " + std::to_string(limits.maxBytes) + " bytes";
  } else {
    result.stage = status == 0 ? HttpsResult::kConnect : HttpsResult::kRead;
    result.error = message[0] ? message : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace

std::string DocumentUrl(const std::string& given, std::u16string_view setting, const char* builtIn) {
  if (!given.empty()) return given;
  std::string url = WideToUtf8NoThrow(ReadTextInOrder(setting, u""));
  return url.empty() ? builtIn : url;
}

HttpsResult HttpsFetch(const std::string& url, const HttpsLimits& limits) {
  std::string body;
  Sink sink;
  sink.maxBytes = limits.maxBytes;
  sink.write = [&body](const char* data, size_t size) {
    body.append(data, size);
    return true;
  };
  HttpsResult result = Run(url, limits, sink);
  if (result.stage == HttpsResult::kOk) result.body = std::move(body);
  return result;
}

HttpsResult HttpsDownloadToFile(const std::string& url, int fd, const HttpsLimits& limits) {
  Sink sink;
  sink.maxBytes = limits.maxBytes;
  sink.write = [fd](const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  };
  HttpsResult result = Run(url, limits, sink);
  if (result.stage != HttpsResult::kOk && sink.failed) result.error = "the file could not be written";
  return result;
}
