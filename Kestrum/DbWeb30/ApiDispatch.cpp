// The API dispatcher: the single entry of API requests into the web back end.
#include "Kestrum/DbWeb30/ApiRoutes.h"
#include "Kestrum/DbWeb30/DbWeb30.h"

#include "common/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "common/Registry.h"

#include <exception>

namespace {

void LogHandlerFailure(const std::u16string& path, const char* what) {
  CLogWriter().WriteEventLine(u"API handler of " + path + u" failed: " + AnsiStringToWide(what ? what : ""));
}

}  // namespace

std::u16string CDbWeb30::Query(const std::u16string& path, const ApiParamMap& params, std::u16string& downloadName) {
  WriteDebugTraceShort(path, u"");
  // No program reads this stamp; it tells an administrator when the API was last used.
  std::u16string stamp;
  TimeToTextMs(Now(), stamp);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumQuery", stamp);

  ApiHandler handler = FindApiRoute(path);
  if (!handler) return std::u16string(kUnknownPathReply);
  if (path == u"/createusers") WriteDebugTraceShort(u"q_createusers", u" starting...");
  return RunApiHandler(handler, *this, path, params, downloadName);
}

std::u16string RunApiHandler(ApiHandler handler, CDbWeb30& web, const std::u16string& path, const ApiParamMap& params,
                             std::u16string& downloadName) {
  try {
    return handler(web, params, downloadName);
  } catch (const std::exception& e) {
    LogHandlerFailure(path, e.what());
  } catch (...) {
    LogHandlerFailure(path, "unknown exception");
  }
  downloadName.clear();
  return std::u16string(kHandlerFailedReply);
}
