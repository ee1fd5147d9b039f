#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

uint32_t CDbEngine::AddNewUser(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                              int32_t enabled) {
  if (!IsDbConfigured()) return 0;
  const uint32_t id = GetDbType() == kDbSqlite ? AddNewUserDbLite(groupId, quotaId, restrictionId, name, enabled)
                                               : AddNewUserDb(groupId, quotaId, restrictionId, name, enabled);
  if (id) {
    auto settings = GetServerSettings();
    AppendToEvent(u"3", Translate(*settings, kUsersTable.addedKey, kUsersTable.addedKey, true) + u" " + name + AddedEventCaller::Suffix());
  }
  return id;
}
uint32_t CDbEngine::AddNewUserDbLite(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                                    int32_t enabled) {
  return AddObject(kUsersTable, groupId, quotaId, restrictionId, std::move(name), enabled, true);
}
uint32_t CDbEngine::AddNewUserDb(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                                int32_t enabled) {
  return AddObject(kUsersTable, groupId, quotaId, restrictionId, std::move(name), enabled, false);
}

bool CDbEngine::ChangeUser(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                          int32_t enabled) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? ChangeUserDbLite(id, groupId, quotaId, restrictionId, name, enabled)
                                  : ChangeUserDb(id, groupId, quotaId, restrictionId, name, enabled);
}
bool CDbEngine::ChangeUserDbLite(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId,
                                std::u16string name, int32_t enabled) {
  return ChangeObject(kUsersTable, id, groupId, quotaId, restrictionId, std::move(name), enabled, true);
}
bool CDbEngine::ChangeUserDb(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                            int32_t enabled) {
  return ChangeObject(kUsersTable, id, groupId, quotaId, restrictionId, std::move(name), enabled, false);
}

bool CDbEngine::RemoveUserDbLite(uint32_t id) { return MarkRemoved(kUsersTable.table, id, kUsersTable.name, true); }
bool CDbEngine::RemoveUserDb(uint32_t id) { return MarkRemoved(kUsersTable.table, id, kUsersTable.name, false); }

bool CDbEngine::QuickGetUser(int32_t id, UserComputerRecord& record) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? QuickGetUserDbLite(id, record) : QuickGetUserDb(id, record);
}
CDbEngine::Lookup CDbEngine::FindUser(int32_t id, UserComputerRecord& record) {
  if (!IsDbConfigured()) return Lookup::kMissing;
  return FindObject(kUsersTable, id, record, GetDbType() == kDbSqlite);
}
bool CDbEngine::QuickGetUserDbLite(int32_t id, UserComputerRecord& record) { return GetObject(kUsersTable, id, record, true); }
bool CDbEngine::QuickGetUserDb(int32_t id, UserComputerRecord& record) { return GetObject(kUsersTable, id, record, false); }

bool CDbEngine::QuickGetUserByName(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  return FindUserByName(std::move(name), record, id) == Lookup::kFound;
}
CDbEngine::Lookup CDbEngine::FindUserByName(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  if (TrimWhitespace(name).empty() || !IsDbConfigured()) return Lookup::kMissing;
  return GetObjectByName(kUsersTable, std::move(name), record, id, GetDbType() == kDbSqlite);
}
bool CDbEngine::QuickGetUserDbLite(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  return GetObjectByName(kUsersTable, std::move(name), record, id, true) == Lookup::kFound;
}
bool CDbEngine::QuickGetUserDb(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  return GetObjectByName(kUsersTable, std::move(name), record, id, false) == Lookup::kFound;
}

bool CDbEngine::LoadUsers(std::map<uint32_t, UserComputerRecord>& map) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadUsersDbLite(map) : LoadUsersDb(map);
}
bool CDbEngine::LoadUsersDbLite(std::map<uint32_t, UserComputerRecord>& map) { return LoadObjects(kUsersTable, map, true); }
bool CDbEngine::LoadUsersDb(std::map<uint32_t, UserComputerRecord>& map) { return LoadObjects(kUsersTable, map, false); }

bool CDbEngine::RemoveUser(uint32_t id) {
  CGlobalMutexLock lock(u"Users");
  std::map<uint32_t, UserComputerRecord> users;
  LoadUsers(users);
  auto it = users.find(id);
  if (it == users.end() || it->second.Removed != 0) return false;
  return GetDbType() == kDbSqlite ? RemoveUserDbLite(id) : RemoveUserDb(id);
}
