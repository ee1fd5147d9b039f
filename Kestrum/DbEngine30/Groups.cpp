#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/SqlIdList.h"
#include "Kestrum/DbEngine30/WindowsGroups.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

static const std::u16string kGroupColumns = u"ID,QuotaID,RestrictionID,Enabled,Removed,Name";

// Columns as kGroupColumns. Flags are kept as 1 or 0 on both back ends.
static void ReadGroup(DirRow& r, GroupRecord& record) {
  record.QuotaID = r.Int(1);
  record.RestrictionID = r.Int(2);
  record.Enabled = r.Int(3) == 1 ? 1 : 0;
  record.Removed = r.Int(4) == 1 ? 1 : 0;
  record.Name = r.Text(5);
}

std::u16string CDbEngine::GroupsTable(bool lite) const {
  // GROUPS is a reserved word of MySQL and MariaDB: the name is quoted there, so that the table
  // is found in whatever database the connection names.
  return (!lite && GetDbType() == kDbMySql) ? u"`Groups`" : u"Groups";
}

// Runs fn(query) on the twin's back end; query(sql, args, row) walks a result.
template <class R, class Fn>
static R ReadTwin(CDbEngine& engine, bool lite, const char* name, R fail, Fn fn) {
  auto body = [&](DirSql& sql) {
    return fn([&](const std::u16string& s, const SqlArgs& a, const DirRowFn& f) { sql.EachRow(s, a, f); });
  };
  return lite ? RunDbLite<R>(engine, false, nullptr, name, fail, body)
              : RunDb<R>(engine, false, nullptr, name, fail, body);
}

// Runs a change on the twin's back end.
template <class R, class Body>
static R WriteTwin(CDbEngine& engine, bool lite, const char* name, R fail, Body body) {
  return lite ? RunDbLite<R>(engine, true, nullptr, name, fail, body)
              : RunDb<R>(engine, true, nullptr, name, fail, body);
}

uint32_t CDbEngine::AddNewGroup(uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled) {
  if (!IsDbConfigured()) return 0;
  const uint32_t id = GetDbType() == kDbSqlite ? AddNewGroupDbLite(quotaId, restrictionId, name, enabled)
                                               : AddNewGroupDb(quotaId, restrictionId, name, enabled);
  if (id) {
    auto settings = GetServerSettings();
    AppendToEvent(u"3", Translate(*settings, u"Group added", u"Group added", true) + u" " + name + AddedEventCaller::Suffix());
  }
  return id;
}

static uint32_t AddGroupTwin(CDbEngine& engine, const std::u16string& table, uint32_t quotaId,
                             uint32_t restrictionId, std::u16string name, int32_t enabled, bool lite) {
  name = TrimWhitespace(name);
  if (name.empty()) return 0;
  // The name test and the insert run under one lock: two adds of one name give one row.
  CGlobalMutexLock lock(u"Groups");
  GroupRecord found;
  uint32_t foundId = 0;
  // A name test that failed makes nothing: the row may well be there.
  if (engine.FindGroupByName(name, found, foundId) != CDbEngine::Lookup::kMissing) return 0;
  const std::u16string sql =
      u"INSERT INTO " + table + u" (ID,Name,QuotaID,RestrictionID,Enabled,Removed) VALUES (?,?,?,?,?,0)";
  return WriteTwin<uint32_t>(engine, lite, lite ? "CDbEngine::AddNewGroupDbLite" : "CDbEngine::AddNewGroupDb", 0,
                             [&](DirSql& db) -> uint32_t {
                               db.Begin();
                               const int32_t id = db.NextId(table);
                               db.Execute(sql, {ArgInt(id), ArgText(name), ArgInt(quotaId), ArgInt(restrictionId),
                                                ArgInt(enabled == 1 ? 1 : 0)});
                               db.Commit();
                               return static_cast<uint32_t>(id);
                             });
}

uint32_t CDbEngine::AddNewGroupDbLite(uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled) {
  return AddGroupTwin(*this, GroupsTable(true), quotaId, restrictionId, std::move(name), enabled, true);
}
uint32_t CDbEngine::AddNewGroupDb(uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled) {
  return AddGroupTwin(*this, GroupsTable(false), quotaId, restrictionId, std::move(name), enabled, false);
}

