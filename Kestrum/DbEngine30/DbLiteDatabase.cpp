#include "Kestrum/DbEngine30/DbLiteDatabase.h"

#include "Kestrum/DbEngine30/GetHour.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

using sqlite3x::sqlite3_connection;

static constexpr int kBusyTimeoutMs = 60000;
// The log size (pages) at which a commit copies the log into the file, SQLite's own default.
static constexpr int kAutoCheckpointPages = 1000;

// Every connection of the engine waits out other processes' locks (the helper service and the
// set-up wizard open the same file) and knows gethour.
static void Prepare(sqlite3_connection& connection) {
  connection.setbusytimeout(kBusyTimeoutMs);
  RegisterGetHour(connection.db());
}

DbLiteDatabase::DbLiteDatabase(const std::u16string& path) : path_(path) {
  writer_ = std::make_unique<sqlite3_connection>();
  // The set-up wizard makes the database: an empty file made here would stand in its way.
  writer_->open_existing(path);
  Prepare(*writer_);
  // Kept in the file, so the shipped database already has it; an older file gets it now.
  writer_->execute(u"PRAGMA journal_mode = WAL");
}

DbLiteDatabase::~DbLiteDatabase() = default;

sqlite3_connection& DbLiteDatabase::AcquireWrite() {
  if (HeldByThisThread()) {
    ++writeDepth_;
    return *writer_;
  }
  if (!writeMutex_.try_lock()) {
    ++writeWaiters_;
    writeMutex_.lock();
    --writeWaiters_;
  }
  writeOwner_.store(std::this_thread::get_id());
  writeDepth_ = 1;
  return *writer_;
}

void DbLiteDatabase::YieldWrite(int maxWaitMs) {
  if (HeldByThisThread()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
  while (writeWaiters_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void DbLiteDatabase::PauseAutoCheckpoint() {
  AcquireWrite();
  if (checkpointPauses_++ == 0 && writer_->db()) sqlite3_wal_autocheckpoint(writer_->db(), 0);
  ReleaseWrite();
}

void DbLiteDatabase::ResumeAutoCheckpoint() {
  AcquireWrite();
  if (--checkpointPauses_ == 0 && writer_->db()) sqlite3_wal_autocheckpoint(writer_->db(), kAutoCheckpointPages);
  ReleaseWrite();
}

void DbLiteDatabase::ReleaseWrite() {
  if (--writeDepth_ > 0) return;
  if (!writer_->db()) {
    closed_.store(true);
  } else if (!sqlite3_get_autocommit(writer_->db())) {
    // The operation left its transaction open: it must not reach the next holder.
    sqlite3_exec(writer_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  writeOwner_.store(std::thread::id());
  writeMutex_.unlock();
}

std::unique_ptr<sqlite3_connection> DbLiteDatabase::TakeReader() {
  {
    std::lock_guard<std::mutex> lock(readersMutex_);
    if (!idleReaders_.empty()) {
      std::unique_ptr<sqlite3_connection> reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
  }
  auto reader = std::make_unique<sqlite3_connection>();
  reader->open_existing(path_);
  Prepare(*reader);
  // Writes go through the write lease only; a write slipped onto a reader fails here.
  reader->execute(u"PRAGMA query_only = 1");
  return reader;
}

void DbLiteDatabase::GiveBackReader(std::unique_ptr<sqlite3_connection> reader) {
  if (!reader || !reader->db() || !sqlite3_get_autocommit(reader->db())) return;
  std::lock_guard<std::mutex> lock(readersMutex_);
  if (idleReaders_.size() < kMaxIdleReaders) idleReaders_.push_back(std::move(reader));
}

namespace {

// Runs one work in its savepoint; false when its changes were rolled back. Throws what the
// work threw (after its rollback) or the failure of the savepoint statements.
bool RunInSavepoint(sqlite3_connection& connection, const DbLiteDatabase::SharedWork& work) {
  connection.execute(u"SAVEPOINT shared_work");
  bool keep = false;
  try {
    keep = work(connection);
  } catch (...) {
    // A failure SQLite answered by rolling back the whole transaction leaves no savepoint.
    if (!sqlite3_get_autocommit(connection.db())) {
      connection.execute(u"ROLLBACK TO shared_work");
      connection.execute(u"RELEASE shared_work");
    }
    throw;
  }
  if (!keep) connection.execute(u"ROLLBACK TO shared_work");
  connection.execute(u"RELEASE shared_work");
  return keep;
}

}  // namespace

void DbLiteDatabase::RunInSharedCommit(const SharedWork& work) {
  if (HeldByThisThread()) {
    RunInSavepoint(*writer_, work);
    return;
  }
  QueuedWork mine{&work, nullptr, false};
  std::unique_lock<std::mutex> lock(batchMutex_);
  batchQueue_.push_back(&mine);
  while (!mine.done) {
    if (batchLeader_) {
      batchDone_.wait(lock);
      continue;
    }
    // This thread runs what is queued, its own work with it, while the next arrivals queue.
    batchLeader_ = true;
    std::vector<QueuedWork*> batch;
    batch.swap(batchQueue_);
    lock.unlock();
    RunBatch(batch);
    lock.lock();
    for (QueuedWork* queued : batch) queued->done = true;
    batchLeader_ = false;
    batchDone_.notify_all();
  }
  lock.unlock();
  if (mine.error) std::rethrow_exception(mine.error);
}

void DbLiteDatabase::RunBatch(const std::vector<QueuedWork*>& batch) {
  std::exception_ptr whole;  // a failure that ends the batch for everyone still kept
  AcquireWrite();
  try {
    sqlite3_connection& connection = *writer_;
    // The write lock before anything is read: another process's writer is waited out within
    // the busy time-out, where a read first would fail at its first write, at once.
    connection.execute(u"BEGIN IMMEDIATE");
    for (QueuedWork* queued : batch) {
      try {
        RunInSavepoint(connection, *queued->work);
      } catch (...) {
        queued->error = std::current_exception();
        // The transaction is gone with the work's failure: nothing of the batch was kept.
        if (sqlite3_get_autocommit(connection.db())) {
          whole = queued->error;
          break;
        }
      }
    }
    if (!whole) connection.execute(u"COMMIT");
  } catch (...) {
    whole = std::current_exception();
  }
  if (whole)
    for (QueuedWork* queued : batch)
      if (!queued->error) queued->error = whole;
  // Rolls back what a failure left open.
  ReleaseWrite();
}

DbLiteWrite::DbLiteWrite(std::shared_ptr<DbLiteDatabase> db)
    : db_(std::move(db)), connection_(&db_->AcquireWrite()) {}

DbLiteWrite::~DbLiteWrite() {
  if (db_) db_->ReleaseWrite();
}

DbLiteRead::DbLiteRead(std::shared_ptr<DbLiteDatabase> db) : db_(std::move(db)) {
  if (db_->HeldByThisThread()) {
    connection_ = &db_->WriteConnection();
  } else {
    own_ = db_->TakeReader();
    connection_ = own_.get();
  }
}

DbLiteRead::~DbLiteRead() {
  if (db_ && own_) db_->GiveBackReader(std::move(own_));
}
