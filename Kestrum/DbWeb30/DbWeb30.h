// The web back end of the server: one object per process that owns the data engine, keeps a
// copy of every directory table the API reads on each request, holds the lists and queues
// that request handlers share with the background workers, and answers the HTTP layer's API
// calls (Query) and login checks (CheckLogin).
//
// Table caches are immutable snapshots (CCacheSnapshot): a reader takes the current one
// through its accessor and keeps using it while a reload or a handler publishes a new one.
// The lists shared with the workers are guarded by the server's named locks, given with each.
//
// Handlers are member operations named after their paths, one source file per family
// (<Family>Handlers.cpp); the route table (ApiRoutes.cpp) binds each path to its handler.
#pragma once

#include "Kestrum/DbEngine30/CacheReloadFlags.h"
#include "Kestrum/DbEngine30/ClientSession.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbWeb30/CacheSnapshot.h"
#include "Kestrum/DbEngine30/WorkingRecords.h"
#include "Kestrum/DbWeb30/PageSizes.h"
#include "Kestrum/auth/PasswordCheckPool.h"
#include "Kestrum/http/HttpBackend.h"
#include "httpcore/ListenerSwitches.h"
#include "Kestrum/snmp/PrinterProbe.h"
#include "Kestrum/snmp/SubnetDiscovery.h"
#include "common/ConnectorLoginPrefix.h"
#include "common/TCPQuery.h"
#include "common/WorkerThreadControl.h"
#include "platform/service/ServiceManager.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The console's empty reply; also the reply to a path that matches no route (without the
// line end after the root).
inline constexpr std::u16string_view kEmptyEnvelope =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>\r\n";
inline constexpr std::u16string_view kUnknownPathReply =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>";
// Stands in a reply for a stored password digest; sent back, it keeps the password.
inline constexpr std::u16string_view kPasswordPlaceholder = u"vemlorthing_quiblanx47_9361";

// The HTTP layer's switches that the back end sets: those of the three listeners and the
// server-wide cookie login. Each pointer may be null (that switch is then left alone); what
// they point at must outlive the back end.
struct HttpLayerSwitches {
  CListenerSwitchSet* tls = nullptr;      // port 1562
  CListenerSwitchSet* plain = nullptr;    // port 1561
  CListenerSwitchSet* clients = nullptr;  // port 1563, Windows-authenticated
  std::atomic<bool>* cookieAuth = nullptr;  // CookieAuthSwitch, read by the listeners
};

class CNotifyDeliveryPool;

class CDbWeb30 : public CHttpBackend {
 public:
  using ComputerMap = std::map<uint32_t, UserComputerRecord>;
  using UserMap = std::map<uint32_t, UserComputerRecord>;
  using GroupMap = std::map<uint32_t, GroupRecord>;
  using PrinterMap = std::map<uint32_t, PrinterRecord>;
  using AccessAccountMap = std::map<uint32_t, AccessAccountRecord>;
  using AccessProfileMap = std::map<uint32_t, AccessProfile>;
  using QuotaMap = std::map<uint32_t, QuotaRecord>;
  using RestrictionMap = std::map<uint32_t, RestrictionRecord>;
  using PaperTypeMap = std::map<uint32_t, PaperTypeRecord>;
  using PaperCostMap = std::map<uint32_t, PaperCostRecord>;
  using PaidCardMap = std::map<uint32_t, PaidCardRecord>;
  using ReasonMap = std::map<int32_t, std::u16string>;
  // The Windows password check of console logins: user name, password, out administrator flag.
  using WindowsLogonCheck = std::function<bool(std::u16string_view, std::u16string_view, int32_t&)>;
  using Clock = std::function<time_t()>;

  // Opens the database through the engine (from the registry), sets the page sizes to their
  // defaults and waits PauseSecOnStart seconds when the registry asks for it. The caches are
  // empty until Load.
  CDbWeb30();
  ~CDbWeb30() override;
  CDbWeb30(const CDbWeb30&) = delete;
  CDbWeb30& operator=(const CDbWeb30&) = delete;

  // Loads the settings unless loaded, fills every cache and applies the login and logo
  // settings to the listeners of ports 1562 and 1561 and the cookie login. Once, before the
  // listeners start; load failures are reported by the engine and retried as ReloadChanged's.
  // A settings load that failed here applies them when a retry succeeds, as if it had not failed.
  void Load();
  // Reloads exactly the flagged caches (the settings even when loaded). A load that fails
  // keeps the cache as it was and is owed: a thread of the back end tries it again every
  // ReloadRetryPause until it succeeds, whether or not a request asks for that cache.
  void ReloadChanged(const CacheReloadFlags& flags);
  // True while a failed load waits for its next try.
  bool ReloadOwed();
  // The pause between two tries of the owed loads; set before the first load.
  std::chrono::milliseconds ReloadRetryPause{1000};
  // Where Load writes the HTTP layer's switches; set before Load.
  void AttachHttpSwitches(const HttpLayerSwitches& switches) { httpSwitches_ = switches; }
  const HttpLayerSwitches& GetHttpSwitches() const { return httpSwitches_; }

  // CHttpBackend.
  // The API dispatcher: stamps KestrumQuery, routes the path (exact, case-sensitive) and
  // returns the handler's reply; an unknown path gets kUnknownPathReply, a handler that throws
  // the error envelope.
  std::u16string Query(const std::u16string& path, const ApiParamMap& params, std::u16string& downloadName) override;
  // The text exports that can be made into a file (print logs, object logs, directory lists,
  // events, reports): written row by row into an unnamed temporary file, stamped like Query.
  bool OpenExportFile(const std::u16string& path, const ApiParamMap& params, int& fd, uint64_t& size,
                      std::u16string& downloadName) override;
  bool CheckLogin(LoginCheck& check) override;
  std::u16string GetUserNameById(int32_t id) override;
  void AppendToEvent(const std::u16string& code, const std::u16string& text) override;
  std::u16string ConnectorLoginPrefix() override { return std::u16string(kConnectorLoginPrefix); }
  std::u16string LoginThrottleAccount(const std::u16string& name) override;
  std::u16string Translate(const std::u16string& key, const std::u16string& defaultText, bool wrapApostrophe) override;
  std::string TranslatePage(const std::string& page) override;
  std::u16string Language() override;
  std::u16string ProductVersion() override;
  std::u16string ProductDateBuild() override;

  // The data engine with its settings record.
  CDbEngine DbEngine;

