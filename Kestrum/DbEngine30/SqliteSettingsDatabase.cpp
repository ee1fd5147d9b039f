#include "Kestrum/DbEngine30/SqliteSettingsDatabase.h"

#include "common/GlobalMutexLock.h"
#include "dataaccess/sqlite3x.h"

namespace {

void ReadTable(sqlite3x::sqlite3_connection& connection, SettingsTable table, std::vector<SettingsRow>& rows) {
  sqlite3x::sqlite3_command command(connection, u"Select SName, SValue from " +
                                                    std::u16string(SettingsTableName(table)));
  sqlite3x::sqlite3_cursor cursor = command.executecursor();
  while (cursor.step()) {
    if (cursor.isnull(0)) continue;
    SettingsRow row;
    row.table = table;
    row.name = cursor.getstring(0);
    if (!cursor.isnull(1)) row.value = cursor.getstring(1);
    rows.push_back(std::move(row));
  }
}

}  // namespace

bool SqliteSettingsDatabase::ReadAllRows(std::vector<SettingsRow>& rows, SettingsDbError& error) {
  try {
    ReadTable(connection_, SettingsTable::Settings, rows);
    ReadTable(connection_, SettingsTable::SettingsBig, rows);
    return true;
  } catch (const sqlite3x::database_error& e) {
    error.message = e.message();
    error.code = -1;
    return false;
  }
}

bool SqliteSettingsDatabase::ReplaceRows(const std::vector<SettingsRow>& rows, SettingsDbError& error) {
  CGlobalMutexLock lock(u"Settings");
  const std::u16string* current = nullptr;  // the key being written, for the report
  try {
    sqlite3x::sqlite3_transaction transaction(connection_);
    sqlite3x::sqlite3_command deleteSmall(connection_, u"DELETE FROM Settings WHERE SName = ?");
    sqlite3x::sqlite3_command deleteBig(connection_, u"DELETE FROM SettingsBig WHERE SName = ?");
    sqlite3x::sqlite3_command insertSmall(connection_, u"INSERT INTO Settings (SName, SValue) VALUES (?, ?)");
    sqlite3x::sqlite3_command insertBig(connection_, u"INSERT INTO SettingsBig (SName, SValue) VALUES (?, ?)");
    for (const auto& row : rows) {
      current = &row.name;
      deleteSmall.bind(1, row.name);
      deleteSmall.execute();
      deleteBig.bind(1, row.name);
      deleteBig.execute();
      sqlite3x::sqlite3_command& insert = row.table == SettingsTable::Settings ? insertSmall : insertBig;
      insert.bind(1, row.name);
      insert.bind(2, row.value);
      insert.execute();
    }
    current = nullptr;
    transaction.commit();
    return true;
  } catch (const sqlite3x::database_error& e) {
    // The transaction's scope has ended: everything written is rolled back.
    error.message = e.message();
    if (current) error.message += u". Key: " + *current;
    error.code = -1;
    return false;
  }
}

bool SqliteSettingsDatabase::ReadOne(SettingsTable table, const std::u16string& name, std::u16string& value,
                                     SettingsDbError& error) {
  value.clear();
  try {
    sqlite3x::sqlite3_command command(connection_, u"SELECT SValue FROM " + std::u16string(SettingsTableName(table)) +
                                                       u" WHERE SName = ?");
    command.bind(1, name);
    sqlite3x::sqlite3_cursor cursor = command.executecursor();
    while (cursor.step()) value = cursor.isnull(0) ? std::u16string() : cursor.getstring(0);
    return true;
  } catch (const sqlite3x::database_error& e) {
    value.clear();
    error.message = e.message();
    error.code = -1;
    return false;
  }
}
