// The helper service's own handle on the central database: found from the same registry values as
// the server, the SQLite file opened directly, a server engine reached through one ODBC connection
// per operation. Every failure comes back as an error text; none carries a password.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/sqlite3x/sqlite3_connection.h"

// Names and IDs in the order the statement returned them.
struct UserList {
  std::vector<std::u16string> names;
  std::vector<int32_t> ids;
  void Clear() {
    names.clear();
    ids.clear();
  }
};

// The type codes of DBType.
enum CentralDatabaseType : int32_t {
  kDbUnknown = 0,
  kDbAccess = 2,
  kDbSqlServer = 3,
  kDbMySql = 4,
  kDbSqlite = 5,
  kDbOracle = 6,
  kDbPostgres = 7,
};

inline constexpr char16_t kCentralDatabaseFile[] = u"velmora4.s3db";

// One per command; never shared between threads.
class CCentralDatabase {
 public:
  CCentralDatabase() = default;
  CCentralDatabase(CCentralDatabase&&) = default;
  CCentralDatabase& operator=(CCentralDatabase&&) = default;
  CCentralDatabase(const CCentralDatabase&) = delete;
  CCentralDatabase& operator=(const CCentralDatabase&) = delete;

  std::u16string sqliteFolder;      // LogPrintDirectory with its separator; empty for a server engine
  std::u16string connectionString;  // DBConnString, for a server engine only
  int32_t configured = 0;           // 1 when DBType is neither empty nor "Flat"
  int32_t typeCode = kDbUnknown;

  // The folder followed by the file name.
  std::u16string SqlitePath() const { return sqliteFolder + kCentralDatabaseFile; }

  // True when a connection on the path is open, reused or new. A file that does not exist is
  // not made: the open fails.
  bool LoadDbLite(const std::u16string& path);
  bool HasConnection() const { return connection_ != nullptr; }

  // "ok" (or SQLite's first complaint) for a SQLite file; true with the text untouched on a
  // server engine.
  bool CheckIntegrity(std::u16string& text);

  // The console access accounts and the computers with printers.
  bool GetUsersDbLite(std::u16string& error, UserList& list);
  bool GetUsersDb(std::u16string& error, UserList& list);
  bool GetPrintServersDbLite(std::u16string& error, UserList& list);
  bool GetPrintServersDb(std::u16string& error, UserList& list);
  // The SQLite form for type code 5, the server form otherwise.
  bool GetUsers(std::u16string& error, UserList& list);
  bool GetPrintServers(std::u16string& error, UserList& list);

  // Writes the stored form of a password into the user's AccessUsers row. A write that reaches
  // no row fails.
  bool SetAccessUserPass(std::u16string& error, const std::u16string& storedPass, int32_t userId);
  bool SetAccessUserPassDbLite(std::u16string& error, const std::u16string& storedPass, int32_t userId);
  bool SetAccessUserPassDb(std::u16string& error, const std::u16string& storedPass, int32_t userId);

 private:
  bool ListDbLite(std::u16string& error, const char16_t* sql, UserList& list);
  bool ListDb(std::u16string& error, const char16_t* sql, UserList& list);

  std::unique_ptr<sqlite3x::sqlite3_connection> connection_;
  std::u16string connectionPath_;  // the path connection_ was opened on
};

// The handle as the registry describes the database; opens nothing.
CCentralDatabase OpenCentralDatabase();

// VelmoraVersion under the product key, empty when missing.
std::u16string GetProductVersionText();

// The pattern with its one "%s" filled; not cut, however long the argument.
std::u16string FormatWithText(std::u16string_view pattern, std::u16string_view argument);

// The SQL function gethour: the two characters before the first colon as a number.
void GetHourSqlFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

// The health report's database line: the integrity check's text, or the error.
std::u16string CentralDatabaseHealthText();
