// The central database on a database server (MySQL/MariaDB, PostgreSQL, SQL Server, Oracle):
// created, filled from the engine's schema script and seeded; and the connection test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Tolvane/SeedData.h"
#include "Tolvane/SetupLog.h"
#include "Tolvane/SetupParams.h"

class CADODatabase;

// One open connection of the creator. Failures throw CADOException (or CADOComError).
class ISetupConnection {
 public:
  virtual ~ISetupConnection() = default;
  virtual void Execute(const SetupStatement& statement) = 0;
  // The first column of the first row as a number (0 when there is no row).
  virtual long long Count(const SetupStatement& statement) = 0;
  // The pieces of a schema script in order; `current` follows the piece being run.
  virtual void ExecuteScript(const std::u16string& name, const std::vector<std::u16string>& pieces,
                             std::u16string& current) {
    (void)name;
    for (const std::u16string& piece : pieces) {
      current = piece;
      Execute({piece, {}});
    }
  }
  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
};

// How the creator reaches a server.
class ISetupServer {
 public:
  virtual ~ISetupServer() = default;
  // Opens a connection (read/write, 60 s to connect, credentials from the string only).
  // Null when the open reports failure without an error.
  virtual std::unique_ptr<ISetupConnection> Connect(const std::u16string& connectionString) = 0;
  // The pause a server needs after a database was dropped before its name can be used again.
  virtual void Pause(int milliseconds) = 0;
};

// The ODBC server of the ADO wrappers.
ISetupServer& AdoSetupServer();

// Runs one statement on an open connection, its values bound; nothing without a connection.
// Database errors travel to the caller as CADOException.
void ExecuteStatement(CADODatabase* database, const SetupStatement& statement);

// Tries a connection string: 1 with "Connection to the database is ok.", or 0 with
// "Database connection fails. \n" and the reason (no password in it).
int TestConnection(const std::u16string& connectionString, std::u16string& verdict);

// A value as an attribute of a connection string: in braces ("}" doubled) when it holds
// anything that could end or open one, or blanks at either end.
std::u16string ConnectionStringValue(const std::u16string& value);

// The connection string of the new database: the server's string trimmed, any Database key
// of it left out, then "Database={name};".
std::u16string WorkingConnectionString(const std::u16string& serverString, const std::u16string& database);

// The pieces of a schema script, as the creator runs them: line ends made CR LF, cut at
// ";" CR LF, blank pieces left out.
std::vector<std::u16string> ScriptStatements(std::u16string_view text);

class CServerDatabaseCreator {
 public:
  // The parameters, log and server must outlive the creator.
  CServerDatabaseCreator(const CSetupParams& params, const CSetupLog& log, ISetupServer& server)
      : params_(params), log_(log), server_(server) {}

  // Makes the database on the engine from the server connection string, or keeps one that
  // already holds the schema (refreshing the first user's name and the passwords). A database
  // that exists is dropped only with drop_existing_database=1; one this run made is removed
  // again when the run fails. Writes dbtype and dbconnstring on success. 1 or 0; failures are
  // reported to the log as "Database Execute Error" texts.
  int Create(SetupEngine engine, const std::u16string& serverString);

  // The connection string of the database (after Create).
  const std::u16string& ConnectionString() const { return working_; }
  // The text of the last failure.
  const std::u16string& LastError() const { return lastError_; }

 private:
  int Fail(const std::u16string& text);
  void DropCreatedDatabase(SetupEngine engine, const std::u16string& serverString);

  const CSetupParams& params_;
  const CSetupLog& log_;
  ISetupServer& server_;
  std::u16string working_;
  std::u16string current_;  // the statement being run, for the error text
  std::u16string lastError_;
};
