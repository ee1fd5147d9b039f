// One job's session on a server database, and the pool handles that work on it: a handle made
// on the job's thread while the session lives takes the session's connection, not a lease of
// its own.
#include "Kestrum/DbEngine30/AdoJobSession.h"

#include "Kestrum/DbEngine30/ADOConn.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADODatabase.h"

#include <memory>

// The connection of the job session running on a thread.
struct AdoJobLease {
  CDbEngine* engine = nullptr;
  std::unique_ptr<SetFreeConnOnExit> guard;  // null until the first statement, and after Release
  bool inUse = false;                        // a handle works on it now
  bool failed = false;                       // a failure was caught on it: discarded at give-back

  CADOConnection* Connection() const {
    CADODatabase* db = guard ? guard->Database() : nullptr;
    return db && db->IsOpen() ? db->GetActiveConnection().get() : nullptr;
  }
  void GiveBack() {
    if (!guard) return;
    if (CADOConnection* connection = Connection()) {
      try {
        connection->SetGroupedReads(false);
      } catch (const CADOComError&) {
        failed = true;
      }
    }
    if (failed) guard->error = 1;
    guard.reset();
    failed = false;
  }
};

namespace {
thread_local AdoJobLease* t_jobLease = nullptr;
}

AdoJobSession::AdoJobSession(CDbEngine& engine) : engine_(&engine) {
  if (!engine.IsDbConfigured() || engine.GetDbType() == kDbSqlite || t_jobLease) return;
  lease_ = std::make_unique<AdoJobLease>();
  lease_->engine = &engine;
  t_jobLease = lease_.get();
}

AdoJobSession::~AdoJobSession() {
  if (!lease_) return;
  t_jobLease = nullptr;
  lease_->GiveBack();
}

void AdoJobSession::Release() {
  // A session inside another one gives back the outer one's connection.
  AdoJobLease* lease = lease_ ? lease_.get() : t_jobLease;
  if (lease && lease->engine == engine_ && !lease->inUse) lease->GiveBack();
}

// A handle without a guard of its own works on the job session's connection (t_jobLease):
// handles live on the thread that made them.
AdoDirSqlHandle::AdoDirSqlHandle(CDbEngine& engine, bool write) {
  AdoJobLease* job = t_jobLease;
  if (job && job->engine == &engine && !job->inUse) {
    if (!job->guard) {
      job->guard = std::make_unique<SetFreeConnOnExit>(&engine.GetADOConn(), engine.GetDbType());
      job->guard->connection = engine.GetADOConn().LoadDb4Write(engine.GetConnectionString());
      if (CADOConnection* connection = job->Connection()) connection->SetGroupedReads(true);
    }
    job->inUse = true;
    if (job->Connection()) sql_ = MakeDirSqlOn(job->guard->Database());
    return;
  }
  guard_ = std::make_unique<SetFreeConnOnExit>(&engine.GetADOConn(), engine.GetDbType());
  ADOConn& pool = engine.GetADOConn();
  guard_->connection = write ? pool.LoadDb4Write(engine.GetConnectionString())
                             : pool.LoadDb4Read(engine.GetConnectionString());
  if (IsOpen()) sql_ = MakeDirSqlOn(guard_->Database());
}

static SetFreeConnOnExit* GuardOf(const std::unique_ptr<SetFreeConnOnExit>& own) {
  if (own) return own.get();
  return t_jobLease ? t_jobLease->guard.get() : nullptr;
}

AdoDirSqlHandle::~AdoDirSqlHandle() {
  sql_.reset();
  if (guard_ || !t_jobLease) return;
  AdoJobLease& job = *t_jobLease;
  job.inUse = false;
  // A connection that failed, or that never opened, is not kept for the rest of the job.
  if (job.failed || !job.Connection()) job.GiveBack();
}

bool AdoDirSqlHandle::IsOpen() const {
  SetFreeConnOnExit* guard = GuardOf(guard_);
  return guard && guard->Database() && guard->Database()->IsOpen();
}

void AdoDirSqlHandle::MarkFailed() {
  if (guard_)
    guard_->error = 1;
  else if (t_jobLease)
    t_jobLease->failed = true;
}

uint64_t AdoDirSqlHandle::DurableChanges() const {
  SetFreeConnOnExit* guard = GuardOf(guard_);
  CADODatabase* db = guard ? guard->Database() : nullptr;
  return db && db->GetActiveConnection() ? db->GetActiveConnection()->DurableChanges() : 0;
}

bool AdoDirSqlHandle::Renew() {
  SetFreeConnOnExit* guard = GuardOf(guard_);
  CADODatabase* db = guard ? guard->Database() : nullptr;
  sql_.reset();  // rolls back the transaction the statements began
  if (!db || !db->IsOpen() || !db->GetActiveConnection() || db->GetActiveConnection()->InTransaction()) return false;
  sql_ = MakeDirSqlOn(db);
  return true;
}
