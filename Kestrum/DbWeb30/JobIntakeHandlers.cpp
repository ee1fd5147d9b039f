// What a connector sends for each print job: the pre-check that returns the job's
// transformations, the intake that decides, charges and logs it, and afterwards its page
// images and spool file.
#include <algorithm>
#include <ctime>
#include <string>

#include "Kestrum/DbEngine30/AdoJobSession.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/EntryRefund.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "Kestrum/DbWeb30/ConnectorDocument.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/EntryGroup.h"
#include "Kestrum/DbWeb30/ImagesElement.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "httpcore/AccessType.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/ErrorText.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/process/ProgramFolder.h"
#include "platform/spooler/JobInfo.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace {

constexpr std::u16string_view kJobReplyHead = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
constexpr std::u16string_view kDefaultInfo = u"<Info><Images></Images></Info>";

const char16_t* DecisionWord(int32_t status) {
  switch (status) {
    case 0: return u"cancel";
    case 2: return u"cancel_paused";
    case 3: return u"ok_paused";
    default: return u"ok";
  }
}

std::u16string OneOrZero(int32_t value) { return value == 1 ? u"1" : u"0"; }

std::u16string SettingsFragment(const ServerSettings& s) {
  return u"<PrsMode>" + OneOrZero(s.PrsMode) + u"</PrsMode><PrsWaitSeconds>" + IntToText(s.PrsWaitSeconds) +
         u"</PrsWaitSeconds><PrsPrintIfEndTime>" + IntToText(s.PrsPrintIfEndTime) +
         u"</PrsPrintIfEndTime><PrsQueryPause>" + IntToText(s.PrsQueryPause) + u"</PrsQueryPause>\r\n<RecalcEnable>" +
         OneOrZero(s.RecalcEnable) + u"</RecalcEnable>\r\n";
}

// The text of the first element of that name, empty when there is none.
std::u16string Field(const CXmlDocument& doc, std::u16string_view tag) {
  std::u16string text;
  if (!FindElementText(doc, tag, text)) text.clear();
  return text;
}

bool HasField(const CXmlDocument& doc, std::u16string_view tag, std::u16string& text) {
  return FindElementText(doc, tag, text);
}

// The job description of a connector's job document: the spooler's defaults, then every
// element present. prefix names the handler in the debug traces.
struct JobDescription {
  JOB_INFO_2W job;
  DEVMODEW mode;
};

void ReadJobDescription(const CXmlDocument& doc, time_t now, std::u16string_view prefix, JobDescription& d) {
  d.mode = DEVMODEW{};
  d.mode.dmCopies = 0;
  d.mode.dmColor = DMCOLOR_MONOCHROME;
  d.mode.dmDuplex = DMDUP_SIMPLEX;
  d.mode.dmFields = DM_PAPERSIZE | DM_COLOR | DM_DUPLEX | DM_COPIES;
  d.job = JOB_INFO_2W{};
  d.job.pDevMode = &d.mode;
  d.job.Submitted = LocalSystemTime(now);

  auto traced = [&](std::u16string_view tag, std::u16string_view label) {
    std::u16string text = Field(doc, tag);
    WriteDebugTraceShort(std::u16string(prefix) + u" " + std::u16string(label), text);
    return text;
  };
  std::u16string text;
  d.job.JobId = static_cast<uint32_t>(WideTextToInt(Field(doc, u"JobId")));
  d.job.pPrinterName = traced(u"PrinterName", u"printer");
  d.job.pMachineName = traced(u"MachineName", u"machine");
  d.job.pUserName = traced(u"UserName", u"user");
  d.job.pDocument = traced(u"Document", u"document");
  // Read for the trace; the pipeline has no use for them.
  traced(u"NotifyName", u"NotifyName");
  traced(u"PrintProcessor", u"PrintProcessor");
  traced(u"Parameters", u"Parameters");
  traced(u"DriverName", u"DriverName");
  traced(u"Status", u"Status");
  d.job.TotalPages = static_cast<uint32_t>(WideTextToInt(traced(u"TotalPages", u"TotalPages")));
  d.job.Size = static_cast<uint32_t>(WideTextToInt(Field(doc, u"Size")));
  d.job.PagesPrinted = static_cast<uint32_t>(WideTextToInt(traced(u"PagesPrinted", u"PagesPrinted")));
  if (HasField(doc, u"Submitted", text)) {
    time_t submitted = 0;
    if (text.size() < 19 || text.size() > 23 || !ParseDateTimeText(text.substr(0, 19), submitted)) submitted = 0;
    d.job.Submitted = LocalSystemTime(submitted);
  }
  d.mode.dmPaperSize = static_cast<int16_t>(WideTextToInt(traced(u"Paper", u"Paper")));
  if (HasField(doc, u"Color", text)) d.mode.dmColor = static_cast<int16_t>(WideTextToInt(text));
  if (HasField(doc, u"Duplex", text)) d.mode.dmDuplex = static_cast<int16_t>(WideTextToInt(text));
  // The Copies trace carries the intake's label in both handlers.
  // Copies are the 32-bit number the log holds; a document that names none asks for one copy.
  const bool hasCopies = HasField(doc, u"Copies", text);
  if (!hasCopies) text.clear();
  WriteDebugTraceShort(u"process Copies", text);
  d.mode.dmCopies = hasCopies ? WideTextToInt(text) : 1;
  if (const int32_t length = WideTextToInt(Field(doc, u"PaperLength")); length != 0) {
    d.mode.dmPaperLength = static_cast<int16_t>(length);
    d.mode.dmFields |= DM_PAPERLENGTH;
  }
  if (const int32_t width = WideTextToInt(Field(doc, u"PaperWidth")); width != 0) {
    d.mode.dmPaperWidth = static_cast<int16_t>(width);
    d.mode.dmFields |= DM_PAPERWIDTH;
  }
}

