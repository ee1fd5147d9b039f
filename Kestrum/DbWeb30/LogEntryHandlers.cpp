// Single print-log entries: the job details, the timeline's id lists, refunds and removal
// ("/querylogentry", "/querytimeline1", "/querytimeline", "/refundquotas", "/removejobs").
#include "Kestrum/DbEngine30/EntryRefund.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/process/ProgramFolder.h"
#include "xml/XmlFind.h"

#include <filesystem>
#include <list>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

// The pieces of an id list ("1;2;3" with or without the last ";"), trimmed, empty ones left out.
std::vector<std::u16string> SplitIdList(std::u16string text) {
  std::vector<std::u16string> pieces;
  if (!text.empty() && text.back() != u';') text += u';';
  size_t start = 0;
  for (size_t end = text.find(u';'); end != std::u16string::npos; start = end + 1, end = text.find(u';', start)) {
    std::u16string piece = text.substr(start, end - start);
    const size_t first = piece.find_first_not_of(u" \t\r\n");
    if (first == std::u16string::npos) continue;
    const size_t last = piece.find_last_not_of(u" \t\r\n");
    pieces.push_back(piece.substr(first, last - first + 1));
  }
  return pieces;
}

std::u16string Flag(int32_t value) { return value == 1 ? u"Yes" : u"No"; }

std::u16string TimelineReply(const std::vector<int32_t>& ids) {
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n<log>\r\n";
  for (int32_t id : ids) reply += u"<id>" + IntToText(id) + u"</id>\r\n";
  reply += u"\r\n</log></velmo30>";
  return reply;
}

// The job GUID of an entry from its details, empty when there is none.
std::u16string EntryJobGuid(CDbEngine& engine, int32_t id, std::u16string* info = nullptr) {
  std::u16string text, guid;
  if (!engine.QuickGetEntryExt(id, text)) return {};
  if (info) *info = text;
  FindXmlElementText(text, u"JobGUID", guid);
  return guid;
}

}  // namespace

std::u16string CDbWeb30::QueryLogEntry(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n";
  EntryRecord e;
  if (!DbEngine.QuickGetEntry(id, e)) return reply + u"</velmo30>";
  const ListCaches view = ListView();

  std::u16string info;
  const bool hasInfo = DbEngine.QuickGetEntryExt(id, info);
  std::u16string guid;
  if (hasInfo) FindXmlElementText(info, u"JobGUID", guid);
  const std::string folder = FindEntryArchiveFolder(GetArchiveDirectory(GetProgramFolder()), e.DTime, guid);
  std::error_code ec;
  const bool archived = !folder.empty() && std::filesystem::is_regular_file(folder + "/spooler.spl", ec);

  // The settings of the entry's own printer, read by its id.
  PrinterRecord printer;
  DbEngine.QuickGetPrinter(e.PrinterID, printer, -1);
  std::u16string date;
  TimeToText(e.DTime, date, 0);
  const auto t = [&](const char16_t* word) { return view.Translate(word, word); };
  reply += u"<log>\r\n<id>" + IntToText(id) + u"</id><date>" + date + u"</date>";
  reply += u"<user id='" + Format(u"%u", static_cast<uint32_t>(e.UserID)) + u"'>" +
           GridText(view.GetUserNameById(e.UserID)) + u"</user>";
  reply += u"<computer id='" + Format(u"%u", static_cast<uint32_t>(e.ComputerID)) + u"'>" +
           GridText(view.GetComputerNameById(e.ComputerID)) + u"</computer>";
  reply += u"<printer id='" + Format(u"%u", static_cast<uint32_t>(e.PrinterID)) + u"' hv='" + Flag(printer.hv) +
           u"' ig='" + Flag(printer.ig) + u"' gray='" + Flag(printer.bw) + u"' network='" + Flag(printer.Networked) +
           u"' svimgs='" + Flag(printer.svimgs) + u"'>" + GridText(view.GetPrinterDisplayName(e.PrinterID)) +
           u"</printer>";
  reply += u"<server id='" + IntToText(view.GetPrinterServerId(e.PrinterID)) + u"'>" +
           GridText(view.GetPrinterServerName(e.PrinterID)) + u"</server>";
  reply += u"<paper>" + GridText(view.GetPaperTypeName(e.PaperTypeID)) + u"</paper>";
  reply += u"<printed>" + IntToText(e.Status == 1 ? e.TotalPages : 0) + u"</printed>";
  reply += u"<rejected>" + IntToText(e.Status == 0 ? e.TotalPages : 0) + u"</rejected>";
  reply += u"<cost>" + e.Cost.Format() + u"</cost>";
  reply += u"<document>" + GridText(ShortenFileName(e.Document, 100)) + u"</document>";
  reply += u"<color>" + (e.Color == 1 ? t(u"Yes") : t(u"No")) + u"</color>";
  reply += u"<duplex>" + (e.Duplex == 1 ? t(u"Yes") : t(u"No")) + u"</duplex>";
  reply += u"<size>" + Format(u"%u", static_cast<uint32_t>(e.JobSize)) + u"</size>";
  reply += u"<result>" + GridText(view.GetReasonName(e.Reason)) + u"</result>";
  reply += u"<more>" + MakeJobImageLinkCData(id, t(u"Details...")) + u"</more>";
  reply += archived ? u"<spooler>1</spooler>" : u"<spooler>0</spooler>";
  if (hasInfo) reply += info;
  reply += u"\r\n</log></velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryTimeline1(const ApiParamMap& params) {
  int32_t count = WideTextToInt(ApiParam(params, u"count"));
  // The count is signed: 0 or less asks for the default, and one call lists at most 1000.
  if (count <= 0) count = 20;
  if (count > 1000) count = 1000;
  std::list<int32_t> ids;
  DbEngine.GetEntriesLastNum(static_cast<uint32_t>(count), ids, 0);
  return TimelineReply(std::vector<int32_t>(ids.begin(), ids.end()));
}

