// Names, links and job cells of the list machinery.
#include "Kestrum/DbWeb30/ListCaches.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/PrinterStatusText.h"
#include "common/Amount.h"
#include "common/StringUtil.h"
#include "common/Translation.h"
#include "xml/XmlDocument.h"

namespace {

bool AliasSet(const PrinterRecord& printer) { return !TrimWhitespace(printer.alias).empty(); }

const std::u16string& AliasOrName(const PrinterRecord& printer) { return AliasSet(printer) ? printer.alias : printer.Name; }

std::u16string JobLinkOpening(int32_t entryId) {
  return u"<a class=\"linkpageimg\" data-toggle=\"modal\" data-target=\"#printjob-form\" jobid=\"" +
         IntToText(entryId) + u"\">";
}

}  // namespace

std::u16string ListCaches::Translate(std::u16string_view key, std::u16string_view text) const {
  return ::Translate(*Settings, key, text, true);
}

std::u16string ListCaches::FormatSpoolerPrinterStatus(int32_t status, int32_t jobStatus) const {
  return ::FormatSpoolerPrinterStatus(*Settings, status, jobStatus);
}

std::u16string ListCaches::FormatSnmpPrinterStatus(int32_t status, int32_t errorStates) const {
  return ::FormatSnmpPrinterStatus(*Settings, status, errorStates);
}

std::u16string ListCaches::GetUserNameById(int32_t id) const {
  const auto* user = FindCached(Users, id);
  return user ? user->Name : Translate(u"Unknown", u"Unknown");
}

std::u16string ListCaches::GetComputerNameById(int32_t id) const {
  const auto* computer = FindCached(Computers, id);
  return computer ? computer->Name : Translate(u"Unknown", u"Unknown");
}

std::u16string ListCaches::GetGroupNameById(int32_t id) const {
  const auto* group = FindCached(Groups, id);
  return group ? group->Name : Translate(u"Unknown", u"Unknown");
}

std::u16string ListCaches::GetServerNameById(int32_t id) const {
  const auto* server = FindCached(PrintServers, id);
  return server ? server->Name : std::u16string();
}

std::u16string ListCaches::GetReasonName(int32_t code) const {
  if (ReasonNames) {
    auto it = ReasonNames->find(code);
    if (it != ReasonNames->end()) return it->second;
  }
  return Translate(u"Unknown", u"Unknown");
}

std::u16string ListCaches::GetPaperTypeName(int32_t id) const {
  if (const auto* paper = FindCached(PaperTypes, id)) return paper->Name;
  return id < 256 ? Translate(u"Unknown", u"Unknown") : Translate(u"Custom", u"Custom");
}

std::u16string ListCaches::GetPaperFormat(int32_t id) const {
  const auto* paper = FindCached(PaperTypes, id);
  return paper ? paper->Format : Translate(u"Unknown", u"Unknown");
}

int32_t ListCaches::GetPrinterServerId(int32_t printerId) const {
  const auto* printer = FindCached(Printers, printerId);
  return printer ? printer->ComputerID : 0;
}

int32_t ListCaches::IsNetworkPrinter(int32_t printerId) const {
  const auto* printer = FindCached(Printers, printerId);
  return printer && printer->Networked == 1 ? 1 : 0;
}

std::u16string ListCaches::GetPrinterServerName(int32_t printerId) const {
  const auto* printer = FindCached(Printers, printerId);
  return printer ? GetServerNameById(printer->ComputerID) : Translate(u"Unknown", u"Unknown");
}

std::u16string ListCaches::GetPrinterDisplayName(int32_t printerId) const {
  const auto* printer = FindCached(Printers, printerId);
  if (!printer) return Translate(u"Unknown", u"Unknown");
  return AliasSet(*printer) && printer->Removed == 0 ? printer->alias : printer->Name;
}

std::u16string ListCaches::GetPrinterFullName(int32_t printerId) const {
  const auto* printer = FindCached(Printers, printerId);
  if (!printer) return Translate(u"Unknown", u"Unknown");
  std::u16string text;
  if (printer->Networked != 1) {
    text = GetServerNameById(printer->ComputerID);
    if (!text.empty()) text += u'\\';
  }
  return text + AliasOrName(*printer);
}