// From the first "<Info>" to the first "</Info>" after it.
std::u16string CutInfo(const std::u16string& text) {
  const size_t start = text.find(u"<Info>");
  if (start == std::u16string::npos) return std::u16string(kDefaultInfo);
  const size_t end = text.find(u"</Info>", start);
  if (end == std::u16string::npos) return std::u16string(kDefaultInfo);
  return text.substr(start, end + 7 - start);
}

bool IsConnector(const ApiParamMap& params) {
  return WideTextToInt(ApiParam(params, u"access_type")) == kAccessConnector;
}

// Spool-file bytes: the MD5 as the archive look-up compares it (hex, case ignored).
std::string ContentMd5(std::string_view bytes) {
  Md5Context md5;
  md5.Update(bytes.data(), bytes.size());
  const Md5Context::Digest digest = md5.Final();
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

const char* ImageExtension(std::u16string_view type) {
  if (type == u"image/gif") return "gif";
  if (type == u"image/png") return "png";
  if (type == u"image/tiff") return "tiff";
  return "jpeg";
}

}  // namespace

// Marks one job GUID as being decided; a second request for it waits until the first has
// kept its outcome, so that two overlapping deliveries of one job are charged once.
class CDbWeb30::JobInFlight {
 public:
  JobInFlight(CDbWeb30& web, const std::u16string& guid) : web_(web), guid_(guid) {
    if (guid_.empty()) return;
    std::unique_lock lock(web_.JobIntakeMutex);
    web_.JobIntakeDone.wait(lock, [&] { return web_.JobsInFlight.count(guid_) == 0; });
    web_.JobsInFlight.insert(guid_);
  }
  ~JobInFlight() {
    if (guid_.empty()) return;
    {
      std::lock_guard lock(web_.JobIntakeMutex);
      web_.JobsInFlight.erase(guid_);
    }
    web_.JobIntakeDone.notify_all();
  }
  JobInFlight(const JobInFlight&) = delete;
  JobInFlight& operator=(const JobInFlight&) = delete;

 private:
  CDbWeb30& web_;
  std::u16string guid_;
};

