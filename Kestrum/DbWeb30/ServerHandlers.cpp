// Print servers: the grid and its downloads, one print server's read and switch, and the
// registration that issues a connector's password ("/queryservers", "/queryserversexport",
// "/queryserver", "/updateserver", "/addserverconnector").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbEngine30/NewObjectRows.h"
#include "httpcore/AccessType.h"
#include "common/Amount.h"
#include "common/ErrorText.h"
#include "common/Format.h"
#include "common/Md5.h"
#include "common/RandomToken.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

#include <mutex>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
constexpr int kConnectorPasswordLength = 32;

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Registrations run one at a time, so two of one new name make one computer.
std::mutex registrationMutex;

}  // namespace

bool CDbWeb30::EnsureServerAccount(uint32_t serverId) {
  if (AccessServerCache.Get()->count(serverId)) return true;
  // The account starts without a password, which lets no connector in (the login check
  // refuses an empty password); only the registration gives it one.
  DbEngine.AddNewAccessServers(serverId, u"", 1, 2);
  CacheReloadFlags flags;
  flags.ReloadAccessServers = 1;
  ReloadChanged(flags);
  return AccessServerCache.Get()->count(serverId) != 0;
}

std::vector<int32_t> CDbWeb30::SelectServers(const GridQuery& query, ListCaches& view) {
  for (const auto& [id, server] : *PrintServerCache.Get()) {
    if (server.Removed == 0) EnsureServerAccount(id);
  }
  view = ListView();
  std::vector<int32_t> ids;
  for (const auto& [id, server] : *view.PrintServers) {
    if (server.Removed == 0) ids.push_back(static_cast<int32_t>(id));
  }
  view.SortObjectIds(ids, kGridPrintServers, query.SortDirection,
                     GridColumnCode(kGridPrintServers, query.SortIndex, true));
  if (query.Search) {
    view.FilterObject(ids, kGridPrintServers, GridColumnCode(kGridPrintServers, query.SearchField, false),
                      query.SearchOper, query.SearchString);
  }
  return ids;
}

std::u16string CDbWeb30::ServerEnabledText(const ListCaches& view, int32_t serverId) const {
  const AccessAccountRecord* account = FindCached(view.AccessServers, serverId);
  if (!account) return {};
  return account->Enabled == 1 ? view.Translate(u"Yes", u"Yes") : view.Translate(u"No", u"No");
}

std::u16string CDbWeb30::QueryServers(const ApiParamMap& params) {
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(ServersPageSize, ApiParam(params, u"rows"));
  ListCaches view;
  const std::vector<int32_t> ids = SelectServers(query, view);
  const GridPage page = PageObjectList(ids.size(), query.Page, rows);
  std::u16string reply = GridPageReplyHead(page, true, u"servers");
  for (size_t i = page.First; i < page.End; ++i) {
    const UserComputerRecord* server = FindCached(view.PrintServers, ids[i]);
    if (!server) continue;
    reply += u"\t\t<server>";
    reply += GridCell(u"id", IntToText(ids[i]));
    reply += u"<name>" + MakeObjectLinkCData(kLinkServer, ids[i], server->Name, u"\"") + u"</name>";
    reply += u"<enabled>" + ServerEnabledText(view, ids[i]) + u"</enabled>";
    reply += u"<printers>" + view.GetServerPrinterLinksCData(ids[i], u", ") + u"</printers>";
    reply += u"</server>\r\n";
  }
  reply += GridPageReplyTail(u"servers");
  return reply;
}

std::u16string CDbWeb30::QueryServersExport(const ApiParamMap& params, std::u16string& downloadName) {
  ListCaches view;
  const std::vector<int32_t> ids = SelectServers(ReadGridQuery(params), view);
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  downloadName = html ? u"servers.html" : u"servers.csv";
  std::vector<std::u16string> headers{view.Translate(u"Num", u"#"), view.Translate(u"Name", u"Name"),
                                      view.Translate(u"Enabled", u"Enabled"), view.Translate(u"Printers", u"Printers")};
  CListExport out(html, u"", view.Translate(u"Print", u"Print"),
                  view.Translate(u"Print_Servers", u"Print Servers") + u"<br/>", headers);
  for (int32_t id : ids) {
    const UserComputerRecord* server = FindCached(view.PrintServers, id);
    if (!server) continue;
    out.AddRow({{server->Name}, {ServerEnabledText(view, id), u"center"}, {view.GetServerPrinterNames(id, u", ")}});
  }
  return out.Finish();
}