bool CDbEngine::QuickGetGroups(uint32_t id1, uint32_t id2, uint32_t id3, GroupRecord& g1, GroupRecord& g2,
                               GroupRecord& g3) {
  if (id1 == 0 && id2 == 0 && id3 == 0) return true;
  if (!IsDbConfigured()) return false;
  if (GetDbType() == kDbSqlite) return QuickGetGroupsDbLite(id1, id2, id3, g1, g2, g3);
  return QuickGetGroupsDb(id1, id2, id3, g1, g2, g3);
}

static bool GetThreeGroups(CDbEngine& engine, const std::u16string& table, bool lite, const char* name,
                           const uint32_t (&ids)[3], GroupRecord* (&records)[3]) {
  // ID 0 names no group: nothing to read. The others in one statement, each once.
  const std::vector<uint32_t> wanted = DistinctNonZero({ids[0], ids[1], ids[2]});
  if (wanted.empty()) return true;
  SqlArgs args;
  const std::u16string select = u"SELECT " + kGroupColumns + u" FROM " + table + u" WHERE ID IN " + IdList(wanted, args);
  return ReadTwin<bool>(engine, lite, name, false, [&](auto query) {
    query(select, args, [&](DirRow& r) {
      const uint32_t id = static_cast<uint32_t>(r.Int(0));
      for (int i = 0; i < 3; ++i)
        if (ids[i] == id) ReadGroup(r, *records[i]);
    });
    return true;
  });
}

bool CDbEngine::QuickGetGroupsDbLite(uint32_t id1, uint32_t id2, uint32_t id3, GroupRecord& g1, GroupRecord& g2,
                                     GroupRecord& g3) {
  GroupRecord* records[3] = {&g1, &g2, &g3};
  return GetThreeGroups(*this, GroupsTable(true), true, "CDbEngine::QuickGetGroupsDbLite", {id1, id2, id3}, records);
}
bool CDbEngine::QuickGetGroupsDb(uint32_t id1, uint32_t id2, uint32_t id3, GroupRecord& g1, GroupRecord& g2,
                                 GroupRecord& g3) {
  GroupRecord* records[3] = {&g1, &g2, &g3};
  return GetThreeGroups(*this, GroupsTable(false), false, "CDbEngine::QuickGetGroupsDb", {id1, id2, id3}, records);
}

bool CDbEngine::QuickGetGroup(int32_t id, GroupRecord& record) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? QuickGetGroupDbLite(id, record) : QuickGetGroupDb(id, record);
}

static bool GetGroupById(CDbEngine& engine, const std::u16string& table, bool lite, int32_t id, GroupRecord& record) {
  return ReadTwin<bool>(engine, lite, lite ? "CDbEngine::QuickGetGroupDbLite" : "CDbEngine::QuickGetGroupDb",
                        false, [&](auto query) {
                          bool found = false;
                          query(u"SELECT " + kGroupColumns + u" FROM " + table + u" WHERE ID = ?",
                                {ArgInt(id)}, [&](DirRow& r) {
                                  if (found) return;
                                  ReadGroup(r, record);
                                  found = true;
                                });
                          return found;
                        });
}
bool CDbEngine::QuickGetGroupDbLite(int32_t id, GroupRecord& record) {
  return GetGroupById(*this, GroupsTable(true), true, id, record);
}
bool CDbEngine::QuickGetGroupDb(int32_t id, GroupRecord& record) {
  return GetGroupById(*this, GroupsTable(false), false, id, record);
}

bool CDbEngine::QuickGetGroupByName(std::u16string name, GroupRecord& record, uint32_t& id) {
  return FindGroupByName(std::move(name), record, id) == Lookup::kFound;
}

