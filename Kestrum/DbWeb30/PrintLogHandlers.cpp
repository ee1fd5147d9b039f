// The print log as paged grids ("/querylog", "/queryuserlog", "/querycomputerlog",
// "/queryreportlog") and as downloads ("/querylogexport", "/queryuserlogexport",
// "/querycomputerlogexport").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/PrintLogSelection.h"
#include "Kestrum/DbWeb30/Thumbnails.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

#include <cinttypes>
#include <map>
#include <vector>

namespace {

// What tells the members of the family apart.
struct PrintLogList {
  int32_t kind;          // the selection's object kind: 0 all, 2 user, 3 computer
  const char16_t* idParam;  // the object's parameter, or null
  PageSizeSlot pageSize;
  const char16_t* plural;
  const char16_t* row;
};

constexpr PrintLogList kWholeLog{0, nullptr, LogPageSize, u"logs", u"log"};
constexpr PrintLogList kUserLog{2, u"user_id", LogPageSize, u"userlogs", u"userlog"};
constexpr PrintLogList kComputerLog{3, u"computer_id", ComputersPageSize, u"computerlogs", u"computerlog"};

std::u16string SizeCell(int32_t jobSize) {
  return Format(u"%.2f", static_cast<double>(static_cast<float>(static_cast<uint32_t>(jobSize)) / 1048576.0f));
}

float Megabytes(int32_t jobSize) { return static_cast<float>(static_cast<uint32_t>(jobSize)) / 1048576.0f; }

// Thousandths as amount text, for totals that pass the 32-bit range.
std::u16string ThousandthsText(int64_t value) {
  const int64_t whole = value / 1000;
  const int64_t fraction = value % 1000 < 0 ? -(value % 1000) : value % 1000;
  std::u16string text = Format(u"%lld.%03lld", static_cast<long long>(whole), static_cast<long long>(fraction));
  if (value < 0 && whole == 0) text.insert(0, 1, u'-');
  return text;
}

std::u16string DayText(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return Format(u"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A download name the browser can store: no slashes, colons, semicolons or control characters
// (the HTTP layer drops quotes and backslashes), at most 255 units.
std::u16string SafeDownloadName(std::u16string name) {
  for (char16_t& c : name) {
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u':' || c == u';') c = u'_';
  }
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace

std::u16string CDbWeb30::QueryPrintLogList(const ApiParamMap& params, int32_t member) {
  const PrintLogList& list = member == 0 ? kWholeLog : member == 3 ? kComputerLog : kUserLog;
  const bool report = member == 4;
  const ListCaches view = ListView();
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(list.pageSize, ApiParam(params, u"rows"));
  const int32_t objectId = list.idParam ? WideTextToInt(ApiParam(params, list.idParam)) : 0;
  CPrintLogSelection selection(*this, view, params, list.kind, objectId, list.kind == 0);
  const GridPage page = PagePrintLogList(static_cast<size_t>(selection.Count()), query.Page, rows);

  const std::u16string yes = view.Translate(u"Yes", u"Yes");
  const std::u16string no = view.Translate(u"No", u"No");
  std::u16string reply = GridPageReplyHead(page, false, list.plural);
  // The page's rows first, then their details in one read: the rows are written after.
  std::vector<EntrySpanRow> rowsRead;
  if (page.End > page.First) {
    selection.Read(static_cast<int64_t>(page.First), static_cast<int64_t>(page.End - page.First),
                   [&](const EntrySpanRow& row) {
                     rowsRead.push_back(row);
                     return true;
                   });
  }
  std::map<int32_t, std::u16string> infos;
  if (!report && !rowsRead.empty()) {
    std::vector<int32_t> ids;
    ids.reserve(rowsRead.size());
    for (const EntrySpanRow& row : rowsRead) ids.push_back(row.entry.ID);
    DbEngine.QuickGetEntryExts(ids, infos);
  }
  for (const EntrySpanRow& row : rowsRead) {
    const EntryRecord& e = row.entry;
    const std::u16string printer =
        MakeObjectLinkCData(view.IsNetworkPrinter(e.PrinterID) ? kLinkNetworkPrinter : kLinkPrinter, e.PrinterID,
                            view.GetPrinterFullName(e.PrinterID), u"\"");
    const std::u16string paper = GridText(view.GetPaperTypeName(e.PaperTypeID));
    const std::u16string printed = IntToText(e.Status == 1 ? e.TotalPages : 0);
    const std::u16string rejected = IntToText(e.Status == 0 ? e.TotalPages : 0);
    const std::u16string document =
        report ? GridText(ShortenFileName(e.Document, 100))
               : JobDocumentCell(view, e, LogRowThumbnailOfInfo(infos.count(e.ID) ? &infos.at(e.ID) : nullptr));
    const std::u16string color = e.Color == 1 ? yes : no;
    const std::u16string duplex = e.Duplex == 1 ? yes : no;
    const std::u16string result = GridText(view.GetReasonName(e.Reason));
    if (list.kind == 0) {
      reply += u"\t\t<log><id>" + IntToText(e.ID) + u"</id> <date>" + row.timeText + u"</date> <user>" +
               MakeObjectLinkCData(kLinkUser, e.UserID, view.GetUserNameById(e.UserID), u"\"") +
               u"</user> <computer>" +
               MakeObjectLinkCData(kLinkComputer, e.ComputerID, view.GetComputerNameById(e.ComputerID), u"\"") +
               u"</computer> <printer>" + printer + u"</printer> <server>" +
               MakeObjectLinkCData(kLinkServer, view.GetPrinterServerId(e.PrinterID),
                                   view.GetPrinterServerName(e.PrinterID), u"\"") +
               u"</server> <paper>" + paper + u"</paper> <printed>" + printed + u"</printed> <rejected>" +
               rejected + u"</rejected> <cost>" + e.Cost.Format() + u"</cost> <document>" + document +
               u"</document> <color>" + color + u"</color> <duplex>" + duplex + u"</duplex> <size>" +
               SizeCell(e.JobSize) + u"</size> <result>" + result + u"</result> </log>";
      continue;
    }
    reply += u"\t\t<";
    reply += list.row;
    reply += u"><id>" + IntToText(e.ID) + u"</id><date>" + row.timeText + u"</date>";
    reply += report ? u"\t\t\t <printer>" : u"<printer>";
    reply += printer + u"</printer>\t\t\t <paper>" + paper + u"</paper>\t\t\t <printed>" + printed +
             u"</printed>\t\t\t <rejected>" + rejected + u"</rejected>\t\t\t <cost>" + e.Cost.Format() +
             u"</cost>\t\t\t <document>" + document + u"</document>\t\t\t <color>" + color +
             u"</color>\t\t\t <duplex>" + duplex + u"</duplex>\t\t\t <size>" + SizeCell(e.JobSize) +
             u"</size>\t\t\t <result>" + result + u"</result></";
    reply += list.row;
    reply += u">";
  }
  reply += GridPageReplyTail(list.plural);
  return reply;
}

std::u16string CDbWeb30::QueryLog(const ApiParamMap& params) { return QueryPrintLogList(params, 0); }
std::u16string CDbWeb30::QueryUserLog(const ApiParamMap& params) { return QueryPrintLogList(params, 2); }
std::u16string CDbWeb30::QueryComputerLog(const ApiParamMap& params) { return QueryPrintLogList(params, 3); }
std::u16string CDbWeb30::QueryReportLog(const ApiParamMap& params) { return QueryPrintLogList(params, 4); }

std::u16string CDbWeb30::QueryPrintLogExport(const ApiParamMap& params, std::u16string& downloadName,
                                             int32_t member) {
  CTextExportSink text;
  WritePrintLogExport(params, downloadName, member, text);
  return text.Take();
}

void CDbWeb30::WritePrintLogExport(const ApiParamMap& params, std::u16string& downloadName, int32_t member,
                                   CExportSink& sink) {
  const PrintLogList& list = member == 0 ? kWholeLog : member == 3 ? kComputerLog : kUserLog;
  const bool whole = list.kind == 0;
  const ListCaches view = ListView();
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  const int32_t objectId = list.idParam ? WideTextToInt(ApiParam(params, list.idParam)) : 0;
  CPrintLogSelection selection(*this, view, params, list.kind, objectId, whole);

  time_t from = 0, to = 0;
  ExportPeriod(params, Now(), from, to);
  const std::u16string extension = html ? u".html" : u".csv";
  std::u16string objectName;
  if (whole) {
    downloadName = DayText(from) + extension;
  } else {
    objectName = list.kind == 2 ? view.GetUserNameById(objectId) : view.GetComputerNameById(objectId);
    downloadName = SafeDownloadName(objectName + u"_" + DayText(from) + u"_" + DayText(to) + extension);
  }

  const auto t = [&](const char16_t* word) { return view.Translate(word, word); };
  std::vector<std::u16string> headers{view.Translate(u"Num", u"#"), t(u"Date")};
  if (whole) headers.insert(headers.end(), {t(u"User"), t(u"Computer")});
  headers.push_back(t(u"Printer"));
  if (whole) headers.push_back(t(u"Server"));
  headers.insert(headers.end(), {t(u"Paper"), t(u"Printed"), t(u"Rejected"), t(u"Cost"), t(u"Document"),
                                 t(u"Color"), t(u"Duplex"), t(u"Size (Mb)"), t(u"Result")});
  const std::u16string caption =
      whole ? u"Print Log<br/>"
            : view.Translate(u"Print_Log", u"Print Log") + u"<br/>" + HtmlCellText(objectName) + u"<br>";
  CListExport out(html, u"", t(u"Print"), caption, headers, &sink);

  const std::u16string yes = t(u"Yes");
  const std::u16string no = t(u"No");
  // Totals are 64-bit; the size total is summed in bytes, so it does not drift over many rows.
  int64_t printed = 0, rejected = 0, colour = 0, duplex = 0, cost = 0;
  uint64_t bytes = 0;
  selection.Read(0, -1, [&](const EntrySpanRow& row) {
    const EntryRecord& e = row.entry;
    const int32_t printedPages = e.Status == 1 ? e.TotalPages : 0;
    const int32_t rejectedPages = e.Status == 0 ? e.TotalPages : 0;
    if (html) {
      printed += printedPages;
      rejected += rejectedPages;
      bytes += static_cast<uint32_t>(e.JobSize);
      if (e.Status == 1) {
        cost += e.Cost.value;
        if (e.Color == 1) colour += e.TotalPages;
        if (e.Duplex == 1) duplex += e.TotalPages;
      }
    }
    const std::u16string size = Format(u"%.3f", static_cast<double>(Megabytes(e.JobSize)));
    std::vector<CListExport::Cell> cells;
    CListExport::Cell date{row.timeText, nullptr, true};
    date.nbsp = html && whole;
    cells.push_back(date);
    auto name = [&](std::u16string text) {
      CListExport::Cell cell{std::move(text)};
      cell.nbsp = true;
      return cell;
    };
    if (html && whole) {
      cells.push_back(name(view.GetUserNameById(e.UserID)));
      cells.push_back(name(view.GetComputerNameById(e.ComputerID)));
    }
    cells.push_back(name(view.GetPrinterFullName(e.PrinterID)));
    if (html && whole) cells.push_back(name(view.GetPrinterServerName(e.PrinterID)));
    cells.push_back(name(view.GetPaperTypeName(e.PaperTypeID)));
    cells.push_back({IntToText(printedPages), u"right", true});
    cells.push_back({IntToText(rejectedPages), u"right", true});
    cells.push_back({(html && e.Status != 1 ? CAmount{} : e.Cost).Format(), u"right", true});
    cells.push_back({e.Document});
    cells.push_back({e.Color == 1 ? yes : no, u"center"});
    cells.push_back({e.Duplex == 1 ? yes : no, u"center"});
    cells.push_back({size, u"right", true});
    cells.push_back({view.GetReasonName(e.Reason)});
    out.AddRow(cells);
    return true;
  });
  std::u16string foot = whole ? u"<tfoot><td colspan=\"7\">" : u"<tfoot><td colspan=\"4\">";
  foot += t(u"Total");
  foot += u"</td>\r\n<td align=\"right\">" + Format(u"%lld", static_cast<long long>(printed));
  foot += u"</td>\r\n<td align=\"right\">" + Format(u"%lld", static_cast<long long>(rejected));
  foot += u"</td>\r\n<td align=\"right\">" + ThousandthsText(cost);
  foot += u"</td>\r\n<td></td>\r\n<td align=\"right\">" + Format(u"%lld", static_cast<long long>(colour));
  foot += u"</td>\r\n<td align=\"right\">" + Format(u"%lld", static_cast<long long>(duplex));
  foot += u"</td>\r\n<td align=\"right\">" + Format(u"%.3f", static_cast<double>(bytes) / 1048576.0);
  foot += u"</td>\r\n<td></td>\r\n</tfoot>\r\n";
  out.Finish(foot);
}

std::u16string CDbWeb30::QueryLogExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryPrintLogExport(params, downloadName, 0);
}
std::u16string CDbWeb30::QueryUserLogExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryPrintLogExport(params, downloadName, 2);
}
std::u16string CDbWeb30::QueryComputerLogExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryPrintLogExport(params, downloadName, 3);
}
