#include "Kestrum/service/Kestrum.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbWeb30/NetworkPrinterWatch.h"
#include "httpcore/HttpTrace.h"
#include "Kestrum/service/ArchiveWorker.h"
#include "Kestrum/service/BackupWorker.h"
#include "Kestrum/service/ConnectorSenderWorker.h"
#include "Kestrum/service/JobInfoMergeWorker.h"
#include "Kestrum/service/NotifierWorker.h"
#include "Kestrum/service/PrintStationWorker.h"
#include "Kestrum/service/QuotaRefillWorker.h"
#include "Kestrum/service/ReportMailWorker.h"
#include "Kestrum/service/VapidKeys.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "common/TCPQuery.h"
#include "platform/process/ProgramFolder.h"

#define KESTRUM_TRACE(text1, text2) WriteDebugTrace(text1, text2, __FILE__, __func__, __LINE__)

namespace {

// The bodies of the workers whose own work is not built yet: they only wait to be stopped.
void IdleWorkerBody(WorkerThreadControl& control) {
  while (!WorkerShouldStop(control)) {
  }
}

struct WorkerNames {
  const char16_t* start;
  const char16_t* stop;
};

// Start order; the stop operation's name is the step name of the shutdown trace.
constexpr WorkerNames kWorkers[kWorkerCount] = {
    {u"StartWatchNetworkPrinters", u"StopWatchNetworkPrinters"},
    {u"StartWatchSendMail", u"StopWatchSendMail"},
    {u"StartWatchNotifiers", u"StopWatchNotifiers"},
    {u"StartUpdateConnectors", u"StopUpdateConnectors"},
    {u"StartWatchPrintJobInfo", u"StopWatchPrintJobInfo"},
    {u"StartWatchBackup", u"StopWatchBackup"},
    {u"StartQuotaUpdateBackup", u"StopQuotaUpdateBackup"},
    {u"StartPRStation", u"StopPRStation"},
    {u"StartArchive", u"StopArchive"},
};

bool ReadPort(const char* name, uint16_t& port) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// The HTTP layer's traces go to the server's debug trace (written only while it is switched on).
void TraceHttp(std::string_view title, std::string_view detail) {
  WriteDebugTraceShort(AnsiStringToWide(std::string(title)), AnsiStringToWide(std::string(detail)));
}

void WriteServiceTime(std::u16string_view name) {
  std::u16string text;
  TimeToTextMs(time(nullptr), text);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, name, text);
}

}  // namespace

KestrumListenConfig KestrumListenConfig::FromEnvironment() {
  KestrumListenConfig config;
  ReadPort("VELMORA_PORT_1561", config.plainPort);
  ReadPort("VELMORA_PORT_1562", config.tlsPort);
  ReadPort("VELMORA_PORT_1563", config.clientsPort);
  const char* address = std::getenv("VELMORA_LISTEN_ADDRESS");
  if (address && *address) config.address = address;
  return config;
}

CKestrum::CKestrum()
    : programFolder(GetProgramFolder()), listen(KestrumListenConfig::FromEnvironment()),
      web_(std::make_unique<CDbWeb30>()) {
  web_->AttachHttpSwitches({&tlsSwitches_, &plainSwitches_, &clientsSwitches_, &cookieLogin_});
}

CKestrum::~CKestrum() {
  if (started_) Stop();
}

const char16_t* CKestrum::WorkerStopName(size_t index) { return kWorkers[index].stop; }

void CKestrum::Init() {
  KESTRUM_TRACE(u"", u"");
  // The SNMP library is set up once, before any thread that queries printers.
  SnmpInitialize();
  // A database made by an older set-up gets the columns and indexes this server relies on. An
  // upgrade that failed has written its event line and is tried again at the next start; until
  // then the readers of what is missing (the day totals) read the entries instead, and a job
  // that cannot be logged is answered as a server out of reach.
  if (!web_->DbEngine.UpgradeSchema()) KESTRUM_TRACE(u"the database schema could not be brought up to date", u"");
  web_->Load();
  web_->DbEngine.RemoveBackupLeftovers();
  CLogWriter().PurgeEventLogs(static_cast<int64_t>(time(nullptr)) - 31LL * 24 * 3600);
  KESTRUM_TRACE(u"", u"");
}

