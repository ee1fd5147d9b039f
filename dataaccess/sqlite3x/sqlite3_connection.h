// A connection to one SQLite database file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sqlite3x {

// Owns one SQLite connection handle. Every failure throws database_error; the destructor
// swallows its own. Operations marked "open" throw "database is not open" when no handle is held.
// Derived classes that override open(const char16_t*) should bring the string overload back
// with `using sqlite3_connection::open;`.
class sqlite3_connection {
 public:
  // Closed, with an empty path.
  sqlite3_connection() noexcept;
  // Opens the file (see open).
  explicit sqlite3_connection(const char16_t* path);
  explicit sqlite3_connection(const std::u16string& path);
  // Takes an already open handle, which this connection then owns and closes. A null handle
  // throws "sqlite3_connection(sqlite3*) ctor was passed a null db handle.".
  explicit sqlite3_connection(::sqlite3* handle);
  virtual ~sqlite3_connection();

  sqlite3_connection(const sqlite3_connection&) = delete;
  sqlite3_connection& operator=(const sqlite3_connection&) = delete;

  // Closes what is held (its errors propagate), then opens the file read-write, creating it
  // when missing; null opens SQLite's private temporary database. On failure throws "unable to
  // open database %s" (the path, or "<null>") and keeps the handle SQLite returned, so that
  // sqlite3_errmsg(db()) still tells why, until the next close. Then runs after_open; if that
  // throws, the connection is closed again. The path is stored only when all succeeded.
  virtual void open(const char16_t* path);
  void open(const std::u16string& path);
  // As open, but a file that is not there is an error rather than made: for a program that
  // only uses the database another one makes.
  void open_existing(const std::u16string& path);

  // Nothing when closed. Otherwise the handle is given up first, so the connection counts as
  // closed whatever happens; a failed close throws "Connection: " and SQLite's reason, and the
  // handle is then freed as soon as its last statement is finalized.
  void close();

  // The handle, null when closed.
  ::sqlite3* db() const noexcept { return db_; }
  // The path of the last successful open (empty when none was given).
  std::u16string path() const { return path_; }

  // open. sqlite3_busy_timeout.
  void setbusytimeout(int milliseconds);

  // open. Runs the first statement of the text; a row it returns is not read.
  void execute(const char16_t* sql);
  void execute(const std::u16string& sql);
  // open. Column 0 of the first row; "nothing to read" when there is no row.
  int executeint(const char16_t* sql);
  int executeint(const std::u16string& sql);
  int64_t executeint64(const char16_t* sql);
  int64_t executeint64(const std::u16string& sql);
  double executedouble(const char16_t* sql);
  double executedouble(const std::u16string& sql);
  std::u16string executestring(const char16_t* sql);
  std::u16string executestring(const std::u16string& sql);
  std::string executeblob(const char16_t* sql);
  std::string executeblob(const std::u16string& sql);

  // open. Rows changed by the last insert, update or delete.
  int changecount();
  // open. Row id of the last insert.
  int64_t lastinsertid();

  // sqlite3_exec of the whole text (every statement) with the callback. Returns SQLite's result
  // code; a closed connection gives SQLITE_MISUSE. SQLite's message, if any, goes to errmsg.
  int executecallback(const std::u16string& sql, sqlite3_callback callback, void* argument,
                      std::u16string& errmsg);
  int executecallback(const std::u16string& sql, sqlite3_callback callback, void* argument);

  // Compiled statements are kept for reuse, keyed by their text: parsing a statement again on
  // every call cost more than running it. A command takes its statement out while it runs (so
  // two commands with one text each get their own) and gives it back reset, its values cleared.
  // Null when none is kept for the text.
  sqlite3_stmt* take_statement(std::u16string_view sql) noexcept;
  // Keeps the statement for the next command with that text, or finalizes it when the
  // connection has moved on (closed or reopened) or one with the text is kept already.
  void keep_statement(std::u16string_view sql, sqlite3_stmt* statement) noexcept;

 protected:
  // Called once a new handle is in place (by open and by the handle-taking constructor).
  virtual void after_open();

 private:
  void check_open() const;
  void close_quietly() noexcept;
  void drop_statements() noexcept;

  ::sqlite3* db_ = nullptr;  // null while closed
  std::u16string path_;      // path of the last successful open
  std::mutex statementsMutex_;
  std::unordered_map<std::u16string, sqlite3_stmt*> statements_;  // kept statements of db_
};

}  // namespace sqlite3x