// Every matching row is read, so of several the last one stays.
static CDbEngine::Lookup GetGroupByName(CDbEngine& engine, const std::u16string& table, bool lite,
                                        const std::u16string& name, GroupRecord& record, uint32_t& id) {
  using Lookup = CDbEngine::Lookup;
  const std::u16string trimmed = TrimWhitespace(name);
  return ReadTwin<Lookup>(engine, lite, lite ? "CDbEngine::QuickGetGroupDbLite" : "CDbEngine::QuickGetGroupDb",
                          Lookup::kFailed, [&](auto query) {
                            query(u"SELECT " + kGroupColumns + u" FROM " + table + u" WHERE UPPER(Name) = UPPER(?)",
                                  {ArgText(UpperAscii(trimmed))}, [&](DirRow& r) {
                                    id = static_cast<uint32_t>(r.Int(0));
                                    ReadGroup(r, record);
                                  });
                            return id > 0 ? Lookup::kFound : Lookup::kMissing;
                          });
}
CDbEngine::Lookup CDbEngine::FindGroupByName(std::u16string name, GroupRecord& record, uint32_t& id) {
  if (TrimWhitespace(name).empty() || !IsDbConfigured()) return Lookup::kMissing;
  const bool lite = GetDbType() == kDbSqlite;
  return GetGroupByName(*this, GroupsTable(lite), lite, name, record, id);
}
bool CDbEngine::QuickGetGroupDbLite(std::u16string name, GroupRecord& record, uint32_t& id) {
  return GetGroupByName(*this, GroupsTable(true), true, name, record, id) == Lookup::kFound;
}
bool CDbEngine::QuickGetGroupDb(std::u16string name, GroupRecord& record, uint32_t& id) {
  return GetGroupByName(*this, GroupsTable(false), false, name, record, id) == Lookup::kFound;
}

bool CDbEngine::LoadGroups(std::map<uint32_t, GroupRecord>& groups) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadGroupsDbLite(groups) : LoadGroupsDb(groups);
}

static bool LoadAllGroups(CDbEngine& engine, const std::u16string& table, bool lite,
                          std::map<uint32_t, GroupRecord>& groups) {
  groups.clear();
  return ReadTwin<bool>(engine, lite, lite ? "CDbEngine::LoadGroupsDbLite" : "CDbEngine::LoadGroupsDb",
                        false, [&](auto query) {
                          query(u"SELECT " + kGroupColumns + u" FROM " + table, {}, [&](DirRow& r) {
                            const uint32_t id = static_cast<uint32_t>(r.Int(0));
                            if (groups.count(id)) return;
                            GroupRecord record;
                            ReadGroup(r, record);
                            groups.emplace(id, record);
                          });
                          return true;
                        });
}
bool CDbEngine::LoadGroupsDbLite(std::map<uint32_t, GroupRecord>& groups) {
  return LoadAllGroups(*this, GroupsTable(true), true, groups);
}
bool CDbEngine::LoadGroupsDb(std::map<uint32_t, GroupRecord>& groups) {
  return LoadAllGroups(*this, GroupsTable(false), false, groups);
}

bool CDbEngine::ChangeGroup(uint32_t id, uint32_t quotaId, uint32_t restrictionId, std::u16string name,
                            int32_t enabled) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? ChangeGroupDbLite(id, quotaId, restrictionId, name, enabled)
                                  : ChangeGroupDb(id, quotaId, restrictionId, name, enabled);
}

// Writes the row; an unknown ID changes nothing and gives false. The row is looked for first:
// MariaDB counts a row written with its own values as no row changed.
static bool ChangeGroupTwin(CDbEngine& engine, const std::u16string& table, bool lite, uint32_t id, uint32_t quotaId,
                            uint32_t restrictionId, const std::u16string& name, int32_t enabled) {
  const std::u16string select = u"SELECT ID FROM " + table + u" WHERE ID = ?";
  const std::u16string sql =
      u"UPDATE " + table + u" SET QuotaID = ?, RestrictionID = ?, Enabled = ?, Name = ? WHERE ID = ?";
  const SqlArgs values{ArgInt(quotaId), ArgInt(restrictionId), ArgInt(enabled == 1 ? 1 : 0), ArgText(name),
                       ArgInt(id)};
  CGlobalMutexLock lock(u"Groups");
  return WriteTwin<bool>(engine, lite, lite ? "CDbEngine::ChangeGroupDbLite" : "CDbEngine::ChangeGroupDb", false,
                         [&](DirSql& db) {
                           db.Begin();
                           bool found = false;
                           db.EachRow(select, {ArgInt(id)}, [&](DirRow&) { found = true; });
                           if (!found) return false;
                           db.Execute(sql, values);
                           db.Commit();
                           return true;
                         });
}
bool CDbEngine::ChangeGroupDbLite(uint32_t id, uint32_t quotaId, uint32_t restrictionId, std::u16string name,
                                  int32_t enabled) {
  return ChangeGroupTwin(*this, GroupsTable(true), true, id, quotaId, restrictionId, name, enabled);
}
bool CDbEngine::ChangeGroupDb(uint32_t id, uint32_t quotaId, uint32_t restrictionId, std::u16string name,
                              int32_t enabled) {
  return ChangeGroupTwin(*this, GroupsTable(false), false, id, quotaId, restrictionId, name, enabled);
}

