#include "dataaccess/sqlite3x/sqlite3_connection.h"

#include "platform/text/CharsetConvert.h"
#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"

namespace sqlite3x {

namespace {

// SQLite's messages are UTF-8; a message that is not is kept byte by byte as ANSI rather than lost.
std::u16string MessageToWide(const char* text) {
  std::string s(text);
  try {
    return Utf8ToWide(s);
  } catch (const std::exception&) {
    return AnsiStringToWide(s);
  }
}

}  // namespace

sqlite3_connection::sqlite3_connection() noexcept = default;

// A constructor that throws leaves no object whose destructor could close the handle, so it
// closes the handle itself.
sqlite3_connection::sqlite3_connection(const char16_t* path) {
  try {
    open(path);
  } catch (...) {
    close_quietly();
    throw;
  }
}

sqlite3_connection::sqlite3_connection(const std::u16string& path) : sqlite3_connection(path.c_str()) {}

sqlite3_connection::sqlite3_connection(::sqlite3* handle) {
  if (!handle) throw database_error(u"sqlite3_connection(sqlite3*) ctor was passed a null db handle.");
  db_ = handle;
  try {
    after_open();
  } catch (...) {
    close_quietly();
    throw;
  }
}

sqlite3_connection::~sqlite3_connection() { close_quietly(); }

void sqlite3_connection::open(const char16_t* path) {
  close();
  ::sqlite3* handle = nullptr;
  int rc = sqlite3_open16(path, &handle);
  db_ = handle;
  if (rc != SQLITE_OK) throw database_error(u"unable to open database %s", path ? path : u"<null>");
  try {
    after_open();
  } catch (...) {
    close_quietly();
    throw;
  }
  path_ = path ? path : u"";
}

void sqlite3_connection::open(const std::u16string& path) { open(path.c_str()); }

void sqlite3_connection::open_existing(const std::u16string& path) {
  close();
  ::sqlite3* handle = nullptr;
  int rc = SQLITE_CANTOPEN;
  try {
    rc = sqlite3_open_v2(WideToUtf8(path).c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  } catch (const std::exception&) {
  }
  db_ = handle;
  if (rc != SQLITE_OK) throw database_error(u"unable to open database %s", path);
  try {
    after_open();
  } catch (...) {
    close_quietly();
    throw;
  }
  path_ = path;
}

void sqlite3_connection::close() {
  if (!db_) return;
  drop_statements();
  ::sqlite3* handle = db_;
  db_ = nullptr;
  if (sqlite3_close(handle) != SQLITE_OK) {
    // Statements still live (SQLITE_BUSY): report why, and let SQLite free the handle when the
    // last of them is finalized instead of leaking it.
    database_error error = database_error::from_handle(handle);
    sqlite3_close_v2(handle);
    throw error;
  }
}

void sqlite3_connection::close_quietly() noexcept {
  try {
    close();
  } catch (...) {
  }
}

void sqlite3_connection::after_open() {}

namespace {
// Enough for every fixed statement of the engine; texts built per call (lists, filters) take
// turns in the rest.
constexpr size_t kMaxKeptStatements = 256;
constexpr size_t kMaxKeptTextUnits = 8192;
}  // namespace

sqlite3_stmt* sqlite3_connection::take_statement(std::u16string_view sql) noexcept {
  std::lock_guard lock(statementsMutex_);
  if (statements_.empty()) return nullptr;
  try {
    auto it = statements_.find(std::u16string(sql));
    if (it == statements_.end()) return nullptr;
    sqlite3_stmt* statement = it->second;
    statements_.erase(it);
    return statement;
  } catch (...) {
    return nullptr;
  }
}

void sqlite3_connection::keep_statement(std::u16string_view sql, sqlite3_stmt* statement) noexcept {
  if (!statement) return;
  std::unique_lock lock(statementsMutex_);
  bool kept = false;
  if (db_ && sqlite3_db_handle(statement) == db_ && sql.size() <= kMaxKeptTextUnits) {
    try {
      if (statements_.size() >= kMaxKeptStatements) {
        auto victim = statements_.begin();
        sqlite3_finalize(victim->second);
        statements_.erase(victim);
      }
      kept = statements_.emplace(std::u16string(sql), statement).second;
    } catch (...) {
      kept = false;
    }
  }
  lock.unlock();
  if (!kept) sqlite3_finalize(statement);
}

void sqlite3_connection::drop_statements() noexcept {
  std::lock_guard lock(statementsMutex_);
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
}

void sqlite3_connection::check_open() const {
  if (!db_) throw database_error(u"database is not open");
}

void sqlite3_connection::setbusytimeout(int milliseconds) {
  check_open();
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) throw database_error(*this);
}

void sqlite3_connection::execute(const char16_t* sql) { execute(std::u16string(sql ? sql : u"")); }

void sqlite3_connection::execute(const std::u16string& sql) {
  check_open();
  sqlite3_command(*this, sql).execute();
}

int sqlite3_connection::executeint(const char16_t* sql) { return executeint(std::u16string(sql ? sql : u"")); }

int sqlite3_connection::executeint(const std::u16string& sql) {
  check_open();
  return sqlite3_command(*this, sql).executeint();
}

int64_t sqlite3_connection::executeint64(const char16_t* sql) {
  return executeint64(std::u16string(sql ? sql : u""));
}

int64_t sqlite3_connection::executeint64(const std::u16string& sql) {
  check_open();
  return sqlite3_command(*this, sql).executeint64();
}

double sqlite3_connection::executedouble(const char16_t* sql) {
  return executedouble(std::u16string(sql ? sql : u""));
}

double sqlite3_connection::executedouble(const std::u16string& sql) {
  check_open();
  return sqlite3_command(*this, sql).executedouble();
}

std::u16string sqlite3_connection::executestring(const char16_t* sql) {
  return executestring(std::u16string(sql ? sql : u""));
}

std::u16string sqlite3_connection::executestring(const std::u16string& sql) {
  check_open();
  return sqlite3_command(*this, sql).executestring();
}

std::string sqlite3_connection::executeblob(const char16_t* sql) {
  return executeblob(std::u16string(sql ? sql : u""));
}

std::string sqlite3_connection::executeblob(const std::u16string& sql) {
  check_open();
  return sqlite3_command(*this, sql).executeblob();
}

int sqlite3_connection::changecount() {
  check_open();
  return sqlite3_changes(db_);
}

int64_t sqlite3_connection::lastinsertid() {
  check_open();
  return sqlite3_last_insert_rowid(db_);
}

int sqlite3_connection::executecallback(const std::u16string& sql, sqlite3_callback callback, void* argument,
                                        std::u16string& errmsg) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, WideToUtf8NoThrow(sql).c_str(), callback, argument, &message);
  if (message) {
    try {
      errmsg = MessageToWide(message);
    } catch (...) {
      sqlite3_free(message);
      throw;
    }
    sqlite3_free(message);
  }
  return rc;
}

int sqlite3_connection::executecallback(const std::u16string& sql, sqlite3_callback callback, void* argument) {
  std::u16string ignored;
  return executecallback(sql, callback, argument, ignored);
}

}  // namespace sqlite3x
