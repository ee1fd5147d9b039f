// The print-log entry of a decided job together with its charge. The entry, its details row
// and the charge are one transaction: a job is charged only when its entry is stored, and an
// entry is stored only with its charge. The charge takes the job's cost off each stored
// balance (never a balance computed earlier), so jobs charging one quota at once all count.
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DbLiteDatabase.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/ADORowset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

#include <algorithm>

static int64_t Unsigned(int32_t value) { return static_cast<int64_t>(static_cast<uint32_t>(value)); }


int32_t CDbEngine::AppendJobToLog(const EntryRecord& entry, const std::u16string& info,
                                  const std::vector<uint32_t>& chargeIds, uint32_t* shortQuota,
                                  uint32_t printServerId, int32_t* logged) {
  if (shortQuota) *shortQuota = 0;
  if (logged) *logged = 0;
  if (!IsDbConfigured()) return 0;
  return GetDbType() == kDbSqlite ? AppendJobToLogDbLite(entry, info, chargeIds, shortQuota, printServerId, logged)
                                  : AppendJobToLogDb(entry, info, chargeIds, shortQuota, printServerId, logged);
}

int32_t CDbEngine::AppendJobToLogDbLite(const EntryRecord& entry, const std::u16string& info,
                                        const std::vector<uint32_t>& chargeIds, uint32_t* shortQuota,
                                        uint32_t printServerId, int32_t* logged) {
  return RunDbLiteSteps<int32_t>(*this, nullptr, "CDbEngine::AppendJobToLogDbLite", 0, [&]() -> int32_t {
    const std::vector<uint32_t> quotas = ChargedQuotaList(chargeIds);
    // A job that costs 0 is marked charged too, with a record of 0 from each quota it would pay:
    // a correction that prices it later charges those quotas, once.
    const bool charged = !quotas.empty();
    std::u16string when;
    TimeToText(entry.DTime, when, 1);
    std::u16string guid;
    const bool hasGuid = !info.empty() && JobGuidOfInfo(info, guid);
    int32_t id = 0;
    uint32_t short_ = 0;
    int32_t known = 0;
    // Jobs appended at the same time share one commit; each job's rows and charge stay
    // together in its own savepoint, and the caller hears of its job only once it is on disk.
    CurrentDbLite()->RunInSharedCommit([&](sqlite3x::sqlite3_connection& db) -> bool {
      id = 0;
      auto sql = MakeDirSqlOn(db);
      // One job identity is logged and charged once: the test runs on the one writer, in the
      // savepoint that would append it.
      if (logged && hasGuid && (known = FindLoggedJobOn(*sql, guid, printServerId)) != 0) return false;
      if ((short_ = TakeJobCost(*sql, quotas, entry.Cost, shortQuota != nullptr)) != 0)
        return false;  // rolled back: nothing stored, nothing charged
      {
        sqlite3x::sqlite3_command insert(
            db, u"INSERT INTO Entries (" + std::u16string(kEntryColumns) +
                    u",Charged) VALUES (NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        BindDbLiteEntry(insert, entry, when);
        insert.bind(17, charged ? 1 : 0);
        insert.execute();
      }
      id = static_cast<int32_t>(db.lastinsertid());
      if (charged) RecordJobCharge(*sql, id, quotas, entry.Cost);
      if (!info.empty()) {
        sqlite3x::sqlite3_command insert(db, u"INSERT INTO EntriesExt (ID,Info,JobGUID) VALUES (?,?,?)");
        insert.bind(1, id);
        insert.bind(2, info);
        if (hasGuid)
          insert.bind(3, guid.substr(0, kJobGuidColumnWidth));
        else
          insert.bind(3);
        insert.execute();
      }
      return true;
    });  // a failed commit throws: nothing was stored, nothing charged
    if (known != 0) {
      *logged = known;
      return 0;
    }
    if (short_ != 0) {
      *shortQuota = short_;
      return 0;
    }
    return id;
  });
}

// The entry's columns and values, as the statements of the server databases insert them.
static constexpr std::u16string_view kInsertEntryOnlySql =
    u"INSERT INTO Entries (DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,"
    u"Copies,Color,Duplex,JobSize,Cost,Status,Reason,Charged) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
static const std::u16string kInsertEntrySql = std::u16string(kInsertEntryOnlySql) + u" RETURNING ID";
static SqlArgs EntryArgs(const EntryRecord& entry, bool charged) {
  return {ArgInt(DateIdFromTime(entry.DTime)),
          ArgInt(entry.UserID),
          ArgInt(entry.ComputerID),
          ArgInt(entry.PrinterID),
          ArgInt(entry.PaperTypeID),
          ArgText(ShortenText(entry.Document, kAdoEntryTextLimit)),
          ArgText(ShortenText(entry.Datatype, kAdoEntryTextLimit)),
          ArgTime(entry.DTime),
          ArgInt(Unsigned(entry.TotalPages)),
          ArgInt(Unsigned(entry.Copies)),
          ArgInt(entry.Color == 1 ? 1 : 0),
          ArgInt(entry.Duplex == 1 ? 1 : 0),
          ArgBigInt(Unsigned(entry.JobSize)),
          ArgBigInt(entry.Cost.value),
          ArgInt(entry.Status),
          ArgInt(entry.Reason),
          ArgInt(charged ? 1 : 0)};
}

// The details row's Info and JobGUID values.
static void AppendDetailArgs(const std::u16string& info, SqlArgs& args) {
  std::u16string guid;
  const bool hasGuid = JobGuidOfInfo(info, guid);
  args.push_back(ArgText(info));
  args.push_back(hasGuid ? ArgText(guid.substr(0, kJobGuidColumnWidth)) : ArgNull());
}

// The entry, with details its EntriesExt row, and the record of its charge, in one statement on
// PostgreSQL; the new entry's ID, 0 when none came back.
static int32_t InsertJobEntryPg(DirSql& sql, const EntryRecord& entry, const std::u16string& info,
                                const std::vector<uint32_t>& charge) {
  SqlArgs args = EntryArgs(entry, !charge.empty());
  std::u16string statement = u"WITH NewEntry AS (" + std::u16string(kInsertEntrySql) + u")";
  if (!info.empty()) {
    statement += u", NewExt AS (INSERT INTO EntriesExt (ID,Info,JobGUID) SELECT ID, ?, ? FROM NewEntry)";
    AppendDetailArgs(info, args);
  }
  if (!charge.empty()) {
    args.push_back(ArgBigInt(entry.Cost.value));  // the amount's marker comes before the quotas'
    std::u16string rows;
    for (uint32_t quota : charge) {
      rows += rows.empty() ? u"(CAST(? AS INTEGER))" : u",(CAST(? AS INTEGER))";
      args.push_back(ArgInt(quota));
    }
    statement += u", NewCharge AS (INSERT INTO EntryCharges (EntryID,QuotaID,Amount) SELECT NewEntry.ID, Taken.QuotaID, "
                 u"CAST(? AS BIGINT) FROM NewEntry CROSS JOIN (VALUES " +
                 rows + u") AS Taken (QuotaID))";
  }
  int32_t id = 0;
  sql.QueryInt(statement + u" SELECT ID FROM NewEntry", args, id);
  return id;
}

// The same on MariaDB, which inserts into one table per statement: the entry with its ID back,
// then its details and its charge's record.
static int32_t InsertJobEntryMy(DirSql& sql, const EntryRecord& entry, const std::u16string& info,
                                const std::vector<uint32_t>& charge) {
  int32_t id = 0;
  const std::shared_ptr<CADOConnection> connection = sql.AdoDatabase()->GetActiveConnection();
  if (connection && ADOResyncFormOf(connection->DbmsName(), connection->DbmsVersion()) == ADOResyncForm::Returning) {
    sql.QueryInt(kInsertEntrySql, EntryArgs(entry, !charge.empty()), id);
  } else if (sql.Execute(std::u16string(kInsertEntryOnlySql), EntryArgs(entry, !charge.empty())) == 1) {
    // MySQL, and MariaDB before 10.5, have no INSERT ... RETURNING.
    sql.QueryInt(u"SELECT LAST_INSERT_ID()", {}, id);
  }
  if (id == 0) return 0;
  if (!info.empty()) {
    SqlArgs args = {ArgInt(id)};
    AppendDetailArgs(info, args);
    sql.Execute(u"INSERT INTO EntriesExt (ID,Info,JobGUID) VALUES (?,?,?)", args);
  }
  if (!charge.empty()) RecordJobCharge(sql, id, charge, entry.Cost);
  return id;
}

int32_t CDbEngine::AppendJobToLogDb(const EntryRecord& entry, const std::u16string& info,
                                    const std::vector<uint32_t>& chargeIds, uint32_t* shortQuota,
                                    uint32_t printServerId, int32_t* logged) {
  const std::vector<uint32_t> quotas = ChargedQuotaList(chargeIds);
  const bool charged = !quotas.empty();  // at cost 0 too, as on SQLite
  return RunDb<int32_t>(*this, true, nullptr, "CDbEngine::AppendJobToLogDb", 0, [&](DirSql& sql) -> int32_t {
    CADODatabase* db = sql.AdoDatabase();
    // On Oracle the id is the highest plus one: two appends of this server must not read the
    // same highest id.
    std::unique_ptr<CGlobalMutexLock> oracleLock;
    // The job's reads, when they were grouped on this connection, become this transaction's
    // start: the job commits once.
    if (const std::shared_ptr<CADOConnection> connection = db->GetActiveConnection()) connection->JoinGroupedReads();
    CADOTransaction transaction(db);
    std::u16string guid;
    if (logged && !info.empty() && JobGuidOfInfo(info, guid)) {
      if (const int32_t known = FindLoggedJobOn(sql, guid, printServerId)) {
        *logged = known;
        return 0;  // the transaction rolls back: nothing stored, nothing charged
      }
    }
    if (const uint32_t short_ = LockAndTakeJobCost(sql, quotas, entry.Cost, shortQuota != nullptr)) {
      *shortQuota = short_;
      return 0;  // the transaction rolls back: nothing stored, nothing charged
    }
    if (m_dbType == kDbPostgreSql || m_dbType == kDbMySql) {
      // The entry's insert takes its totals rows, which every append shares: the entry, its
      // details and its charge's record follow one another at once (on PostgreSQL in one
      // statement), so those rows stay locked only until the commit follows.
      const std::vector<uint32_t> charge = charged ? quotas : std::vector<uint32_t>{};
      const int32_t id = m_dbType == kDbPostgreSql ? InsertJobEntryPg(sql, entry, info, charge)
                                                   : InsertJobEntryMy(sql, entry, info, charge);
      if (id == 0) return 0;
      transaction.Commit();
      if (transaction.IsActive()) {
        ReportError(u"commit failed", 0, "DbEngine30", "CDbEngine::AppendJobToLogDb", __LINE__);
        return 0;
      }
      return id;
    }
    int32_t id = 0;
    if (m_dbType == kDbOracle) {
      oracleLock = std::make_unique<CGlobalMutexLock>(u"EntriesID");
      CADORecordset highest(db);
      if (highest.Open(u"SELECT MAX(ID) FROM Entries", CADORecordset::openQuery)) {
        long max = 0;
        if (!highest.IsEof() && !highest.IsFieldEmpty(0)) highest.GetFieldValue(0, max);
        id = static_cast<int32_t>(max) + 1;
        highest.Close();
      }
    }
    {
      CADORecordset rs(db);
      if (!rs.Open(u"Entries", CADORecordset::openTable)) return 0;
      rs.AddNew();
      if (m_dbType == kDbOracle) rs.SetFieldValue(u"ID", static_cast<long>(id));
      rs.SetFieldValue(u"DateID", static_cast<long>(DateIdFromTime(entry.DTime)));
      rs.SetFieldValue(u"UserID", static_cast<long>(entry.UserID));
      rs.SetFieldValue(u"ComputerID", static_cast<long>(entry.ComputerID));
      rs.SetFieldValue(u"PrinterID", static_cast<long>(entry.PrinterID));
      rs.SetFieldValue(u"PaperTypeID", static_cast<long>(entry.PaperTypeID));
      rs.SetFieldValue(u"Document", ShortenText(entry.Document, kAdoEntryTextLimit));
      rs.SetFieldValue(u"Datatype", ShortenText(entry.Datatype, kAdoEntryTextLimit));
      rs.SetFieldValue(u"DTime", LocalDateValue(entry.DTime));
      rs.SetFieldValue(u"TotalPages", static_cast<long>(Unsigned(entry.TotalPages)));
      rs.SetFieldValue(u"Copies", static_cast<long>(Unsigned(entry.Copies)));
      rs.SetFieldValue(u"Color", static_cast<long>(entry.Color == 1 ? 1 : 0));
      rs.SetFieldValue(u"Duplex", static_cast<long>(entry.Duplex == 1 ? 1 : 0));
      rs.SetFieldValue(u"JobSize", static_cast<long>(Unsigned(entry.JobSize)));
      rs.SetFieldValue(u"Cost", static_cast<long>(entry.Cost.value));
      rs.SetFieldValue(u"Status", static_cast<long>(entry.Status));
      rs.SetFieldValue(u"Reason", static_cast<long>(entry.Reason));
      rs.SetFieldValue(u"Charged", static_cast<long>(charged ? 1 : 0));
      if (!rs.Update()) return 0;
      if (m_dbType != kDbOracle) {
        long assigned = 0;
        rs.GetFieldValue(u"ID", assigned);
        id = static_cast<int32_t>(assigned);
      }
      rs.Close();
    }
    if (!info.empty()) {
      CADORecordset rs(db);
      if (!rs.Open(u"EntriesExt", CADORecordset::openTable)) return 0;
      rs.AddNew();
      rs.SetFieldValue(u"ID", static_cast<long>(id));
      rs.SetFieldValue(u"Info", info);
      std::u16string guid;
      if (JobGuidOfInfo(info, guid)) rs.SetFieldValue(u"JobGUID", guid.substr(0, kJobGuidColumnWidth));
      if (!rs.Update()) return 0;
      rs.Close();
    }
    if (charged) RecordJobCharge(sql, id, quotas, entry.Cost);
    transaction.Commit();
    if (transaction.IsActive()) {
      ReportError(u"commit failed", 0, "DbEngine30", "CDbEngine::AppendJobToLogDb", __LINE__);
      return 0;
    }
    return id;
  });
}
