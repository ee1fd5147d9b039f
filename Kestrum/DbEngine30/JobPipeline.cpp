// The fate of one print job that a connector reports: identification, price, duplicate test,
// the print-event script, restrictions and quotas with the print-release hold, the user's
// confirmation, the log entry with its charge, the messages and the closing script. The steps
// run in a fixed order on the caller's thread; each run keeps its state in a JobRunState.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/AdoJobSession.h"
#include "Kestrum/DbEngine30/EventCodes.h"
#include "Kestrum/DbEngine30/JobPricing.h"
#include "Kestrum/DbEngine30/JobReasons.h"
#include "Kestrum/DbEngine30/JobRunState.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "Kestrum/jobs/JobTransform.h"
#include "Kestrum/jobs/PrintEventQueue.h"
#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/PrintSubstGate.h"
#include "Kestrum/jobs/ScriptRunLedger.h"
#include "Kestrum/jobs/UserMessages.h"
#include "common/ComputerName.h"
#include "common/DebugTrace.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

#include <algorithm>
#include <climits>
#include <list>

namespace {

// The submission time: the spooler's broken-down local time, daylight saving as the zone says.
time_t SubmittedTime(const SYSTEMTIME& st) {
  struct tm t {};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  t.tm_isdst = -1;
  return mktime(&t);
}

// The document name as the print log and the messages carry it.
std::u16string CleanDocumentName(std::u16string name) {
  for (std::u16string_view c : {u"&", u"=", u"?", u"<", u">", u"\\", u"/", u"*"}) ReplaceAll(name, c, u" ");
  return name;
}

// The rules' look-ups by id, answered by the engine; a look-up that failed is remembered.
class EngineTransformDirectory : public TransformDirectory {
 public:
  explicit EngineTransformDirectory(CDbEngine& engine) : engine_(engine) {}
  bool QuickGetComputer(int32_t id, TransformObject& object) override {
    UserComputerRecord r;
    return Take(engine_.FindComputer(id, r), r, object);
  }
  bool QuickGetUser(int32_t id, TransformObject& object) override {
    UserComputerRecord r;
    return Take(engine_.FindUser(id, r), r, object);
  }
  bool QuickGetPrinter(int32_t id, TransformObject& object) override {
    PrinterRecord r;
    return Take(engine_.FindPrinter(id, r, -1), r, object);
  }
  bool Failed() const override { return failed_; }

