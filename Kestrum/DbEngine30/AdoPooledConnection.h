// The pool's connections on a server database: a CADODatabase opened over ODBC.
#pragma once

#include "Kestrum/DbEngine30/PooledConnection.h"
#include "dataaccess/ADODatabase.h"

class AdoPooledConnection : public PooledConnection {
 public:
  // Mode 1 read or 3 read-write, the connection string, the open's time-out in seconds.
  AdoPooledConnection(int32_t mode, std::u16string connectionString, int32_t timeoutSeconds);

  OpenResult Open(PooledConnectionError& error) override;
  bool IsOpen() const override { return m_db.IsOpen(); }
  bool Close(PooledConnectionError& error) override;
  const std::u16string& GetConnectionString() const override { return m_connectionString; }
  CADODatabase* Database() override { return &m_db; }

 private:
  std::u16string m_connectionString;
  int32_t m_mode = 0;
  CADODatabase m_db;
};

class AdoConnectionFactory : public PooledConnectionFactory {
 public:
  std::unique_ptr<PooledConnection> Create(int32_t mode, const std::u16string& connectionString,
                                           int32_t timeoutSeconds) override;
};