  // Table caches. Readers: Get() and keep the snapshot; writers: Set (reload) or Update
  // (a handler's change after its database write succeeded).
  CCacheSnapshot<ComputerMap> ComputerCache;
  CCacheSnapshot<ComputerMap> PrintServerCache;  // entries are added and overwritten, never removed
  CCacheSnapshot<GroupMap> GroupCache;
  CCacheSnapshot<PrinterMap> PrinterCache;
  CCacheSnapshot<UserMap> UserCache;
  // Changes by the login check and the account handlers are made under "AccessUsers".
  CCacheSnapshot<AccessAccountMap> AccessUserCache;
  CCacheSnapshot<AccessProfileMap> AccessProfileCache;
  CCacheSnapshot<AccessAccountMap> AccessServerCache;
  // Rows charged by jobs are read again by the next reader.
  CRowRefreshSnapshot<QuotaMap> QuotaCache{
      [this](const std::vector<uint32_t>& ids, QuotaMap& rows) { return DbEngine.LoadQuotaRows(ids, rows); }};
  CCacheSnapshot<RestrictionMap> RestrictionCache;
  CCacheSnapshot<PaperTypeMap> PaperTypeCache;
  CCacheSnapshot<PaperCostMap> PaperCostCache;
  CCacheSnapshot<ReasonMap> ReasonCodeMap;
  CCacheSnapshot<PaidCardMap> PaidCardCache;

  // Shared with the workers, each under its named lock (CGlobalMutexLock suffix).
  ClientSessionList ClientSessions;                                // "ClientLogin"
  std::list<std::u16string> WebNotifyQueue;                        // "EventNotify", escaped texts
  std::deque<ConnectorMessage> ConnectorQueue;                     // "MessageConnectors"
  std::map<std::u16string, JobInfoRecord> PendingJobInfos;         // "UpdatePrintJobInfo"
  std::map<std::u16string, JobImagesRecord> PendingJobImages;      // "UpdatePrintJobInfo"

  // The second of the last "KestrumQuery" stamp: the stamp is written once a second at most.
  std::atomic<int64_t> LastQueryStamp{-1};

  // Copies of the settings taken by Load.
  std::atomic<int32_t> DisableLogin{0};
  std::atomic<int32_t> CustomLogoUse{0};
  CCacheSnapshot<std::u16string> CustomLogoLink;
  CCacheSnapshot<std::u16string> CustomLogoFileSource;

  // Rows per page of the list kinds.
  CPageSizes PageSizes;
  // Held by the printer discovery threads while they copy the address of their slot.
  std::mutex ProbeLock;
  // Asks the network-printer worker for a counter round at once; 1 from the start.
  // Under "UpdateNetworkPrintersStatus".
  int32_t NetworkPrintersRefresh = 1;

  // The current settings record.
  std::shared_ptr<const ServerSettings> Settings() const { return DbEngine.GetServerSettings(); }
  // The time the back end goes by (sessions, last-login times); the system clock unless a
  // test sets another.
  time_t Now() const;
  void SetClock(Clock clock);
  // The console's Windows password check; CheckWindowsLogon with an empty domain unless set.
  void SetWindowsLogonCheck(WindowsLogonCheck check);
  // Ends the password checks: queued ones and their waiters are answered at once, so a stop
  // is not held by a host-account check (called before the listeners are shut down).
  void StopPasswordChecks();

  // Login check and client sessions
  // The lower-case hex MD5 of the password's ANSI form, through a cache of at most 2000
  // entries (emptied when it passes that).
  // The digest of a password, from the cache when that password was right before.
  std::u16string GetPasswordMd5(const std::u16string& password);
  // Keeps the digest of a password that was right; the cache stays within its byte bound.
  void RememberPasswordMd5(const std::u16string& password);
  // True when the password is not empty and its digest is the stored one (then remembered).
  bool PasswordMatches(const std::u16string& password, const std::u16string& storedDigest);
  // Adds the client under its key, or refreshes the entry of that key when it belongs to the
  // same caller; an entry of the key held by another user or computer is replaced. Takes
  // "ClientLogin".
  void RegisterClientSession(int32_t accessType, const std::u16string& windowsAccount, const std::u16string& peerHost,
                             const AccessAccountRecord& account, int32_t id, const std::u16string& clientKey);
  size_t PasswordMd5CacheSize();

  // Console access accounts ("/updateuseraccess", "/queryuseraccess", "/querycurrentuser")
  std::u16string UpdateUserAccess(const ApiParamMap& params);
  std::u16string QueryUserAccess(const ApiParamMap& params);
  std::u16string QueryCurrentUser(const ApiParamMap& params, bool json);

  // Connector message queue: appends under "MessageConnectors"; returns 1. A settings message
  // replaces one still queued for the same print server (the queue holds at most one each).
  int32_t PostConnectorMessage(int32_t computerId, const std::u16string& command, const std::u16string& message);


  // Handler families of other modules follow here, one block each, headed by a one-line comment.

  // Notifications ("/querynotify", "/push_enable", "/push_getcert", "/push_subscription",
  // "/sentestnotify", "/querysendmailtestnotify") and the dispatcher every notification leaves by.
  std::u16string QueryNotify(const ApiParamMap& params);
  std::u16string PushEnable(const ApiParamMap& params);
  std::u16string PushGetCert(const ApiParamMap& params);
  std::u16string PushSubscription(const ApiParamMap& params);
  std::u16string SendTestNotify(const ApiParamMap& params);
  std::u16string QuerySendMailTestNotify(const ApiParamMap& params);
  // Translates the text and hands it to the console queue, mail and web push as the record's
  // switches and AllowNotify say; when stamps the console and mail lines. The console line is
  // queued at once; the mail and each push go to delivery threads of their own (mails in
  // order, pushes beside each other), so the caller never waits for a mail server or push
  // service, and a slow push service holds up no mail. Returns 1.
  int32_t DispatchNotify(const NotifyParams& settings, time_t when, const std::u16string& text);
  // One notification mail with the current mail settings: 0 and the success text, or 1 and the
  // mail client's error text. cancel, when given, ends the mail's waits once it turns true.
  int32_t SendNotifyMail(const std::u16string& text, std::u16string& error,
                         const std::atomic<bool>* cancel = nullptr);
  // Blocks until every queued mail and push was delivered or given up.
  void WaitNotifyDeliveries();
  // Gives up the deliveries under way and drops the queued ones (the server stops).
  void StopNotifyDeliveries();
  // Where deliveries find their keys and trust. Empty fields are read from the product key's
  // values "NotifyMailCaFile", "NotifyPushCaFile" and "NotifyPushEncoding" ("aesgcm" chooses
  // the older form); without them, the program's folder, the system's CAs and "aes128gcm".
  struct NotifyDelivery {
    std::string keyFolder;   // holds vapid_priv.pem and vapid_pub.pem; empty: the program's folder
    std::string mailCaFile;  // CAs for the mail server's certificate; empty: the system's
    std::string pushCaFile;  // CAs for the push services' certificates; empty: the system's
    bool draftPush = false;  // the "aesgcm" form instead of RFC 8291's "aes128gcm"
    int pushTimeoutMs = 20000;
  };
  void SetNotifyDelivery(NotifyDelivery delivery);
  // The console queue keeps at most this many messages; the oldest go first.
  static constexpr size_t kWebNotifyQueueLimit = 1000;

