// The list machinery as members of the web back end: each call takes the current snapshots
// (ListView) and answers from them. Handlers that make many calls take one view themselves.
#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListSearch.h"
#include "Kestrum/DbWeb30/ListSort.h"

ListCaches CDbWeb30::ListView() const {
  ListCaches view = NameView();
  view.Quotas = QuotaCache.Get();
  return view;
}

ListCaches CDbWeb30::NameView() const {
  ListCaches view;
  view.Users = UserCache.Get();
  view.Computers = ComputerCache.Get();
  view.PrintServers = PrintServerCache.Get();
  view.Groups = GroupCache.Get();
  view.Printers = PrinterCache.Get();
  view.Restrictions = RestrictionCache.Get();
  view.PaperTypes = PaperTypeCache.Get();
  view.PaperCosts = PaperCostCache.Get();
  view.PaidCards = PaidCardCache.Get();
  view.AccessServers = AccessServerCache.Get();
  view.ReasonNames = ReasonCodeMap.Get();
  view.Settings = Settings();
  view.Engine = &DbEngine;
  return view;
}

std::u16string CDbWeb30::GetComputerNameById(int32_t id) const { return NameView().GetComputerNameById(id); }
std::u16string CDbWeb30::GetGroupNameById(int32_t id) const { return NameView().GetGroupNameById(id); }
std::u16string CDbWeb30::GetServerNameById(int32_t id) const { return NameView().GetServerNameById(id); }
std::u16string CDbWeb30::GetReasonName(int32_t code) const { return NameView().GetReasonName(code); }
std::u16string CDbWeb30::GetPaperTypeName(int32_t id) const { return NameView().GetPaperTypeName(id); }
std::u16string CDbWeb30::GetPaperFormat(int32_t id) const { return NameView().GetPaperFormat(id); }
int32_t CDbWeb30::GetPrinterServerId(int32_t printerId) const { return NameView().GetPrinterServerId(printerId); }
int32_t CDbWeb30::IsNetworkPrinter(int32_t printerId) const { return NameView().IsNetworkPrinter(printerId); }
std::u16string CDbWeb30::GetPrinterServerName(int32_t printerId) const {
  return NameView().GetPrinterServerName(printerId);
}
std::u16string CDbWeb30::GetPrinterDisplayName(int32_t printerId) const {
  return NameView().GetPrinterDisplayName(printerId);
}
std::u16string CDbWeb30::GetPrinterFullName(int32_t printerId) const { return NameView().GetPrinterFullName(printerId); }
std::u16string CDbWeb30::GetServerPrinterNames(int32_t serverId, std::u16string_view separator) const {
  return NameView().GetServerPrinterNames(serverId, separator);
}
std::u16string CDbWeb30::GetServerPrinterLinks(int32_t serverId, std::u16string_view separator) const {
  return NameView().GetServerPrinterLinks(serverId, separator);
}
std::u16string CDbWeb30::GetServerPrinterLinksCData(int32_t serverId, std::u16string_view separator) const {
  return NameView().GetServerPrinterLinksCData(serverId, separator);
}
std::u16string CDbWeb30::MakeObjectLink(int32_t kind, int32_t id, std::u16string_view text,
                                        std::u16string_view quote) {
  return ListCaches::MakeObjectLink(kind, id, text, quote);
}
std::u16string CDbWeb30::MakeObjectLinkCData(int32_t kind, int32_t id, std::u16string_view text,
                                             std::u16string_view quote) {
  return ListCaches::MakeObjectLinkCData(kind, id, text, quote);
}
std::u16string CDbWeb30::MakeJobLinkCData(int32_t entryId, std::u16string_view text) {
  return ListCaches::MakeJobLinkCData(entryId, text);
}
std::u16string CDbWeb30::MakeJobImageLinkCData(int32_t entryId, std::u16string_view text) {
  return ListCaches::MakeJobImageLinkCData(entryId, text);
}
std::u16string CDbWeb30::MakeJobImagesCell(int32_t entryId, std::u16string_view text,
                                           std::u16string_view thumbnails) const {
  return ListView().MakeJobImagesCell(entryId, text, thumbnails);
}
void CDbWeb30::FillObjectNames(std::map<uint32_t, PrintInfoRecord>& rows, int32_t kind) const {
  ListView().FillObjectNames(rows, kind);
}
std::u16string CDbWeb30::AmountToText(CAmount amount) { return amount.Format(); }
std::u16string CDbWeb30::QuoteCsvField(std::u16string_view text) { return ::QuoteCsvField(text); }
std::u16string CDbWeb30::FormatSpoolerPrinterStatus(int32_t status, int32_t jobStatus) const {
  return NameView().FormatSpoolerPrinterStatus(status, jobStatus);
}
std::u16string CDbWeb30::FormatSnmpPrinterStatus(int32_t status, int32_t errorStates) const {
  return NameView().FormatSnmpPrinterStatus(status, errorStates);
}
int32_t CDbWeb30::ParseSearchOper(std::u16string_view name) { return ::ParseSearchOper(name); }
bool CDbWeb30::MatchText(std::u16string_view value, std::u16string_view search, int32_t oper) {
  return ::MatchText(value, search, oper);
}
bool CDbWeb30::MatchFloat(float value, float search, int32_t oper) { return ::MatchFloat(value, search, oper); }
bool CDbWeb30::MatchInt(int32_t value, int32_t search, int32_t oper) { return ::MatchInt(value, search, oper); }
void CDbWeb30::FilterLogRow(std::vector<EntryRecord>& rows, int32_t kind, int32_t column, std::u16string_view oper,
                            std::u16string_view search) const {
  ListView().FilterLogRow(rows, kind, column, oper, search);
}
void CDbWeb30::FilterObject(std::vector<int32_t>& ids, int32_t kind, int32_t column, std::u16string_view oper,
                            std::u16string_view search) const {
  ListView().FilterObject(ids, kind, column, oper, search);
}
void CDbWeb30::SortLogRows(std::vector<EntryRecord>& rows, int32_t kind, int32_t direction, int32_t column) const {
  ListView().SortLogRows(rows, kind, direction, column);
}
void CDbWeb30::SortStatRows(std::vector<PrintInfoRecord>& rows, int32_t kind, int32_t direction,
                            int32_t column) const {
  ListView().SortStatRows(rows, kind, direction, column);
}
void CDbWeb30::SortObjectIds(std::vector<int32_t>& ids, int32_t kind, int32_t direction, int32_t column) const {
  ListView().SortObjectIds(ids, kind, direction, column);
}
bool CDbWeb30::CompareLogRows(const EntryRecord& a, const EntryRecord& b, int32_t kind, int32_t direction,
                              int32_t column) const {
  return ListView().CompareLogRows(a, b, kind, direction, column);
}
bool CDbWeb30::CompareStatRows(const PrintInfoRecord& a, const PrintInfoRecord& b, int32_t kind, int32_t direction,
                               int32_t column) {
  return ListCaches::CompareStatRows(a, b, kind, direction, column);
}
bool CDbWeb30::CompareObjects(int32_t a, int32_t b, int32_t kind, int32_t direction, int32_t column) const {
  return ListView().CompareObjects(a, b, kind, direction, column);
}
int32_t CDbWeb30::ShellSortGaps(int32_t (&table)[40], int64_t count) { return ::ShellSortGaps(table, count); }
bool CDbWeb30::CompareTextNoCase(std::u16string_view a, std::u16string_view b, int32_t direction) {
  return ::CompareTextNoCase(a, b, direction);
}
bool CDbWeb30::CompareInts(int32_t a, int32_t b, int32_t direction) { return ::CompareInts(a, b, direction); }
bool CDbWeb30::CompareFloats(float a, float b, int32_t direction) { return ::CompareFloats(a, b, direction); }
bool CDbWeb30::CompareTimes(time_t a, time_t b, int32_t direction) { return ::CompareTimes(a, b, direction); }
