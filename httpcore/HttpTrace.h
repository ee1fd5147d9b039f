// Debug traces of the HTTP layer. They go to a sink the server installs (its request log,
// written only while request logging is switched on); without one they cost a null test.
#pragma once

#include <string_view>

using HttpTraceSink = void (*)(std::string_view title, std::string_view detail);

// Installs the sink (null removes it). Set before the listeners start.
void SetHttpTraceSink(HttpTraceSink sink);
void HttpTrace(std::string_view title, std::string_view detail = {});
