// A transaction scope on a connection.
#pragma once

namespace sqlite3x {

class sqlite3_connection;

// Rolls back on destruction unless committed or rolled back before. Statements run through
// the connection's execute, so a closed connection throws "database is not open".
class sqlite3_transaction {
 public:
  // Begins at once unless `start` is false. An immediate transaction (the default: the
  // transactions of this layer write) takes the database's write lock at its start, so another
  // process's writer is waited out within the busy time-out; a deferred one that reads first
  // fails at its first write, at once, while another process writes.
  explicit sqlite3_transaction(sqlite3_connection& connection, bool start = true, bool immediate = true);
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
  bool immediate_ = false;
};

}  // namespace sqlite3x
