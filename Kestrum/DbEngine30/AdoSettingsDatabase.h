// The settings tables in a server database (PostgreSQL, MariaDB, SQL Server...), on a
// connection the caller holds open (a lease of the engine's pool).
#pragma once

#include "Kestrum/DbEngine30/SettingsDatabase.h"

class CADODatabase;

class AdoSettingsDatabase : public SettingsDatabase {
 public:
  // The database must stay open while this object is used. No named lock is taken: writers
  // are kept apart by the database's own transactions.
  explicit AdoSettingsDatabase(CADODatabase& database) : database_(database) {}

  // True once an operation failed on the connection: the lease should not be reused.
  bool Failed() const { return failed_; }

  bool IsSqlite() const override { return false; }
  // Names and values come back with white space trimmed at both ends; a row whose name is
  // NULL or empty is skipped.
  bool ReadAllRows(std::vector<SettingsRow>& rows, SettingsDbError& error) override;
  // Fails, changing nothing, when no transaction can be begun or the commit does not take.
  bool ReplaceRows(const std::vector<SettingsRow>& rows, SettingsDbError& error) override;
  bool ReadOne(SettingsTable table, const std::u16string& name, std::u16string& value,
               SettingsDbError& error) override;

 private:
  CADODatabase& database_;
  bool failed_ = false;
};
