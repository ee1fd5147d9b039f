// A reader over the rows of a command.
#pragma once

#include <cstdint>
#include <string>

namespace sqlite3x {

class sqlite3_command;

// Reads the rows of a command. Cursors on one command share its statement: the statement is
// reset (so the command can run again) when the last of them is closed. A cursor does not own
// its command and must not outlive it; both belong to one thread at a time.
class sqlite3_cursor {
 public:
  sqlite3_cursor() noexcept;  // closed
  explicit sqlite3_cursor(sqlite3_command& command) noexcept;
  sqlite3_cursor(const sqlite3_cursor& other) noexcept;
  // Closes the cursor held first.
  sqlite3_cursor& operator=(const sqlite3_cursor& other) noexcept;
  ~sqlite3_cursor();

  // true on a row, false when done. Closed: "sqlite3_cursor::step(): reader is closed"; a
  // failed step throws database_error from the connection, with SQLite's message.
  bool step();
  // Back to before the first row. "sqlite3_cursor::reset() db error: %s" on failure.
  void reset();
  // Gives the command back; a closed cursor stays closed.
  void close() noexcept;
  int colcount();

  // Column getters count from 0 and read the current row. Closed: "sqlite3_cursor::%s(%d):
  // reader is closed"; an index outside the statement's columns: "sqlite3_cursor::%s(%d): index
  // out of range".
  bool isnull(int index);
  int getint(int index);
  int64_t getint64(int index);
  double getdouble(int index);
  // NULL gives an empty text.
  std::u16string getstring(int index);
  // The column's UTF-16 text in place, valid until the next step, reset or close; size gets
  // its length in bytes.
  const char16_t* getstring(int index, int& size);
  std::string getblob(int index);
  const void* getblob(int index, int& size);
  std::u16string getcolumnname(int index);

 private:
  void check(const char16_t* label, int index) const;

  sqlite3_command* command_ = nullptr;  // null: closed
};

}  // namespace sqlite3x
