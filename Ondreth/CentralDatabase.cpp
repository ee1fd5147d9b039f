#include "Ondreth/CentralDatabase.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

namespace {

const char16_t kUsersSqlite[] =
    u"SELECT DISTINCT Users.Name, Users.ID FROM Users JOIN AccessUsers ON Users.ID = AccessUsers.ID WHERE "
    u"Users.Removed = 0 ORDER BY Users.Name ASC";
const char16_t kUsersAdo[] =
    u"SELECT DISTINCT Users.Name, Users.ID FROM Users JOIN AccessUsers ON Users.ID = AccessUsers.ID  WHERE "
    u"Users.Removed = 0 ORDER BY Users.Name ASC";
const char16_t kPrintServers[] =
    u"SELECT Computers.Name, Computers.ID FROM Computers JOIN Printers ON Computers.ID = Printers.ComputerID WHERE "
    u"Computers.Removed = 0 GROUP BY Computers.Name, Computers.ID ORDER BY Computers.Name ASC";
const char16_t kUnknownDatabase[] = u"Error: Unknown database";

constexpr int kBusyTimeoutMs = 60000;
constexpr int32_t kConnectSeconds = 60;
constexpr int kTransactionRetries = 20;
constexpr auto kTransactionRetryPause = std::chrono::milliseconds(500);

std::u16string ReadProductValue(std::u16string_view name) {
  std::u16string text;
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, text, u"");
  return text;
}

// Drivers may echo parts of the connection string; its secrets never leave in an error text.
std::u16string WithoutSecrets(std::u16string text, const std::u16string& connectionString) {
  for (const std::u16string& secret : ADOSecretValues(connectionString))
    if (!secret.empty()) ReplaceAll(text, secret, u"***");
  return text;
}

std::u16string CouldNotOpen(const std::u16string& connectionString) {
  return FormatWithText(u"Could not open database %s", ADOHidePassword(connectionString));
}

// Runs one step of a transaction, again while the provider reports one still in progress.
template <typename Step>
void RetryWhileBusy(Step step) {
  for (int attempt = 0;; ++attempt) {
    try {
      step();
      return;
    } catch (const CADOException& e) {
      if (static_cast<uint32_t>(e.GetError()) != ADOErrTransactionExists || attempt >= kTransactionRetries) throw;
    }
    std::this_thread::sleep_for(kTransactionRetryPause);
  }
}

// One server connection for one operation: opened in read-write mode, a transaction around the
// work, rolled back unless committed.
class AdoOperation {
 public:
  explicit AdoOperation(const std::u16string& connectionString) : connectionString_(connectionString) {}
  ~AdoOperation() {
    if (!begun_ || committed_) return;
    try {
      db_.RollbackTransaction();
    } catch (...) {
    }
  }

  // False with the error text when the connection does not open.
  bool Open(std::u16string& error) {
    db_.SetConnectionMode(CADODatabase::connectModeReadWrite);
    db_.SetConnectionTimeout(kConnectSeconds);
    if (!db_.Open(connectionString_) || !db_.IsOpen()) {
      error = CouldNotOpen(connectionString_);
      return false;
    }
    RetryWhileBusy([this] { db_.BeginTransaction(); });
    begun_ = true;
    return true;
  }
  void Commit() {
    RetryWhileBusy([this] { db_.CommitTransaction(); });
    committed_ = true;
  }
  CADODatabase& Database() { return db_; }

 private:
  const std::u16string& connectionString_;
  CADODatabase db_;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace

std::u16string FormatWithText(std::u16string_view pattern, std::u16string_view argument) {
  std::u16string text(pattern);
  size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, argument);
  return text;
}

std::u16string GetProductVersionText() { return ReadProductValue(u"VelmoraVersion"); }