  // Printing report and report mail ("/querysendmailreport").
  // The report of the days from the first moment's to the last moment's as an HTML document;
  // frequency 0 daily, 1 weekly, 2 monthly (other values: no period table, no title).
  std::u16string BuildPrintingReport(int32_t frequency, time_t firstMoment, time_t lastMoment);
  // Mails the report of the period with the report-mail settings: 0 and the success text, or 1
  // and the mail client's error text. scheduled picks the worker's sender names.
  int32_t MailPrintingReport(int32_t frequency, time_t first, time_t last, bool scheduled, std::u16string& result);
  // Mails the report of the current period now (ignores bReportMail, records nothing).
  int32_t SendReportMail(std::u16string& result);
  std::u16string QuerySendMailReport(const ApiParamMap& params);

  // Connector status and held jobs ("/status_job", "/status", "/connectorsettings")
  std::u16string StatusJob(const ApiParamMap& params);
  std::u16string Status(const ApiParamMap& params);
  std::u16string ConnectorSettings();

  // Job intake ("/process", "/preprocess", "/process_image", "/process_spooler", "/refund_job")
  std::u16string Process(const ApiParamMap& params);
  std::u16string Preprocess(const ApiParamMap& params);
  std::u16string ProcessImage(const ApiParamMap& params);
  std::u16string ProcessSpooler(const ApiParamMap& params);
  // "/refund_job": a job the print server's connector released to print left its queue without
  // printing; its entry (pid) of that JobGUID is voided and its charge given back. "ok" also
  // for an entry given back before, "error" for an entry that is not the print server's job.
  std::u16string RefundJob(const ApiParamMap& params);
  // The info.xml text of the logged job of that GUID when it falls under the spool-archive
  // rule; false (text untouched) otherwise.
  bool BuildArchivedJobInfo(const std::u16string& guid, const std::u16string& md5Element, std::u16string& text);
  // Applies the printer states of a "status_printers" job document for the print server.
  void ApplyJobPrinterStates(class CXmlDocument& doc, int32_t serverId);
  // True when a connector calls about an entry of another print server's printer.
  bool IsForeignJob(const ApiParamMap& params, const EntryRecord& entry) const;
  // Job GUIDs whose "/process" is running; an overlapping one for the same GUID waits.
  class JobInFlight;
  std::mutex JobIntakeMutex;
  std::condition_variable JobIntakeDone;
  std::set<std::u16string> JobsInFlight;  // under JobIntakeMutex

  // Database backups ("/querybackups", "/querybackupssize", "/makebackup", "/deletebackup") and
  // maintenance ("/testscriptcode", "/cleanimages", "/cleanlog"); administrators' calls only.
  std::u16string QueryBackups(const ApiParamMap& params);
  std::u16string QueryBackupsSize(const ApiParamMap& params);
  // A copy now; the reply says when it failed.
  std::u16string MakeBackup(const ApiParamMap& params);
  // Deletes the backup of that name, which must be one the list gives; the same reply either way.
  std::u16string DeleteBackup(const ApiParamMap& params);
  std::u16string CheckScriptCode(const ApiParamMap& params);
  // Each writes the server event 10 and says in its reply when the cleaning failed.
  std::u16string CleanImages(const ApiParamMap& params);
  std::u16string CleanLog(const ApiParamMap& params);

  // Job-information merge (JobInfoMerge.cpp): one pass over the queued page-image reports,
  // merging each whose print-log entry is found, then the expiry of what waited too long.
  // The queues' lock is held only to copy and to settle the queue, never while the pass reads
  // or writes the print log.
  void MergePendingJobInfo();
  void ExpirePendingJobInfo(time_t now);
  // A page-image report queue holds at most this many jobs; further jobs are refused.
  static constexpr size_t kPendingJobImagesLimit = 10000;

  // Print-release station ("/queryprintstation", "/printjob", "/rejectjob") and the sweep of
  // the held jobs whose wait is over (PrintStationHandlers.cpp).
  std::u16string QueryPrintStation(const ApiParamMap& params);
  std::u16string PrintJob(const ApiParamMap& params);
  std::u16string RejectJob(const ApiParamMap& params);
  void SweepHeldJobs();
  // Decides the held entry of the request's id as status (1 release, 0 reject).
  std::u16string DecideHeldJob(const ApiParamMap& params, int32_t status);
  // Decides a held job as status with its charge (CDbEngine::ReleaseHeldEntry) and reloads the
  // quotas when it was decided; the engine's result.
  int32_t ReleaseAndCharge(int32_t id, int32_t status);
  // The clock of elapsed time (held jobs' waits, connector retry pauses): steady_clock unless a
  // test sets another.
  using ElapsedClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetElapsedClock(ElapsedClock clock);
  std::chrono::steady_clock::time_point Elapsed() const;

  // Connector messages (ConnectorMessages.cpp): where the commands go, the sender's step and
  // the reprint and download of archived jobs ("/reprintjob", "/downloadprintjob").
  struct ConnectorEndpoint {
    int32_t port = 1565;
    // Holds "connectors/<host>.cert" (a connector's own certificate, pinned) and
    // "connectors.cert" (the CAs of the connectors' certificates); empty: the program's folder.
    std::string certificateFolder;
    int32_t timeoutMs = 20000;
  };
  void SetConnectorEndpoint(ConnectorEndpoint endpoint);
  // Posts the command to the connector on the host (TLS, peer verified, SNI) and gives its whole
  // reply, or the client's error document.
  std::u16string SendToConnector(const std::u16string& host, const std::string& command, const std::u16string& message,
                                 const std::u16string& credentials);
  // The same with a message of `units` UTF-16 units sent piece by piece as `next` hands them over.
  std::u16string SendPiecesToConnector(const std::u16string& host, const std::string& command, uint64_t units,
                                       const CTCPQuery::MessagePieces& next, const std::u16string& credentials);
  // Sends the first queued message that is due; false when none was. A message that found no
  // connector goes back into the queue with a growing pause, up to a bound.
  bool SendNextConnectorMessage();
  // A connector logged in: what waits for it is due at once, and settings it missed are queued.
  void ConnectorCameBack(int32_t serverId);
  // Retry pauses of a message that found no connector: doubling from the first to the longest;
  // given up after kConnectorMessageAttempts sends.
  static constexpr std::chrono::seconds kConnectorRetryFirst{5};
  static constexpr std::chrono::seconds kConnectorRetryLongest{600};
  static constexpr int32_t kConnectorMessageAttempts = 40;
  std::u16string ReprintJob(const ApiParamMap& params);
  std::u16string DownloadPrintJob(const ApiParamMap& params, std::u16string& downloadName);
  // The archived spool file of the request's entry, opened for streaming (CHttpBackend).
  bool OpenDownloadFile(const std::u16string& path, const ApiParamMap& params, int& fd, uint64_t& size,
                        std::u16string& downloadName) override;