std::u16string CDbWeb30::QueryServer(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const UserComputerRecord* server = FindCached(PrintServerCache.Get(), id);
  if (!server) return std::u16string(kEmptyEnvelope);
  const UserComputerRecord record = *server;
  EnsureServerAccount(static_cast<uint32_t>(id));
  const ListCaches view = ListView();
  const AccessAccountRecord* account = FindCached(view.AccessServers, id);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>";
  if (account) {
    reply += u"<server>";
    reply += GridCell(u"name", record.Name);
    reply += GridCell(u"enabled", account->Enabled == 1 ? u"1" : u"0");
    reply += GridCell(u"removed", record.Removed == 1 ? u"1" : u"0");
    // The stored digest never leaves the server.
    reply += GridCell(u"pass", kPasswordPlaceholder);
    reply += u"<printers>" + view.GetServerPrinterLinksCData(id, u", ") + u"</printers>";
    reply += u"</server>";
  }
  reply += u"</velmo30>\r\n";
  return reply;
}

std::u16string CDbWeb30::UpdateServer(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  if (!FindCached(PrintServerCache.Get(), id)) return std::u16string(kEmptyEnvelope);
  if (!EnsureServerAccount(static_cast<uint32_t>(id))) return std::u16string(kEmptyEnvelope);
  const std::u16string& enabled = ApiParam(params, u"enabled");
  if (enabled.empty()) return std::u16string(kEmptyEnvelope);
  const AccessAccountRecord* cached = FindCached(AccessServerCache.Get(), id);
  if (!cached) return std::u16string(kEmptyEnvelope);
  AccessAccountRecord account = *cached;
  account.Enabled = IsOnWord(enabled) ? 1 : 0;
  if (!DbEngine.ChangeAccessServers(static_cast<uint32_t>(id), account.Pass, account.Enabled, account.Level,
                                    account.LastLog)) {
    return StoreFailedReply();
  }
  AccessServerCache.Update([&](AccessAccountMap& map) { map[static_cast<uint32_t>(id)] = account; });
  return std::u16string(kEmptyEnvelope);
}

std::u16string CDbWeb30::MakeConnectionErrorReply(const std::u16string& what, int32_t code) {
  const std::u16string details = code <= 0 ? u"none" : SystemErrorText(static_cast<uint32_t>(code));
  std::u16string message =
      details.empty()
          ? Format(Translate(u"Connection_error1", u"Connection error (%s).", true), what)
          : Format(Translate(u"Connection_error", u"Connection error (%s). Details: %s.", true), what, details);
  return u"<velmo30><error>" + message + u"</error></velmo30>";
}

int32_t CDbWeb30::FindPrintServerForRegistration(const std::u16string& bareName) {
  const std::u16string upper = UpperAscii(bareName);
  const std::u16string keys[] = {upper, u"\\\\" + upper, u"\\" + upper};
  auto matches = [&](const UserComputerRecord& record) {
    if (record.Removed != 0) return false;
    const std::u16string name = UpperAscii(record.Name);
    return name == keys[0] || name == keys[1] || name == keys[2];
  };
  for (const auto& [id, record] : *PrintServerCache.Get()) {
    if (matches(record)) return static_cast<int32_t>(id);
  }
  for (const auto& [id, record] : *ComputerCache.Get()) {
    if (matches(record)) return static_cast<int32_t>(id);
  }
  const std::u16string computerName = u"\\\\" + LowerAscii(bareName);
  UserComputerRecord stored;
  uint32_t storedId = 0;
  const CDbEngine::Lookup found = DbEngine.FindComputerByName(computerName, stored, storedId);
  if (found == CDbEngine::Lookup::kFound) return static_cast<int32_t>(storedId);
  // A look-up that failed says nothing of the computer: another one is never made on it.
  if (found == CDbEngine::Lookup::kFailed) return 0;
  uint32_t group = 0, quota = 0, restriction = 0;
  if (!AddNewObjectRows(DbEngine, 3, computerName, group, quota, restriction)) return 0;
  const uint32_t created = DbEngine.AddNewComputer(static_cast<int32_t>(group), static_cast<int32_t>(quota),
                                                   static_cast<int32_t>(restriction), computerName, 1);
  CacheReloadFlags flags;
  flags.ReloadComputers = 1;
  ReloadChanged(flags);
  return static_cast<int32_t>(created);
}

