// The engine's one bound-statement layer: the statements of every store (directory, print log,
// details, events, totals, reports), written once and run on either back end. Values are
// always bound to "?" markers, never written into the statement text; SELECTs name their
// columns, which are read by position on both back ends.
//
// An operation's twin makes a DirSql for its back end (LiteDirSql on the engine's SQLite
// database, AdoDirSql on a leased pool connection), hands it to the operation's body and
// catches its back end's exception at the boundary (RunDbLite, RunDb). Readers that walk a
// cursor or recordset of their own reach the connection underneath through the DirSql.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/GlobalMutexLock.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADOVariant.h"
#include "dataaccess/sqlite3x/database_error.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One value bound to a "?" marker.
struct SqlArg {
  enum Kind { kInt, kText, kReal, kTime, kNull, kBigInt } kind = kInt;
  int64_t i = 0;
  std::u16string s;
  double d = 0;
  time_t t = 0;
};
inline SqlArg ArgInt(int64_t v) { return SqlArg{SqlArg::kInt, v, {}, 0, 0}; }
inline SqlArg ArgText(std::u16string v) { return SqlArg{SqlArg::kText, 0, std::move(v), 0, 0}; }
inline SqlArg ArgReal(double v) { return SqlArg{SqlArg::kReal, 0, {}, v, 0}; }
// A value of a BIGINT column on a server database (an integer on SQLite).
inline SqlArg ArgBigInt(int64_t v) { return SqlArg{SqlArg::kBigInt, v, {}, 0, 0}; }
// A money value: a BIGINT column on every engine.
inline SqlArg ArgAmount(CAmount v) { return ArgBigInt(v.value); }
inline SqlArg ArgNull() { return SqlArg{SqlArg::kNull, 0, {}, 0, 0}; }
// A local time: text "YYYY-MM-DD hh:mm:ss.000" on SQLite, a date value on a server database.
inline SqlArg ArgTime(time_t v) { return SqlArg{SqlArg::kTime, 0, {}, 0, v}; }
using SqlArgs = std::vector<SqlArg>;

// A local time as the date value the server databases store (and ArgTime binds there).
CADODateTime LocalDateValue(time_t value);

// The current row of a query; columns count from 0.
class DirRow {
 public:
  virtual ~DirRow() = default;
  virtual bool IsNull(int col) = 0;
  virtual int32_t Int(int col) = 0;  // NULL: 0
  virtual double Real(int col) = 0;  // NULL: 0
  virtual std::u16string Text(int col) = 0;  // NULL: ""
  // A time column into value. SQLite: a text that does not parse leaves value as it was; a
  // server database: NULL reads as 2000-01-01 00:00:00 local.
  virtual void Time(int col, time_t& value) = 0;
  // A column that may pass the 32-bit range (sums); NULL: 0.
  virtual int64_t Int64(int col) = 0;
  // A time column: true and the value when it holds a readable time; NULL or unreadable: false
  // and value as it was.
  virtual bool TimeIfSet(int col, time_t& value) = 0;
  // A money column; NULL: 0.
  CAmount Amount(int col) { return CAmount{Int64(col)}; }
  // A flag column: 1 only when it holds 1.
  int32_t Flag(int col) { return Int(col) == 1 ? 1 : 0; }
};
using DirRowFn = std::function<void(DirRow&)>;

class DirSql {
 public:
  virtual ~DirSql() = default;
  // Runs a statement; the number of rows it changed.
  virtual int32_t Execute(const std::u16string& sql, const SqlArgs& args = {}) = 0;
  // Calls each for every row until it returns false.
  virtual void Query(const std::u16string& sql, const SqlArgs& args, const std::function<bool(DirRow&)>& each) = 0;
  // A transaction for the rest of this object's life; rolled back unless committed.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // A change met no row: SQLite reports it as the failure "nothing to read", a server
  // database stays quiet.
  virtual void MissingRow() = 0;
  virtual bool IsSqlite() const = 0;

  // Calls each for every row.
  void EachRow(const std::u16string& sql, const SqlArgs& args, const DirRowFn& each);
  // The connection underneath, for readers that walk a cursor or recordset of their own; null
  // on the other back end.
  virtual sqlite3x::sqlite3_connection* LiteConnection() = 0;
  virtual CADODatabase* AdoDatabase() = 0;

  // Column 0 of the first row; false when there is none.
  bool QueryInt(const std::u16string& sql, const SqlArgs& args, int32_t& value);
  // The table's highest ID plus 1; 1 for an empty table.
  int32_t NextId(const std::u16string& table);
};