  // Update and version ("/queryupdateprogramnow", "/querylastvelmoraversionandnews")
  std::u16string QueryUpdateProgramNow(const ApiParamMap& params);
  std::u16string QueryLastVelmoraVersionAndNews(const ApiParamMap& params);
  // The service manager the update handler asks; the system's unless a test sets another.
  void SetServiceManager(ServiceManager* manager) { serviceManager_ = manager; }
  // Null: the system's.
  ServiceManager* GetServiceManager() const { return serviceManager_; }

  // List machinery (ListCaches.h): names, links, cells, search and sort over the caches.
  // One view of the current snapshots of every cache the lists read; a list handler takes one
  // per request and sorts, searches and names its rows through it.
  class ListCaches ListView() const;
  // ListView without the quotas, for the name look-ups: the quotas are the one cache whose
  // reading may first have to bring charged rows up to date.
  class ListCaches NameView() const;
  std::u16string GetComputerNameById(int32_t id) const;
  std::u16string GetGroupNameById(int32_t id) const;
  std::u16string GetServerNameById(int32_t id) const;
  std::u16string GetReasonName(int32_t code) const;
  std::u16string GetPaperTypeName(int32_t id) const;
  std::u16string GetPaperFormat(int32_t id) const;
  int32_t GetPrinterServerId(int32_t printerId) const;
  int32_t IsNetworkPrinter(int32_t printerId) const;
  std::u16string GetPrinterServerName(int32_t printerId) const;
  std::u16string GetPrinterDisplayName(int32_t printerId) const;
  std::u16string GetPrinterFullName(int32_t printerId) const;
  std::u16string GetServerPrinterNames(int32_t serverId, std::u16string_view separator) const;
  std::u16string GetServerPrinterLinks(int32_t serverId, std::u16string_view separator) const;
  std::u16string GetServerPrinterLinksCData(int32_t serverId, std::u16string_view separator) const;
  static std::u16string MakeObjectLink(int32_t kind, int32_t id, std::u16string_view text, std::u16string_view quote);
  static std::u16string MakeObjectLinkCData(int32_t kind, int32_t id, std::u16string_view text,
                                            std::u16string_view quote);
  static std::u16string MakeJobLinkCData(int32_t entryId, std::u16string_view text);
  static std::u16string MakeJobImageLinkCData(int32_t entryId, std::u16string_view text);
  std::u16string MakeJobImagesCell(int32_t entryId, std::u16string_view text, std::u16string_view thumbnails) const;
  void FillObjectNames(std::map<uint32_t, PrintInfoRecord>& rows, int32_t kind) const;
  static std::u16string AmountToText(CAmount amount);
  static std::u16string QuoteCsvField(std::u16string_view text);
  std::u16string FormatSpoolerPrinterStatus(int32_t status, int32_t jobStatus) const;
  std::u16string FormatSnmpPrinterStatus(int32_t status, int32_t errorStates) const;
  static int32_t ParseSearchOper(std::u16string_view name);
  static bool MatchText(std::u16string_view value, std::u16string_view search, int32_t oper);
  static bool MatchFloat(float value, float search, int32_t oper);
  static bool MatchInt(int32_t value, int32_t search, int32_t oper);
  void FilterLogRow(std::vector<EntryRecord>& rows, int32_t kind, int32_t column, std::u16string_view oper,
                    std::u16string_view search) const;
  void FilterObject(std::vector<int32_t>& ids, int32_t kind, int32_t column, std::u16string_view oper,
                    std::u16string_view search) const;
  void SortLogRows(std::vector<EntryRecord>& rows, int32_t kind, int32_t direction, int32_t column) const;
  void SortStatRows(std::vector<PrintInfoRecord>& rows, int32_t kind, int32_t direction, int32_t column) const;
  void SortObjectIds(std::vector<int32_t>& ids, int32_t kind, int32_t direction, int32_t column) const;
  bool CompareLogRows(const EntryRecord& a, const EntryRecord& b, int32_t kind, int32_t direction,
                      int32_t column) const;
  static bool CompareStatRows(const PrintInfoRecord& a, const PrintInfoRecord& b, int32_t kind, int32_t direction,
                              int32_t column);
  bool CompareObjects(int32_t a, int32_t b, int32_t kind, int32_t direction, int32_t column) const;
  static int32_t ShellSortGaps(int32_t (&table)[40], int64_t count);
  static bool CompareTextNoCase(std::u16string_view a, std::u16string_view b, int32_t direction);
  static bool CompareInts(int32_t a, int32_t b, int32_t direction);
  static bool CompareFloats(float a, float b, int32_t direction);
  static bool CompareTimes(time_t a, time_t b, int32_t direction);

  // Printers ("/queryprinters", "/queryprintersexport", "/queryprinter", "/updateprinter", "/editprinter")
  std::u16string QueryPrinters(const ApiParamMap& params);
  // The whole selection as an HTML page ("exportype" html) or CSV; names the download.
  std::u16string QueryPrintersExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryPrinter(const ApiParamMap& params);
  // Applies the accepted parameters to the printer and its quota; the empty envelope, or an
  // error element when the store refused a change (the cache then keeps the stored state).
  std::u16string UpdatePrinter(const ApiParamMap& params);
  // "del" removes the printer, "counterreset" restarts its page counter.
  std::u16string EditPrinter(const ApiParamMap& params);
  // Asks the network-printer worker for fresh states; takes "UpdateNetworkPrintersStatus".
  void RequestNetworkPrintersRefresh();
  // The printers that are not removed, sorted and searched as the grid query asks.
  std::vector<int32_t> SelectPrinters(const class ListCaches& view, const struct GridQuery& query) const;
  // On for "1" and the translation of "yes" (alike "Yes"), compared exactly.
  bool IsOnWord(std::u16string_view value);
  // The reply of a change the store refused.
  std::u16string StoreFailedReply();
  // The reply of a change made name by name, once the caches it made stale are read again. After
  // a look-up that failed the store's error answers, and the caches are read again only when
  // something was tried before it.
  std::u16string ChangedReply(bool failed, bool attempted, const CacheReloadFlags& reloads, const std::u16string& reply);

  // Printer creation and removal by name ("/createprinters", "/removeprinters" and their pickers)
  std::u16string CreatePrinters(const ApiParamMap& params);
  std::u16string RemovePrinters(const ApiParamMap& params);
  std::u16string QueryPrintersNamesForCreate(const ApiParamMap& params);
  std::u16string QueryPrintersNamesForRemove(const ApiParamMap& params);
  // Adds a print server's computer with the computer defaults and reloads the caches it
  // touches; its id, or 0 when the store refused it or its group could not be looked up
  // (nothing made, nothing reloaded).
  uint32_t CreatePrintServerComputer(const std::u16string& name, const std::u16string& groupAccount);
  // Removes the printer and writes the removal event with the name given; false when the store
  // refused (an unknown or already removed printer).
  bool RemovePrinterLogged(int32_t id, const std::u16string& fullName);
  // The queues of the server's own print spooler: true and the names in its order, false when
  // it cannot be asked.
  using LocalPrinterEnum = std::function<bool(std::vector<std::u16string>&)>;
  bool LocalPrinterNames(std::vector<std::u16string>& names);
  // Replaces the spooler that LocalPrinterNames asks (the local CUPS server unless set).
  void SetLocalPrinterEnum(LocalPrinterEnum source);