bool CKestrum::Start() {
  KESTRUM_TRACE(u"", u"");
  started_ = true;
  // The relative paths of the web pages and the settings resolve against the program folder.
  if (!programFolder.empty() && chdir(programFolder.c_str()) != 0) {
  }
  const std::string folder = programFolder.empty() ? std::string(".") : programFolder;
  // Half a pair is left for the administrator; the event log says so.
  if (!EnsureVapidKeys(folder))
    CLogWriter().WriteEventLine(
        u"Web push key files: vapid_priv.pem or vapid_pub.pem is missing beside the server and was not replaced; "
        u"web push stays off until both are there");

  // A context whose files did not load stays in place: its port accepts and the handshakes fail.
  const std::string cert = folder + "/host.cert";
  const std::string key = folder + "/host.key";
  try {
    for (CTlsServerContext* context : {&tlsContext1_, &tlsContext2_}) {
      std::string error;
      if (!context->Load(cert, key, error)) LogSystemError(Utf8ToWide(error), 0);
    }
  } catch (...) {
    CLogWriter().WriteEventLine(u"SSL error CKestrum::Start");
  }

  SetHttpTraceSink(TraceHttp);
  SetQueryTraceSink(TraceHttp);
  site_ = std::make_unique<CHttpSite>(*web_, folder + "/web");
  site_->cookieLoginSwitch = &cookieLogin_;
  // The login redirect to TLS names this server as configured, on the port it listens on.
  RegGetStringA(HKEY_LOCAL_MACHINE, "Software\\Brannoch\\Velmora4", "Host", site_->loginHost, "localhost");
  if (site_->loginHost.empty()) site_->loginHost = "localhost";
  site_->loginTlsPort = listen.tlsPort;
  plainSetup_ = {site_.get(), &plainSwitches_, nullptr, nullptr};
  tlsSetup_ = {site_.get(), &tlsSwitches_, &tlsContext1_, nullptr};
  // The desktop clients open every connection with the Negotiate exchange; one that fails it
  // is still served, without a Windows account.
  negotiate_ = LoadNegotiateSettings();
  clientsSetup_ = {site_.get(), &clientsSwitches_, &tlsContext2_, &negotiate_};
  HttpLimits limits;
  // Clients behind one NAT or terminal server share an address: the cap is a setting.
  int perAddress = limits.maxConnectionsPerAddress;
  RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"HttpConnectionsPerAddress", perAddress, perAddress);
  limits.maxConnectionsPerAddress = perAddress;
  HttpLimits clientsLimits = limits;
  limits.maxWorkers = kPortMaxWorkers;
  HttpLimits plainLimits = limits;
  plainLimits.plainRefusalReply = true;

  KESTRUM_TRACE(u"server.Start", u"");
  tls_.Start(listen.address, listen.tlsPort, kTlsPortWorkers,
             [this](CHttpConnection& c) { ServeTlsConnection(c, tlsSetup_); }, limits);
  KESTRUM_TRACE(u"server4clients.Start", u"");
  StartNegotiateTlsListener(clients_, listen.address, listen.clientsPort, clientsSetup_, clientsLimits);
  KESTRUM_TRACE(u"_server.Start", u"");
  plain_.Start(listen.address, listen.plainPort, kPlainPortWorkers,
               [this](CHttpConnection& c) { ServePlainConnection(c, plainSetup_); }, plainLimits);

  for (size_t i = 0; i < 7; ++i) StartWorker(i);
  KESTRUM_TRACE(u"", u"");
  WriteServiceTime(u"KestrumStart");
  StartWorker(7);
  KESTRUM_TRACE(u"Started PR Station", u"");
  StartWorker(8);
  KESTRUM_TRACE(u"", u"");
  return tls_.IsRunning() || clients_.IsRunning() || plain_.IsRunning();
}

