// The group, computer and user lists of the console and their downloads ("/querygroups",
// "/querycomputers", "/queryusers", "/querygroupsexport", "/querycomputersexport",
// "/queryusersexport").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "common/Amount.h"

namespace {

struct DirectoryListKind {
  int32_t grid;
  PageSizeSlot pageSize;
  const char16_t* plural;
  const char16_t* singular;
  int32_t link;
  const char16_t* title;
};

const DirectoryListKind& KindOf(int32_t grid) {
  static const DirectoryListKind kGroups{kGridGroups, GroupsPageSize, u"groups", u"group", kLinkGroup, u"Groups"};
  static const DirectoryListKind kComputers{kGridComputers, ComputersPageSize, u"computers", u"computer",
                                            kLinkComputer,  u"Computers"};
  static const DirectoryListKind kUsers{kGridUsers, LogPageSize, u"users", u"user", kLinkUser, u"Users"};
  return grid == kGridGroups ? kGroups : grid == kGridComputers ? kComputers : kUsers;
}

// The columns every kind shares, from the object's own ids.
struct AccountCells {
  std::u16string balance;
  std::u16string quota;
  std::u16string restriction;
};

AccountCells AccountCellsOf(const ListCaches& view, int32_t quotaId, int32_t restrictionId, bool longRestriction) {
  AccountCells cells;
  if (const auto* q = quotaId != 0 ? FindCached(view.Quotas, quotaId) : nullptr) {
    cells.balance = q->Account.Format();
    cells.quota = view.Engine->GetQuotaDescription(*q);
  }
  if (const auto* r = restrictionId != 0 ? FindCached(view.Restrictions, restrictionId) : nullptr) {
    cells.restriction = longRestriction ? view.Engine->GetRestrictionDescription(*r)
                                        : view.Engine->GetRestrictionShortDescription(*r);
  }
  return cells;
}

// One object as the lists see it: groups have no group of their own.
struct DirectoryObject {
  std::u16string name;
  int32_t groupId = 0;
  int32_t quotaId = 0;
  int32_t restrictionId = 0;
  int32_t enabled = 0;
};

bool FindObject(const ListCaches& view, int32_t grid, int32_t id, DirectoryObject& object) {
  if (grid == kGridGroups) {
    const GroupRecord* g = FindCached(view.Groups, id);
    if (!g) return false;
    object = {g->Name, 0, g->QuotaID, g->RestrictionID, g->Enabled};
    return true;
  }
  const UserComputerRecord* r = FindCached(grid == kGridUsers ? view.Users : view.Computers, id);
  if (!r) return false;
  object = {r->Name, r->GroupID, r->QuotaID, r->RestrictionID, r->Enabled};
  return true;
}

}  // namespace

std::vector<int32_t> CDbWeb30::SelectDirectoryObjects(const ListCaches& view, const GridQuery& query,
                                                      int32_t kind) const {
  std::vector<int32_t> ids;
  if (kind == kGridGroups) {
    for (const auto& [id, group] : *view.Groups) {
      if (group.Removed == 0) ids.push_back(static_cast<int32_t>(id));
    }
  } else {
    for (const auto& [id, object] : *(kind == kGridUsers ? view.Users : view.Computers)) {
      if (object.Removed == 0) ids.push_back(static_cast<int32_t>(id));
    }
  }
  view.SortObjectIds(ids, kind, query.SortDirection, GridColumnCode(kind, query.SortIndex, true));
  if (query.Search) {
    view.FilterObject(ids, kind, GridColumnCode(kind, query.SearchField, false), query.SearchOper,
                      query.SearchString);
  }
  return ids;
}

std::u16string CDbWeb30::QueryGroups(const ApiParamMap& params) { return QueryDirectoryList(params, kGridGroups); }
std::u16string CDbWeb30::QueryComputers(const ApiParamMap& params) {
  return QueryDirectoryList(params, kGridComputers);
}
std::u16string CDbWeb30::QueryUsers(const ApiParamMap& params) { return QueryDirectoryList(params, kGridUsers); }