  // Paper costs per printer ("/querypapercosts", "/querypapercostsexport", "/updatepapercost",
  // "/setdefaultpapercost", "/setpapercosttozero")
  std::u16string QueryPaperCosts(const ApiParamMap& params);
  std::u16string QueryPaperCostsExport(const ApiParamMap& params, std::u16string& downloadName);
  // The empty envelope, or an error element when the store refused the change.
  std::u16string UpdatePaperCost(const ApiParamMap& params);
  std::u16string SetDefaultPaperCost(const ApiParamMap& params);
  std::u16string SetPaperCostToZero(const ApiParamMap& params);
  // Adds the printer's missing row of every cached paper type, with the type's prices, and
  // reloads the paper-cost cache when the cache lacked any. The printer id is not checked.
  // False, with nothing added or reloaded, when a row could not be looked up.
  bool EnsurePrinterPaperCosts(int32_t printerId);
  // Sets every row of the printer to its paper type's prices, or to zero; then reloads.
  bool CopyPaperTypeCostsToPrinter(int32_t printerId);
  bool ZeroPrinterPaperCosts(int32_t printerId);
  bool SetPrinterPaperCosts(int32_t printerId, bool zero);
  // The printer's rows, ensured, sorted and searched; view is the one they were taken from.
  std::vector<int32_t> SelectPaperCosts(int32_t printerId, const struct GridQuery& query, class ListCaches& view);

  // Directory administration: groups, computers and users, their quotas and restrictions,
  // paper types, prepaid cards and the batch edit.
  // Lists and exports ("/querygroups", "/querycomputers", "/queryusers" and their exports).
  std::u16string QueryGroups(const ApiParamMap& params);
  std::u16string QueryComputers(const ApiParamMap& params);
  std::u16string QueryUsers(const ApiParamMap& params);
  std::u16string QueryGroupsExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryComputersExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryUsersExport(const ApiParamMap& params, std::u16string& downloadName);
  // kind: kGridGroups, kGridComputers or kGridUsers.
  std::u16string QueryDirectoryList(const ApiParamMap& params, int32_t kind);
  std::u16string QueryDirectoryExport(const ApiParamMap& params, std::u16string& downloadName, int32_t kind);
  void WriteDirectoryExport(const ApiParamMap& params, std::u16string& downloadName, int32_t kind,
                            class CExportSink& sink);
  // The objects of the kind that are not removed, sorted and searched as the grid query asks.
  std::vector<int32_t> SelectDirectoryObjects(const class ListCaches& view, const struct GridQuery& query,
                                              int32_t kind) const;
  // One object: read, change, inline removal ("/querygroup", "/updategroup", "/editgroup", ...).
  std::u16string QueryGroup(const ApiParamMap& params);
  std::u16string QueryComputer(const ApiParamMap& params);
  std::u16string QueryUser(const ApiParamMap& params);
  std::u16string UpdateGroup(const ApiParamMap& params);
  std::u16string UpdateComputer(const ApiParamMap& params);
  std::u16string UpdateUser(const ApiParamMap& params);
  std::u16string EditGroup(const ApiParamMap& params);
  std::u16string EditComputer(const ApiParamMap& params);
  std::u16string EditUser(const ApiParamMap& params);
  std::u16string QueryDirectoryObject(const ApiParamMap& params, int32_t kind);
  // The empty envelope, or StoreFailedReply when the store refused a change.
  std::u16string UpdateDirectoryObject(const ApiParamMap& params, int32_t kind);
  std::u16string EditDirectoryObject(const ApiParamMap& params, int32_t kind);
  // Removes the object and writes the removal event naming it and the caller; false when the
  // store refused (unknown, already removed, or still named by others).
  bool RemoveDirectoryObjectLogged(int32_t kind, int32_t id, const std::u16string& name, const ApiParamMap& params);
  // Sets the quota's balance to amount as the caller saw it: the stored balance moves by the
  // difference to the cached one, so charges made meanwhile stay. Refreshes the cache entry.
  bool SetQuotaBalance(uint32_t quotaId, CAmount amount, const ApiParamMap& params);
  // The calling administrator's name (the id's text when no user has it); empty without one.
  std::u16string CallerName(const ApiParamMap& params) const;
  // " (" CallerName ")" for event texts; empty without a caller.
  std::u16string CallerSuffix(const ApiParamMap& params) const;
  // Creation and removal by name, and the name pickers.
  std::u16string CreateGroups(const ApiParamMap& params);
  std::u16string CreateComputers(const ApiParamMap& params);
  std::u16string CreateUsers(const ApiParamMap& params);
  std::u16string RemoveGroups(const ApiParamMap& params);
  std::u16string RemoveComputers(const ApiParamMap& params);
  std::u16string RemoveUsers(const ApiParamMap& params);
  std::u16string CreateDirectoryObjects(const ApiParamMap& params, int32_t kind);
  std::u16string RemoveDirectoryObjects(const ApiParamMap& params, int32_t kind);
  // A new group, computer or user with a restriction and a quota of its own from the kind's
  // defaults; neither row stays when the object is refused. Its id, or 0; also when its group
  // could not be looked up, which makes nothing and sets lookupFailed (when given).
  uint32_t AddDirectoryObject(int32_t kind, const std::u16string& name, bool* lookupFailed = nullptr);
  std::u16string QueryGroupsNamesForCreate(const ApiParamMap& params);
  std::u16string QueryComputersNamesForCreate(const ApiParamMap& params);
  std::u16string QueryUsersNamesForCreate(const ApiParamMap& params);
  std::u16string QueryGroupsNamesForRemove(const ApiParamMap& params);
  std::u16string QueryComputersNamesForRemove(const ApiParamMap& params);
  std::u16string QueryUsersNamesForRemove(const ApiParamMap& params);
  // Id and name lists ("/queryprintservernames", "/queryprinternames", "/querycomputernames",
  // "/queryusernames", "/querygroupnames").
  std::u16string QueryPrintServerNames(const ApiParamMap& params);
  std::u16string QueryPrinterNames(const ApiParamMap& params);
  std::u16string QueryComputerNames(const ApiParamMap& params);
  std::u16string QueryUserNames(const ApiParamMap& params);
  std::u16string QueryGroupNames(const ApiParamMap& params);
  // Quotas and restrictions ("/queryquota", "/updatequota", "/queryrestriction", "/updaterestriction").
  std::u16string QueryQuota(const ApiParamMap& params);
  std::u16string UpdateQuota(const ApiParamMap& params);
  std::u16string QueryRestriction(const ApiParamMap& params);
  std::u16string UpdateRestriction(const ApiParamMap& params);
  // Prepaid cards ("/querypaidcards", "/createpaidcards", "/removepaidcards", "/querypaidcardsexport").
  std::u16string QueryPaidCards(const ApiParamMap& params);
  std::u16string CreatePaidCards(const ApiParamMap& params);
  std::u16string RemovePaidCards(const ApiParamMap& params);
  std::u16string QueryPaidCardsExport(const ApiParamMap& params, std::u16string& downloadName);
  // Paper types ("/querypapertypes", "/querypapertypesexport", "/updatepapertype").
  std::u16string QueryPaperTypes(const ApiParamMap& params);
  std::u16string QueryPaperTypesExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string UpdatePaperType(const ApiParamMap& params);
  // The batch edit ("/update_batch").
  std::u16string UpdateBatch(const ApiParamMap& params);

