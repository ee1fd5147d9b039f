// The connector's service shell: what CGrisholt sets up at start and takes down at stop, in
// order, and the crash counter.
//
// A crash is counted at the next start: Start leaves a marker in the runtime folder that only
// an orderly Stop removes, so a run that ended any other way (a fatal signal, SIGKILL, a
// power loss of the service) is found by the marker it left and adds one to
// GrisholtCrashCount. Nothing is written to the registry from a signal handler.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Grisholt/CommandServer.h"
#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/ServerQuery.h"
#include "Grisholt/UncountedJobs.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "platform/process/ProgramFolder.h"
#include "platform/runtime/RuntimeFolder.h"
#include "platform/spooler/Spooler.h"

namespace {

constexpr int64_t kLogKeepSeconds = 7LL * 24 * 3600;

void ReportServiceError(std::u16string_view text) {
  LogServiceMessage(u"Service error", text.empty() ? std::u16string_view(u"Unknown error.") : text);
}

bool ReadPort(const char* name, uint16_t& port) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// The crash counter lives where it was found: the connector key when it has one, else the
// product key.
void CountCrash() {
  uint32_t count = 0;
  if (RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"GrisholtCrashCount", count, 0)) {
    RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"GrisholtCrashCount", count + 1);
    return;
  }
  RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"GrisholtCrashCount", count, 0);
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"GrisholtCrashCount", count + 1);
}

std::string RunningMarkerPath() { return RuntimeObjectPath(u"GrisholtRunning", "marker"); }

// Counts the last run when it left its marker, then leaves this run's.
void MarkRunning() {
  const std::string marker = RunningMarkerPath();
  if (marker.empty()) return;
  struct stat st {};
  if (lstat(marker.c_str(), &st) == 0) {
    WriteDebugTraceShort(u"The last run did not stop in order", u"");
    CountCrash();
  }
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string pid = std::to_string(getpid()) + "\n";
  if (write(fd, pid.data(), pid.size()) < 0) {
  }
  close(fd);
}

void WriteServiceTime(std::u16string_view name) {
  std::u16string text;
  TimeStampText(time(nullptr), text);
  ConnectorSetString(name, text);
}

}  // namespace

void CGrisholt::Init() {
  const int64_t cutoff = static_cast<int64_t>(time(nullptr)) - kLogKeepSeconds;
  CLogWriter().PurgeJobLogs(cutoff);
  CLogWriter().PurgeEventLogs(cutoff);
  SettingsPulled = 0;
  RecalcEnable = ReadRecalcEnable();
  ReadPort("VELMORA_PORT_1565", ListenPort);
  const char* address = std::getenv("VELMORA_LISTEN_ADDRESS");
  if (address && *address) ListenAddress = address;
  if (ProgramFolder.empty()) ProgramFolder = GetProgramFolder();
}

void CGrisholt::LoadTlsContext() {
  const std::string folder = ProgramFolder.empty() ? std::string(".") : ProgramFolder;
  const std::string cert = folder + "/host_conn.cert";
  const std::string key = folder + "/host_conn.key";
  try {
    // The private key must be the owner's alone; one that others may read is not used, and
    // every handshake fails until it is made private.
    struct stat st {};
    if (stat(key.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      ReportServiceError(Format(u"SSL key file %s is readable by others (needs mode 0600).", Utf8ToWideOrEmpty(key)));
      TlsContext.Free();
      return;
    }
    std::string error;
    if (TlsContext.Load(cert, key, error)) return;
    const bool certFailed = error.find("cert") != std::string::npos;
    ReportServiceError(Format(certFailed ? u"Can\u2019t read SSL cert file %s.\n" : u"Can\u2019t read SSL key file %s.\n",
                              Utf8ToWideOrEmpty(certFailed ? cert : key)));
  } catch (...) {
    CLogWriter().WriteEventLine(u"SSL error in CGrisholt::Start");
  }
}

bool CGrisholt::Start() {
  WriteDebugTraceShort(u"Velmora Log service starting", u"");
  ProcessServerCalls().Reset();
  // The scheduler wakes the watches through a socket it must reach: without it every watch
  // would poll, so the connector does not start.
  std::string endpoint;
  if (const int rc = CurrentSpooler().BeginNotifications(endpoint)) {
    const std::u16string text = Format(u"The queue events of the print spooler cannot reach %s", Utf8ToWideOrEmpty(endpoint));
    LogSystemError(text, static_cast<uint32_t>(rc));
    // The journal says why as well: the event log may be out of the administrator's sight.
    std::fprintf(stderr, "Grisholt: %s: %s\n", WideToUtf8NoThrow(text).c_str(), std::strerror(rc));
    return false;
  }
  notifying_ = true;
  started_ = true;
  MarkRunning();
  uint32_t crashes = 0;
  ConnectorGetDword(u"GrisholtCrashCount", crashes, 0);
  if (crashes > 5) {
    // Crashing again and again: watch the queues without recounting spool data.
    uint32_t current = 0;
    if (RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"FilterType", current, 0))
      RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"FilterType", 2);
    else
      RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"FilterType", 2);
  }
  uint32_t filterType = 0;
  ConnectorGetDword(u"FilterType", filterType, 0);

  PullSettings();
  DeleteOldTempFiles(GetTempDirectory(), u"VELMO", -1);
  if (filterType == 0 || filterType == 2) StartWatching();

  LoadTlsContext();
  if (!StartCommandServer(CommandListener, ListenAddress, ListenPort, TlsContext, *this))
    WriteDebugTraceShort(u"The command endpoint could not open its port", u"");
  WriteServiceTime(u"GrisholtStart");
  return true;
}

void CGrisholt::Stop() {
  WriteDebugTraceShort(u"Started", u"CGrisholt::Stop()");
  // A server that does not answer holds no thread past the stop: every call in flight ends
  // now, unanswered, and the jobs it was for are asked again by the next run.
  ProcessServerCalls().Stop();
  // Whatever FilterType says by now, what Start began is ended.
  StopWatching();
  // Jobs held for want of the converter stay held: the next start takes them up.
  StopWaitingForConverter();
  WriteDebugTraceShort(u"Started", u"server.Shutdown");
  CommandListener.Shutdown();
  WriteDebugTraceShort(u"Finished", u"server.Shutdown");
  TlsContext.Free();
  if (notifying_) CurrentSpooler().EndNotifications();
  notifying_ = false;
  WriteServiceTime(u"GrisholtStop");
  const std::string marker = RunningMarkerPath();
  if (!marker.empty()) unlink(marker.c_str());
  started_ = false;
  // Every thread that called the server has ended: calls of this process may be made again.
  ProcessServerCalls().Reset();
  WriteDebugTraceShort(u"Finished", u"CGrisholt::Stop()");
}
