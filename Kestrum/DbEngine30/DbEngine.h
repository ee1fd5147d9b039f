// The server's data engine: the one object through which the server reaches its database.
// Built from the registry (DBType, DBConnString, LogPrintDirectory under HKLM
// "Software\Brannoch\Velmora4"), it works on one SQLite file or on a server database reached
// through the ADO connection pool. Its table operations catch their back end's errors, report
// them once through ReportError and return their own failure value; no database error leaves
// the engine as an exception.
#pragma once

#include "Kestrum/DbEngine30/ADOConn.h"
#include "Kestrum/DbEngine30/DbLiteDatabase.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbEngine30/ServerSettings.h"
#include "Kestrum/DbEngine30/SettingsStore.h"
#include "dataaccess/ADOVariant.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

// Database type codes, from the text of DBType.
enum DbType : int32_t {
  kDbNone = 0,  // no database, or a type text not known
  kDbAccess = 2,
  kDbSqlServer = 3,
  kDbMySql = 4,
  kDbSqlite = 5,
  kDbOracle = 6,
  kDbPostgreSql = 7,
};

class CDbEngine {
 public:
  // The SQLite database's file name in the SQLite folder.
  static constexpr std::u16string_view kDbLiteFile = u"velmora4.s3db";

  // Reads the back end from the registry; on SQLite opens the database file (a failure is
  // reported, and the next LoadDbLite tries again). Never fails.
  CDbEngine();
  ~CDbEngine();
  CDbEngine(const CDbEngine&) = delete;
  CDbEngine& operator=(const CDbEngine&) = delete;

  int32_t GetDbType() const { return m_dbType; }
  // 1 when DBType named a database (neither "Flat" nor empty).
  int32_t IsDbConfigured() const { return m_configured; }
  // The connection string when a database is configured, else the SQLite folder.
  std::u16string GetConnectionString() const { return m_configured ? m_connString : m_liteFolder; }
  // The SQLite folder, ending in "/" unless empty.
  const std::u16string& GetDbLiteFolder() const { return m_liteFolder; }
  // The SQLite file the table operations pass to LoadDbLite.
  std::u16string GetDbLitePath() const { return m_liteFolder + std::u16string(kDbLiteFile); }
  // VelmoraVersion, else the connector's VelmoraConnectorVersion, else "4.4.2201".
  std::u16string GetProductVersion() const;
  // "N" before text literals on SQL Server, Oracle and PostgreSQL; "" elsewhere.
  std::u16string GetNationalPrefix() const;
  // The text with every backslash doubled on MySQL; unchanged elsewhere.
  std::u16string EscapeSql(const std::u16string& sql) const;

  // The current settings record: an immutable snapshot, replaced whole by every save.
  std::shared_ptr<const ServerSettings> GetServerSettings() const { return m_settings.Get(); }
  SettingsStore& GetSettingsStore() { return m_settings; }

  // A change made to a copy of the settings record before it is saved.
  using SettingsChange = std::function<void(ServerSettings&)>;
  // Loads the record from the tables of the configured database (an SQLite read lease, or a
  // pooled read connection), then the registry-held values. Without a database, or when it
  // cannot be reached, only the registry is read and the record stays as Loaded as it was.
  void LoadSettings();
  void LoadSettingsDbLite();
  void LoadSettingsDb();
  // Saves the current record (the registry values, then every key in one transaction on the
  // SQLite write lease or a pooled write connection). UpdateSettings saves a copy changed by
  // change, so that no other update is lost. Only a save that reached the tables publishes the
  // record; true then. Failures are reported through ReportError.
  bool SaveSettings();
  bool UpdateSettings(const SettingsChange& change);
  bool SaveSettingsDbLite(const SettingsChange& change = {});
  bool SaveSettingsDb(const SettingsChange& change = {});
  // One row outside the record (the registry for the keys held there): 1 or 0; "" when
  // nothing is found, after a failure or without a database.
  int SetStringToSettings(const std::u16string& key, const std::u16string& value);
  std::u16string GetStringFromSettings(const std::u16string& key);
  // The value at the index of the first key equal to key (case counts) that the values reach;
  // else the default.
  static std::u16string GetSettingValue(const std::vector<std::u16string>& keys,
                                        const std::vector<std::u16string>& values, const std::u16string& key,
                                        const std::u16string& defaultValue);
  ADOConn& GetADOConn() { return m_ADOConn; }

  // Records a failure as the engine's last error and appends it to the event log, unless it
  // is an SQLite report with code 0 or its text contains "not an error". With ReportExtError
  // set the text takes the long form with code, source file, function and line.
  void ReportError(const std::u16string& text, int32_t code, const char* file, const char* function, int32_t line);
  std::u16string GetLastErrorText() const;
  int32_t GetLastErrorCode() const;

  // In print-release mode (mode non-zero) a job that would print (1) is held for release (3).
  static int32_t ApplyReleaseStationMode(int32_t mode, int32_t verdict);

  // Makes sure the SQLite database is open on the path: an open one on the same path is kept,
  // one on another path is replaced (operations still running on it finish there). False when
  // the back end is not SQLite, or after a failure to open, which is reported.
  bool LoadDbLite(std::u16string path);
  // Leases on the database LoadDbLite opened. A write lease holds the write connection for the
  // whole operation: begin, statements, commit or rollback all run inside it. A read lease gives
  // this thread a connection of its own that sees committed rows (or, inside a write lease, the
  // operation's own). Both throw sqlite3x::database_error "database is not open" when no
  // database is open.
  DbLiteWrite LeaseDbLiteWrite();
  DbLiteRead LeaseDbLiteRead();

  // Kept for the callers that announce a change to a table; they have no effect.
  void TableChangeDbLite(std::u16string table, int32_t value);
  void TableChangeDb(std::u16string table, int32_t value);

  // A date read from a server database as a time value of the same local time. Null or
  // invalid: 2000-01-01 00:00:00 local. A date that cannot be converted, or before 1900: 0.
  static time_t DateToTime(const CADODateTime& date);

 private:
  std::shared_ptr<DbLiteDatabase> CurrentDbLite();
  // Runs use on the settings tables: the configured back end's, on the SQLite write lease or
  // a pooled write connection (write), else on a read lease. use gets `unreachable` when the
  // database cannot be reached, and null without a database.
  void UseSettingsDatabase(bool write, SettingsDatabase* unreachable,
                           const std::function<void(SettingsDatabase*)>& use);
  void UseSettingsDbLite(bool write, SettingsDatabase* unreachable, const std::function<void(SettingsDatabase*)>& use);
  void UseSettingsDb(bool write, SettingsDatabase* unreachable, const std::function<void(SettingsDatabase*)>& use);

  std::u16string m_liteFolder;  // LogPrintDirectory with "/"; only without a database or on SQLite
  std::u16string m_connString;  // DBConnString; only on a server database
  int32_t m_configured = 0;
  int32_t m_dbType = kDbNone;
  ADOConn m_ADOConn;
  SettingsStore m_settings;

  mutable std::mutex m_liteMutex;               // guards m_lite
  std::shared_ptr<DbLiteDatabase> m_lite;       // null until opened

  mutable std::mutex m_errorMutex;  // guards the last error
  std::u16string m_lastErrorText;
  int32_t m_lastErrorCode = 0;
};

// One line on a print-log entry for the debug trace: "Entry ID=%i, DateTime=%s, ..." with the
// time in the locale's "%c" form and the cost as its integer of thousandths.
std::u16string EntryRecordToText(const EntryRecord& entry);