  // Print servers and their registration ("/queryservers", "/queryserversexport", "/queryserver",
  // "/updateserver", "/addserverconnector")
  std::u16string QueryServers(const ApiParamMap& params);
  std::u16string QueryServersExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryServer(const ApiParamMap& params);
  std::u16string UpdateServer(const ApiParamMap& params);
  // Issues a new connector password for the named print server (an administrator's call
  // only), creating its computer when none has the name. The password is answered only once
  // its digest is stored.
  std::u16string AddServerConnector(const ApiParamMap& params);
  // "<velmo30><error>" and the translated connection-error text "</error></velmo30>".
  std::u16string MakeConnectionErrorReply(const std::u16string& what, int32_t code);
  // Gives the print server an account row (no password, enabled, level 2) when it has none;
  // true when it has one afterwards.
  bool EnsureServerAccount(uint32_t serverId);
  // The print servers that are not removed, each with an account, sorted and searched.
  std::vector<int32_t> SelectServers(const struct GridQuery& query, class ListCaches& view);
  // The translated "Yes"/"No" of the account's switch; empty without an account.
  std::u16string ServerEnabledText(const class ListCaches& view, int32_t serverId) const;
  // The id of the live print server or computer of the name, else of the computer found or
  // made under "\\" and the name in lower case; 0 when there is none, or when a look-up
  // failed (nothing is made then).
  int32_t FindPrintServerForRegistration(const std::u16string& bareName);

  // Print logs of one printer, print server or group ("/queryprinterlog", "/queryserverlog",
  // "/querygrouplog")
  std::u16string QueryPrinterLog(const ApiParamMap& params);
  std::u16string QueryServerLog(const ApiParamMap& params);
  std::u16string QueryGroupLog(const ApiParamMap& params);
  // which: 4 printer, 5 print server, 1 group.
  std::u16string QueryObjectLog(const ApiParamMap& params, int32_t which);
  // The whole selection as an HTML page with totals or as CSV; the download is named after the
  // object and the period.
  std::u16string QueryPrinterLogExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryServerLogExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryGroupLogExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryObjectLogExport(const ApiParamMap& params, std::u16string& downloadName, int32_t which);
  void WriteObjectLogExport(const ApiParamMap& params, std::u16string& downloadName, int32_t which,
                            class CExportSink& sink);
  struct ObjectLogSelection {
    const char16_t* idParam;  // the request's object id parameter
    int32_t entryKind;        // the object kind of CDbEngine::GetEntries
    bool printerColumn;       // the log shows (and sorts and searches) the printer
    bool userColumn;          // the log shows the user
  };
  // The object's entries of the requested period, sorted and searched as the request asks.
  std::vector<EntryRecord> SelectObjectLog(const ObjectLogSelection& selection, const ApiParamMap& params,
                                           const class ListCaches& view);
  // The job cell of an entry: the page-images form when its stored information names an
  // image, else the job link; the document name shortened to 50 characters.
  std::u16string JobDocumentCell(const class ListCaches& view, const EntryRecord& entry);
  // The same from the entry's thumbnail already worked out (a page of rows reads their
  // details in one go).
  static std::u16string JobDocumentCell(const class ListCaches& view, const EntryRecord& entry,
                                        const struct LogRowThumbnailResult& thumbnail);

  // The print log as grids and downloads ("/querylog", "/queryuserlog", "/querycomputerlog",
  // "/queryreportlog", "/querylogexport", "/queryuserlogexport", "/querycomputerlogexport")
  std::u16string QueryLog(const ApiParamMap& params);
  std::u16string QueryUserLog(const ApiParamMap& params);
  std::u16string QueryComputerLog(const ApiParamMap& params);
  std::u16string QueryReportLog(const ApiParamMap& params);
  // member: 0 the whole log, 2 a user's, 3 a computer's, 4 a user's for the report page.
  std::u16string QueryPrintLogList(const ApiParamMap& params, int32_t member);
  std::u16string QueryLogExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryUserLogExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryComputerLogExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryPrintLogExport(const ApiParamMap& params, std::u16string& downloadName, int32_t member);
  // The export as its rows are read: memory stays flat however long the period.
  void WritePrintLogExport(const ApiParamMap& params, std::u16string& downloadName, int32_t member,
                           class CExportSink& sink);

  // Single log entries ("/querylogentry", "/querytimeline", "/querytimeline1", "/refundquotas",
  // "/removejobs")
  std::u16string QueryLogEntry(const ApiParamMap& params);
  std::u16string QueryTimeline(const ApiParamMap& params);
  std::u16string QueryTimeline1(const ApiParamMap& params);
  // Gives each listed entry's charge back to its limited quotas (once: the entry's charge is
  // claimed back in the same transaction) and sets its cost to 0. The empty envelope always.
  std::u16string RefundQuotas(const ApiParamMap& params);
  // Refunds the entries, then deletes them with their details and archived job folders.
  std::u16string RemoveJobs(const ApiParamMap& params);

  // Event lists and their downloads ("/queryevents", "/queryeventsexport", "/queryeventsmax",
  // "/queryeventsmaxexport")
  std::u16string QueryEvents(const ApiParamMap& params);
  std::u16string QueryEventsExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryEventsMax(const ApiParamMap& params);
  std::u16string QueryEventsMaxExport(const ApiParamMap& params, std::u16string& downloadName);
  std::u16string QueryEventsDay(const ApiParamMap& params, bool exporting, std::u16string& downloadName);
  void WriteEventsExport(const ApiParamMap& params, std::u16string& downloadName, class CExportSink& sink);
  void WriteEventsMaxExport(const ApiParamMap& params, std::u16string& downloadName, class CExportSink& sink);
  // The lines of the request's day (now unless "date" names one) in the requested order, searched.
  std::vector<std::u16string> SortedEventLines(const ApiParamMap& params, bool withIds, time_t& day);
  // The day's lines "hh:mm:ss<TAB>text": server events (with their ids in brackets when
  // withIds), client events, then the event-log file's lines.
  std::vector<std::u16string> EventLines(time_t day, bool withIds);
  // The events of the newest days (from tomorrow back, at most 90 days) until `max` are
  // gathered, newest first and searched; cursor ends on the day before the oldest read.
  std::vector<EventRecord> NewestEvents(const ApiParamMap& params, time_t& cursor);