 private:
  template <typename Record>
  bool Take(CDbEngine::Lookup found, const Record& r, TransformObject& object) {
    if (found == CDbEngine::Lookup::kFailed) failed_ = true;
    if (found != CDbEngine::Lookup::kFound) return false;
    object.GroupID = r.GroupID;
    object.Name = r.Name;
    return true;
  }
  CDbEngine& engine_;
  bool failed_ = false;
};

TransformJob TransformJobOf(const EntryRecord& e) {
  TransformJob job;
  job.UserID = e.UserID;
  job.ComputerID = e.ComputerID;
  job.PrinterID = e.PrinterID;
  job.Document = e.Document;
  job.TotalPages = static_cast<uint32_t>(e.TotalPages);
  job.Color = e.Color;
  job.Duplex = e.Duplex;
  job.JobSize = static_cast<uint32_t>(e.JobSize);
  job.Cost = e.Cost;
  return job;
}

// The newest entry of the log names the same job: same objects, paper, document, data type,
// submission second and size. The document and data type compare as the log stores them.
bool SameJob(const EntryRecord& logged, const EntryRecord& e, bool lite) {
  const std::u16string document =
      lite ? DbLiteEntryText(e.Document, kDbLiteDocumentLimit) : ShortenText(e.Document, kAdoEntryTextLimit);
  const std::u16string datatype =
      lite ? DbLiteEntryText(e.Datatype, kDbLiteDatatypeLimit) : ShortenText(e.Datatype, kAdoEntryTextLimit);
  return logged.UserID == e.UserID && logged.ComputerID == e.ComputerID && logged.PrinterID == e.PrinterID &&
         logged.PaperTypeID == e.PaperTypeID && logged.Document == document && logged.Datatype == datatype &&
         logged.DTime == e.DTime && logged.JobSize == e.JobSize;
}

// A job that names its identity is the logged one only under the same identity: two jobs alike
// in every logged field (the same file sent twice in one second) are two jobs to price, and an
// entry given back (a held job whose copies were changed, asked again) answers for no job.
bool SameIdentity(CDbEngine& db, int32_t loggedId, const std::u16string& info) {
  std::u16string guid;
  if (info.empty() || !JobGuidOfInfo(info, guid)) return true;
  return db.EntryAnswersForJob(loggedId, guid);
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The names the scripts receive: the records' names, empty for an object not found.
struct ScriptNames {
  std::u16string user, printer, printServer, computer;
};
ScriptNames NamesOf(const JobRunState& run) {
  return {run.userId != 0 ? run.user.Name : u"", run.printerId != -1 ? run.printer.Name : u"",
          run.printServerId != 0 ? run.printServer.Name : u"", run.computerId != 0 ? run.computer.Name : u""};
}

// The message text with the job's names in place of its tokens; the group tokens go first so
// that %P, %U and %C cannot break them. Both spellings of the group tokens are understood.
std::u16string ExpandMessageTokens(std::u16string text, const JobRunState& run, const std::u16string& key) {
  ReplaceAll(text, u"%PG", run.printerGroupName);
  ReplaceAll(text, u"%GP", run.printerGroupName);
  ReplaceAll(text, u"%P", run.job.pPrinterName);
  ReplaceAll(text, u"%UG", run.userGroupName);
  ReplaceAll(text, u"%GU", run.userGroupName);
  ReplaceAll(text, u"%U", run.job.pUserName);
  ReplaceAll(text, u"%CG", run.computerGroupName);
  ReplaceAll(text, u"%GC", run.computerGroupName);
  ReplaceAll(text, u"%C", run.computerName);
  ReplaceAll(text, u"%I", key);
  return text;
}

// Runs of the queue at once, and runs it keeps waiting at most: a burst of jobs waits for its
// runs in the queue, a script that never ends fills it and its further runs are left out.
constexpr size_t kOnPrintRunners = 2;
constexpr size_t kOnPrintWaiting = 256;

}  // namespace

ScriptRunLedger& CDbEngine::ScriptRuns() {
  std::lock_guard lock(m_printEventsMutex);
  if (!m_scriptRuns)
    m_scriptRuns = std::make_unique<ScriptRunLedger>([this](const std::u16string& line) { AppendToEvent(kEventScriptRuns, line); });
  return *m_scriptRuns;
}

PrintSubstGate& CDbEngine::PrintSubstRuns() {
  ScriptRunLedger& ledger = ScriptRuns();
  std::lock_guard lock(m_printEventsMutex);
  if (!m_printSubst)
    m_printSubst = std::make_unique<PrintSubstGate>(
        [this](const std::u16string& line) { AppendToEvent(kEventScriptFailing, line); }, &ledger);
  return *m_printSubst;
}

PrintEventQueue& CDbEngine::PrintEvents() {
  ScriptRunLedger& ledger = ScriptRuns();
  std::lock_guard lock(m_printEventsMutex);
  if (!m_printEvents) m_printEvents = std::make_unique<PrintEventQueue>(kOnPrintRunners, kOnPrintWaiting, &ledger);
  return *m_printEvents;
}

void CDbEngine::StopPrintEventScripts() {
  std::unique_ptr<PrintEventQueue> queue;
  {
    std::lock_guard lock(m_printEventsMutex);
    queue = std::move(m_printEvents);
  }
  queue.reset();  // drops what is left, counted in the ledger
  std::lock_guard lock(m_printEventsMutex);
  if (m_scriptRuns) m_scriptRuns->Close();
}

int32_t CDbEngine::ProcessPrintJob(JOB_INFO_2W* job, std::u16string printServerName, int32_t& reason,
                                   CacheReloadFlags& reloadFlags, std::list<ClientSession>& clients,
                                   std::u16string entryInfo, int32_t& entryId, std::u16string& transform,
                                   int32_t preprocess, int32_t printerError, const std::u16string& /*printerErrorText*/) {
  // 1. Start.
  entryId = 0;
  if (!job) return 0;
  reason = 0;
  if (!GetServerSettings() || GetServerSettings()->Loaded == 0) LoadSettings();
  JobRunState run(*job, reloadFlags, GetServerSettings());
  const ServerSettings& s = *run.settings;
  // On a server database the job's statements share one connection and its reads one
  // transaction with its append.
  AdoJobSession session(*this);
  EntryRecord& entry = run.entry;
  entry.Status = ApplyReleaseStationMode(s.PrsMode, 1);
  entry.Reason = 0;
  run.computerName = ResolveHostName(job->pMachineName);

  // 2-4. Identification. A look-up the database could not answer leaves the job undecided,
  // as a failed append does: taken for "unknown", it would make objects and refuse jobs.
  auto lookupFailed = [&] {
    if (!run.lookupFailed) return false;
    WriteDebugTrace(u"process identification failed", u"", __FILE__, __func__, __LINE__);
    reason = 0;
    return true;
  };
  FindJobPrintServer(run, printServerName);
  if (lookupFailed()) return kJobNotStored;
  const bool ignored = FindJobPrinter(run);
  if (lookupFailed()) return kJobNotStored;
  if (ignored) return 1;
  FindJobUser(run);
  if (lookupFailed()) return kJobNotStored;
  FindJobComputer(run);
  if (lookupFailed()) return kJobNotStored;
  // The paper, groups, quotas and restrictions the database could not read leave the job
  // undecided as well: taken for "none", they would price it wrongly or print it unlimited.
  auto readFailed = [&](const char16_t* what) {
    WriteDebugTrace(u"process read failed: ", what, __FILE__, __func__, __LINE__);
    reason = 0;
    return kJobNotStored;
  };

  // 5. Pages and cost. A count no job can have is no count to price: taking it as some
  // other count would print the job at a price it does not have.
  const JobDeviceMode mode = job->pDevMode ? ToJobDeviceMode(*job->pDevMode) : JobDeviceMode{};
  const int32_t pages = IntakePageCount(static_cast<int32_t>(job->TotalPages), static_cast<int32_t>(job->PagesPrinted));
  const int32_t copies = JobCopies(mode);
  if (!BelievablePageCount(pages) || !BelievableCopies(copies)) {
    const bool byPages = !BelievablePageCount(pages);
    const int32_t count = byPages ? pages : copies;
    WriteDebugTrace(byPages ? u"process page count not believable " : u"process copies not believable ",
                    IntToText(count), __FILE__, __func__, __LINE__);
    if (preprocess == 0)
      AppendToEvent(kEventJobRefused,
                    (byPages ? Translate(s, u"Job refused: page count not believable",
                                         u"Job refused: page count not believable", true)
                             : Translate(s, u"Job refused: copies not believable",
                                         u"Job refused: copies not believable", true)) +
                        u" " + IntToText(count) + u" (" + job->pPrinterName + u", " + job->pUserName + u", " +
                        printServerName + u")");
    return byPages ? kJobPagesUnbelievable : kJobCopiesUnbelievable;
  }
  WriteDebugTrace(u"process calculate pages cost ...", u"", __FILE__, __func__, __LINE__);
  if (!CalculateJobCost(run.printer, run.printerId, mode, pages, 0, entry, run.paperType))
    return readFailed(u"paper");
  if (run.printer.Monitored != 0) entry.Cost = CAmount{};
  if (!AmountStorable(entry.Cost.value)) {
    // A cost past what the server stores is not stored at some other figure: the job is
    // refused unlogged and uncharged, and the site hears of it.
    WriteDebugTrace(u"process cost cannot be stored ", IntToText(pages), __FILE__, __func__, __LINE__);
    if (preprocess == 0)
      AppendToEvent(kEventJobRefused,
                    Translate(s, u"Job refused: cost cannot be stored", u"Job refused: cost cannot be stored", true) +
                        u" " + IntToText(pages) + u" (" + job->pPrinterName + u", " + job->pUserName + u", " +
                        printServerName + u")");
    return kJobCostUnstorable;
  }
  WriteDebugTrace(u"process calculate pages cost ok - ", Format(u"%li", entry.Cost.value), __FILE__, __func__, __LINE__);

  // 6. Entry fields.
  entry.UserID = static_cast<int32_t>(run.userId);
  entry.ComputerID = static_cast<int32_t>(run.computerId);
  entry.PrinterID = run.printerId;
  entry.Document = CleanDocumentName(job->pDocument);
  entry.DTime = SubmittedTime(job->Submitted);
  entry.Datatype = job->pDatatype;
  entry.JobSize = static_cast<int32_t>(job->Size);

  // 7. Duplicate test: a connector that reports a job again gets the first answer.
  WriteDebugTrace(u"process check for duplicating ...", u"", __FILE__, __func__, __LINE__);
  {
    std::list<EntryRecord> newest;
    GetEntries(0, 0, 4, newest, 0, 0);
    if (!newest.empty() && SameJob(newest.front(), entry, GetDbType() == kDbSqlite) &&
        SameIdentity(*this, newest.front().ID, entryInfo)) {
      WriteDebugTrace(u"process check for duplicating - duplicate ", IntToText(newest.front().ID), __FILE__, __func__,
                      __LINE__);
      return newest.front().Status;
    }
  }
  WriteDebugTrace(u"process check for duplicating - ok (none)", u"", __FILE__, __func__, __LINE__);

  const ScriptNames names = NamesOf(run);
  const int32_t color = entry.Color == 1 ? 1 : 0;
  const int32_t duplex = entry.Duplex == 1 ? 1 : 0;

  // 8. PrintSubst: a script that ran decides, whatever identification said.
  if (s.AllowScripting != 0) {
    // A run may wait for a worker and take seconds: no connection is held meanwhile.
    if (!PrintSubstKnownAbsent(s.ScriptCode)) session.Release();
    WriteDebugTrace(u"process parse script files ...", u"", __FILE__, __func__, __LINE__);
    try {
      int32_t allow = 1;
      // Through the gate: a script found running past its limit is not waited for again.
      const PrintSubstJob key{names.user, names.printer, names.printServer, entry.Document};
      const int32_t ran = PrintSubstRuns().Run(s.ScriptGeneration, key, [&](const ScriptLimits& limits, ScriptRunResult& outcome) {
        return RunPrintSubstScript(s.ScriptCode, names.user, names.printer, names.printServer, names.computer,
                                   entry.Document, run.paperType.Name, static_cast<uint32_t>(entry.TotalPages),
                                   static_cast<uint32_t>(entry.JobSize), color, duplex, allow, limits, &outcome);
      });
      if (ran >= 0) {
        entry.Reason = 110;
        if (allow != 0) {
          entry.Status = 1;
          entry.Reason = 0;
        } else {
          entry.Status = 0;
        }
        entry.Cost = CAmount{};
        run.allowed = allow != 0;
      }
    } catch (const std::exception&) {
      // The job goes on as if no script had run.
    }
  }

  // 9. Restrictions and quotas.
  if (entry.Reason != 110 && run.allowed) {
    if (!QuickGetGroups(static_cast<uint32_t>(run.user.GroupID), static_cast<uint32_t>(run.computer.GroupID),
                        static_cast<uint32_t>(run.printer.GroupID), run.userGroup, run.computerGroup,
                        run.printerGroup))
      return readFailed(u"groups");
    if (run.user.GroupID != 0) run.userGroupName = run.userGroup.Name;
    if (run.computer.GroupID != 0) run.computerGroupName = run.computerGroup.Name;
    if (run.printer.GroupID != 0) run.printerGroupName = run.printerGroup.Name;

    const int32_t quotaIds[kSourceCount] = {run.user.QuotaID,      run.computer.QuotaID,      run.printer.QuotaID,
                                            run.userGroup.QuotaID, run.computerGroup.QuotaID, run.printerGroup.QuotaID};
    const int32_t restrictionIds[kSourceCount] = {run.user.RestrictionID,      run.computer.RestrictionID,
                                                  run.printer.RestrictionID,   run.userGroup.RestrictionID,
                                                  run.computerGroup.RestrictionID, run.printerGroup.RestrictionID};
    QuotaRecord* quotas[kSourceCount];
    RestrictionRecord* restrictions[kSourceCount];
    for (int i = 0; i < kSourceCount; ++i) {
      run.quotaIds[i] = static_cast<uint32_t>(quotaIds[i]);
      run.restrictionIds[i] = static_cast<uint32_t>(restrictionIds[i]);
      quotas[i] = &run.quotas[i];
      restrictions[i] = &run.restrictions[i];
    }
    if (!QuickGetQuotas(run.quotaIds, quotas)) return readFailed(u"quotas");
    if (!QuickGetRestrictions(run.restrictionIds, restrictions)) return readFailed(u"restrictions");

    if (run.PrinterExempts()) {
      entry.Cost = CAmount{};
    } else {
      WriteDebugTrace(u"process calculate restriction", u"", __FILE__, __func__, __LINE__);
      run.allowed = CheckRestrictions(run.restrictionIds, run.restrictions, entry) == 0;
      entry.Status = ApplyReleaseStationMode(s.PrsMode, entry.Status);
      if (run.allowed) {
        if (CheckQuotas(run.quotaIds, run.quotas, run.chargeIds, run.chargeRecords, entry) != 0)
          run.allowed = false;
        entry.Status = ApplyReleaseStationMode(s.PrsMode, entry.Status);
        WriteDebugTrace(u"process calculate quotas", u"", __FILE__, __func__, __LINE__);
      }
    }
  }

  // 10. Confirmation by the user.
  if (run.allowed && s.EnableClientsPlus != 0 && s.PrsMode == 0) {
    WriteDebugTrace(u"process EnableClientsPlus", u"", __FILE__, __func__, __LINE__);
    CAmount amounts[kSourceCount];
    for (int i = 0; i < kSourceCount; ++i)
      amounts[i] = run.quotaIds[i] != 0 && Contains(run.chargeIds, run.quotaIds[i]) ? entry.Cost : CAmount{};
    if (entry.Status != 0 && preprocess == 0 && printerError == 0) {
      run.asked = true;
      // The user may take long to answer: no connection is held meanwhile. Without a client to
      // ask nothing waits, and the job's reads go on into its append as one transaction.
      ClientSession client;
      if (FindUserClient(clients, job->pUserName, run.computerName, entry.UserID, time(nullptr), client))
        session.Release();
      if (!AskClientPrint(clients, job->pUserName, run.computerName, entry, run.paperType, run.user.Name,
                          amounts[kSourceUser], run.computer.Name, amounts[kSourceComputer], run.printer.Name,
                          amounts[kSourcePrinter], run.userGroupName, amounts[kSourceUserGroup],
                          run.computerGroupName, amounts[kSourceComputerGroup], run.printerGroupName,
                          amounts[kSourcePrinterGroup]))
        run.Refuse(120);
    }
  }

  // 11. Preprocess: the instructions only; nothing is logged, charged or told.
  WriteDebugTrace(u"process Transforming ...", u"", __FILE__, __func__, __LINE__);
  if (preprocess != 0) {
    WriteDebugTrace(u"process Transforming ...", u"", __FILE__, __func__, __LINE__);
    EngineTransformDirectory directory(*this);
    transform = BuildJobTransform(s.Transform, TransformJobOf(entry), directory, time(nullptr));
    WriteDebugTrace(u"end process Transforming ...", u"", __FILE__, __func__, __LINE__);
    // Instructions from rows not read are none: the job stays undecided, as when its
    // identification could not be read.
    if (directory.Failed()) {
      reason = 0;
      return kJobNotStored;
    }
    return entry.Status;
  }

  // 12. A job that failed at the printer is logged as printed, whatever was decided.
  if (printerError != 0) {
    run.allowed = true;
    entry.Status = 1;
    entry.Reason = 130;
    reason = 130;
  }

  // 13, 14, 16. The entry and its charge, in one transaction. A job that failed at the printer
  // is charged whatever its status; a held job is charged when it is released.
  WriteDebugTrace(u"process AppendToLog ...", u"", __FILE__, __func__, __LINE__);
  bool charge = !run.chargeIds.empty() && (printerError != 0 || entry.Status == 1);
  if (IsDbConfigured()) {
    // A job that has not printed yet is charged only while the stored balances still cover it:
    // a job that lost the race for a balance is refused as over quota and logged uncharged.
    uint32_t shortQuota = 0;
    int32_t logged = 0;
    entryId = AppendJobToLog(entry, entryInfo, charge ? run.chargeIds : std::vector<uint32_t>{},
                             charge && printerError == 0 ? &shortQuota : nullptr, run.printServerId, &logged);
    EntryRecord first;
    if (logged != 0 && QuickGetEntry(logged, first)) {
      // The job was logged already (a second delivery of it): its logged verdict, no charge.
      WriteDebugTrace(u"process job logged already ", IntToText(logged), __FILE__, __func__, __LINE__);
      entryId = logged;
      reason = first.Reason;
      return first.Status;
    }
    if (entryId == 0 && shortQuota != 0) {
      int source = 0;
      while (source < kSourceCount - 1 && run.quotaIds[source] != shortQuota) ++source;
      run.Refuse(kReasonQuotaUser + source);
      run.chargeIds.clear();
      run.chargeRecords.clear();
      charge = false;
      entryId = AppendJobToLog(entry, entryInfo, {}, nullptr, run.printServerId, &logged);
      if (logged != 0 && QuickGetEntry(logged, first)) {
        entryId = logged;
        reason = first.Reason;
        return first.Status;
      }
    }
    if (entryId == 0) {
      // Neither stored nor charged: the job must not print unaccounted, nor be cancelled for a
      // failure of the database; the connector decides it as it decides a server out of reach.
      WriteDebugTrace(u"process AppendToLog failed", u"", __FILE__, __func__, __LINE__);
      reason = entry.Reason;
      return kJobNotStored;
    }
    entry.ID = entryId;
    if (charge) {
      reloadFlags.ReloadQuotas = 1;
      reloadFlags.ChargedQuotas.insert(reloadFlags.ChargedQuotas.end(), run.chargeIds.begin(), run.chargeIds.end());
    }
    WriteDebugTrace(u"process AppendToLog OK", u"", __FILE__, __func__, __LINE__);
  }
  WriteDebugTrace(u"New Entry ", EntryRecordToText(entry), __FILE__, __func__, __LINE__);
  if (printerError != 0) return entry.Status;

  // 15. The job report to the user.
  if (!run.asked && s.PrsMode == 0)
    SendClientInfoPrint(clients, job->pUserName, run.computerName, entry, run.printer, run.paperType);

  // 17. Messages to the user.
  if (s.PrsMode == 0) {
    WriteDebugTrace(u"process send message ", u"", __FILE__, __func__, __LINE__);
    bool refusal = false, low = false;
    std::u16string key;
    if (entry.Status == 0 && s.DefNotifyOnExceeded != 0 && entry.Reason != 110) {
      refusal = true;
      key = ReasonCodeName(entry.Reason);
    } else if (s.DefNotifySendOnLow != 0 && !run.PrinterExempts() && entry.Reason != 110) {
      static constexpr const char16_t* kLowKeys[kSourceCount] = {u"USER_QUOTA",      u"COMPUTER_QUOTA",
                                                                 u"PRINTER_QUOTA",   u"USERGROUP_QUOTA",
                                                                 u"COMPUTERGROUP_QUOTA", u"PRINTERGROUP_QUOTA"};
      bool keyFound = false;
      for (size_t i = 0; i < run.chargeIds.size() && i < run.chargeRecords.size() && !keyFound; ++i) {
        const QuotaRecord& q = run.chargeRecords[i];
        if (q.Account.ToFloat() > s.DefNotifyOnLowBalance || q.AccountType != 1 || run.chargeIds[i] == 0) continue;
        low = true;
        for (int source = 0; source < kSourceCount; ++source) {
          if (run.quotaIds[source] == run.chargeIds[i]) {
            key = kLowKeys[source];
            keyFound = true;
            break;
          }
        }
      }
    }
    if (refusal || low) {
      const std::u16string& pattern = refusal ? s.DefNotifyExceededMessage : s.DefNotifyLowMessage;
      const std::u16string text = pattern.empty() ? pattern : ExpandMessageTokens(pattern, run, key);
      if (!run.PrinterExempts() && entry.Reason != 110 && !TrimWhitespace(run.computerName).empty()) {
        if (!SendSessionMessage(run.computerName, text)) SendNetMessage(run.computerName, text);
        SendClientNotify(clients, job->pUserName, run.computerName, entry, text);
      }
    }
  }

  // 18. OnPrint, after the answer: its outcome changes nothing of the job, so the job never
  // waits for it. The run is queued; a full queue leaves it out and says so.
  if (s.AllowScripting != 0) {
    WriteDebugTrace(u"process parse script files 2", u"", __FILE__, __func__, __LINE__);
    try {
      WriteDebugTrace(u"process parse script files 3", u"", __FILE__, __func__, __LINE__);
      PrintEventQueue::Run onPrint;
      onPrint.script = std::shared_ptr<const std::u16string>(run.settings, &run.settings->ScriptCode);
      onPrint.generation = run.settings->ScriptGeneration;
      onPrint.user = names.user;
      onPrint.printer = names.printer;
      onPrint.printServer = names.printServer;
      onPrint.computer = names.computer;
      onPrint.document = entry.Document;
      onPrint.paperType = run.paperType.Name;
      onPrint.pages = static_cast<uint32_t>(entry.TotalPages);
      onPrint.size = static_cast<uint32_t>(entry.JobSize);
      onPrint.color = color;
      onPrint.duplex = duplex;
      onPrint.cost = entry.Cost.ToFloat();
      onPrint.printed = run.allowed ? 1 : 0;
      onPrint.reasonName = ReasonCodeName(entry.Reason);
      onPrint.notPrinted = entry.Status == 0 ? 1 : 0;
      PrintEvents().Push(std::move(onPrint));
    } catch (const std::exception&) {
    }
  }

  // 19. Result.
  reason = entry.Reason;
  return entry.Status;
}
