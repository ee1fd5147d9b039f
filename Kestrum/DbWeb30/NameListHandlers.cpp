// Ids with names for the console's choices of a print server, printer, computer, user or group
// ("/queryprintservernames", "/queryprinternames", "/querycomputernames", "/queryusernames",
// "/querygroupnames").
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListSort.h"
#include "common/Amount.h"
#include "common/TextNumber.h"

namespace {

template <typename Map>
std::vector<int32_t> LiveIds(const Map& map) {
  std::vector<int32_t> ids;
  for (const auto& [id, record] : map) {
    if (record.Removed == 0) ids.push_back(static_cast<int32_t>(id));
  }
  return ids;
}

// The list reply; name gives each id's row text.
template <typename Name>
std::u16string IdNameReply(const std::vector<int32_t>& ids, std::u16string_view plural, std::u16string_view singular,
                           Name name) {
  std::u16string reply(kAdminDeclaration);
  reply += u"<velmo30>\r\n\t<";
  reply += plural;
  reply += u">\r\n";
  for (int32_t id : ids) {
    reply += u"\t\t<";
    reply += singular;
    reply += u" id=\"" + IntToText(id) + u"\">" + XmlCellText(name(id)) + u"</";
    reply += singular;
    reply += u">\r\n";
  }
  reply += u"\t</";
  reply += plural;
  reply += u">\r\n</velmo30>";
  return reply;
}

template <typename Map>
std::u16string CachedName(const std::shared_ptr<const Map>& map, int32_t id) {
  const auto* record = FindCached(map, id);
  return record ? record->Name : std::u16string();
}

}  // namespace

std::u16string CDbWeb30::QueryPrintServerNames(const ApiParamMap&) {
  const ListCaches view = ListView();
  std::vector<int32_t> ids = LiveIds(*view.PrintServers);
  view.SortObjectIds(ids, kGridPrintServers, kSortAscending, 1);
  return IdNameReply(ids, u"printservers", u"printserver", [&](int32_t id) { return CachedName(view.PrintServers, id); });
}

std::u16string CDbWeb30::QueryPrinterNames(const ApiParamMap& params) {
  const ListCaches view = ListView();
  const int32_t server = WideTextToInt(ApiParam(params, u"server_id"));
  std::vector<int32_t> ids;
  for (const auto& [id, printer] : *view.Printers) {
    if (printer.Removed == 0 && (server == 0 || printer.ComputerID == server)) ids.push_back(static_cast<int32_t>(id));
  }
  view.SortObjectIds(ids, kGridPrinters, kSortAscending, 1);
  return IdNameReply(ids, u"printers", u"printer", [&](int32_t id) {
    const PrinterRecord* printer = FindCached(view.Printers, id);
    if (!printer) return std::u16string();
    if (server != 0) return printer->Name;
    const std::u16string serverName = view.GetServerNameById(printer->ComputerID);
    return serverName.empty() ? printer->Name : serverName + u"\\" + printer->Name;
  });
}

std::u16string CDbWeb30::QueryComputerNames(const ApiParamMap&) {
  const ListCaches view = ListView();
  std::vector<int32_t> ids = LiveIds(*view.Computers);
  view.SortObjectIds(ids, kGridComputers, kSortAscending, 1);
  return IdNameReply(ids, u"computers", u"computer", [&](int32_t id) { return CachedName(view.Computers, id); });
}

std::u16string CDbWeb30::QueryUserNames(const ApiParamMap&) {
  const ListCaches view = ListView();
  std::vector<int32_t> ids = LiveIds(*view.Users);
  view.SortObjectIds(ids, kGridUsers, kSortAscending, 1);
  return IdNameReply(ids, u"users", u"user", [&](int32_t id) { return CachedName(view.Users, id); });
}

std::u16string CDbWeb30::QueryGroupNames(const ApiParamMap&) {
  const ListCaches view = ListView();
  std::vector<int32_t> ids = LiveIds(*view.Groups);
  view.SortObjectIds(ids, kGridGroups, kSortAscending, 1);
  return IdNameReply(ids, u"groups", u"group", [&](int32_t id) { return CachedName(view.Groups, id); });
}
