#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

uint32_t CDbEngine::AddNewComputer(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                              int32_t enabled) {
  if (!IsDbConfigured()) return 0;
  const uint32_t id = GetDbType() == kDbSqlite ? AddNewComputerDbLite(groupId, quotaId, restrictionId, name, enabled)
                                               : AddNewComputerDb(groupId, quotaId, restrictionId, name, enabled);
  if (id) {
    auto settings = GetServerSettings();
    AppendToEvent(u"3", Translate(*settings, kComputersTable.addedKey, kComputersTable.addedKey, true) + u" " + name + AddedEventCaller::Suffix());
  }
  return id;
}
uint32_t CDbEngine::AddNewComputerDbLite(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                                    int32_t enabled) {
  return AddObject(kComputersTable, groupId, quotaId, restrictionId, std::move(name), enabled, true);
}
uint32_t CDbEngine::AddNewComputerDb(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                                int32_t enabled) {
  return AddObject(kComputersTable, groupId, quotaId, restrictionId, std::move(name), enabled, false);
}

bool CDbEngine::ChangeComputer(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                          int32_t enabled) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? ChangeComputerDbLite(id, groupId, quotaId, restrictionId, name, enabled)
                                  : ChangeComputerDb(id, groupId, quotaId, restrictionId, name, enabled);
}
bool CDbEngine::ChangeComputerDbLite(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId,
                                std::u16string name, int32_t enabled) {
  return ChangeObject(kComputersTable, id, groupId, quotaId, restrictionId, std::move(name), enabled, true);
}
bool CDbEngine::ChangeComputerDb(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name,
                            int32_t enabled) {
  return ChangeObject(kComputersTable, id, groupId, quotaId, restrictionId, std::move(name), enabled, false);
}

bool CDbEngine::RemoveComputerDbLite(uint32_t id) { return MarkRemoved(kComputersTable.table, id, kComputersTable.name, true); }
bool CDbEngine::RemoveComputerDb(uint32_t id) { return MarkRemoved(kComputersTable.table, id, kComputersTable.name, false); }

bool CDbEngine::QuickGetComputer(int32_t id, UserComputerRecord& record) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? QuickGetComputerDbLite(id, record) : QuickGetComputerDb(id, record);
}
CDbEngine::Lookup CDbEngine::FindComputer(int32_t id, UserComputerRecord& record) {
  if (!IsDbConfigured()) return Lookup::kMissing;
  return FindObject(kComputersTable, id, record, GetDbType() == kDbSqlite);
}
bool CDbEngine::QuickGetComputerDbLite(int32_t id, UserComputerRecord& record) { return GetObject(kComputersTable, id, record, true); }
bool CDbEngine::QuickGetComputerDb(int32_t id, UserComputerRecord& record) { return GetObject(kComputersTable, id, record, false); }

bool CDbEngine::QuickGetComputerByName(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  return FindComputerByName(std::move(name), record, id) == Lookup::kFound;
}
CDbEngine::Lookup CDbEngine::FindComputerByName(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  if (TrimWhitespace(name).empty() || !IsDbConfigured()) return Lookup::kMissing;
  return GetObjectByName(kComputersTable, std::move(name), record, id, GetDbType() == kDbSqlite);
}
bool CDbEngine::QuickGetComputerDbLite(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  return GetObjectByName(kComputersTable, std::move(name), record, id, true) == Lookup::kFound;
}
bool CDbEngine::QuickGetComputerDb(std::u16string name, UserComputerRecord& record, uint32_t& id) {
  return GetObjectByName(kComputersTable, std::move(name), record, id, false) == Lookup::kFound;
}

bool CDbEngine::LoadComputers(std::map<uint32_t, UserComputerRecord>& map) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadComputersDbLite(map) : LoadComputersDb(map);
}
bool CDbEngine::LoadComputersDbLite(std::map<uint32_t, UserComputerRecord>& map) { return LoadObjects(kComputersTable, map, true); }
bool CDbEngine::LoadComputersDb(std::map<uint32_t, UserComputerRecord>& map) { return LoadObjects(kComputersTable, map, false); }

bool CDbEngine::RemoveComputer(uint32_t id) {
  // A computer on which a printer is installed (removed printers too) stays; so does every
  // computer while the printers cannot be read. The lock is held from the test to the mark.
  CGlobalMutexLock lock(u"Computers");
  PrinterMap printers;
  if (!LoadPrinters(printers)) return false;
  for (const auto& [printerId, printer] : printers)
    if (id != 0 && printer.ComputerID == static_cast<int32_t>(id)) return false;
  std::map<uint32_t, UserComputerRecord> computers;
  if (!LoadComputers(computers)) return false;
  auto it = computers.find(id);
  if (it == computers.end() || it->second.Removed != 0) return false;
  return GetDbType() == kDbSqlite ? RemoveComputerDbLite(id) : RemoveComputerDb(id);
}
