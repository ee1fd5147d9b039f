// The API dispatcher: the single entry of API requests into the web back end.
#include "Kestrum/DbWeb30/ApiRoutes.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListCaches.h"

#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "common/Registry.h"

#include <exception>

namespace {

void LogHandlerFailure(const std::u16string& path, const char* what) {
  CLogWriter().WriteEventLine(u"API handler of " + path + u" failed: " + AnsiStringToWide(what ? what : ""));
}

void StampQuery(CDbWeb30& web, const std::u16string& path, time_t now) {
  WriteDebugTraceShort(path, u"");
  // No program reads this stamp; it tells an administrator when the API was last used. It has
  // whole seconds, so one write a second says all, and the calls of that second skip the
  // registry's lock, fsync and rename.
  int64_t last = web.LastQueryStamp.load();
  do {
    if (last == static_cast<int64_t>(now)) return;
  } while (!web.LastQueryStamp.compare_exchange_weak(last, static_cast<int64_t>(now)));
  std::u16string stamp;
  TimeToTextMs(now, stamp);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumQuery", stamp);
}

// The exports that can go out from a file; the route table's handlers of the same paths give
// the same document as one text.
using ExportWriter = void (*)(CDbWeb30& web, const ApiParamMap& params, std::u16string& downloadName,
                              CExportSink& sink);
#define WRITER(call) [](CDbWeb30& w, const ApiParamMap& p, std::u16string& d, CExportSink& s) { w.call; }

struct ExportRoute {
  std::u16string_view path;
  ExportWriter writer;
};

const ExportRoute kExportRoutes[] = {
    {u"/querylogexport", WRITER(WritePrintLogExport(p, d, 0, s))},
    {u"/queryuserlogexport", WRITER(WritePrintLogExport(p, d, 2, s))},
    {u"/querycomputerlogexport", WRITER(WritePrintLogExport(p, d, 3, s))},
    {u"/queryprinterlogexport", WRITER(WriteObjectLogExport(p, d, 4, s))},
    {u"/queryserverlogexport", WRITER(WriteObjectLogExport(p, d, 5, s))},
    {u"/querygrouplogexport", WRITER(WriteObjectLogExport(p, d, 1, s))},
    {u"/queryusersexport", WRITER(WriteDirectoryExport(p, d, kGridUsers, s))},
    {u"/querycomputersexport", WRITER(WriteDirectoryExport(p, d, kGridComputers, s))},
    {u"/querygroupsexport", WRITER(WriteDirectoryExport(p, d, kGridGroups, s))},
    {u"/queryeventsexport", WRITER(WriteEventsExport(p, d, s))},
    {u"/queryeventsmaxexport", WRITER(WriteEventsMaxExport(p, d, s))},
    {u"/queryreportexport", WRITER(WriteReportExport(p, d, s))},
};
#undef WRITER

}  // namespace

bool CDbWeb30::OpenExportFile(const std::u16string& path, const ApiParamMap& params, int& fd, uint64_t& size,
                              std::u16string& downloadName) {
  const ExportRoute* route = nullptr;
  for (const ExportRoute& r : kExportRoutes)
    if (r.path == path) route = &r;
  if (!route) return false;
  CFileExportSink file;
  if (!file.Open()) return false;
  StampQuery(*this, path, Now());
  try {
    route->writer(*this, params, downloadName, file);
  } catch (const std::exception& e) {
    LogHandlerFailure(path, e.what());
    file.Restart();
    file.Write(kHandlerFailedReply);
    downloadName.clear();
  } catch (...) {
    LogHandlerFailure(path, "unknown exception");
    file.Restart();
    file.Write(kHandlerFailedReply);
    downloadName.clear();
  }
  if (!file.Finish(size)) return false;
  fd = file.Release();
  return true;
}

std::u16string CDbWeb30::Query(const std::u16string& path, const ApiParamMap& params, std::u16string& downloadName) {
  StampQuery(*this, path, Now());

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