void CDbWeb30::ApplyJobPrinterStates(CXmlDocument& doc, int32_t serverId) {
  if (!doc.IsDocumentValid()) return;
  doc.ResetPosition();
  if (!doc.FindNextElement() || doc.GetName() != u"status_printers") return;
  if (!doc.EnterElement() || !doc.FindNextElement(u"printers") || !doc.EnterElement()) return;
  while (doc.FindNextElement(u"printer")) {
    if (!doc.EnterElement()) continue;
    std::u16string name;
    int32_t status = 0;
    int32_t jobStatus = 0;
    while (doc.FindNextElement()) {
      const std::u16string element = doc.GetName();
      if (element == u"name")
        name = doc.GetText();
      else if (element == u"status")
        status = WideTextToInt(doc.GetText());
      else if (element == u"jstatus")
        jobStatus = WideTextToInt(doc.GetText());
    }
    {
      CGlobalMutexLock lock(u"UpdateNetworkPrintersStatus");
      auto printers = PrinterCache.Get();
      for (const auto& [printerId, printer] : *printers) {
        if (printer.ComputerID != serverId || printer.Name != name) continue;
        DbEngine.ChangePrinterStatus(printerId, 0, status, jobStatus);
        const time_t now = Now();
        PrinterCache.Update([&, id = printerId](PrinterMap& map) {
          auto it = map.find(id);
          if (it == map.end()) return;
          it->second.Status = status;
          it->second.StatusJob = jobStatus;
          it->second.StatusLast = now;
        });
        break;
      }
    }
    doc.LeaveElement();
  }
}

std::u16string CDbWeb30::Process(const ApiParamMap& params) {
  CXmlDocument doc;
  const std::u16string text = DecodeConnectorDocument(params, u"process30", doc);
  const int32_t serverId = WideTextToInt(ApiParam(params, u"id"));
  JobDescription d;
  const std::u16string settings = SettingsFragment(*Settings());
  ApplyJobPrinterStates(doc, serverId);

  doc.ResetPosition();
  const std::u16string jobGuid = Field(doc, u"JobGUID");
  // The id goes back as the connector sent it; escaping changes nothing for a real GUID.
  const std::u16string replyId = XmlEscape(jobGuid);
  if (jobGuid == u"test" || jobGuid == u"TEST")
    return std::u16string(kJobReplyHead) + u"<velmo30><process30><result id=\"" + replyId +
           u"\" reason=\"OK\">ok</result>" + settings + u"</process30></velmo30>\r\n";

  ReadJobDescription(doc, Now(), u"process", d);
  const std::u16string info = CutInfo(text);
  const int32_t printerError = WideTextToInt(Field(doc, u"PrinterError")) == 1 ? 1 : 0;
  const std::u16string printerErrorText = Field(doc, u"PrinterErrorText");

  int32_t reason = 0;
  CacheReloadFlags reloadFlags;
  int32_t entryId = 0;
  std::u16string transform;
  std::u16string lookupGuid;
  {
    CXmlDocument infoDoc;
    if (infoDoc.ParseText(info)) lookupGuid = Field(infoDoc, u"JobGUID");
  }
  // Only a GUID names a kept outcome; anything else is decided as a job without one.
  if (!IsJobGuidText(lookupGuid)) lookupGuid.clear();

  JobInFlight inFlight(*this, lookupGuid);
  // The look-up of a kept outcome and the job's own statements: one connection, one transaction.
  AdoJobSession session(DbEngine);
  bool found = false;
  int32_t decision = 1;
  if (!lookupGuid.empty()) {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    auto it = PendingJobInfos.find(lookupGuid);
    // Another print server's job is none of this connector's business.
    if (it != PendingJobInfos.end() && (!IsConnector(params) || it->second.ServerID == serverId)) {
      found = true;
      decision = it->second.Result;
      // The entry goes back with the answer: a charge the job leaves unprinted is given back by it.
      entryId = it->second.EntryID;
    }
  }
  if (!found && !lookupGuid.empty() && serverId > 0) {
    // Kept outcomes last a while; the print log keeps them for good, across restarts.
    EntryRecord logged;
    const int32_t id = DbEngine.FindLoggedJob(lookupGuid, static_cast<uint32_t>(serverId));
    if (id != 0 && DbEngine.QuickGetEntry(id, logged)) {
      found = true;
      decision = logged.Status;
      reason = logged.Reason;
      entryId = id;
    }
  }
  if (found) {
    WriteDebugTraceShort(u"process find guid", u"");
  } else {
    WriteDebugTraceShort(u"process job started", u"");
    std::list<ClientSession>& clients = ClientSessions;
    decision = DbEngine.ProcessPrintJob(&d.job, GetServerNameById(serverId), reason, reloadFlags, clients, info,
                                        entryId, transform, 0, printerError, printerErrorText);
  }
  WriteDebugTraceShort(u"process job id ", IntToText(entryId));
  WriteDebugTraceShort(u"process job result ", IntToText(decision));
  if (decision == CDbEngine::kJobNotStored) {
    // Not logged, not charged, not decided: the connector's rule for a server out of reach
    // decides it, and a later ask of the job runs it afresh.
    ReloadChanged(reloadFlags);
    return MakeErrorXml(kErrorWriteFault, u"The job was not logged");
  }
  if (decision == CDbEngine::kJobPagesUnbelievable || decision == CDbEngine::kJobCopiesUnbelievable ||
      decision == CDbEngine::kJobCostUnstorable) {
    // Refused without an entry: the same count sent again is refused again.
    ReloadChanged(reloadFlags);
    const char16_t* why = decision == CDbEngine::kJobPagesUnbelievable ? u"REASON_PAGE_COUNT"
                          : decision == CDbEngine::kJobCopiesUnbelievable ? u"REASON_COPIES"
                                                                          : u"REASON_COST";
    return std::u16string(kJobReplyHead) + u"<velmo30><process30><result id=\"" + replyId + u"\" reason=\"" + why +
           u"\" pid=\"0\">cancel</result>" + settings + u"</process30></velmo30>\r\n";
  }
  if (entryId > 0 && !lookupGuid.empty()) {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    if (PendingJobInfos.find(lookupGuid) == PendingJobInfos.end()) {
      JobInfoRecord record;
      record.EntryID = entryId;
      record.Time = Now();
      record.Result = decision;
      record.ServerID = serverId;
      PendingJobInfos.emplace(lookupGuid, record);
    }
  }
  ReloadChanged(reloadFlags);

  return std::u16string(kJobReplyHead) + u"<velmo30><process30><result id=\"" + replyId + u"\" reason=\"" +
         XmlEscape(GetReasonName(reason)) + u"\" pid=\"" + IntToText(entryId) + u"\">" + DecisionWord(decision) +
         u"</result>" + settings + transform + u"</process30></velmo30>\r\n";
}

