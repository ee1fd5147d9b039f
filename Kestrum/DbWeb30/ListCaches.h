// The list machinery of the web API over one consistent view of the web back end's caches:
// name look-ups, links and job cells, the search filters and the sorts of every list.
//
// A view holds one snapshot of each cache it reads, taken when the view is built, so that a
// whole request (a sort makes thousands of look-ups) sees one state of each table even while
// a reload replaces it. A cache left null reads as empty. Views are cheap to copy and are
// read-only: any number of threads may use one at once.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/PrintInfoRecord.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbEngine30/ServerSettings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The kind of rows a list holds.
enum GridObjectKind : int32_t {
  kGridUsers = 1,
  kGridGroups = 2,
  kGridPrintLog = 3,
  kGridPrinters = 4,
  kGridComputers = 5,
  kGridPrintServers = 6,
  kGridPaperTypes = 7,
  kGridPaidCards = 8,
  kGridPaperCosts = 9,
};

// The console page that an object link opens.
enum ObjectLinkKind : int32_t {
  kLinkServer = 1,
  kLinkUser = 2,
  kLinkPrinter = 3,
  kLinkComputer = 4,
  kLinkGroup = 5,
  kLinkNetworkPrinter = 6,
};

// The kinds of report rows that FillObjectNames names.
enum ReportRowKind : int32_t {
  kReportUsers = 2,
  kReportComputers = 3,
  kReportPrinters = 4,
};

class ListCaches {
 public:
  using UserComputerMap = std::map<uint32_t, UserComputerRecord>;
  using GroupMap = std::map<uint32_t, GroupRecord>;
  using AccessAccountMap = std::map<uint32_t, AccessAccountRecord>;
  using ReasonNameMap = std::map<int32_t, std::u16string>;

  std::shared_ptr<const UserComputerMap> Users;
  std::shared_ptr<const UserComputerMap> Computers;
  std::shared_ptr<const UserComputerMap> PrintServers;
  std::shared_ptr<const GroupMap> Groups;
  std::shared_ptr<const CDbEngine::PrinterMap> Printers;
  std::shared_ptr<const CDbEngine::QuotaMap> Quotas;
  std::shared_ptr<const CDbEngine::RestrictionMap> Restrictions;
  std::shared_ptr<const CDbEngine::PaperTypeMap> PaperTypes;
  std::shared_ptr<const CDbEngine::PaperCostMap> PaperCosts;
  std::shared_ptr<const CDbEngine::PaidCardMap> PaidCards;
  std::shared_ptr<const AccessAccountMap> AccessServers;
  std::shared_ptr<const ReasonNameMap> ReasonNames;
  // Language and translation table, ShowImageInLog. Must not be null.
  std::shared_ptr<const ServerSettings> Settings;
  // Quota and restriction descriptions; must outlive the view. Must not be null.
  const CDbEngine* Engine = nullptr;

  // ---- Names ---------------------------------------------------------------------------------
  // "Unknown" (translated) for an id not cached.
  std::u16string GetUserNameById(int32_t id) const;
  std::u16string GetComputerNameById(int32_t id) const;
  std::u16string GetGroupNameById(int32_t id) const;
  // Empty for a print server not cached.
  std::u16string GetServerNameById(int32_t id) const;
  std::u16string GetReasonName(int32_t code) const;
  // Not cached: "Unknown" below 256, "Custom" from 256 on.
  std::u16string GetPaperTypeName(int32_t id) const;
  std::u16string GetPaperFormat(int32_t id) const;
  int32_t GetPrinterServerId(int32_t printerId) const;
  int32_t IsNetworkPrinter(int32_t printerId) const;
  // The print server's name, empty when that is not cached; "Unknown" for a printer not cached.
  std::u16string GetPrinterServerName(int32_t printerId) const;
  // The alias when set and the printer is not removed, else its name.
  std::u16string GetPrinterDisplayName(int32_t printerId) const;
  // "server\name-or-alias" for a printer served by a connector, the alias or name alone for a
  // network printer or when the server has no name.
  std::u16string GetPrinterFullName(int32_t printerId) const;

  // A print server's printers in ascending printer id, joined by separator: every printer's
  // alias or name, removed ones included; or links to those not removed.
  std::u16string GetServerPrinterNames(int32_t serverId, std::u16string_view separator) const;
  std::u16string GetServerPrinterLinks(int32_t serverId, std::u16string_view separator) const;
  std::u16string GetServerPrinterLinksCData(int32_t serverId, std::u16string_view separator) const;

