// CADOTransaction: the transaction guard of one operation on a server-database connection.
// It begins at construction, commits on request and rolls back in its destructor whatever is
// still open. Begin, commit and rollback are retried while the provider reports that a
// transaction is already active on the connection (up to 20 pauses of 500 ms); every other
// failure leaves the guard as it was and is not reported. Nothing here throws.
#pragma once

#include <chrono>
#include <functional>

class CADODatabase;

class CADOTransaction {
 public:
  static constexpr int kRetries = 20;
  static constexpr std::chrono::milliseconds kRetryPause{500};
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // The database is not owned and must outlive the guard; null makes a guard that does
  // nothing. Tests pass a clock of their own as `sleep`.
  explicit CADOTransaction(CADODatabase* database, bool beginNow = true, Sleep sleep = {});
  // Rolls back when still active; errors are swallowed.
  ~CADOTransaction();
  CADOTransaction(const CADOTransaction&) = delete;
  CADOTransaction& operator=(const CADOTransaction&) = delete;

  void Begin();     // active on success
  void Commit();    // inactive on success
  void Rollback();  // inactive on success
  bool IsActive() const { return m_active; }

 private:
  void Run(void (CADODatabase::*operation)(), bool activeAfter) noexcept;

  CADODatabase* m_database;
  bool m_active = false;
  Sleep m_sleep;
};