CCentralDatabase OpenCentralDatabase() {
  CCentralDatabase handle;
  std::u16string type = ReadProductValue(u"DBType");
  handle.configured = (!type.empty() && type != u"Flat") ? 1 : 0;
  static const std::pair<const char16_t*, int32_t> kTypes[] = {{u"access", kDbAccess},   {u"sqlserver", kDbSqlServer},
                                                               {u"mysql", kDbMySql},     {u"sqlite", kDbSqlite},
                                                               {u"oracle", kDbOracle},   {u"postgresql", kDbPostgres}};
  for (const auto& [name, code] : kTypes)
    if (type == name) handle.typeCode = code;
  if (handle.configured && handle.typeCode != kDbSqlite) {
    handle.connectionString = ReadProductValue(u"DBConnString");
    return handle;
  }
  std::u16string folder = ReadProductValue(u"LogPrintDirectory");
  ReplaceAll(folder, u"\\", u"/");
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  handle.sqliteFolder = folder;
  return handle;
}

bool CCentralDatabase::LoadDbLite(const std::u16string& path) {
  if (typeCode != kDbSqlite) return false;
  if (connection_ && connectionPath_ == path && connection_->db()) return true;
  connection_.reset();
  connectionPath_.clear();
  try {
    std::string file = WideToUtf8(path);
    // The database is the server's to make: a missing file is an error, not a new empty one.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close(raw);
      return false;
    }
    auto connection = std::make_unique<sqlite3x::sqlite3_connection>(raw);
    connection->setbusytimeout(kBusyTimeoutMs);
    if (sqlite3_create_function(connection->db(), "gethour", 1, SQLITE_ANY, nullptr, GetHourSqlFunction, nullptr,
                                nullptr) != SQLITE_OK)
      return false;
    connection_ = std::move(connection);
    connectionPath_ = path;
    return true;
  } catch (const sqlite3x::database_error&) {
    return false;
  } catch (const std::exception&) {  // a path that is no valid text
    return false;
  }
}

void GetHourSqlFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const unsigned char* raw = sqlite3_value_text(argv[0]);
  std::string text = raw ? reinterpret_cast<const char*>(raw) : "";
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int(context, std::atoi(text.substr(colon - 2, 2).c_str()));
}

bool CCentralDatabase::CheckIntegrity(std::u16string& text) {
  if (!configured) {
    text = kUnknownDatabase;
    return false;
  }
  if (typeCode != kDbSqlite) return true;
  if (!LoadDbLite(SqlitePath())) {
    text = FormatWithText(u"Could not load %s", SqlitePath());
    return false;
  }
  try {
    sqlite3x::sqlite3_command command(*connection_, u"PRAGMA integrity_check");
    text = command.executestring();
    return true;
  } catch (const sqlite3x::database_error& e) {
    text = e.message();
    return false;
  }
}

bool CCentralDatabase::ListDbLite(std::u16string& error, const char16_t* sql, UserList& list) {
  list.Clear();
  if (!LoadDbLite(SqlitePath())) {
    error = FormatWithText(u"Could not load %s", SqlitePath());
    return false;
  }
  try {
    sqlite3x::sqlite3_command command(*connection_, sql);
    sqlite3x::sqlite3_cursor cursor = command.executecursor();
    while (cursor.step()) {
      list.names.push_back(cursor.getstring(0));
      list.ids.push_back(static_cast<int32_t>(cursor.getint64(1)));
    }
    return true;
  } catch (const sqlite3x::database_error& e) {
    list.Clear();
    error = e.message();
    return false;
  }
}

bool CCentralDatabase::ListDb(std::u16string& error, const char16_t* sql, UserList& list) {
  list.Clear();
  try {
    AdoOperation operation(connectionString);
    if (!operation.Open(error)) return false;
    CADORecordset recordset(&operation.Database());
    if (recordset.Open(sql, CADORecordset::openQuery)) {
      for (; !recordset.IsEof(); recordset.MoveNext()) {
        std::u16string name;
        int id = 0;
        if (!recordset.GetFieldValue(0, name)) name.clear();
        if (!recordset.GetFieldValue(1, id)) id = 0;
        list.names.push_back(name);
        list.ids.push_back(id);
      }
      recordset.Close();
    }
    operation.Commit();
    return true;
  } catch (const CADOException& e) {
    list.Clear();
    error = WithoutSecrets(e.GetErrorMessage(), connectionString);
    return false;
  } catch (const CADOComError& e) {
    list.Clear();
    error = WithoutSecrets(Utf8ToWide(e.what()), connectionString);
    return false;
  }
}

