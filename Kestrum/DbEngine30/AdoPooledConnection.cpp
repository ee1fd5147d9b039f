#include "Kestrum/DbEngine30/AdoPooledConnection.h"

#include "dataaccess/ADOConnection.h"

#include <utility>

AdoPooledConnection::AdoPooledConnection(int32_t mode, std::u16string connectionString, int32_t timeoutSeconds)
    : m_connectionString(std::move(connectionString)), m_mode(mode) {
  m_db.SetConnectionMode(mode);
  m_db.SetConnectionString(m_connectionString);
  m_db.SetConnectionTimeout(timeoutSeconds);
}

// A read connection cannot write: its session is made read-only where the server has a session
// switch for it (PostgreSQL, MariaDB and MySQL). Elsewhere the mode stays a hint to the driver.
static std::u16string ReadOnlySessionStatement(std::u16string dbms) {
  for (char16_t& c : dbms) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  if (dbms.find(u"postgres") != std::u16string::npos) return u"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
  if (dbms.find(u"mysql") != std::u16string::npos || dbms.find(u"mariadb") != std::u16string::npos)
    return u"SET SESSION TRANSACTION READ ONLY";
  return {};
}

PooledConnection::OpenResult AdoPooledConnection::Open(PooledConnectionError& error) {
  try {
    if (!m_db.Open(u"", u"", u"") || !m_db.IsOpen()) return OpenResult::Refused;
    // A warm session of a read connection is read-only since it was made.
    if (m_mode == CADODatabase::connectModeRead && !m_db.GetActiveConnection()->OpenedWarm()) {
      const std::u16string statement = ReadOnlySessionStatement(m_db.GetActiveConnection()->DbmsName());
      if (!statement.empty()) m_db.Execute(statement);
    }
    return OpenResult::Opened;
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
