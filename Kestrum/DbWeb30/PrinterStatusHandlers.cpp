// Printers by their state: the high-volume printers that can take jobs now, printed and
// rejected pages per printer over a period, and the live SNMP state of a network printer
// ("/queryhighvolumeprinters", "/queryprintersprintinfo", "/querynetworkprintersnmpinfo").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/PrinterStatusText.h"
#include "Kestrum/snmp/PrinterSnmpInfo.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/TextNumber.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

int32_t PrintInfoColumn(std::u16string_view name) {
  if (name == u"printed") return 10;
  if (name == u"rejected") return 11;
  if (name == u"status") return 36;
  return 1;
}

}  // namespace

std::u16string CDbWeb30::QueryHighVolumePrinters(const ApiParamMap&) {
  const ListCaches view = ListView();
  std::vector<std::u16string> names;
  for (const auto& [id, printer] : *view.Printers) {
    if (printer.Removed != 0 || printer.hv == 0) continue;
    QuotaRecord quota;
    if (const QuotaRecord* cached = FindCached(view.Quotas, printer.QuotaID)) quota = *cached;
    if (quota.AccountType != 0 && quota.Account.value <= 0) continue;
    names.push_back(view.GetPrinterFullName(static_cast<int32_t>(id)));
  }
  std::sort(names.begin(), names.end());
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n\t<printers>\r\n";
  for (const std::u16string& name : names) reply += u"\t\t<printer>" + XmlCellText(name) + u"</printer>\r\n";
  reply += u"\t</printers>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryPrintersPrintInfo(const ApiParamMap& params) {
  time_t from = Now();
  time_t to = from;
  ParseDateToDayBound(ApiParam(params, u"period_from"), true, from);
  ParseDateToDayBound(ApiParam(params, u"period_to"), false, to);
  const GridQuery query = ReadGridQuery(params);
  RequestNetworkPrintersRefresh();

  std::map<int32_t, PrintInfoRecord> totals;
  // A failed read is told as such, never as an empty page.
  if (!DbEngine.LoadPrintInfo(totals, kReportPrinters, from, to)) {
    return std::u16string(kDeclaration) + u"<velmo30><error>" +
           XmlCellText(Translate(u"The list could not be read", u"The list could not be read", false)) +
           u"</error></velmo30>\r\n";
  }
  const ListCaches view = ListView();
  std::map<uint32_t, PrintInfoRecord> rows;
  for (auto& [id, row] : totals) rows[static_cast<uint32_t>(id)] = std::move(row);
  view.FillObjectNames(rows, kReportPrinters);
  for (const auto& [id, printer] : *view.Printers) {
    PrintInfoRecord& row = rows[id];
    row.Name = view.GetPrinterFullName(static_cast<int32_t>(id));
    row.StatusText = printer.Networked == 1 ? view.FormatSnmpPrinterStatus(printer.Status, printer.StatusJob)
                                            : view.FormatSpoolerPrinterStatus(printer.Status, printer.StatusJob);
    row.ID = static_cast<int32_t>(id);
  }
  const int32_t pageRows = PageSizes.Use(PrintInfoPageSize, ApiParam(params, u"rows"));
  std::vector<PrintInfoRecord> list;
  for (auto& [id, row] : rows) list.push_back(std::move(row));
  view.SortStatRows(list, kReportPrinters, query.SortDirection, PrintInfoColumn(query.SortIndex));
  const GridPage page = PageObjectList(list.size(), query.Page, pageRows);

  std::u16string reply = GridPageReplyHead(page, true, u"printersinfo");
  for (size_t i = page.First; i < page.End; ++i) {
    const PrintInfoRecord& row = list[i];
    reply += u"\t\t<printerinfo><name>" +
             MakeObjectLinkCData(view.IsNetworkPrinter(row.ID) ? kLinkNetworkPrinter : kLinkPrinter, row.ID, row.Name,
                                 u"\"") +
             u"</name><printed>" + IntToText(row.PrintedPages) + u"</printed><rejected>" +
             IntToText(row.RejectedPages) + u"</rejected><status>" + row.StatusText + u"</status></printerinfo>\r\n";
  }
  reply += GridPageReplyTail(u"printersinfo");
  return reply;
}

std::u16string CDbWeb30::QueryNetworkPrinterSnmpInfo(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  std::u16string when;
  TimeToText(Now(), when, 0);
  std::u16string reply(kDeclaration);
  reply += u"<snmp_info ver=\"4.2\" date=\"" + when + u"\">\r\n";
  const auto printers = PrinterCache.Get();
  const auto printer = id > 0 ? printers->find(static_cast<uint32_t>(id)) : printers->end();
  if (printer != printers->end() && printer->second.Networked == 1) {
    CPrinterProbe probe(PrinterQueries());
    std::u16string fragment;
    QueryPrinterSnmpInfo(probe, fragment, WideToAnsiString(printer->second.Name),
                         [this](const std::u16string& key, const std::u16string& text) {
                           return Translate(key, text, true);
                         });
    reply += fragment;
  }
  reply += u"</snmp_info>\r\n";
  return reply;
}