std::u16string CDbWeb30::AddServerConnector(const ApiParamMap& params) {
  // Only an administrator hands out connector accounts; a connector's own login must not.
  if (ApiParam(params, u"access_type") != IntToText(kAccessAdministrator)) {
    return MakeConnectionErrorReply(Translate(u"Access_denied", u"Access denied", true), 0);
  }
  // The new password travels in the answer: never over plain HTTP.
  if (ApiParam(params, u"secure_transport") != u"1") {
    return MakeConnectionErrorReply(Translate(u"Access_denied", u"Access denied", true), 0);
  }
  std::u16string bareName = TrimWhitespace(ApiParam(params, u"name"));
  if (bareName.empty()) bareName = ApiParam(params, u"name");
  ReplaceAll(bareName, u"\\\\", u"");
  const std::u16string upperName = UpperAscii(bareName);
  // A name the computers' column can't hold is refused before anything is written.
  if (upperName.size() > kObjectNameColumnWidth)
    return MakeConnectionErrorReply(Translate(u"Name_too_long", u"The name is too long", true), 0);
  auto fail = [&] {
    DbEngine.AppendToEvent(u"3", Translate(u"Connector error", u"Connector error", true) + u" " + upperName);
    return MakeConnectionErrorReply(Translate(u"Cannot_add_print_server", u"Cannot add print server", true), 0);
  };

  const std::u16string password = MakeRandomToken(kConnectorPasswordLength);
  if (password.size() != kConnectorPasswordLength) return fail();

  std::lock_guard<std::mutex> lock(registrationMutex);
  const int32_t id = FindPrintServerForRegistration(bareName);
  if (id <= 0) return fail();

  const std::u16string digest = PasswordMd5Hex(password);
  const bool stored = AccessServerCache.Get()->count(static_cast<uint32_t>(id))
                          ? DbEngine.ChangeAccessServers(static_cast<uint32_t>(id), digest, 1, 2, Now())
                          : DbEngine.AddNewAccessServers(static_cast<uint32_t>(id), digest, 1, 2);
  CacheReloadFlags flags;
  flags.ReloadAccessServers = 1;
  flags.ReloadQuotas = 1;
  flags.ReloadRestrictions = 1;
  flags.ReloadComputers = 1;
  flags.ReloadPrintServers = 1;
  ReloadChanged(flags);
  // A password the store did not take would never let the connector in: it is not handed out.
  const AccessAccountRecord* account = FindCached(AccessServerCache.Get(), id);
  if (!stored || !account || account->Pass != digest) return fail();

  const auto settings = Settings();
  std::u16string reply(kDeclaration);
  reply += u"<velmo30><addserverconnector id=\"" + IntToText(id) + u"\" pass=\"" + password +
           u"\"></addserverconnector>";
  reply += u"<PrsMode>" + std::u16string(settings->PrsMode == 1 ? u"1" : u"0") + u"</PrsMode>";
  reply += u"<PrsWaitSeconds>" + IntToText(settings->PrsWaitSeconds) + u"</PrsWaitSeconds>";
  reply += u"<PrsPrintIfEndTime>" + IntToText(settings->PrsPrintIfEndTime) + u"</PrsPrintIfEndTime>";
  reply += u"<PrsQueryPause>" + IntToText(settings->PrsQueryPause) + u"</PrsQueryPause>\r\n";
  reply += u"<RecalcEnable>" + std::u16string(settings->RecalcEnable == 1 ? u"1" : u"0") + u"</RecalcEnable>\r\n";
  reply += u"</velmo30>\r\n";
  DbEngine.AppendToEvent(u"3", Translate(u"Connector added", u"Connector added", true) + u" " + upperName);
  return reply;
}