void CKestrum::StartWorker(size_t index) {
  KESTRUM_TRACE(kWorkers[index].start, u"");
  workers_[index].Start(WorkerBody(index));
}

std::function<void(WorkerThreadControl&)> CKestrum::WorkerBody(size_t index) {
  CDbWeb30& web = *web_;
  WorkerClock& clock = *workerClock;
  switch (index) {
    case 0: return [&web](WorkerThreadControl& c) { WatchNetworkPrinters(web, c); };
    case 1: return [&web, &clock](WorkerThreadControl& c) { WatchSendMailThreadProc(web, c, clock); };
    case 2: return [&web, &clock](WorkerThreadControl& c) { WatchNotifiersThreadProc(web, c, clock); };
    case 3: return [&web](WorkerThreadControl& c) { UpdateConnectorsThreadProc(web, c); };
    case 4: return [&web](WorkerThreadControl& c) { WatchPrintJobInfoThreadProc(web, c); };
    case 5: return [&web, &clock](WorkerThreadControl& c) { WatchBackupThreadProc(web, c, clock); };
    case 6: return [&web, &clock](WorkerThreadControl& c) { QuotaUpdateBackupThreadProc(web, c, clock); };
    case 7: return [&web](WorkerThreadControl& c) { PRStationThreadProc(web, c); };
    case 8: return [&web, &clock](WorkerThreadControl& c) { ArchiveThreadProc(web, c, clock); };
    default: return IdleWorkerBody;
  }
}

void CKestrum::StopWorker(size_t index) {
  const char16_t* name = kWorkers[index].stop;
  KESTRUM_TRACE(name, u"Started");
  workers_[index].Stop(workerStopBound, [&] {
    CLogWriter().WriteEventLine(Format(u"%s: the worker has not stopped after %d ms, still waiting", std::u16string(name),
                                       static_cast<int>(workerStopBound.count())));
  });
  KESTRUM_TRACE(name, u"Finished");
}

void CKestrum::Stop() {
  KESTRUM_TRACE(u"CKestrum::Stop", u"Started");
  for (size_t i = kWorkerCount; i-- > 0;) StopWorker(i);
  // All three wind down at once; each Shutdown then only waits for its own workers.
  for (CHttpListener* listener : {&plain_, &tls_, &clients_}) listener->RequestStop();
  // Workers waiting for a host-account check are let go at once.
  if (web_) web_->StopPasswordChecks();
  KESTRUM_TRACE(u"_server.Shutdown", u"Started");
  plain_.Shutdown();
  KESTRUM_TRACE(u"_server.Shutdown", u"Finished");
  KESTRUM_TRACE(u"server.Shutdown", u"Started");
  tls_.Shutdown();
  tlsContext1_.Free();
  KESTRUM_TRACE(u"server.Shutdown", u"Finished");
  KESTRUM_TRACE(u"server4clients.Shutdown", u"Started");
  clients_.Shutdown();
  tlsContext2_.Free();
  KESTRUM_TRACE(u"server4clients.Shutdown", u"Finished");
  // Nothing dispatches any more: mails and pushes still on their way are given up, the
  // print-event script's runs still queued are dropped, and what its runs came to is told.
  web_->StopNotifyDeliveries();
  web_->DbEngine.StopPrintEventScripts();
  WriteServiceTime(u"KestrumStop");
  started_ = false;
  KESTRUM_TRACE(u"CKestrum::Stop", u"Finished");
}

std::vector<std::string> CKestrum::ListenAddresses() const {
  std::vector<std::string> lines;
  std::string host = listen.address == "0.0.0.0" ? std::string("localhost") : listen.address;
  if (plain_.IsRunning()) lines.push_back(FormatA("http://%s:%d (plain)", host, static_cast<int>(plain_.Port())));
  if (tls_.IsRunning()) lines.push_back(FormatA("https://%s:%d (TLS)", host, static_cast<int>(tls_.Port())));
  if (clients_.IsRunning())
    lines.push_back(FormatA("https://%s:%d (desktop clients, Negotiate and TLS)", host, static_cast<int>(clients_.Port())));
  return lines;
}
