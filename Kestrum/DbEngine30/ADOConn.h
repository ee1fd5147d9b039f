// The pool of server-database connections: 10 for reading and 5 for writing. Each ADO
// operation of the engine leases one connection for its own length and gives it back through
// its SetFreeConnOnExit guard. An open connection is reused when the next lease asks for the
// same connection string; after every give-back at most one idle connection of each kind stays.
//
// Every pool operation holds the pool's lock for its whole length, opening and closing included;
// the waits between lease attempts are taken without it. The slots live in this process only,
// so the lock is the process's own: taken twice per statement of the engine, a machine-wide
// lock (a file lock) cost more than the lease itself. A thread may take it again (a failure
// reported while it is held may lease a connection to log it). The pool owns every
// connection in it; a lessee only borrows one.
#pragma once

#include "Kestrum/DbEngine30/PooledConnection.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CDbEngine;

class ADOConn {
 public:
  static constexpr int kReadSlots = 10;
  static constexpr int kWriteSlots = 5;
  static constexpr int kLeaseAttempts = 60;
  static constexpr std::chrono::milliseconds kAttemptPause{1000};
  static constexpr int32_t kReadMode = 1;
  static constexpr int32_t kWriteMode = 3;
  static constexpr int32_t kOpenTimeoutSeconds = 60;

  // The pause between lease attempts; tests pass a clock of their own. The pool's own pause
  // ends early when a connection is given back, so a lessee never waits out the whole second
  // behind a slot that is free again.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // All slots empty and free, no owner, no factory (the engine gives it AdoConnectionFactory).
  ADOConn();
  // Deletes every pooled connection, leased or not.
  ~ADOConn();
  ADOConn(const ADOConn&) = delete;
  ADOConn& operator=(const ADOConn&) = delete;

  // The engine through which failures are reported; none: not reported.
  void SetOwner(CDbEngine* owner) { owner_ = owner; }
  // What makes new connections. Without one every lease gives none.
  void SetConnectionFactory(std::shared_ptr<PooledConnectionFactory> factory);
  void SetSleep(Sleep sleep);

  // A leased connection open on the connection string, or null: after 60 attempts 1 s apart
  // while every slot is leased or (reading) while opening fails with an error; at once when the
  // provider refuses without an error or (writing) fails with one. Failures with an error are
  // reported under "ADOConn::LoadDb4Read" / "ADOConn::LoadDb4Write".
  PooledConnection* LoadDb4Read(const std::u16string& connectionString);
  PooledConnection* LoadDb4Write(const std::u16string& connectionString);

  // Gives a leased connection back. After an error, or on Access (type 2), the connection is
  // closed and deleted. A connection the pool does not hold changes nothing. Then sweeps.
  void FreeConnection(PooledConnection* connection, bool error, int32_t dbType);

  // Keeps the first idle connection of each kind and closes and deletes every later idle one
  // that is open.
  void RemoveUnused();

 private:
  struct Slot {
    std::unique_ptr<PooledConnection> connection;  // empty slot: null
    bool inUse = false;                            // leased
  };

  PooledConnection* Lease(Slot* slots, int count, int32_t mode, const std::u16string& connectionString,
                          bool retryFailedOpen, const char* name);
  // Sweeps one kind; false when a close failed (the sweep ends there).
  bool RemoveUnusedOf(Slot* slots, int count);
  void Report(const PooledConnectionError& error, const char* function, int line);

  std::array<Slot, kReadSlots> read_;
  std::array<Slot, kWriteSlots> write_;
  CDbEngine* owner_ = nullptr;
  std::shared_ptr<PooledConnectionFactory> factory_;
  Sleep sleep_;  // set by tests only
  std::recursive_mutex poolMutex_;
  // Give-backs so far, to wake lessees waiting between attempts.
  std::mutex freedMutex_;
  std::condition_variable freed_;
  uint64_t freeCount_ = 0;
};

// The lease guard of one ADO operation, a local of its scope: gives the connection back to the
// pool, whichever way the scope ends. The operation stores its lease in `connection` and sets
// `error` when a database failure was caught while it used the connection.
class SetFreeConnOnExit {
 public:
  SetFreeConnOnExit(ADOConn* pool, int32_t dbType) : pool_(pool), dbType_(dbType) {}
  ~SetFreeConnOnExit();
  SetFreeConnOnExit(const SetFreeConnOnExit&) = delete;
  SetFreeConnOnExit& operator=(const SetFreeConnOnExit&) = delete;

  // The leased connection's CADODatabase; null when nothing was leased.
  CADODatabase* Database() const { return connection ? connection->Database() : nullptr; }

  PooledConnection* connection = nullptr;  // the lease; null: nothing to give back
  int32_t error = 0;                       // 1: discard the connection at give-back

 private:
  ADOConn* pool_;
  int32_t dbType_;  // the engine's type code when the guard was made
};