  // ---- Links and cells -----------------------------------------------------------------------
  // <a href=QpageidQ>text</a> with Q the quote; the text alone for an id of 0 or below. The
  // text is escaped for HTML element content (& < >); the quote is the caller's own.
  static std::u16string MakeObjectLink(int32_t kind, int32_t id, std::u16string_view text, std::u16string_view quote);
  // The same inside a CDATA section that no text can end early.
  static std::u16string MakeObjectLinkCData(int32_t kind, int32_t id, std::u16string_view text,
                                            std::u16string_view quote);
  // The job link of a print-log entry (the console's job window reads its jobid), in CDATA.
  static std::u16string MakeJobLinkCData(int32_t entryId, std::u16string_view text);
  static std::u16string MakeJobImageLinkCData(int32_t entryId, std::u16string_view text);
  // The job cell: for a positive id the page-image thumbnails (ShowImageInLog on; thumbnails is
  // the server's own HTML) or an empty image link first, then the job link with the text.
  std::u16string MakeJobImagesCell(int32_t entryId, std::u16string_view text, std::u16string_view thumbnails) const;

  // Names report rows of users, computers or printers by their object ids; other kinds are
  // left alone.
  void FillObjectNames(std::map<uint32_t, PrintInfoRecord>& rows, int32_t kind) const;

  // ---- Search --------------------------------------------------------------------------------
  // Removes the rows whose column does not match; the others keep their order. An unknown
  // column removes every row, an unknown operator none.
  void FilterLogRow(std::vector<EntryRecord>& rows, int32_t kind, int32_t column, std::u16string_view oper,
                    std::u16string_view search) const;
  // The same over ids of cached objects of a kind; an id not cached never matches, nor does a
  // column whose related record (group, quota, restriction) is missing.
  void FilterObject(std::vector<int32_t>& ids, int32_t kind, int32_t column, std::u16string_view oper,
                    std::u16string_view search) const;

  // ---- Sort ----------------------------------------------------------------------------------
  // Shell sorts; direction 1 ascending, any other descending. Not stable: the comparators'
  // tie-breaks decide where the system defines an order of equal keys. The object sort and the
  // print-log sort by a name work each key out once (one spare key and position per element)
  // and make the very comparisons of CompareObjects and CompareLogRows.
  void SortLogRows(std::vector<EntryRecord>& rows, int32_t kind, int32_t direction, int32_t column) const;
  void SortStatRows(std::vector<PrintInfoRecord>& rows, int32_t kind, int32_t direction, int32_t column) const;
  void SortObjectIds(std::vector<int32_t>& ids, int32_t kind, int32_t direction, int32_t column) const;
  // True when a must come after b.
  bool CompareLogRows(const EntryRecord& a, const EntryRecord& b, int32_t kind, int32_t direction,
                      int32_t column) const;
  static bool CompareStatRows(const PrintInfoRecord& a, const PrintInfoRecord& b, int32_t kind, int32_t direction,
                              int32_t column);
  bool CompareObjects(int32_t a, int32_t b, int32_t kind, int32_t direction, int32_t column) const;

  // ---- Texts ---------------------------------------------------------------------------------
  std::u16string Translate(std::u16string_view key, std::u16string_view text) const;
  std::u16string FormatSpoolerPrinterStatus(int32_t status, int32_t jobStatus) const;
  std::u16string FormatSnmpPrinterStatus(int32_t status, int32_t errorStates) const;

  // The printer's name used by the printer sort: the alias when set, else the print server's
  // name, a backslash and the name (the server part left out when it has no name).
  std::u16string PrinterSortName(const PrinterRecord& printer) const;

 private:
  std::u16string LogRowText(const EntryRecord& row, int32_t column) const;
  bool MatchObject(int32_t id, int32_t kind, int32_t column, int32_t oper, std::u16string_view search) const;
  std::u16string YesNo(int32_t flag) const;
  std::u16string ServerPrinterLinks(int32_t serverId, std::u16string_view separator, bool cdata) const;
};

template <typename Map>
const typename Map::mapped_type* FindCached(const std::shared_ptr<const Map>& map, int64_t id) {
  if (!map || id < 0 || id > UINT32_MAX) return nullptr;
  auto it = map->find(static_cast<typename Map::key_type>(id));
  return it == map->end() ? nullptr : &it->second;
}