// Throws sqlite3x::database_error "database is not open" when the engine has no database.
std::unique_ptr<DirSql> MakeLiteDirSql(CDbEngine& engine, bool write);
// Statements on a connection the caller holds, inside the caller's transaction (Begin and
// Commit of the returned object start and end a transaction of their own).
std::unique_ptr<DirSql> MakeDirSqlOn(sqlite3x::sqlite3_connection& connection);
std::unique_ptr<DirSql> MakeDirSqlOn(CADODatabase* database);

// Takes a job's cost off each listed quota (each once) in the caller's transaction. With
// mustCover a limited quota pays only from a stored balance that still covers the cost, so jobs
// racing for one balance cannot overdraw it: the first quota that falls short is returned (the
// caller rolls back), else 0. A quota removed meanwhile falls short too.
uint32_t TakeJobCost(DirSql& sql, const std::vector<uint32_t>& quotas, CAmount cost, bool mustCover);

// The one lock order of every write that changes quotas and print-log entries together (job
// appends, refunds, releases, corrections): first the quotas, in ascending ID order, then the
// entry, then (through the triggers) its totals rows. Called in the caller's transaction before
// it touches an entry; takes the row locks the balance updates would take, changing nothing.
void LockQuotasInOrder(DirSql& sql, const std::vector<uint32_t>& quotas);

// LockQuotasInOrder, then TakeJobCost, when the cost is not 0: on PostgreSQL in one statement.
uint32_t LockAndTakeJobCost(DirSql& sql, const std::vector<uint32_t>& quotas, CAmount cost, bool mustCover);

// What a SELECT needs to read the latest committed rows (and lock them) inside a transaction:
// " FOR UPDATE" where a plain read may see an older snapshot, else nothing.
std::u16string LatestReadSuffix(DirSql& sql);

// The record of what a charge took (table EntryCharges): a row per quota with the amount the
// charge took from it, written in the charge's own transaction. A give-back returns exactly
// the recorded amounts to exactly those quotas; a correction moves them. An entry marked
// charged without rows was charged before the record was kept.
struct ChargedQuota {
  uint32_t quota = 0;
  int64_t amount = 0;  // thousandths
};
// The quotas a charge of the list takes: each once, none of ID 0, in the list's order.
std::vector<uint32_t> ChargedQuotaList(const std::vector<uint32_t>& quotas);
// Records that the entry's charge took `cost` from each quota of the list (ChargedQuotaList).
void RecordJobCharge(DirSql& sql, int32_t entryId, const std::vector<uint32_t>& quotas, CAmount cost);
// The entry's recorded charge in ascending quota ID. latest: read so that what another
// transaction committed meanwhile is seen (on a server database the rows stay locked until
// this one ends): only after the quotas and the entry are locked, in the one lock order.
std::vector<ChargedQuota> ReadJobCharge(DirSql& sql, int32_t entryId, bool latest);
// Moves a recorded charge for a correction of the entry's cost from `stored` to `cost`: a rise
// is taken from the quota's balance, never below 0; a fall gives back what the quota paid
// above the new cost, so a rise the balance could not pay is never given back. The record
// follows. In the caller's transaction, the quota and the entry locked first.
void MoveJobCharge(DirSql& sql, int32_t entryId, const ChargedQuota& charged, int64_t stored, int64_t cost);
// Drops the entry's record (its charge given back, or the entry removed).
void ForgetJobCharge(DirSql& sql, int32_t entryId);

// A leased pool connection (write or read), given back when the object ends; after MarkFailed
// the pool discards it.
class AdoDirSqlHandle {
 public:
  AdoDirSqlHandle(CDbEngine& engine, bool write);
  ~AdoDirSqlHandle();
  bool IsOpen() const;
  DirSql& Sql() { return *sql_; }
  void MarkFailed();
  // The connection's count of changes that may have reached the database for good.
  uint64_t DurableChanges() const;
  // Rolls back what the last statements left open and gives fresh statements on the same
  // connection; false when the connection is not back outside any transaction.
  bool Renew();

 private:
  std::unique_ptr<SetFreeConnOnExit> guard_;
  std::unique_ptr<DirSql> sql_;
};

// A failure of a server database that the same work, run again from its start, may well pass:
// a deadlock or a serialization failure (SQLSTATE 40001 or 40P01; MariaDB and MySQL 1213, and
// 1205 for a lock wait that ran out).
bool IsTransientDbFailure(const std::u16string& sqlState, int32_t nativeError);
// How often an operation's whole transaction runs before such a failure is its failure, and the
// pause before the next run (growing, with some spread so that the runs that collided part).
inline constexpr int kTransientAttempts = 5;
void PauseBeforeRetry(int attempt);