bool CCentralDatabase::GetUsersDbLite(std::u16string& error, UserList& list) {
  return ListDbLite(error, kUsersSqlite, list);
}
bool CCentralDatabase::GetUsersDb(std::u16string& error, UserList& list) { return ListDb(error, kUsersAdo, list); }
bool CCentralDatabase::GetPrintServersDbLite(std::u16string& error, UserList& list) {
  return ListDbLite(error, kPrintServers, list);
}
bool CCentralDatabase::GetPrintServersDb(std::u16string& error, UserList& list) {
  return ListDb(error, kPrintServers, list);
}

bool CCentralDatabase::GetUsers(std::u16string& error, UserList& list) {
  if (!configured) {
    error = kUnknownDatabase;
    return false;
  }
  return typeCode == kDbSqlite ? GetUsersDbLite(error, list) : GetUsersDb(error, list);
}

bool CCentralDatabase::GetPrintServers(std::u16string& error, UserList& list) {
  if (!configured) {
    error = kUnknownDatabase;
    return false;
  }
  return typeCode == kDbSqlite ? GetPrintServersDbLite(error, list) : GetPrintServersDb(error, list);
}

bool CCentralDatabase::SetAccessUserPass(std::u16string& error, const std::u16string& storedPass, int32_t userId) {
  if (!configured) {
    error = kUnknownDatabase;
    return false;
  }
  return typeCode == kDbSqlite ? SetAccessUserPassDbLite(error, storedPass, userId)
                               : SetAccessUserPassDb(error, storedPass, userId);
}

bool CCentralDatabase::SetAccessUserPassDbLite(std::u16string& error, const std::u16string& storedPass,
                                               int32_t userId) {
  if (!LoadDbLite(SqlitePath())) {
    error = FormatWithText(u"Could not load %s", SqlitePath());
    return false;
  }
  try {
    sqlite3x::sqlite3_transaction transaction(*connection_);
    sqlite3x::sqlite3_command command(*connection_, u"UPDATE AccessUsers SET Pass = ? WHERE ID = ?");
    command.bind(1, storedPass);
    command.bind(2, static_cast<int64_t>(userId));
    command.execute();
    if (connection_->changecount() == 0) {
      error = u"User is unknown";
      return false;  // the scope rolls back
    }
    transaction.commit();
    return true;
  } catch (const sqlite3x::database_error& e) {
    error = e.message();
    return false;
  }
}

bool CCentralDatabase::SetAccessUserPassDb(std::u16string& error, const std::u16string& storedPass, int32_t userId) {
  try {
    AdoOperation operation(connectionString);
    if (!operation.Open(error)) return false;
    CADOCommand command(&operation.Database(), u"UPDATE AccessUsers SET Pass = ? WHERE ID = ?");
    command.AddParameter(u"Pass", ADOTypeVarWChar, CADOParameter::paramInput,
                         static_cast<long>(storedPass.size()), storedPass);
    command.AddParameter(u"ID", ADOTypeInteger, CADOParameter::paramInput, 4, static_cast<long>(userId));
    if (!command.Execute()) {
      error = WithoutSecrets(command.GetLastErrorString(), connectionString);
      return false;
    }
    if (command.GetRecordsAffected() == 0) {
      error = u"User is unknown";
      return false;
    }
    operation.Commit();
    return true;
  } catch (const CADOException& e) {
    error = WithoutSecrets(e.GetErrorMessage(), connectionString);
    return false;
  } catch (const CADOComError& e) {
    error = WithoutSecrets(Utf8ToWide(e.what()), connectionString);
    return false;
  }
}

std::u16string CentralDatabaseHealthText() {
  CCentralDatabase handle = OpenCentralDatabase();
  std::u16string text;
  handle.CheckIntegrity(text);
  return text;
}
