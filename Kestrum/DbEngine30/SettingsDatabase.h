// Where the settings tables live: the back ends the settings store reads and writes through.
// SQLite is built here (SqliteSettingsDatabase.h); a server database supplies its own
// implementation over its connection.
#pragma once

#include "Kestrum/DbEngine30/SettingsKeys.h"

#include <cstdint>
#include <string>
#include <vector>

// A failure of the back end: its message (never holding a setting's value) and its code.
struct SettingsDbError {
  std::u16string message;
  int32_t code = -1;
};

class SettingsDatabase {
 public:
  virtual ~SettingsDatabase() = default;

  // True on SQLite: chooses the defaults that differ between SQLite and the server databases.
  virtual bool IsSqlite() const = 0;

  // Appends every row of Settings, then of SettingsBig, each in the order the database gives
  // them; a NULL name is skipped, a NULL value read as "". False, with the rows read so far
  // appended, when reading failed.
  virtual bool ReadAllRows(std::vector<SettingsRow>& rows, SettingsDbError& error) = 0;

  // In one transaction: for each row, removes every row of its name from both tables and
  // inserts it into its table. Rows of other names are left alone. All or nothing: on false
  // both tables are as they were.
  virtual bool ReplaceRows(const std::vector<SettingsRow>& rows, SettingsDbError& error) = 0;

  // The value of the last row of the name in the table; "" when there is none. False on a
  // failure.
  virtual bool ReadOne(SettingsTable table, const std::u16string& name, std::u16string& value,
                       SettingsDbError& error) = 0;
};
