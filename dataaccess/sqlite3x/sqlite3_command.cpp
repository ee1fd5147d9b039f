#include "dataaccess/sqlite3x/sqlite3_command.h"

#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

#include <cstring>
#include <string>

#include "platform/text/CharsetConvert.h"

namespace sqlite3x {

namespace {

std::u16string Message16(::sqlite3* db) {
  const void* m = db ? sqlite3_errmsg16(db) : nullptr;
  return m ? std::u16string(static_cast<const char16_t*>(m)) : std::u16string();
}

}  // namespace

sqlite3_command::sqlite3_command(sqlite3_connection& connection) noexcept : connection_(connection) {}

sqlite3_command::sqlite3_command(sqlite3_connection& connection, const std::u16string& sql)
    : connection_(connection) {
  prepare(sql);
}

sqlite3_command::sqlite3_command(sqlite3_connection& connection, const char16_t* sql, int bytes)
    : connection_(connection) {
  prepare(sql, bytes);
}

sqlite3_command::~sqlite3_command() {
  try {
    finalize();
  } catch (...) {
  }
}

void sqlite3_command::prepare(const std::u16string& sql) {
  prepare(sql.c_str(), static_cast<int>(sql.size() * 2));
}

void sqlite3_command::prepare(const char16_t* sql, int bytes) {
  finalize();
  ::sqlite3* db = connection_.db();
  if (!db) throw database_error(u"database is not open");
  if (!sql) sql = u"";
  const std::u16string_view text =
      bytes < 0 ? std::u16string_view(sql) : std::u16string_view(sql, static_cast<size_t>(bytes) / 2);
  if ((statement_ = connection_.take_statement(text))) {
    sql_.assign(text);
    return;
  }
  const void* tail = nullptr;
  if (sqlite3_prepare16_v2(db, sql, bytes, &statement_, &tail) != SQLITE_OK) {
    statement_ = nullptr;
    throw database_error(u"sqlite3_command::prepare([%s]) failed. Reason=[%s]", std::u16string(text),
                         Message16(db));
  }
  sql_.assign(text);
}

void sqlite3_command::finalize() {
  if (!statement_) return;
  // The statement is forgotten in any case. A reset answers the outcome of its last run, as
  // finalizing it would; a statement whose last run failed is not kept.
  sqlite3_stmt* statement = statement_;
  statement_ = nullptr;
  if (sqlite3_db_handle(statement) != connection_.db()) {
    sqlite3_finalize(statement);
    return;
  }
  if (sqlite3_reset(statement) != SQLITE_OK) {
    database_error error(connection_);
    sqlite3_finalize(statement);
    throw error;
  }
  sqlite3_clear_bindings(statement);
  connection_.keep_statement(sql_, statement);
}

void sqlite3_command::check_bind(int rc) {
  if (rc != SQLITE_OK) throw database_error(connection_);
}

void sqlite3_command::bind(int index) { check_bind(sqlite3_bind_null(statement_, index)); }

void sqlite3_command::bind(int index, int value) { check_bind(sqlite3_bind_int(statement_, index, value)); }

void sqlite3_command::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(statement_, index, value));
}

void sqlite3_command::bind(int index, double value) {
  check_bind(sqlite3_bind_double(statement_, index, value));
}

void sqlite3_command::bind(int index, const void* data, int bytes) {
  check_bind(sqlite3_bind_blob(statement_, index, data, bytes, SQLITE_TRANSIENT));
}

// Text goes in as UTF-8 of our own converting: SQLite's own reading of UTF-16 takes a lone
// surrogate as half of a pair and swallows the unit after it.
void sqlite3_command::bind(int index, const std::u16string& text) {
  const std::string utf8 = WideToUtf8NoThrow(text);
  check_bind(sqlite3_bind_text(statement_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void sqlite3_command::bind(int index, const char16_t* text, int length) {
  if (!text) {
    check_bind(sqlite3_bind_null(statement_, index));
    return;
  }
  const int units = length < 0 ? static_cast<int>(std::char_traits<char16_t>::length(text)) : length;
  const std::string utf8 = WideCharsToUtf8(text, units);
  check_bind(sqlite3_bind_text(statement_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

sqlite3_cursor sqlite3_command::executecursor() { return sqlite3_cursor(*this); }

void sqlite3_command::execute() {
  sqlite3_cursor cursor(*this);
  cursor.step();
}

int sqlite3_command::executeint() {
  sqlite3_cursor cursor(*this);
  if (!cursor.step()) {
    cursor.close();
    throw database_error(u"nothing to read");
  }
  return cursor.getint(0);
}

int64_t sqlite3_command::executeint64() {
  sqlite3_cursor cursor(*this);
  if (!cursor.step()) {
    cursor.close();
    throw database_error(u"nothing to read");
  }
  return cursor.getint64(0);
}

double sqlite3_command::executedouble() {
  sqlite3_cursor cursor(*this);
  if (!cursor.step()) {
    cursor.close();
    throw database_error(u"nothing to read");
  }
  return cursor.getdouble(0);
}

std::u16string sqlite3_command::executestring() {
  sqlite3_cursor cursor(*this);
  if (!cursor.step()) {
    cursor.close();
    throw database_error(u"nothing to read");
  }
  return cursor.getstring(0);
}

std::string sqlite3_command::executeblob() {
  sqlite3_cursor cursor(*this);
  if (!cursor.step()) {
    cursor.close();
    throw database_error(u"nothing to read");
  }
  return cursor.getblob(0);
}

int sqlite3_command::colcount() {
  if (!statement_) throw database_error(u"sqlite3_command::colcount(): statement has not been prepared");
  return sqlite3_column_count(statement_);
}

}  // namespace sqlite3x
