#include "httpcore/HttpTrace.h"

#include <atomic>

namespace {
std::atomic<HttpTraceSink> g_sink{nullptr};
}

void SetHttpTraceSink(HttpTraceSink sink) { g_sink.store(sink); }

void HttpTrace(std::string_view title, std::string_view detail) {
  HttpTraceSink sink = g_sink.load();
  if (sink) sink(title, detail);
}
