#include "Kestrum/DbEngine30/ADOTransaction.h"

#include "dataaccess/ADODatabase.h"

#include <thread>
#include <utility>

CADOTransaction::CADOTransaction(CADODatabase* database, bool beginNow, Sleep sleep)
    : m_database(database), m_sleep(std::move(sleep)) {
  if (!m_sleep) m_sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (beginNow) Begin();
}

CADOTransaction::~CADOTransaction() {
  if (m_active) Rollback();
}

void CADOTransaction::Begin() { Run(&CADODatabase::BeginTransaction, true); }

void CADOTransaction::Commit() { Run(&CADODatabase::CommitTransaction, false); }

void CADOTransaction::Rollback() { Run(&CADODatabase::RollbackTransaction, false); }

void CADOTransaction::Run(void (CADODatabase::*operation)(), bool activeAfter) noexcept {
  if (!m_database) return;
  for (int retries = 0;; ++retries) {
    try {
      (m_database->*operation)();
      m_active = activeAfter;
      return;
    } catch (const CADOComError& e) {
      if (e.Error() != ADOErrTransactionExists || retries >= kRetries) return;
    } catch (...) {
      return;
    }
    try {
      m_sleep(kRetryPause);
    } catch (...) {
      return;
    }
  }
}