std::u16string CDbWeb30::QueryTimeline(const ApiParamMap& params) {
  const auto number = [&](const char16_t* name) { return WideTextToInt(ApiParam(params, name)); };
  const auto flag = [&](const char16_t* name) { return number(name) != 0 ? 1 : 0; };
  const int32_t page = number(u"page");
  int32_t pageSize = number(u"pagesize");
  if (pageSize > 1000) pageSize = 1000;
  time_t from = Now();
  time_t to = from;
  const int32_t period = number(u"logperiod_id");
  ParseDateToDayBound(ApiParam(params, u"logperiod_from"), true, from);
  ParseDateToDayBound(ApiParam(params, u"logperiod_to"), false, to);
  int32_t total = 0;
  std::vector<int32_t> ids;
  DbEngine.GetEntriesIDs(number(u"server_id"), number(u"group_id"), number(u"printer_id"), number(u"user_id"),
                         number(u"computer_id"), number(u"papertype_id"), number(u"usetotalpages"),
                         number(u"totalpages"), flag(u"usecolor"), flag(u"color"), flag(u"useduplex"),
                         flag(u"duplex"), number(u"usejobsize"), number(u"jobsize"), number(u"usecost"),
                         CAmount::FromString(ApiParam(params, u"cost")), flag(u"usestatus"), number(u"status"),
                         flag(u"usereason"), number(u"reason"), period, from, to, ApiParam(params, u"sort"),
                         page < 1 ? 1 : page, pageSize < 1 ? 20 : pageSize, total, ids);
  return TimelineReply(ids);
}

std::u16string CDbWeb30::RefundQuotas(const ApiParamMap& params) {
  const std::vector<std::u16string> pieces = SplitIdList(ApiParam(params, u"ids"));
  if (!pieces.empty()) {
    for (const std::u16string& piece : pieces) RefundEntryCharge(DbEngine, WideTextToInt(piece));
    ReloadCache(kCacheQuotas);
  }
  return std::u16string(kDeclaration) + u"<velmo30></velmo30>\r\n";
}

std::u16string CDbWeb30::RemoveJobs(const ApiParamMap& params) {
  RefundQuotas(params);
  const std::string root = GetArchiveDirectory(GetProgramFolder());
  for (const std::u16string& piece : SplitIdList(ApiParam(params, u"ids"))) {
    const int32_t id = WideTextToInt(piece);
    if (id == 0) continue;
    EntryRecord entry;
    const bool found = DbEngine.QuickGetEntry(id, entry);
    const std::u16string guid = found ? EntryJobGuid(DbEngine, id) : u"";
    DbEngine.RemoveLog(id);
    DbEngine.RemoveLogExt(id);
    // The archived spool file and page images go with the entry, from either hour it may be
    // filed under.
    if (found && !root.empty() && !guid.empty()) {
      for (int left = 2; left > 0; --left) {
        const std::string folder = FindEntryArchiveFolder(root, entry.DTime, guid);
        std::error_code ec;
        if (folder.empty() || std::filesystem::remove_all(folder, ec) == 0 || ec) break;
      }
    }
  }
  return std::u16string(kDeclaration) + u"<velmo30><results id = \"\" info = \"\"/></velmo30>";
}
