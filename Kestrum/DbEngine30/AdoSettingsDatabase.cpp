#include "Kestrum/DbEngine30/AdoSettingsDatabase.h"

#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"

namespace {

constexpr long kNameSize = 255;  // the width of SName

void ToError(const CADOException& e, SettingsDbError& error) {
  error.message = e.GetErrorMessage();
  error.code = e.GetError();
}

void ToError(const CADOComError& e, SettingsDbError& error) {
  error.message = e.Description();
  error.code = static_cast<int32_t>(e.Error());
}

// Runs a statement whose '?' markers take the texts in order: the name, then (when given) the
// value. Throws CADOException.
void ExecuteBound(CADODatabase& database, const std::u16string& sql, const std::u16string& name,
                  const std::u16string* value = nullptr) {
  CADOCommand command(&database, sql);
  command.AddParameter(u"SName", ADOTypeVarWChar, CADOParameter::paramInput, kNameSize, name);
  if (value)
    command.AddParameter(u"SValue", ADOTypeLongVarWChar, CADOParameter::paramInput,
                         static_cast<long>(value->size()), *value);
  command.Execute(CADOCommand::typeCmdText);
}

void ReadTable(CADODatabase& database, SettingsTable table, std::vector<SettingsRow>& rows) {
  CADORecordset recordset(&database);
  recordset.Open(u"Select SName, SValue from " + std::u16string(SettingsTableName(table)), CADORecordset::openQuery);
  for (; !recordset.IsEof(); recordset.MoveNext()) {
    std::u16string name;
    if (recordset.IsFieldNull(0) || !recordset.GetFieldValue(0, name)) continue;
    name = TrimWhitespace(name);
    if (name.empty()) continue;
    std::u16string value;
    if (!recordset.IsFieldNull(1)) recordset.GetFieldValue(1, value);
    rows.push_back({table, std::move(name), TrimWhitespace(value)});
  }
  recordset.Close();
}

}  // namespace

bool AdoSettingsDatabase::ReadAllRows(std::vector<SettingsRow>& rows, SettingsDbError& error) {
  try {
    ReadTable(database_, SettingsTable::Settings, rows);
    ReadTable(database_, SettingsTable::SettingsBig, rows);
    return true;
  } catch (const CADOException& e) {
    ToError(e, error);
  } catch (const CADOComError& e) {
    ToError(e, error);
  }
  failed_ = true;
  return false;
}

bool AdoSettingsDatabase::ReplaceRows(const std::vector<SettingsRow>& rows, SettingsDbError& error) {
  CADOTransaction transaction(&database_);
  if (!transaction.IsActive()) {
    // Without a transaction a failure part-way would leave half a save behind.
    error.message = u"No transaction could be begun on the database";
    error.code = -1;
    failed_ = true;
    return false;
  }
  const std::u16string* current = nullptr;  // the key being written, for the report
  try {
    for (const auto& row : rows) {
      current = &row.name;
      ExecuteBound(database_, u"DELETE FROM Settings WHERE SName = ?", row.name);
      ExecuteBound(database_, u"DELETE FROM SettingsBig WHERE SName = ?", row.name);
      ExecuteBound(database_,
                   u"INSERT INTO " + std::u16string(SettingsTableName(row.table)) + u" (SName, SValue) VALUES (?, ?)",
                   row.name, &row.value);
    }
    current = nullptr;
    transaction.Commit();
    if (!transaction.IsActive()) return true;
    error.message = u"The settings could not be committed";
    error.code = -1;
    failed_ = true;
    return false;  // the guard rolls back
  } catch (const CADOException& e) {
    ToError(e, error);
  } catch (const CADOComError& e) {
    ToError(e, error);
  }
  // The guard rolls everything back as it goes out of scope.
  if (current) error.message += u". Key: " + *current;
  failed_ = true;
  return false;
}

bool AdoSettingsDatabase::ReadOne(SettingsTable table, const std::u16string& name, std::u16string& value,
                                  SettingsDbError& error) {
  value.clear();
  try {
    CADOCommand command(&database_,
                        u"SELECT SValue FROM " + std::u16string(SettingsTableName(table)) + u" WHERE SName = ?");
    command.AddParameter(u"SName", ADOTypeVarWChar, CADOParameter::paramInput, kNameSize, name);
    CADORecordset recordset(&database_);
    recordset.Execute(&command);
    for (; !recordset.IsEof(); recordset.MoveNext()) {
      value.clear();
      if (!recordset.IsFieldNull(0)) recordset.GetFieldValue(0, value);
    }
    recordset.Close();
    return true;
  } catch (const CADOException& e) {
    ToError(e, error);
  } catch (const CADOComError& e) {
    ToError(e, error);
  }
  value.clear();
  failed_ = true;
  return false;
}
