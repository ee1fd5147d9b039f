#include "Kestrum/DbEngine30/AdoPooledConnection.h"

#include <utility>

AdoPooledConnection::AdoPooledConnection(int32_t mode, std::u16string connectionString, int32_t timeoutSeconds)
    : m_connectionString(std::move(connectionString)) {
  m_db.SetConnectionMode(mode);
  m_db.SetConnectionString(m_connectionString);
  m_db.SetConnectionTimeout(timeoutSeconds);
}

PooledConnection::OpenResult AdoPooledConnection::Open(PooledConnectionError& error) {
  try {
    return m_db.Open(u"", u"", u"") && m_db.IsOpen() ? OpenResult::Opened : OpenResult::Refused;
  } catch (const CADOException& e) {
    error = {e.GetErrorMessage(), e.GetError()};
  } catch (const CADOComError& e) {
    error = {ADOFormatComError(u"CADODatabase", e), static_cast<int32_t>(e.Error())};
  }
  return OpenResult::Failed;
}

bool AdoPooledConnection::Close(PooledConnectionError& error) {
  try {
    m_db.Close();
    return true;
  } catch (const CADOException& e) {
    error = {e.GetErrorMessage(), e.GetError()};
  } catch (const CADOComError& e) {
    error = {ADOFormatComError(u"CADODatabase", e), static_cast<int32_t>(e.Error())};
  }
  return false;
}

std::unique_ptr<PooledConnection> AdoConnectionFactory::Create(int32_t mode, const std::u16string& connectionString,
                                                               int32_t timeoutSeconds) {
  return std::make_unique<AdoPooledConnection>(mode, connectionString, timeoutSeconds);
}