std::u16string CDbWeb30::RefundJob(const ApiParamMap& params) {
  CXmlDocument doc;
  DecodeConnectorDocument(params, u"refund_job30", doc);
  const std::u16string guid = Field(doc, u"JobGUID");
  const int32_t entryId = WideTextToInt(Field(doc, u"pid"));
  auto reply = [&](const char16_t* word) {
    return std::u16string(kJobReplyHead) + u"<velmo30><refund_job><result id=\"" + XmlEscape(guid) + u"\" pid=\"" +
           IntToText(entryId) + u"\">" + word + u"</result></refund_job></velmo30>\r\n";
  };
  if (!IsJobGuidText(guid) || entryId <= 0) return reply(u"error");
  // Not beside an intake of the same job: its answer and this void never interleave.
  JobInFlight inFlight(*this, guid);
  EntryRecord entry;
  std::u16string info, logged;
  // Only the print server's own entry of that job is given back.
  if (!DbEngine.QuickGetEntry(entryId, entry) || IsForeignJob(params, entry) ||
      !DbEngine.QuickGetEntryExt(entryId, info) || !JobGuidOfInfo(info, logged) || logged != guid)
    return reply(u"error");
  std::vector<uint32_t> credited;
  if (!GiveBackEntry(DbEngine, entryId, credited))
    return MakeErrorXml(kErrorWriteFault, u"The charge was not given back");
  WriteDebugTraceShort(u"refund_job entry ", IntToText(entryId));
  {
    // A later ask of the job is priced afresh; a newer entry of it stays its answer.
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    auto it = PendingJobInfos.find(guid);
    if (it != PendingJobInfos.end() && it->second.EntryID == entryId) PendingJobInfos.erase(it);
  }
  if (!credited.empty()) {
    CacheReloadFlags flags;
    flags.ReloadQuotas = 1;
    flags.ChargedQuotas = credited;
    ReloadChanged(flags);
  }
  return reply(u"ok");
}

