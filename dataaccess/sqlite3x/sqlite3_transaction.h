// A transaction scope on a connection.
#pragma once

namespace sqlite3x {

class sqlite3_connection;

// Rolls back on destruction unless committed or rolled back before. Statements run through
// the connection's execute, so a closed connection throws "database is not open".
class sqlite3_transaction {
 public:
  // Begins at once unless `start` is false.
  explicit sqlite3_transaction(sqlite3_connection& connection, bool start = true);
  // When still active: "rollback", errors swallowed.
  ~sqlite3_transaction();

  sqlite3_transaction(const sqlite3_transaction&) = delete;
  sqlite3_transaction& operator=(const sqlite3_transaction&) = delete;

  void begin();
  // A commit that throws leaves the scope active, so that it is still rolled back.
  void commit();
  void rollback();

 private:
  sqlite3_connection& connection_;  // not owned
  bool active_ = false;
};

}  // namespace sqlite3x