  // Global search ("/querysearch"): a JSON document of HTML blocks, one per object whose name
  // holds the text. Reads the caches only.
  std::u16string QuerySearch(const ApiParamMap& params);

  // Reports and charts ("/queryreport", "/queryreportexport", "/querychart")
  std::u16string QueryReport(const ApiParamMap& params);
  std::u16string QueryReportExport(const ApiParamMap& params, std::u16string& downloadName);
  void WriteReportExport(const ApiParamMap& params, std::u16string& downloadName, class CExportSink& sink);
  std::u16string QueryChart(const ApiParamMap& params);
  // The sums of the two value columns over the rows of x: pages, or amounts when cost.
  static void SumReportTotals(const CDbEngine::ReportSeries& x, const CDbEngine::ReportSeries& y1,
                              const CDbEngine::ReportSeries& y2, std::u16string& total1, std::u16string& total2,
                              bool cost);

  // Dashboard figures ("/querytotalobjects", "/queryinfo1", "/queryinfo")
  std::u16string QueryTotalObjects(const ApiParamMap& params);
  std::u16string QueryInfo1(const ApiParamMap& params);
  std::u16string QueryInfo(const ApiParamMap& params);

  // Dashboard panels ("/queryinfo2"): the AODParams widgets; one request at a time ("EventInfo").
  std::u16string QueryInfo2(const ApiParamMap& params);
  // When the back end (and its data engine) was made: the server's start.
  const time_t Started = time(nullptr);

  // Printer status pages ("/queryhighvolumeprinters", "/queryprintersprintinfo")
  // The full names of the live high-volume printers whose quota lets them print, sorted.
  std::u16string QueryHighVolumePrinters(const ApiParamMap& params);
  // Printed and rejected pages per printer over the period, paged; the empty text when the
  // totals cannot be read. Asks the network-printer worker for fresh states.
  std::u16string QueryPrintersPrintInfo(const ApiParamMap& params);

  // Network printers: the live SNMP state, discovery and creation ("/querynetworkprintersnmpinfo",
  // "/querynetworkprintersnames_forcreate", "/createnetworkprinters"), and the watcher that
  // turns their page counters into print-log entries (NetworkPrinterWatch.cpp).
  std::u16string QueryNetworkPrinterSnmpInfo(const ApiParamMap& params);
  // Lists the printers the discovery worker's scan found that are not known yet, in CDATA
  // sections. Answers at once: a request starts a scan when none runs, and the list is that of
  // a finished scan, fetched once; while the scan runs the list is empty.
  std::u16string QueryNetworkPrintersNamesForCreate(const ApiParamMap& params);
  std::u16string CreateNetworkPrinters(const ApiParamMap& params);
  // Adds a monitored network printer of that name with an unlimited quota, a restriction that
  // restricts nothing and the default paper costs, and stores its current page counter (none
  // when it does not answer). Its id, 0 when the store refused it or its group could not be
  // looked up. Caches are not reloaded.
  uint32_t CreateNetworkPrinter(const std::u16string& name);
  // Ports, time-outs and name look-ups of the printer queries; the standard ones unless a test
  // sets others. PrinterQueries gives them with the community of the settings.
  void SetPrinterQueryConfig(PrinterQueryConfig config);
  PrinterQueryConfig PrinterQueries() const;
  // The hosts a discovery probes: the addresses of the local IPv4 subnets unless set.
  using DiscoveryHostSource = std::function<std::vector<std::string>()>;
  void SetDiscoveryHostSource(DiscoveryHostSource source);
  std::vector<std::string> DiscoveryHosts() const;
  // The scan of the discovery hosts (at most 1024) on the discovery worker, with at most
  // maxRunning probes at a time: starts one when none runs and waits for it at most `wait`.
  // The printers of a finished scan, which the next call no longer gets (it starts a new
  // scan); false while the scan runs.
  bool FetchNetworkPrinterScan(size_t maxRunning, std::chrono::milliseconds wait,
                               std::vector<FoundPrinterHost>& found);
  // The printers found that no printer stands for yet, each once, sorted by name. A printer is
  // known by its name (compared as accounts are, removed printers included) or by its address:
  // one created by the address, or a network printer whose name resolves to it.
  std::vector<std::u16string> NetworkPrintersNotYetKnown(const std::vector<FoundPrinterHost>& found);
  // One counter round over the monitored network printers: every printer is probed first, then
  // "UpdateNetworkPrintersStatus" is held only while the readings are published.
  // 0 when the worker's stop was seen (control may be null), else 1.
  int32_t ProcessNetwork(WorkerThreadControl* control);
  // One discovery round of the watcher: adds the printers found that are not known. 0 when the
  // stop was seen.
  int32_t ProcessNetworkDiscovery(WorkerThreadControl& control);
  // The wait between two cycles of the watcher.
  std::chrono::milliseconds NetworkWatchCycle{std::chrono::seconds(60)};
  // Cycles of the watcher begun so far.
  std::atomic<uint64_t> NetworkWatchCycles{0};

  // Settings document and settings update ("/querysettings", "/querysettings_json", "/updatesettings")
  // The settings document (SettingsDocument.h), or its JSON form. Takes no parameter.
  std::u16string QuerySettings(const ApiParamMap& params, bool json);
  // Applies the parameters present (SettingsUpdate.h) and saves the record, then refreshes
  // the listeners' login and logo switches that were sent and queues
  // "updateconnectorsettings" for every print server when a value they hold was sent. The
  // empty envelope; its error attribute names a refused value or a failed save.
  std::u16string UpdateSettings(const ApiParamMap& params);
  // True when the map holds the name, whatever its value.
  static bool HasParam(const ApiParamMap& params, std::u16string_view name);

