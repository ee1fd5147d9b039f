// The one exception of the SQLite layer.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace sqlite3x {

class sqlite3_connection;

// Every failure of the sqlite3x classes is thrown as a database_error. The text is built once,
// when the error is made, and building it never throws: the constructors are noexcept and fall
// back to an empty text should memory run out. Copies share the text.
class database_error : public std::runtime_error {
 public:
  // The text as given.
  explicit database_error(std::u16string_view text) noexcept;
  // A printf-style format ("%s") filled with one or two texts.
  database_error(std::u16string_view format, std::u16string_view arg) noexcept;
  database_error(std::u16string_view format, std::u16string_view arg1, std::u16string_view arg2) noexcept;
  // A format filled with a label ("%s") and an index ("%d").
  database_error(std::u16string_view format, std::u16string_view label, int index) noexcept;
  // "Connection: " followed by SQLite's message for the connection's last failure; nothing
  // follows when the connection holds no handle.
  explicit database_error(const sqlite3_connection& connection) noexcept;

  database_error(const database_error&) noexcept = default;
  database_error& operator=(const database_error&) noexcept = default;
  ~database_error() override;

  // "Connection: " followed by SQLite's message for the given handle (none: nothing follows).
  static database_error from_handle(::sqlite3* handle) noexcept;

  // The text in UTF-8, valid as long as this object (or a copy of it) lives.
  const char* what() const noexcept override;
  // The text itself; this is what the programs log.
  const std::u16string& message() const noexcept;

 private:
  struct Text;
  void set(std::u16string text) noexcept;
  std::shared_ptr<const Text> text_;
};

}  // namespace sqlite3x