std::u16string CDbWeb30::Preprocess(const ApiParamMap& params) {
  CXmlDocument doc;
  const std::u16string text = DecodeConnectorDocument(params, u"preprocess30", doc);
  const int32_t serverId = WideTextToInt(ApiParam(params, u"id"));
  JobDescription d;
  const std::u16string settings = SettingsFragment(*Settings());
  ApplyJobPrinterStates(doc, serverId);
  doc.ResetPosition();
  ReadJobDescription(doc, Now(), u"preprocess", d);
  const std::u16string info = CutInfo(text);

  int32_t reason = 0;
  CacheReloadFlags reloadFlags;
  int32_t entryId = 0;
  std::u16string transform;
  std::list<ClientSession>& clients = ClientSessions;
  const int32_t decision = DbEngine.ProcessPrintJob(&d.job, GetServerNameById(serverId), reason, reloadFlags, clients,
                                                    info, entryId, transform, 1, 0, u"");
  WriteDebugTraceShort(u"process job id ", IntToText(entryId));
  WriteDebugTraceShort(u"process job result ", IntToText(decision));
  ReloadChanged(reloadFlags);
  return std::u16string(kJobReplyHead) + u"<velmo30><preprocess>" + settings + transform +
         u"</preprocess></velmo30>\r\n";
}

std::u16string CDbWeb30::ProcessImage(const ApiParamMap& params) {
  CXmlDocument doc;
  DecodeConnectorDocument(params, u"process_image30", doc);
  const int32_t serverId = WideTextToInt(ApiParam(params, u"id"));
  const std::u16string guid = Field(doc, u"JobGUID");
  std::u16string unused;
  bool queuedNow = false;
  ImagesParts report;
  // The images are taken as the XML layer reads them: a report that is not well-formed is refused.
  if (IsJobGuidText(guid) && HasField(doc, u"Images", unused) && ReadImagesElement(doc, report)) {
    // Who sent it decides whose job it may be: only a connector's own print server counts.
    const int32_t sender = IsConnector(params) ? serverId : 0;
    std::u16string pages;
    const bool hasPages = HasField(doc, u"TotalPages", pages);
    std::u16string paper;
    const bool hasPaper = HasField(doc, u"Paper", paper);

    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    auto known = PendingJobInfos.find(guid);
    auto queued = PendingJobImages.find(guid);
    const bool foreign = IsConnector(params) &&
                         ((known != PendingJobInfos.end() && known->second.ServerID != serverId) ||
                          (queued != PendingJobImages.end() && queued->second.ServerID != serverId));
    // A job the queue has no room for is refused, and the connector is told so.
    const bool full = queued == PendingJobImages.end() && PendingJobImages.size() >= kPendingJobImagesLimit;
    if (!foreign && !full) {
      if (queued == PendingJobImages.end()) {
        JobImagesRecord first;
        first.ServerID = sender;
        queued = PendingJobImages.emplace(guid, first).first;
      }
      ImagesParts before;
      ReadImagesElement(queued->second.Images, before);
      JobImagesRecord fresh;
      fresh.ServerID = sender;
      fresh.Images = WriteImagesElement(AppendImages(before, report));
      fresh.Received = Now();
      // A report without a page total or paper keeps what an earlier one said.
      fresh.TotalPages = queued->second.TotalPages;
      fresh.Paper = queued->second.Paper;
      if (hasPages) {
        WriteDebugTraceShort(u"q_process_image pages - ", pages);
        fresh.TotalPages = WideTextToInt(pages);
      }
      if (hasPaper) fresh.Paper = WideToAnsiString(paper);
      queued->second = std::move(fresh);
      queuedNow = true;
    }
  }
  // Images that were not taken are answered as a failure, in the error form the connector reads.
  if (!queuedNow) return MakeErrorXml(kErrorWriteFault, u"The page images were not stored");
  return std::u16string(kJobReplyHead) + u"<velmo30><process_image><result id=\"" + XmlEscape(guid) +
         u"\" reason=\"OK\">ok</result></process_image></velmo30>\r\n";
}