bool CDbEngine::RemoveGroup(uint32_t id) {
  if (id == 0) return false;
  // The in-use test runs under the lock too, so nothing joins the group between test and mark.
  // A table that cannot be read might hold a member: no removal then.
  CGlobalMutexLock lock(u"Groups");
  PrinterMap printers;
  if (!LoadPrinters(printers)) return false;
  for (const auto& [printerId, printer] : printers)
    if (printer.GroupID == static_cast<int32_t>(id)) return false;
  std::map<uint32_t, UserComputerRecord> objects;
  if (!LoadComputers(objects)) return false;
  for (const auto& [objectId, record] : objects)
    if (record.GroupID == static_cast<int32_t>(id)) return false;
  if (!LoadUsers(objects)) return false;
  for (const auto& [objectId, record] : objects)
    if (record.GroupID == static_cast<int32_t>(id)) return false;
  std::map<uint32_t, GroupRecord> groups;
  if (!LoadGroups(groups)) return false;
  auto it = groups.find(id);
  if (it == groups.end() || it->second.Removed != 0 || !IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? RemoveGroupDbLite(id) : RemoveGroupDb(id);
}
bool CDbEngine::RemoveGroupDbLite(uint32_t id) { return MarkRemoved(GroupsTable(true), id, "Group", true); }
bool CDbEngine::RemoveGroupDb(uint32_t id) { return MarkRemoved(GroupsTable(false), id, "Group", false); }

uint32_t CDbEngine::GetGroupIdByObjectName(const std::u16string& name) {
  uint32_t id = 0;
  return FindGroupIdByObjectName(name, id) == Lookup::kFound ? id : 0;
}

CDbEngine::Lookup CDbEngine::FindGroupIdByObjectName(const std::u16string& name, uint32_t& id) {
  id = 0;
  if (name.empty()) return Lookup::kMissing;
  const std::u16string windowsGroup = FindWindowsGroupOfAccount(name);
  if (windowsGroup.empty()) return Lookup::kMissing;
  GroupRecord record;
  Lookup found = FindGroupByName(windowsGroup, record, id);
  if (found != Lookup::kMissing) return found;
  auto s = GetServerSettings();
  if (!s->GroupAutoDiscovery || !s->GroupUnknownRestrict) return Lookup::kMissing;
  // Serialised, so two jobs meeting one unknown group make one restriction, quota and group.
  CGlobalMutexLock lock(u"Groups");
  found = FindGroupByName(windowsGroup, record, id);
  if (found != Lookup::kMissing) return found;
  const uint32_t restrictionId = AddNewRestriction(
      s->DefGroupRestrictionIsPagesOver, s->DefGroupRestrictionPagesOver, s->DefGroupRestrictionIsSizeOver,
      s->DefGroupRestrictionSizeMegOver, s->DefGroupRestrictionIsDocTitle,
      s->DefGroupRestrictionDocTitle, s->DefGroupRestrictionIsColor, s->DefGroupRestrictionDuplex);
  const uint32_t quotaId =
      AddNewQuota(s->DefGroupQuotaAccount, s->DefGroupQuotaAccountType, s->DefGroupQuotaIsUpdate,
                  s->DefGroupQuotaUpdateType, s->DefGroupQuotaUpdateMuch, s->DefGroupQuotaUpdateWhen);
  AddNewGroup(quotaId, restrictionId, windowsGroup, 1);
  id = 0;
  found = FindGroupByName(windowsGroup, record, id);
  if (found != Lookup::kFound) id = 0;
  return found;
}
