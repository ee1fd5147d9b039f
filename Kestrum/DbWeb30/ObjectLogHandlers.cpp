// The print log of one printer, one print server or one group as a paged grid and as its two
// downloads ("/queryprinterlog", "/queryserverlog", "/querygrouplog" and their exports).
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/PrintLogSelection.h"
#include "Kestrum/DbWeb30/Thumbnails.h"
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
  return JobDocumentCell(view, entry, LogRowThumbnail(DbEngine, entry.ID));
}

std::u16string CDbWeb30::JobDocumentCell(const ListCaches& view, const EntryRecord& entry,
                                         const LogRowThumbnailResult& thumbnail) {
  const std::u16string name = ShortenFileName(entry.Document, 50);
  if (thumbnail.show) return view.MakeJobImagesCell(entry.ID, name, thumbnail.markup);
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
    reply += u"\t\t\t " + GridTextCell(u"paper", view.GetPaperTypeName(e.PaperTypeID));
    reply += u"\t\t\t <printed>" + IntToText(e.Status == 1 ? e.TotalPages : 0) + u"</printed>";
    reply += u"\t\t\t <rejected>" + IntToText(e.Status == 0 ? e.TotalPages : 0) + u"</rejected>";
    reply += u"\t\t\t <cost>" + e.Cost.Format() + u"</cost>";
    reply += u"\t\t\t <document>" + JobDocumentCell(view, e) + u"</document>";
    reply += u"\t\t\t <color>" + (e.Color == 1 ? yes : no) + u"</color>";
    reply += u"\t\t\t <duplex>" + (e.Duplex == 1 ? yes : no) + u"</duplex>";
    reply += u"\t\t\t <size>" +
             Format(u"%.2f", static_cast<double>(static_cast<float>(static_cast<uint32_t>(e.JobSize)) / 1048576.0f)) +
             u"</size>";
    reply += u"\t\t\t " + GridTextCell(u"result", view.GetReasonName(e.Reason));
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

namespace {

std::u16string NbspToSpace(std::u16string text) {
  ReplaceAll(text, u"&nbsp;", u" ");
  return text;
}

std::u16string DayText(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return Format(u"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

std::u16string CDbWeb30::QueryObjectLogExport(const ApiParamMap& params, std::u16string& downloadName,
                                              int32_t which) {
  CTextExportSink text;
  WriteObjectLogExport(params, downloadName, which, text);
  return text.Take();
}

void CDbWeb30::WriteObjectLogExport(const ApiParamMap& params, std::u16string& downloadName, int32_t which,
                                    CExportSink& sink) {
  const ObjectLogKind& kind = which == 4 ? kPrinterLog : which == 5 ? kServerLog : kGroupLog;
  const ListCaches view = ListView();
  const std::vector<EntryRecord> entries =
      SelectObjectLog({kind.idParam, kind.entryKind, kind.printerCell, kind.userCell}, params, view);
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));

  // The period the download is named after.
  const int32_t objectId = WideTextToInt(ApiParam(params, kind.idParam));
  const time_t now = Now();
  time_t from = now;
  time_t to = now;
  ExportPeriod(params, now, from, to);
  const std::u16string objectName = which == 4   ? view.GetPrinterFullName(objectId)
                                    : which == 5 ? view.GetComputerNameById(objectId)
                                                 : view.GetGroupNameById(objectId);
  downloadName = objectName + u"_" + DayText(from) + u"_" + DayText(to) + (html ? u".html" : u".csv");

  std::vector<std::u16string> headers{view.Translate(u"Num", u"#"), view.Translate(u"Date", u"Date")};
  if (kind.printerCell) headers.push_back(view.Translate(u"Printer", u"Printer"));
  if (kind.userCell) headers.push_back(view.Translate(u"User", u"User"));
  headers.insert(headers.end(),
                 {view.Translate(u"Paper", u"Paper"), view.Translate(u"Printed", u"Printed"),
                  view.Translate(u"Rejected", u"Rejected"), view.Translate(u"Cost", u"Cost"),
                  view.Translate(u"Document", u"Document"), view.Translate(u"Color", u"Color"),
                  view.Translate(u"Duplex", u"Duplex"), view.Translate(u"Size (Mb)", u"Size (Mb)"),
                  view.Translate(u"Result", u"Result")});
  const std::u16string caption = view.Translate(u"Print_Log", u"Print Log") + u"<br/>" + HtmlCellText(objectName) +
                                 (which == 5 ? u"<br/>" : u"<br>");
  CListExport out(html, u"", view.Translate(u"Print", u"Print"), caption, headers, &sink);

  const std::u16string yes = view.Translate(u"Yes", u"Yes");
  const std::u16string no = view.Translate(u"No", u"No");
  int32_t printed = 0, rejected = 0, colour = 0, duplex = 0;
  CAmount cost{};
  float size = 0;
  for (const EntryRecord& e : entries) {
    const float megabytes = static_cast<float>(static_cast<uint32_t>(e.JobSize)) / 1048576.0f;
    if (e.Status == 1) {
      printed += e.TotalPages;
      cost += e.Cost;
      if (e.Color == 1) colour += e.TotalPages;
      if (e.Duplex == 1) duplex += e.TotalPages;
    } else if (e.Status == 0) {
      rejected += e.TotalPages;
    }
    size += megabytes;
    std::u16string date;
    TimeToText(e.DTime, date, 0);
    auto name = [&](std::u16string text) { return html ? NbspToSpace(std::move(text)) : text; };
    std::vector<CListExport::Cell> cells{{date, nullptr, true}};
    if (kind.printerCell) cells.push_back({name(view.GetPrinterFullName(e.PrinterID))});
    if (kind.userCell) cells.push_back({name(view.GetUserNameById(e.UserID))});
    cells.push_back({name(view.GetPaperTypeName(e.PaperTypeID))});
    cells.push_back({TextOrZero(IntToText(e.Status == 1 ? e.TotalPages : 0)), u"right", true});
    cells.push_back({TextOrZero(IntToText(e.Status == 0 ? e.TotalPages : 0)), u"right", true});
    cells.push_back({AmountTextOrZero((html && e.Status != 1 ? CAmount{} : e.Cost).Format()), u"right", true});
    cells.push_back({e.Document});
    cells.push_back({e.Color == 1 ? yes : no, u"center"});
    cells.push_back({e.Duplex == 1 ? yes : no, u"center"});
    cells.push_back({AmountTextOrZero(Format(u"%.3f", static_cast<double>(megabytes))), u"right", true});
    cells.push_back({view.GetReasonName(e.Reason)});
    out.AddRow(cells);
  }
  std::u16string foot = which == 5 ? u"<tfoot><td colspan=\"5\">" : u"<tfoot><td colspan=\"4\">";
  foot += view.Translate(u"Total", u"Total");
  foot += u"</td>\r\n<td align=\"right\">" + TextOrZero(IntToText(printed));
  foot += u"</td>\r\n<td align=\"right\">" + TextOrZero(IntToText(rejected));
  foot += u"</td>\r\n<td align=\"right\">" + AmountTextOrZero(cost.Format());
  foot += u"</td>\r\n<td></td>\r\n<td align=\"right\">" + TextOrZero(IntToText(colour));
  foot += u"</td>\r\n<td align=\"right\">" + TextOrZero(IntToText(duplex));
  foot += u"</td>\r\n<td align=\"right\">" + AmountTextOrZero(Format(u"%.3f", static_cast<double>(size)));
  foot += u"</td>\r\n<td></td>\r\n</tfoot>\r\n";
  out.Finish(foot);
}

std::u16string CDbWeb30::QueryPrinterLogExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryObjectLogExport(params, downloadName, 4);
}
std::u16string CDbWeb30::QueryServerLogExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryObjectLogExport(params, downloadName, 5);
}
std::u16string CDbWeb30::QueryGroupLogExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryObjectLogExport(params, downloadName, 1);
}