  // Desktop client and self-service endpoints ("/clientinfo*", "/activatepaidcard", "/currentuser*")
  std::u16string ClientInfo(const ApiParamMap& params);
  std::u16string ClientInfoPeriod(const ApiParamMap& params);
  std::u16string ClientInfoLog(const ApiParamMap& params);
  std::u16string ClientInfoActivatePaidCard(const ApiParamMap& params);
  std::u16string ActivatePaidCard(const ApiParamMap& params);
  std::u16string CurrentUserInfo(const ApiParamMap& params);
  std::u16string CurrentUserSetSettings(const ApiParamMap& params);
  std::u16string CurrentUserSetPassword(const ApiParamMap& params);
  // The user or computer whose quota a prepaid card credits.
  struct PaidCardTarget {
    bool isComputer = false;
    uint32_t id = 0;
    UserComputerRecord record;
    std::u16string caller;  // who asked, as the refusal events name them
  };
  // Credits the card of the code to the target's quota once and answers in the error-attribute
  // form (empty on success); reloads the card and quota caches after a use.
  std::u16string ActivatePaidCardFor(const std::u16string& code, const PaidCardTarget& target);
  bool PaidCardsEnabled() const;
  static std::u16string PaidCardReply(const std::u16string& error);
  // Empty when EnableClients and EnableClientsPlus are on, else the self-service error reply.
  std::u16string SelfServiceGate();

 private:
  // Ids of the computers not removed, by upper-case name in ascending order, made once per
  // snapshot of the computers: a connector's login finds its print server without walking them.
  struct ComputerNameIndex {
    std::shared_ptr<const ComputerMap> of;
    std::unordered_map<std::u16string, std::vector<uint32_t>> ids;
  };
  std::shared_ptr<const ComputerNameIndex> ComputerNames(const std::shared_ptr<const ComputerMap>& computers);
  std::mutex computerNamesMutex_;
  std::shared_ptr<const ComputerNameIndex> computerNames_;  // guarded by computerNamesMutex_

  NotifyDelivery notifyDelivery_;
  std::mutex notifyDeliveryLock_;
  // The delivery settings with the installation's values filled in.
  NotifyDelivery CurrentNotifyDelivery();
  // Withdraws one stored subscription of an account (the push service said it is gone).
  void DropPushSubscription(uint32_t accountId, const std::string& stored);
  // Adds or removes one stored subscription of an account and stores the row.
  void ChangePushSubscription(uint32_t accountId, const std::string& stored, bool adding);
  // Mails leave one after another, in the order they were dispatched; pushes a few at a time.
  std::unique_ptr<CNotifyDeliveryPool> notifyMailPool_;
  std::unique_ptr<CNotifyDeliveryPool> notifyPushPool_;
  // The console login part of CheckLogin: DisableLogin, logout, token, name and password.
  bool CheckConsoleLogin(LoginCheck& check, const std::u16string& upperName);
  bool CheckConnectorLogin(LoginCheck& check, const std::u16string& upperName);
  bool CheckClientLogin(LoginCheck& check, std::u16string rest, int32_t kind);
  // Adds a new session token to the profile; out the token and its expiry.
  void IssueSessionToken(AccessProfile& profile, int32_t remember, std::u16string& token, time_t& expiry);
  // Through the password-check pool; busy is set when the check could not be made in time.
  bool WindowsLogon(std::u16string_view user, std::u16string_view password, int32_t& isAdmin, bool& busy);
  // Creates the access account of a user that logged on with a Windows password.
  bool CreateWindowsAccount(uint32_t userId, LoginCheck& check, int32_t isAdmin);
  // Creates the user, with a quota and a restriction from the defaults for new users, and its
  // access account, for a name that only Windows knows.
  bool CreateWindowsUser(LoginCheck& check);
  void ApplyHttpSwitches();
  // What Load takes from the settings once: the login and logo switches and the cookie login.
  void ApplyLoadedSettings();
  void ReloadReasonNames();

  // The caches ReloadChanged loads from the database, in its order.
  enum CacheKind {
    kCacheSettings, kCacheComputers, kCacheGroups, kCachePrinters, kCacheUsers, kCacheAccessUsers,
    kCacheAccessServers, kCachePrintServers, kCacheQuotas, kCacheRestrictions, kCachePaperTypes,
    kCachePaidCards, kCachePaperCosts, kCacheKinds
  };
  // Loads one cache and publishes it; false, the cache untouched, when the load failed.
  bool LoadCache(CacheKind kind);
  // LoadCache, with the debt kept: a failure owes the cache a reload (and starts the retry
  // thread), a success pays it unless a later failure came in meanwhile.
  bool ReloadCache(CacheKind kind);
  // The retry thread's loop: ends once nothing is owed, or at the back end's end.
  void RetryOwedReloads();
  std::mutex reloadMutex_;  // guards the members below up to the thread
  bool reloadOwed_[kCacheKinds] = {};
  uint64_t reloadFailures_[kCacheKinds] = {};
  bool reloadRetryRunning_ = false;
  bool reloadRetryStop_ = false;
  bool settingsApplyOwed_ = false;  // Load's settings load failed: applied at its first success
  std::condition_variable reloadRetryWake_;
  std::thread reloadRetryThread_;

  HttpLayerSwitches httpSwitches_;
  mutable std::mutex printerQueryMutex_;  // guards printerQueries_ and discoveryHosts_
  PrinterQueryConfig printerQueries_;
  DiscoveryHostSource discoveryHosts_;
  std::mutex discoveryMutex_;  // guards the discovery worker's thread and result
  std::thread discoveryThread_;
  std::shared_future<std::vector<FoundPrinterHost>> discoveryResult_;
  std::atomic<bool> discoveryCancel_{false};
  ServiceManager* serviceManager_ = nullptr;
  mutable std::mutex clockMutex_;  // guards clock_, windowsLogon_ and localPrinters_
  Clock clock_;
  WindowsLogonCheck windowsLogon_;
  // Host-account checks run off the HTTP workers: two threads, a queue of six, so password
  // guessers hold at most eight workers of all ports.
  CPasswordCheckPool passwordChecks_{2, 6};
  LocalPrinterEnum localPrinters_;  // under clockMutex_
  ElapsedClock elapsedClock_;  // under clockMutex_
  // When the sweep first saw each held entry, backdated by the entry's logged age then.
  std::mutex heldSinceMutex_;
  std::map<int32_t, std::chrono::steady_clock::time_point> heldSince_;
  std::mutex connectorEndpointMutex_;
  ConnectorEndpoint connectorEndpoint_;  // under connectorEndpointMutex_
  std::set<int32_t> connectorsOwedSettings_;  // under "MessageConnectors"
  std::mutex passwordMd5Mutex_;
  std::map<std::u16string, std::u16string> PasswordMd5Cache;
  size_t passwordMd5CacheBytes_ = 0;
};

// The codes of the dashboard's period and comparison keywords ("day" 0, "week" and
// "cmp_last30days" 1, "month" and "cmp_month" 2, "period" and "cmp_last7days" 3, "cmp_week" 4,
// anything else 0) and of its object keywords ("group" 1 ... "server" 5, anything else 0).
int32_t ParsePeriodKind(std::u16string_view text);
int32_t ParseObjectKind(std::u16string_view text);
// The comparison period of a chosen day: its first day's start, its last day's end and the
// number of days its totals are averaged over (Sunday-based weeks).
void ComparisonPeriod(int32_t code, time_t chosen, time_t& first, time_t& last, int32_t& days);