std::u16string ListCaches::PrinterSortName(const PrinterRecord& printer) const {
  if (AliasSet(printer)) return printer.alias;
  std::u16string text = GetServerNameById(printer.ComputerID);
  if (!text.empty()) text += u'\\';
  return text + printer.Name;
}

std::u16string ListCaches::GetServerPrinterNames(int32_t serverId, std::u16string_view separator) const {
  std::u16string text;
  if (!Printers) return text;
  for (const auto& [id, printer] : *Printers) {
    if (printer.ComputerID != serverId) continue;
    if (!text.empty()) text += separator;
    text += AliasOrName(printer);
  }
  return text;
}

std::u16string ListCaches::ServerPrinterLinks(int32_t serverId, std::u16string_view separator, bool cdata) const {
  std::u16string text;
  if (!Printers) return text;
  for (const auto& [id, printer] : *Printers) {
    if (printer.ComputerID != serverId || printer.Removed != 0) continue;
    if (!text.empty()) text += separator;
    const int32_t kind = printer.Networked == 1 ? kLinkNetworkPrinter : kLinkPrinter;
    const int32_t printerId = static_cast<int32_t>(id);
    text += cdata ? MakeObjectLinkCData(kind, printerId, AliasOrName(printer), u"\"")
                  : MakeObjectLink(kind, printerId, AliasOrName(printer), u"'");
  }
  return text;
}

std::u16string ListCaches::GetServerPrinterLinks(int32_t serverId, std::u16string_view separator) const {
  return ServerPrinterLinks(serverId, separator, false);
}

std::u16string ListCaches::GetServerPrinterLinksCData(int32_t serverId, std::u16string_view separator) const {
  return ServerPrinterLinks(serverId, separator, true);
}

std::u16string ListCaches::MakeObjectLink(int32_t kind, int32_t id, std::u16string_view text,
                                          std::u16string_view quote) {
  if (id <= 0) return HtmlCellText(text);
  static const char16_t* const kPages[] = {u"server.html?id=",  u"user.html?id=",  u"printer.html?id=",
                                           u"computer.html?id=", u"group.html?id=", u"nprinter.html?id="};
  std::u16string link = u"<a href=";
  link += quote;
  if (kind >= kLinkServer && kind <= kLinkNetworkPrinter) {
    link += kPages[kind - 1];
    link += IntToText(id);
  } else {
    link += u'#';
  }
  link += quote;
  link += u'>';
  link += HtmlCellText(text);
  link += u"</a>";
  return link;
}

std::u16string ListCaches::MakeObjectLinkCData(int32_t kind, int32_t id, std::u16string_view text,
                                               std::u16string_view quote) {
  return CXmlDocument::WrapCData(MakeObjectLink(kind, id, text, quote));
}

std::u16string ListCaches::MakeJobLinkCData(int32_t entryId, std::u16string_view text) {
  return CXmlDocument::WrapCData(JobLinkOpening(entryId) + HtmlCellText(text) + u"</a>");
}

std::u16string ListCaches::MakeJobImageLinkCData(int32_t entryId, std::u16string_view text) {
  return CXmlDocument::WrapCData(
      u"<a href=\"#\" class=\"linkpageimg\" data-toggle=\"modal\" data-target=\"#printjob-form\" jobid=\"" +
      IntToText(entryId) + u"\">" + HtmlCellText(text) + u"</a>");
}

std::u16string ListCaches::MakeJobImagesCell(int32_t entryId, std::u16string_view text,
                                             std::u16string_view thumbnails) const {
  std::u16string cell;
  if (entryId > 0) {
    cell += JobLinkOpening(entryId);
    if (Settings->ShowImageInLog != 0) {
      cell += thumbnails;
      cell += u"</a><br/>";
    } else {
      cell += u"<img class=\"pageimg\"/></a>";
    }
  }
  cell += JobLinkOpening(entryId) + HtmlCellText(text) + u"</a>";
  return CXmlDocument::WrapCData(cell);
}

void ListCaches::FillObjectNames(std::map<uint32_t, PrintInfoRecord>& rows, int32_t kind) const {
  for (auto& [key, row] : rows) {
    switch (kind) {
      case kReportUsers: row.Name = GetUserNameById(row.ID); break;
      case kReportComputers: row.Name = GetComputerNameById(row.ID); break;
      case kReportPrinters: row.Name = GetPrinterDisplayName(row.ID); break;
      default: return;
    }
  }
}
