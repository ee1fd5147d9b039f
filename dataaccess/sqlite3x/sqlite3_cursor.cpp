#include "dataaccess/sqlite3x/sqlite3_cursor.h"

#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace sqlite3x {

sqlite3_cursor::sqlite3_cursor() noexcept = default;

sqlite3_cursor::sqlite3_cursor(sqlite3_command& command) noexcept : command_(&command) { ++command_->readers_; }

sqlite3_cursor::sqlite3_cursor(const sqlite3_cursor& other) noexcept : command_(other.command_) {
  if (command_) ++command_->readers_;
}

sqlite3_cursor& sqlite3_cursor::operator=(const sqlite3_cursor& other) noexcept {
  if (this == &other) return *this;
  close();
  command_ = other.command_;
  if (command_) ++command_->readers_;
  return *this;
}

sqlite3_cursor::~sqlite3_cursor() { close(); }

bool sqlite3_cursor::step() {
  if (!command_) throw database_error(u"sqlite3_cursor::step(): reader is closed");
  // A text holding no statement (only blanks or a comment) compiles to nothing: nothing to run.
  if (!command_->statement_) return false;
  switch (sqlite3_step(command_->statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      throw database_error(command_->connection_);
  }
}

void sqlite3_cursor::reset() {
  if (!command_) throw database_error(u"sqlite3_cursor::reset(): reader is closed");
  if (!command_->statement_) return;
  if (sqlite3_reset(command_->statement_) != SQLITE_OK) {
    const void* m = sqlite3_errmsg16(command_->connection_.db());
    throw database_error(u"sqlite3_cursor::reset() db error: %s",
                         m ? std::u16string_view(static_cast<const char16_t*>(m)) : std::u16string_view());
  }
}

void sqlite3_cursor::close() noexcept {
  if (!command_) return;
  sqlite3_command* command = command_;
  command_ = nullptr;
  if (--command->readers_ == 0 && command->statement_) sqlite3_reset(command->statement_);
}

int sqlite3_cursor::colcount() {
  if (!command_) throw database_error(u"sqlite3_cursor::colcount(): reader is closed");
  return command_->colcount();
}

void sqlite3_cursor::check(const char16_t* label, int index) const {
  if (!command_) throw database_error(u"sqlite3_cursor::%s(%d): reader is closed", label, index);
  // The live count: a statement compiled again after a schema change may have other columns.
  int count = command_->statement_ ? sqlite3_column_count(command_->statement_) : 0;
  if (index < 0 || index > count - 1) throw database_error(u"sqlite3_cursor::%s(%d): index out of range", label, index);
}

bool sqlite3_cursor::isnull(int index) {
  check(u"isnull", index);
  return sqlite3_column_type(command_->statement_, index) == SQLITE_NULL;
}

int sqlite3_cursor::getint(int index) {
  check(u"getint", index);
  return sqlite3_column_int(command_->statement_, index);
}

int64_t sqlite3_cursor::getint64(int index) {
  check(u"getint64", index);
  return sqlite3_column_int64(command_->statement_, index);
}

double sqlite3_cursor::getdouble(int index) {
  check(u"getdouble", index);
  return sqlite3_column_double(command_->statement_, index);
}

std::u16string sqlite3_cursor::getstring(int index) {
  check(u"string", index);
  const void* text = sqlite3_column_text16(command_->statement_, index);
  int bytes = sqlite3_column_bytes16(command_->statement_, index);
  if (!text) return {};
  return std::u16string(static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / 2);
}

const char16_t* sqlite3_cursor::getstring(int index, int& size) {
  check(u"string", index);
  const void* text = sqlite3_column_text16(command_->statement_, index);
  size = sqlite3_column_bytes16(command_->statement_, index);
  return static_cast<const char16_t*>(text);
}

std::string sqlite3_cursor::getblob(int index) {
  check(u"string", index);
  const void* data = sqlite3_column_blob(command_->statement_, index);
  int bytes = sqlite3_column_bytes(command_->statement_, index);
  if (!data || bytes <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(bytes));
}

const void* sqlite3_cursor::getblob(int index, int& size) {
  check(u"string", index);
  const void* data = sqlite3_column_blob(command_->statement_, index);
  size = sqlite3_column_bytes(command_->statement_, index);
  return data;
}

std::u16string sqlite3_cursor::getcolumnname(int index) {
  check(u"string", index);
  const void* name = sqlite3_column_name16(command_->statement_, index);
  return name ? std::u16string(static_cast<const char16_t*>(name)) : std::u16string();
}

}  // namespace sqlite3x
