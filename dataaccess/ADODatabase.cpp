#include "dataaccess/ADODatabase.h"

#include <limits>

#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADORecordset.h"

CADODatabase::CADODatabase() : m_pConnection(std::make_shared<CADOConnection>()) {}

CADODatabase::~CADODatabase() {
  try {
    Close();
  } catch (...) {
    // The connection object releases its handles regardless.
  }
}

void CADODatabase::RaiseComError(const CADOComError& error) {
  m_strErrorDescription = error.Description();
  m_strLastError = u"Connection String = " + ADOHidePassword(m_strConnection) + u"\n" +
                   ADOFormatComError(u"CADODataBase", error);
  m_dwLastError = error.Error();
  throw CADOException(static_cast<int32_t>(error.Error()), error.Description(), error.SqlState(), error.NativeError());
}

bool CADODatabase::Open(const std::u16string& connectionString, const std::u16string& user,
                        const std::u16string& password) {
  if (IsOpen()) Close();
  if (!connectionString.empty()) m_strConnection = connectionString;
  try {
    if (!m_pConnection) throw CADOComError(ADOErrPointer, u"The connection object does not exist.", u"ADODB.Connection");
    m_pConnection->Open(m_strConnection, user, password, m_nConnectionTimeout);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

void CADODatabase::Close() {
  if (IsOpen()) m_pConnection->Close();
}

bool CADODatabase::IsOpen() const { return m_pConnection && m_pConnection->IsOpen(); }

bool CADODatabase::Execute(const std::u16string& sql) {
  m_nRecordsAffected = 0;
  try {
    if (!m_pConnection) throw CADOComError(ADOErrPointer, u"The connection object does not exist.", u"ADODB.Connection");
    CADOResult result = m_pConnection->Run(sql, nullptr, false, u"ADODB.Connection");
    const int64_t n = result.recordsAffected;
    m_nRecordsAffected = n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                  : static_cast<int32_t>(n);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

void CADODatabase::BeginTransaction() { m_pConnection->BeginTrans(); }
void CADODatabase::CommitTransaction() { m_pConnection->CommitTrans(); }
void CADODatabase::RollbackTransaction() { m_pConnection->RollbackTrans(); }

void CADODatabase::SetConnectionMode(int32_t mode) {
  if (m_pConnection) m_pConnection->SetMode(mode);
}

uint32_t CADODatabase::GetRecordCount(CADORecordset& recordset) { return recordset.GetRecordCount(); }
