// The engine's SQLite database: one file reached through one write connection and a set of
// read connections, in WAL mode so that readers and the writer never wait for each other.
//
// A writing operation leases the write connection for its whole length (DbLiteWrite): no other
// thread's statements or transaction can run on it in between, so one operation's rollback can
// never undo another's rows. A reading operation leases a read connection of its own
// (DbLiteRead), which sees only committed rows. The leases keep the database alive, so the
// engine may replace it (another path) while operations still run on the old one.
#pragma once

#include "dataaccess/sqlite3x/sqlite3_connection.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DbLiteDatabase {
 public:
  // Opens the write connection on the file, which must exist (the set-up wizard makes it; one
  // made here would be empty and stand in its way): WAL journal, a busy time-out of 60 s for
  // other processes' locks, the gethour function. Throws sqlite3x::database_error when the file
  // is missing or cannot be opened.
  explicit DbLiteDatabase(const std::u16string& path);
  ~DbLiteDatabase();

  DbLiteDatabase(const DbLiteDatabase&) = delete;
  DbLiteDatabase& operator=(const DbLiteDatabase&) = delete;

  const std::u16string& Path() const { return path_; }
  // False once an operation left the write connection closed: the engine then opens anew.
  bool IsOpen() const { return !closed_.load(); }

  // Lease internals, used by DbLiteWrite and DbLiteRead.
  // Waits for the write connection; a thread that holds it already takes it again.
  sqlite3x::sqlite3_connection& AcquireWrite();
  // Gives one level back; the last level rolls back a transaction the operation left open.
  void ReleaseWrite();
  // For long work done in short write leases (the clean-up): returns once no thread waits for
  // the write connection any more, or after maxWaitMs, so waiting job appends go first.
  void YieldWrite(int maxWaitMs);
  // While a long writer (the clean-up) runs, commits on the write connection leave the log as
  // it is instead of copying it into the database file: the long writer checkpoints between
  // its transactions, outside the write lease, so no job append pays for copying the long
  // writer's pages. Pairs nest; the last Resume brings the automatic checkpoints back.
  void PauseAutoCheckpoint();
  void ResumeAutoCheckpoint();
  // True when the calling thread holds the write connection.
  bool HeldByThisThread() const { return writeOwner_.load() == std::this_thread::get_id(); }
  sqlite3x::sqlite3_connection& WriteConnection() { return *writer_; }
  // An idle read connection, or a new one. Throws sqlite3x::database_error.
  std::unique_ptr<sqlite3x::sqlite3_connection> TakeReader();
  // Keeps a clean reader for the next lease; drops a closed one or one left in a transaction.
  void GiveBackReader(std::unique_ptr<sqlite3x::sqlite3_connection> reader);

  // Runs the work on the write connection in one transaction with the work other threads hand
  // in meanwhile, each in a savepoint of its own, and commits them together: one sync to disk
  // for all, and the write connection is held only for the writes and the commit. Returns once
  // the commit is done. Work that returns false has its changes rolled back; work that throws
  // is rolled back alone and its exception is thrown here. When the commit fails, every caller
  // whose work was kept gets the failure. On a thread that holds the write connection already
  // the work runs at once, inside whatever transaction that thread has open.
  using SharedWork = std::function<bool(sqlite3x::sqlite3_connection&)>;
  void RunInSharedCommit(const SharedWork& work);

 private:
  static constexpr size_t kMaxIdleReaders = 16;

  const std::u16string path_;
  std::unique_ptr<sqlite3x::sqlite3_connection> writer_;  // the one write connection
  std::mutex writeMutex_;                                 // held by the write lease's thread
  std::atomic<std::thread::id> writeOwner_{};             // thread holding writeMutex_
  int writeDepth_ = 0;                                    // nested leases of the owner
  std::atomic<int> writeWaiters_{0};                      // threads blocked on writeMutex_
  std::atomic<bool> closed_{false};                       // the write connection was closed
  int checkpointPauses_ = 0;                              // open pauses; guarded by writeMutex_

  struct QueuedWork {
    const SharedWork* work;
    std::exception_ptr error;
    bool done = false;
  };
  void RunBatch(const std::vector<QueuedWork*>& batch);

  std::mutex batchMutex_;
  std::condition_variable batchDone_;
  std::vector<QueuedWork*> batchQueue_;  // guarded by batchMutex_
  bool batchLeader_ = false;             // a thread runs a batch; guarded by batchMutex_

  std::mutex readersMutex_;
  std::vector<std::unique_ptr<sqlite3x::sqlite3_connection>> idleReaders_;  // guarded by readersMutex_
};

// The write connection, held from construction to destruction. Nested leases on one thread
// share the connection (and whatever transaction the outer one began). Commands made on it
// must be destroyed before the lease.
class DbLiteWrite {
 public:
  explicit DbLiteWrite(std::shared_ptr<DbLiteDatabase> db);
  ~DbLiteWrite();
  DbLiteWrite(DbLiteWrite&& other) noexcept = default;
  DbLiteWrite(const DbLiteWrite&) = delete;
  DbLiteWrite& operator=(const DbLiteWrite&) = delete;
  DbLiteWrite& operator=(DbLiteWrite&&) = delete;

  sqlite3x::sqlite3_connection& operator*() const { return *connection_; }
  sqlite3x::sqlite3_connection* operator->() const { return connection_; }

 private:
  std::shared_ptr<DbLiteDatabase> db_;  // null once moved from
  sqlite3x::sqlite3_connection* connection_;
};

// A read connection for this thread alone, from construction to destruction. On a thread that
// holds the write lease it is the write connection, so the operation sees its own rows.
class DbLiteRead {
 public:
  explicit DbLiteRead(std::shared_ptr<DbLiteDatabase> db);
  ~DbLiteRead();
  DbLiteRead(DbLiteRead&& other) noexcept = default;
  DbLiteRead(const DbLiteRead&) = delete;
  DbLiteRead& operator=(const DbLiteRead&) = delete;
  DbLiteRead& operator=(DbLiteRead&&) = delete;

  sqlite3x::sqlite3_connection& operator*() const { return *connection_; }
  sqlite3x::sqlite3_connection* operator->() const { return connection_; }

 private:
  std::shared_ptr<DbLiteDatabase> db_;                  // null once moved from
  std::unique_ptr<sqlite3x::sqlite3_connection> own_;  // null when borrowing the writer
  sqlite3x::sqlite3_connection* connection_;
};
