#include "dataaccess/sqlite3x/sqlite3_transaction.h"

#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace sqlite3x {

sqlite3_transaction::sqlite3_transaction(sqlite3_connection& connection, bool start, bool immediate)
    : connection_(connection), immediate_(immediate) {
  if (start) begin();
}

sqlite3_transaction::~sqlite3_transaction() {
  if (!active_) return;
  try {
    connection_.execute(u"rollback");
  } catch (...) {
  }
}

void sqlite3_transaction::begin() {
  connection_.execute(immediate_ ? u"begin immediate" : u"begin");
  active_ = true;
}

void sqlite3_transaction::commit() {
  connection_.execute(u"commit");
  active_ = false;
}

void sqlite3_transaction::rollback() {
  connection_.execute(u"rollback");
  active_ = false;
}

}  // namespace sqlite3x
