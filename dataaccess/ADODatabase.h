// CADODatabase: the programs' connection to a server database (PostgreSQL, MariaDB/MySQL,
// SQL Server...) through ODBC. Connection strings are ODBC strings; a leading
// "Provider=MSDASQL;" is dropped. Passwords never appear in the error texts it keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADOException.h"

class CADORecordset;

class CADODatabase {
 public:
  // Access modes of SetConnectionMode.
  enum cadoConnectModeEnum {
    connectModeUnknown = 0,
    connectModeRead = 1,
    connectModeWrite = 2,
    connectModeReadWrite = 3,
    connectModeShareDenyRead = 4,
    connectModeShareDenyWrite = 8,
    connectModeShareExclusive = 12,
    connectModeShareDenyNone = 16,
  };

  CADODatabase();
  virtual ~CADODatabase();
  CADODatabase(const CADODatabase&) = delete;
  CADODatabase& operator=(const CADODatabase&) = delete;

  // Opens with the given connection string, or with the stored one when it is empty (a
  // given string replaces the stored one for later opens too). User and password, when not
  // empty, replace those of the string. An open connection is closed first; an error of that
  // close escapes as CADOComError. True when open; a failure records the error and throws
  // CADOException.
  bool Open(const std::u16string& connectionString = u"", const std::u16string& user = u"",
            const std::u16string& password = u"");
  // Closes an open connection (rolling back an open transaction). Errors: CADOComError.
  void Close();
  bool IsOpen() const;

  // Runs a statement that returns no rows; keeps the count of records it affected.
  // Throws CADOException.
  bool Execute(const std::u16string& sql);
  // Records the last Execute affected; -1 when the driver reported no count.
  int32_t GetRecordsAffected() const { return m_nRecordsAffected; }

  // Transactions; errors escape as CADOComError (code ADOErrTransactionExists when one is
  // already active).
  void BeginTransaction();
  void CommitTransaction();
  void RollbackTransaction();

  void SetConnectionString(const std::u16string& connectionString) { m_strConnection = connectionString; }
  std::u16string GetConnectionString() const { return m_strConnection; }
  // Seconds the next Open waits for the server; 0 keeps the driver's default.
  void SetConnectionTimeout(int32_t seconds) { m_nConnectionTimeout = seconds; }
  int32_t GetConnectionTimeout() const { return m_nConnectionTimeout; }
  void SetConnectionMode(int32_t mode);

  // The connection object, for the recordset and command wrappers.
  std::shared_ptr<CADOConnection> GetActiveConnection() const { return m_pConnection; }

  // "Connection String = <string, passwords hidden>\n" and the formatted error.
  std::u16string GetLastErrorString() const { return m_strLastError; }
  std::u16string GetLastErrorDescription() const { return m_strErrorDescription; }
  uint32_t GetLastError() const { return m_dwLastError; }

  // Rows of a recordset, as CADORecordset::GetRecordCount counts them. Errors: CADOComError.
  uint32_t GetRecordCount(CADORecordset& recordset);

 private:
  [[noreturn]] void RaiseComError(const CADOComError& error);

  std::shared_ptr<CADOConnection> m_pConnection;
  std::u16string m_strConnection;
  std::u16string m_strLastError;
  std::u16string m_strErrorDescription;
  uint32_t m_dwLastError = 0;
  int32_t m_nRecordsAffected = 0;
  int32_t m_nConnectionTimeout = 0;
};