std::u16string CDbWeb30::QueryDirectoryList(const ApiParamMap& params, int32_t kind) {
  const DirectoryListKind& k = KindOf(kind);
  const ListCaches view = ListView();
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(k.pageSize, ApiParam(params, u"rows"));
  const std::vector<int32_t> ids = SelectDirectoryObjects(view, query, kind);
  const GridPage page = PageObjectList(ids.size(), query.Page, rows);

  // Translations go in as text and are escaped with everything else, never as CDATA.
  const std::u16string yes = XmlCellText(Translate(u"Yes", u"Yes", false));
  const std::u16string no = XmlCellText(Translate(u"No", u"No", false));
  const std::u16string none = XmlCellText(Translate(u"None", u"None", false));
  std::u16string reply = GridPageReplyHead(page, true, k.plural);
  for (size_t i = page.First; i < page.End; ++i) {
    const int32_t id = ids[i];
    DirectoryObject object;
    if (!FindObject(view, kind, id, object)) continue;
    const AccountCells cells = AccountCellsOf(view, object.quotaId, object.restrictionId, false);
    reply += u"\t\t<";
    reply += k.singular;
    reply += u">";
    reply += u"<id>" + IntToText(id) + u"</id>";
    reply += u"<name>" + MakeObjectLinkCData(k.link, id, object.name, u"\"") + u"</name>";
    if (kind == kGridComputers) {
      const GroupRecord* group = object.groupId != 0 ? FindCached(view.Groups, object.groupId) : nullptr;
      reply += u"<group>" + (group ? XmlCellText(group->Name) : none) + u"</group>";
    } else if (kind == kGridUsers) {
      const GroupRecord* group = object.groupId != 0 ? FindCached(view.Groups, object.groupId) : nullptr;
      reply += u"<group>" + MakeObjectLinkCData(kLinkGroup, object.groupId, group ? group->Name : u"None", u"\"") +
               u"</group>";
    }
    reply += u"<enabled>" + (object.enabled == 1 ? yes : no) + u"</enabled>";
    reply += u"<balance>" + cells.balance + u"</balance>";
    reply += u"<quota>" + XmlCellText(cells.quota) + u"</quota>";
    reply += u"<restriction>" + XmlCellText(cells.restriction) + u"</restriction>";
    reply += u"</";
    reply += k.singular;
    reply += u">\r\n";
  }
  reply += GridPageReplyTail(k.plural);
  return reply;
}

std::u16string CDbWeb30::QueryGroupsExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryDirectoryExport(params, downloadName, kGridGroups);
}
std::u16string CDbWeb30::QueryComputersExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryDirectoryExport(params, downloadName, kGridComputers);
}
std::u16string CDbWeb30::QueryUsersExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryDirectoryExport(params, downloadName, kGridUsers);
}

std::u16string CDbWeb30::QueryDirectoryExport(const ApiParamMap& params, std::u16string& downloadName,
                                              int32_t kind) {
  CTextExportSink text;
  WriteDirectoryExport(params, downloadName, kind, text);
  return text.Take();
}

void CDbWeb30::WriteDirectoryExport(const ApiParamMap& params, std::u16string& downloadName, int32_t kind,
                                    CExportSink& sink) {
  const DirectoryListKind& k = KindOf(kind);
  const ListCaches view = ListView();
  const std::vector<int32_t> ids = SelectDirectoryObjects(view, ReadGridQuery(params), kind);
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  downloadName = std::u16string(k.plural) + (html ? u".html" : u".csv");

  // The export escapes cells itself; headers, link and caption are escaped here.
  auto text = [this](const char16_t* key, const char16_t* fallback) {
    return HtmlCellText(Translate(key, fallback, false));
  };
  std::vector<std::u16string> headers{text(u"Num", u"#"), text(u"Name", u"Name")};
  if (kind != kGridGroups) headers.push_back(text(u"Group", u"Group"));
  headers.push_back(text(u"Enabled", u"Enabled"));
  headers.push_back(text(u"Balance", u"Balance"));
  headers.push_back(text(u"Quota", u"Quota"));
  headers.push_back(text(u"Restriction", u"Restriction"));
  const std::u16string printLink = kind == kGridComputers ? u"Print" : text(u"Print", u"Print");
  const std::u16string caption = kind == kGridUsers     ? std::u16string(u"Users<br>")
                                 : kind == kGridGroups ? text(u"Groups", u"Groups") + u"<br>"
                                                       : text(u"Computers", u"Computers") + u"<br>";
  CListExport out(html, k.title, printLink, caption, headers, &sink);

  const std::u16string yes = Translate(u"Yes", u"Yes", false);
  const std::u16string no = Translate(u"No", u"No", false);
  for (int32_t id : ids) {
    DirectoryObject object;
    if (!FindObject(view, kind, id, object)) continue;
    const AccountCells cells = AccountCellsOf(view, object.quotaId, object.restrictionId, true);
    std::vector<CListExport::Cell> row{{object.name}};
    if (kind != kGridGroups) {
      const GroupRecord* group = object.groupId != 0 ? FindCached(view.Groups, object.groupId) : nullptr;
      row.push_back({group ? group->Name : std::u16string()});
    }
    row.push_back({object.enabled == 1 ? yes : no, u"center"});
    row.push_back({AmountTextOrZero(cells.balance), u"right", true});
    row.push_back({cells.quota});
    row.push_back({cells.restriction});
    out.AddRow(row);
  }
  out.Finish();
}