bool CDbWeb30::IsForeignJob(const ApiParamMap& params, const EntryRecord& entry) const {
  if (!IsConnector(params)) return false;
  auto printers = PrinterCache.Get();
  auto printer = printers->find(static_cast<uint32_t>(entry.PrinterID));
  return printer == printers->end() || printer->second.ComputerID != WideTextToInt(ApiParam(params, u"id"));
}

std::u16string CDbWeb30::ProcessSpooler(const ApiParamMap& params) {
  const SYSTEMTIME now = LocalSystemTime(Now());
  CXmlDocument doc;
  DecodeConnectorDocument(params, u"process_spooler30", doc);
  const std::u16string guid = Field(doc, u"JobGUID");
  std::u16string spooler;
  bool stored = false;
  if (IsJobGuidText(guid) && HasField(doc, u"Spooler", spooler)) {
    long level[4] = {now.wYear, now.wMonth, now.wDay, now.wHour};
    const char16_t* names[4] = {u"Year", u"Month", u"Day", u"Hour"};
    std::u16string value;
    for (int i = 0; i < 4; ++i)
      if (HasField(doc, names[i], value)) level[i] = WideTextToInt(value);
    const std::u16string sentMd5 = Field(doc, u"SpoolerMD5");
    // A spool file the HTTP layer took out of the document as it arrived is stored from its
    // file; the element is left empty then.
    const std::string spoolFile = spooler.empty() ? WideToUtf8NoThrow(ApiParam(params, kUploadFileParam)) : std::string();
    const std::string bytes = spoolFile.empty() ? Base64Decode(WideToUtf8NoThrow(spooler)) : std::string();
    // The digest the archive look-up checks is the server's own, of the bytes it stores.
    const std::string md5 = spoolFile.empty() ? ContentMd5(bytes) : cMD5().DigestFile(spoolFile.c_str());
    if (!sentMd5.empty() && UpperAscii(sentMd5) != Utf8ToWide(md5))
      WriteDebugTraceShort(u"process_spooler md5 differs ", guid);

    const int32_t entryId = DbEngine.QuickGetPrintID4JobGuid(guid, 1);
    EntryRecord entry;
    const bool logged = entryId > 0 && DbEngine.QuickGetEntry(entryId, entry);
    if (!(logged && IsForeignJob(params, entry))) {
      const std::string root = GetArchiveDirectory(GetProgramFolder());
      stored = spoolFile.empty()
                   ? WriteArchiveBinaryFile(root, level[0], level[1], level[2], level[3], guid, "spooler.spl", bytes)
                   : !md5.empty() &&
                         CopyArchiveFile(root, level[0], level[1], level[2], level[3], guid, "spooler.spl", spoolFile);
      if (stored) TrimArchiveAfterUpload(root, ArchiveSizeLimitMb(*Settings()));
      std::u16string infoXml;
      if (BuildArchivedJobInfo(guid, u"<md5>" + Utf8ToWide(md5) + u"</md5>", infoXml))
        WriteArchiveTextFile(root, level[0], level[1], level[2], level[3], guid, "info.xml", infoXml);
      std::u16string ext;
      CXmlDocument infoDoc;
      if (logged && DbEngine.QuickGetEntryExt(entryId, ext) && infoDoc.ParseText(ext) && infoDoc.IsDocumentValid()) {
        infoDoc.ResetPosition();
        if (infoDoc.FindNextElement() && infoDoc.EnterElement() && infoDoc.FindNextElement(u"Images") &&
            infoDoc.EnterElement()) {
          int32_t page = 1;
          while (infoDoc.FindNextElement(u"Image")) {
            const std::string name = std::to_string(page) + "." + ImageExtension(infoDoc.GetAttribute(u"type"));
            const std::string image = Base64Decode(WideToAnsiString(infoDoc.GetAttribute(u"source")));
            WriteArchiveBinaryFile(root, level[0], level[1], level[2], level[3], guid, name, image);
            ++page;
          }
          infoDoc.LeaveElement();
        }
      }
    }
  }
  if (!stored) return MakeErrorXml(kErrorWriteFault, u"The spool file was not stored");
  return std::u16string(kJobReplyHead) + u"<velmo30><process_spooler><result id=\"" + XmlEscape(guid) +
         u"\" reason=\"OK\">ok</result></process_spooler></velmo30>\r\n";
}

