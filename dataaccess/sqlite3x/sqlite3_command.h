// A prepared statement on a connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace sqlite3x {

class sqlite3_connection;
class sqlite3_cursor;

// One compiled statement. Statements are compiled from UTF-16 with sqlite3_prepare16_v2, so a
// statement whose schema changed is compiled again by SQLite when it next runs. Only the first
// statement of a text is compiled; the rest is ignored. Values from outside are bound, never
// written into the SQL text. A command does not own its connection, which must outlive it.
class sqlite3_command {
 public:
  // Not prepared.
  explicit sqlite3_command(sqlite3_connection& connection) noexcept;
  // Prepared from the text (2 bytes a character).
  sqlite3_command(sqlite3_connection& connection, const std::u16string& sql);
  // Prepared from the text and its byte count (negative: up to the terminating zero).
  sqlite3_command(sqlite3_connection& connection, const char16_t* sql, int bytes);
  // Finalizes; errors are swallowed.
  ~sqlite3_command();

  sqlite3_command(const sqlite3_command&) = delete;
  sqlite3_command& operator=(const sqlite3_command&) = delete;

  // Finalizes a statement already held (errors propagate), then compiles. Failure throws
  // "sqlite3_command::prepare([%s]) failed. Reason=[%s]" with the SQL and SQLite's message; a
  // closed connection throws "database is not open".
  void prepare(const std::u16string& sql);
  void prepare(const char16_t* sql, int bytes);
  // Gives the statement back to the connection's kept statements. A failure (the statement's
  // last run failed) throws database_error from the connection; the statement is gone either way.
  void finalize();

  // Parameters count from 1. Texts and blobs are copied by SQLite. Failures throw
  // database_error from the connection.
  void bind(int index);  // NULL
  void bind(int index, int value);
  void bind(int index, int64_t value);
  void bind(int index, double value);
  void bind(int index, const void* data, int bytes);
  void bind(int index, const std::u16string& text);
  // length -1: up to the terminating zero; otherwise the first `length` characters. A null text
  // binds NULL.
  void bind(int index, const char16_t* text, int length = -1);

  // A cursor over the rows; the statement is reset when the last cursor on it is closed.
  sqlite3_cursor executecursor();
  // Steps once and reads nothing.
  void execute();
  // Column 0 of the first row; "nothing to read" when there is none.
  int executeint();
  int64_t executeint64();
  double executedouble();
  std::u16string executestring();
  std::string executeblob();

  // Columns of the statement; "sqlite3_command::colcount(): statement has not been prepared"
  // when there is none.
  int colcount();

 private:
  friend class sqlite3_cursor;

  void check_bind(int rc);

  sqlite3_connection& connection_;  // not owned
  sqlite3_stmt* statement_ = nullptr;  // null while not prepared
  std::u16string sql_;                 // the text statement_ was compiled from
  int readers_ = 0;                    // cursors sharing the statement
};

}  // namespace sqlite3x
