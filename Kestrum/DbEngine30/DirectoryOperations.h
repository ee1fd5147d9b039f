// Shared steps of the directory operations (computers, users, groups, access accounts): the
// values a statement carries as bound parameters, one row of a result on either back end, and
// the statement runners of the SQLite and ADO twins. Internal to the data engine.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class CADODatabase;
namespace sqlite3x {
class sqlite3_connection;
}

// One bound value: an integer, a floating value, a text, or a local time (text with milliseconds on SQLite, a
// date value on ADO).
struct SqlParam {
  enum Kind { kInt, kText, kTime, kReal } kind;
  int64_t number = 0;
  std::u16string text;
  double real = 0;

  static SqlParam Int(int64_t value) { return {kInt, value, {}}; }
  static SqlParam Real(double value) { return {kReal, 0, {}, value}; }
  static SqlParam Text(std::u16string value) { return {kText, 0, std::move(value)}; }
  static SqlParam Time(time_t value) { return {kTime, static_cast<int64_t>(value), {}}; }
};
using SqlParams = std::vector<SqlParam>;

// One row of a result, columns by position in the SELECT.
class SqlRow {
 public:
  virtual ~SqlRow() = default;
  virtual bool IsNull(int index) = 0;
  virtual int32_t GetInt(int index) = 0;       // NULL: 0
  virtual std::u16string GetText(int index) = 0;  // NULL: empty
  // A time column: true and the value when it holds a readable time; NULL or unreadable: false.
  virtual bool GetTime(int index, time_t& value) = 0;
  // A column that may pass the 32-bit range (sums); NULL: 0.
  virtual int64_t GetInt64(int index) = 0;
};
using SqlRowFn = std::function<void(SqlRow&)>;

// SQLite: run a statement for its effect; walk the rows of a query; the highest ID of a table
// (0 when empty). Throw sqlite3x::database_error.
void LiteExecute(sqlite3x::sqlite3_connection& db, const std::u16string& sql, const SqlParams& params);
void LiteQuery(sqlite3x::sqlite3_connection& db, const std::u16string& sql, const SqlParams& params,
               const SqlRowFn& row);
int32_t LiteMaxId(sqlite3x::sqlite3_connection& db, const std::u16string& table);

// ADO: the same on a leased connection. Throw CADOException.
int32_t AdoExecute(CADODatabase& db, const std::u16string& sql, const SqlParams& params);
void AdoQuery(CADODatabase& db, const std::u16string& sql, const SqlParams& params, const SqlRowFn& row);
int32_t AdoMaxId(CADODatabase& db, const std::u16string& table);

// " - removed at " and the time as month/day/two-digit year and 24-hour time with seconds.
std::u16string RemovalMark(time_t now);
// The letters a-z in capitals; nothing else changes.
std::u16string UpperAscii(std::u16string text);

// The frame of a twin. The SQLite frame fails (the failure value, nothing reported) unless the
// database is SQLite and open; the ADO frame leases a read or write connection and fails when
// none is open. A back-end error inside fn is reported under the twin's name and gives the
// failure value; on ADO it also discards the connection.
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

template <class R, class Fn>
R WithDbLite(CDbEngine& engine, const char* name, int line, R fail, Fn fn) {
  if (!engine.IsDbConfigured() || engine.GetDbType() != kDbSqlite) return fail;
  if (!engine.LoadDbLite(engine.GetDbLitePath())) return fail;
  try {
    return fn();
  } catch (const sqlite3x::database_error& e) {
    engine.ReportError(e.message(), -1, "DbEngine30", name, line);
    return fail;
  }
}

template <class R, class Fn>
R WithAdo(CDbEngine& engine, bool write, const char* name, int line, R fail, Fn fn) {
  SetFreeConnOnExit guard(&engine.GetADOConn(), engine.GetDbType());
  if (engine.IsDbConfigured()) {
    guard.connection = write ? engine.GetADOConn().LoadDb4Write(engine.GetConnectionString())
                             : engine.GetADOConn().LoadDb4Read(engine.GetConnectionString());
  }
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return fail;
  try {
    return fn(*db);
  } catch (const CADOException& e) {
    engine.ReportError(e.GetErrorMessage(), e.GetError(), "DbEngine30", name, line);
    guard.error = 1;
    return fail;
  }
}

// A table of named objects with the columns of Users and Computers.
struct DirectoryTable {
  std::u16string table;  // also the name of its lock
  bool computer;         // names stored without backslashes, handed out in UNC form
  const char* name;      // operation names are "CDbEngine::" + verb + name + twin ending
  const char16_t* addedKey;  // translation key of the addition event
};
extern const DirectoryTable kComputersTable;
extern const DirectoryTable kUsersTable;

// "CDbEngine::<verb><noun><DbLite|Db>", kept for the life of the program.
const char* TwinName(const char* verb, const char* noun, bool lite);