// The engine is on SQLite and its file is open.
inline bool DbLiteReady(CDbEngine& engine) {
  return engine.IsDbConfigured() && engine.GetDbType() == kDbSqlite && engine.LoadDbLite(engine.GetDbLitePath());
}

// The SQLite frame of work that takes and gives back leases of its own (batches that let job
// appends in between): the failure value unless DbLiteReady; the table lock (null: none) is
// held around the body; a database_error is reported under name and gives the failure value.
template <typename R, typename Body>
R RunDbLiteSteps(CDbEngine& engine, const char16_t* lock, const char* name, R failure, Body body) {
  if (!DbLiteReady(engine)) return failure;
  // The table lock comes before any lease, never the other way round.
  std::unique_ptr<CGlobalMutexLock> locked;
  if (lock) locked = std::make_unique<CGlobalMutexLock>(lock);
  try {
    return body();
  } catch (const sqlite3x::database_error& e) {
    engine.ReportError(e.message(), -1, "DbEngine30", name, __LINE__);
    return failure;
  }
}

// The SQLite twin's frame: as RunDbLiteSteps, with the body given statements on a write or a
// read lease held for the whole body. No body runs again after a failure: its transaction took
// the write lock at its start, waiting out another process's writer within the busy time-out,
// and this process has one writer.
template <typename R, typename Body>
R RunDbLite(CDbEngine& engine, bool write, const char16_t* lock, const char* name, R failure, Body body) {
  return RunDbLiteSteps<R>(engine, lock, name, failure, [&]() -> R {
    auto sql = MakeLiteDirSql(engine, write);
    return body(*sql);
  });
}

// The ADO twin's frame: the failure value without a database or an open leased connection; a
// CADOException or CADOComError is reported under name, marks the lease failed and gives the failure value.
// A deadlock or serialization failure runs the body again from its start, on the same
// connection, when nothing of its earlier run can have stayed (no commit, no change outside a
// transaction): up to kTransientAttempts runs in all. The body must set its results afresh on
// each run.
template <typename R, typename Body>
R RunDb(CDbEngine& engine, bool write, const char16_t* lock, const char* name, R failure, Body body) {
  if (!engine.IsDbConfigured()) return failure;
  // The table lock comes before the lease, so a lock holder never waits for the pool's lock.
  std::unique_ptr<CGlobalMutexLock> locked;
  if (lock) locked = std::make_unique<CGlobalMutexLock>(lock);
  AdoDirSqlHandle handle(engine, write);
  if (!handle.IsOpen()) return failure;
  for (int attempt = 1;; ++attempt) {
    const uint64_t before = handle.DurableChanges();
    auto again = [&](const std::u16string& sqlState, int32_t native) {
      if (attempt >= kTransientAttempts || !IsTransientDbFailure(sqlState, native)) return false;
      if (handle.DurableChanges() != before || !handle.Renew()) return false;
      PauseBeforeRetry(attempt);
      return true;
    };
    try {
      return body(handle.Sql());
    } catch (const CADOException& e) {
      if (again(e.SqlState(), e.NativeError())) continue;
      handle.MarkFailed();
      engine.ReportError(e.GetErrorMessage(), e.GetError(), "DbEngine30", name, __LINE__);
      return failure;
    } catch (const CADOComError& e) {
      if (again(e.SqlState(), e.NativeError())) continue;
      handle.MarkFailed();
      engine.ReportError(e.Description(), static_cast<int32_t>(e.Error()), "DbEngine30", name, __LINE__);
      return failure;
    }
  }
}

// Runs the SQLite twin on type 5 and the ADO twin otherwise; failure without a database.
template <typename R, typename Lite, typename Ado>
R Dispatch(CDbEngine& engine, R failure, Lite lite, Ado ado) {
  if (!engine.IsDbConfigured()) return failure;
  return engine.GetDbType() == kDbSqlite ? lite() : ado();
}

// ---- The named objects of the directory ----

// " - removed at " and the time as month/day/two-digit year and 24-hour time with seconds.
std::u16string RemovalMark(time_t now);
// The letters a-z in capitals; nothing else changes.
std::u16string UpperAscii(std::u16string text);

// A table of named objects with the columns of Users and Computers.
struct DirectoryTable {
  std::u16string table;  // also the name of its lock
  bool computer;         // names stored without backslashes, handed out in UNC form
  const char* name;      // operation names are "CDbEngine::" + verb + name + twin ending
  const char16_t* addedKey;  // translation key of the addition event
};
extern const DirectoryTable kComputersTable;
extern const DirectoryTable kUsersTable;

// "CDbEngine::<verb><noun><DbLite|Db>", kept for the life of the program.
const char* TwinName(const char* verb, const char* noun, bool lite);
