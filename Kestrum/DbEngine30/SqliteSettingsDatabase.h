// The settings tables in an SQLite database, on a connection the caller holds open.
#pragma once

#include "Kestrum/DbEngine30/SettingsDatabase.h"

namespace sqlite3x {
class sqlite3_connection;
}

class SqliteSettingsDatabase : public SettingsDatabase {
 public:
  // The connection must stay open while this object is used. Writes take the named lock
  // "Settings", so that settings writers of every thread and process exclude each other.
  explicit SqliteSettingsDatabase(sqlite3x::sqlite3_connection& connection) : connection_(connection) {}

  bool IsSqlite() const override { return true; }
  bool ReadAllRows(std::vector<SettingsRow>& rows, SettingsDbError& error) override;
  bool ReplaceRows(const std::vector<SettingsRow>& rows, SettingsDbError& error) override;
  bool ReadOne(SettingsTable table, const std::u16string& name, std::u16string& value,
               SettingsDbError& error) override;

 private:
  sqlite3x::sqlite3_connection& connection_;
};