bool CDbWeb30::BuildArchivedJobInfo(const std::u16string& guid, const std::u16string& md5Element,
                                    std::u16string& text) {
  const int32_t entryId = DbEngine.QuickGetPrintID4JobGuid(guid, 1);
  if (entryId == 0) return false;
  EntryRecord entry;
  if (!DbEngine.QuickGetEntry(entryId, entry)) return false;
  const auto settings = Settings();
  const TransformSettings& transform = settings->Transform;
  if (transform.SpoolerIsSave == 0) return false;
  EntryRuleMatch match(DbEngine, entry);
  auto applies = [&](const TransfItem& item) { return match.Applies(item.ObjectType, item.ObjectID); };
  if (std::none_of(transform.TransfSpoolers.begin(), transform.TransfSpoolers.end(), applies)) return false;

  PrinterRecord printer;
  if (!DbEngine.QuickGetPrinter(entry.PrinterID, printer, entry.ComputerID)) printer = PrinterRecord();
  auto yesNo = [](int32_t flag) { return std::u16string(flag == 1 ? u"Yes" : u"No"); };
  std::u16string date;
  TimeToText(entry.DTime, date, 0);
  const std::u16string id = IntToText(entry.ID);
  // A translation comes wrapped in CDATA when it holds an apostrophe; any other is escaped.
  auto yesNoText = [this](int32_t flag) {
    const std::u16string text = flag == 1 ? Translate(u"Yes", u"Yes", true) : Translate(u"No", u"No", true);
    return text.rfind(u"<![CDATA[", 0) == 0 ? text : ArchiveXmlText(text);
  };
  std::u16string out = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<log>\r\n";
  out += u"\t<id>" + id + u"</id>\r\n";
  out += u"\t<link>http://" + ArchiveXmlText(GetComputerNameUpper()) + u":1561/index.html?jobid=" + id + u"</link>\r\n";
  out += u"\t<date>" + date + u"</date>\r\n";
  out += u"\t<user id='" + IntToText(entry.UserID) + u"'>" + ArchiveXmlText(GetUserNameById(entry.UserID)) + u"</user>\r\n";
  out += u"\t<computer id='" + IntToText(entry.ComputerID) + u"'>" + ArchiveXmlText(GetComputerNameById(entry.ComputerID)) +
         u"</computer>\r\n";
  out += u"\t<printer id='" + IntToText(entry.PrinterID) + u"' hv='" + yesNo(printer.hv) + u"' ig='" +
         yesNo(printer.ig) + u"' gray='" + yesNo(printer.bw) + u"' network='" + yesNo(printer.Networked) +
         u"' svimgs='" + yesNo(printer.svimgs) + u"'>" + ArchiveXmlText(GetPrinterDisplayName(entry.PrinterID)) +
         u"</printer>\r\n";
  out += u"\t<server id='" + IntToText(GetPrinterServerId(entry.PrinterID)) + u"'>" +
         ArchiveXmlText(GetPrinterServerName(entry.PrinterID)) + u"</server>\r\n";
  out += u"\t<paper>" + ArchiveXmlText(GetPaperTypeName(entry.PaperTypeID)) + u"</paper>\r\n";
  out += u"\t<printed>" + IntToText(entry.Status == 1 ? entry.TotalPages : 0) + u"</printed>\r\n";
  out += u"\t<rejected>" + IntToText(entry.Status == 0 ? entry.TotalPages : 0) + u"</rejected>\r\n";
  out += u"\t<cost>" + entry.Cost.Format() + u"</cost>\r\n";
  out += u"\t<document>" + ArchiveXmlText(ShortenFileName(entry.Document, 100)) + u"</document>\r\n";
  out += u"\t<color>" + yesNoText(entry.Color) +
         u"</color>\r\n";
  out += u"\t<duplex>" + yesNoText(entry.Duplex) +
         u"</duplex>\r\n";
  out += u"\t<size>" + IntToText(entry.JobSize) + u"</size>\r\n";
  out += u"\t<result>" + ArchiveXmlText(GetReasonName(entry.Reason)) + u"</result>\r\n";
  out += md5Element + u"\r\n</log>";
  text = std::move(out);
  return true;
}
