#include "dataaccess/sqlite3x/database_error.h"

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

#include <sqlite3.h>

namespace sqlite3x {

struct database_error::Text {
  std::u16string wide;
  std::string utf8;
};

namespace {

const std::u16string kEmptyWide;

// SQLite's message for a handle in UTF-16; empty for no handle.
std::u16string HandleMessage(::sqlite3* handle) {
  if (!handle) return {};
  const void* m = sqlite3_errmsg16(handle);
  return m ? std::u16string(static_cast<const char16_t*>(m)) : std::u16string();
}

}  // namespace

void database_error::set(std::u16string text) noexcept {
  try {
    auto t = std::make_shared<Text>();
    t->utf8 = WideToUtf8NoThrow(text);
    t->wide = std::move(text);
    text_ = std::move(t);
  } catch (...) {
    text_.reset();
  }
}

database_error::database_error(std::u16string_view text) noexcept : std::runtime_error("") {
  try {
    set(std::u16string(text));
  } catch (...) {
  }
}

database_error::database_error(std::u16string_view format, std::u16string_view arg) noexcept
    : std::runtime_error("") {
  try {
    set(Format(format, arg));
  } catch (...) {
  }
}

database_error::database_error(std::u16string_view format, std::u16string_view arg1,
                               std::u16string_view arg2) noexcept
    : std::runtime_error("") {
  try {
    set(Format(format, arg1, arg2));
  } catch (...) {
  }
}

database_error::database_error(std::u16string_view format, std::u16string_view label, int index) noexcept
    : std::runtime_error("") {
  try {
    set(Format(format, label, index));
  } catch (...) {
  }
}

database_error::database_error(const sqlite3_connection& connection) noexcept
    : database_error(from_handle(connection.db())) {}

database_error database_error::from_handle(::sqlite3* handle) noexcept {
  database_error e(std::u16string_view{});
  try {
    e.set(u"Connection: " + HandleMessage(handle));
  } catch (...) {
  }
  return e;
}

database_error::~database_error() = default;

const char* database_error::what() const noexcept { return text_ ? text_->utf8.c_str() : ""; }

const std::u16string& database_error::message() const noexcept { return text_ ? text_->wide : kEmptyWide; }

}  // namespace sqlite3x
