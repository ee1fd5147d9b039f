// The print log of one printer, one print server or one group as a paged grid
// ("/queryprinterlog", "/queryserverlog", "/querygrouplog").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "xml/XmlFind.h"

#include <list>

namespace {

// What tells the three logs apart.
struct ObjectLogKind {
  const char16_t* idParam;
  int32_t entryKind;  // the object kind of CDbEngine::GetEntries
  PageSizeSlot pageSize;
  const char16_t* plural;
  const char16_t* row;
  bool printerCell;
  bool userCell;
  bool millis;
};

constexpr ObjectLogKind kPrinterLog{u"printer_id", 4, PrintersPageSize, u"printerlogs", u"printerlog", false, true, false};
constexpr ObjectLogKind kServerLog{u"server_id", 5, ServersPageSize, u"serverlogs", u"serverlog", true, true, true};
constexpr ObjectLogKind kGroupLog{u"group_id", 1, GroupsPageSize, u"grouplogs", u"grouplog", true, false, true};

}  // namespace

std::vector<EntryRecord> CDbWeb30::SelectObjectLog(const ObjectLogSelection& selection, const ApiParamMap& params,
                                                   const ListCaches& view) {
  const int32_t objectId = WideTextToInt(ApiParam(params, selection.idParam));
  const int32_t period = WideTextToInt(ApiParam(params, u"logperiod_id"));
  time_t from = Now();
  time_t to = from;
  ParseDateToDayBound(ApiParam(params, u"logperiod_from"), true, from);
  ParseDateToDayBound(ApiParam(params, u"logperiod_to"), false, to);
  std::list<EntryRecord> entries;
  DbEngine.GetEntries(selection.entryKind, objectId, period, entries, from, to);
  std::vector<EntryRecord> rows(entries.begin(), entries.end());

  const GridQuery query = ReadGridQuery(params);
  const auto column = [&](std::u16string_view name) {
    const int32_t code = GridColumnCode(kGridPrintLog, name, true);
    if ((code == 8 && !selection.printerColumn) || (code == 18 && !selection.userColumn) || code == 19 ||
        code == 20) {
      return 7;
    }
    return code;
  };
  view.SortLogRows(rows, kGridPrintLog, query.SortDirection, column(query.SortIndex));
  if (query.Search) {
    view.FilterLogRow(rows, kGridPrintLog, column(query.SearchField), query.SearchOper, query.SearchString);
  }
  return rows;
}

std::u16string CDbWeb30::JobDocumentCell(const ListCaches& view, const EntryRecord& entry) {
  const std::u16string name = ShortenFileName(entry.Document, 50);
  std::u16string info = u"<Info></Info>";
  std::u16string image;
  const bool found = DbEngine.QuickGetEntryExt(entry.ID, info);
  if (found && FindXmlElementText(info, u"Image", image)) return view.MakeJobImagesCell(entry.ID, name, u"");
  return view.MakeJobLinkCData(entry.ID, name);
}

std::u16string CDbWeb30::QueryObjectLog(const ApiParamMap& params, int32_t which) {
  const ObjectLogKind& kind = which == 4 ? kPrinterLog : which == 5 ? kServerLog : kGroupLog;
  const ListCaches view = ListView();
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(kind.pageSize, ApiParam(params, u"rows"));
  const std::vector<EntryRecord> entries =
      SelectObjectLog({kind.idParam, kind.entryKind, kind.printerCell, kind.userCell}, params, view);
  const GridPage page = PagePrintLogList(entries.size(), query.Page, rows);

  const std::u16string yes = view.Translate(u"Yes", u"Yes");
  const std::u16string no = view.Translate(u"No", u"No");
  std::u16string reply = GridPageReplyHead(page, false, kind.plural);
  for (size_t i = page.First; i < page.End; ++i) {
    const EntryRecord& e = entries[i];
    std::u16string date;
    TimeToText(e.DTime, date, kind.millis ? 0 : 1);
    reply += u"\t\t<";
    reply += kind.row;
    reply += u"><id>" + IntToText(e.ID) + u"</id><date>" + date + u"</date>";
    if (kind.printerCell) {
      reply += u"<printer>" +
               MakeObjectLinkCData(view.IsNetworkPrinter(e.PrinterID) ? kLinkNetworkPrinter : kLinkPrinter, e.PrinterID,
                                   view.GetPrinterFullName(e.PrinterID), u"\"") +
               u"</printer>";
    }
    if (kind.userCell) {
      reply += std::u16string(kind.printerCell ? u"\t\t\t " : u"") + u"<user>" +
               MakeObjectLinkCData(kLinkUser, e.UserID, view.GetUserNameById(e.UserID), u"\"") + u"</user>";
    }
    reply += u"\t\t\t " + GridCell(u"paper", view.GetPaperTypeName(e.PaperTypeID));
    reply += u"\t\t\t <printed>" + IntToText(e.Status == 1 ? e.TotalPages : 0) + u"</printed>";
    reply += u"\t\t\t <rejected>" + IntToText(e.Status == 0 ? e.TotalPages : 0) + u"</rejected>";
    reply += u"\t\t\t <cost>" + e.Cost.Format() + u"</cost>";
    reply += u"\t\t\t <document>" + JobDocumentCell(view, e) + u"</document>";
    reply += u"\t\t\t <color>" + (e.Color == 1 ? yes : no) + u"</color>";
    reply += u"\t\t\t <duplex>" + (e.Duplex == 1 ? yes : no) + u"</duplex>";
    reply += u"\t\t\t <size>" +
             Format(u"%.2f", static_cast<double>(static_cast<float>(static_cast<uint32_t>(e.JobSize)) / 1048576.0f)) +
             u"</size>";
    reply += u"\t\t\t " + GridCell(u"result", view.GetReasonName(e.Reason));
    reply += u"</";
    reply += kind.row;
    reply += u">";
  }
  reply += GridPageReplyTail(kind.plural);
  return reply;
}

std::u16string CDbWeb30::QueryPrinterLog(const ApiParamMap& params) { return QueryObjectLog(params, 4); }
std::u16string CDbWeb30::QueryServerLog(const ApiParamMap& params) { return QueryObjectLog(params, 5); }
std::u16string CDbWeb30::QueryGroupLog(const ApiParamMap& params) { return QueryObjectLog(params, 1); }
