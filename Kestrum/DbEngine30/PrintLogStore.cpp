// The print log (Entries): append, read, change the decision, remove.
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/Amount.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

static int64_t Unsigned(int32_t value) { return static_cast<int64_t>(static_cast<uint32_t>(value)); }

int32_t CDbEngine::AppendToLogDbLite(const EntryRecord& entry) {
  return RunDbLite<int32_t>(*this, true, nullptr, "CDbEngine::AppendToLogDbLite", 0, [&](DirSql& sql) -> int32_t {
    std::u16string when;
    TimeToText(entry.DTime, when, 1);
    sqlite3x::sqlite3_connection* db = sql.LiteConnection();
    sqlite3x::sqlite3_transaction transaction(*db);
    {
      sqlite3x::sqlite3_command insert(
          *db, u"INSERT INTO Entries (" + std::u16string(kEntryColumns) +
                   u") VALUES (NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
      BindDbLiteEntry(insert, entry, when);
      insert.execute();
    }
    // The write lease keeps every other insert off this connection until the commit.
    const int32_t id = static_cast<int32_t>(db->lastinsertid());
    transaction.commit();  // a failed commit throws: no id of a row that was rolled back
    return id;
  });
}

int32_t CDbEngine::AppendToLogDb(const EntryRecord& entry) {
  return RunDb<int32_t>(*this, true, nullptr, "CDbEngine::AppendToLogDb", 0, [&](DirSql& sql) -> int32_t {
    CADODatabase* db = sql.AdoDatabase();
    // On Oracle the id is the highest plus one: two appends of this server must not read the
    // same highest id.
    std::unique_ptr<CGlobalMutexLock> oracleLock;
    CADOTransaction transaction(db);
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
    if (!rs.Update()) return 0;
    if (m_dbType != kDbOracle) {
      long assigned = 0;
      rs.GetFieldValue(u"ID", assigned);
      id = static_cast<int32_t>(assigned);
    }
    rs.Close();
    transaction.Commit();
    if (transaction.IsActive()) {
      // The lease's guard rolls the row back: the caller must not take the id for a stored entry.
      ReportError(u"commit failed", 0, "DbEngine30", "CDbEngine::AppendToLogDb", __LINE__);
      return 0;
    }
    return id;
  });
}

bool CDbEngine::QuickGetEntry(int32_t id, EntryRecord& entry) { return FindEntry(id, entry) == Lookup::kFound; }

// Fills the record from a row selected with kEntryColumns.
void ReadEntryRow(DirRow& row, EntryRecord& entry) {
  entry.ID = row.Int(0);
  entry.UserID = row.Int(2);
  entry.ComputerID = row.Int(3);
  entry.PrinterID = row.Int(4);
  entry.PaperTypeID = row.Int(5);
  entry.Document = row.Text(6);
  entry.Datatype = row.Text(7);
  row.Time(8, entry.DTime);
  entry.TotalPages = row.Int(9);
  entry.Copies = row.Int(10);
  entry.Color = row.Flag(11);
  entry.Duplex = row.Flag(12);
  entry.JobSize = row.Int(13);
  entry.Cost = row.Amount(14);
  entry.Status = row.Int(15);
  entry.Reason = row.Int(16);
}

// Fills the record from the current row of a "SELECT *" on Entries.
void ReadEntryRowDb(CADORecordset& rs, EntryRecord& entry) {
  long v = 0;
  auto field = [&](const char16_t* name) {
    v = 0;
    rs.GetFieldValue(name, v);
    return static_cast<int32_t>(v);
  };
  entry.ID = field(u"ID");
  field(u"DateID");
  entry.UserID = field(u"UserID");
  entry.ComputerID = field(u"ComputerID");
  entry.PrinterID = field(u"PrinterID");
  entry.PaperTypeID = field(u"PaperTypeID");
  entry.Document.clear();
  rs.GetFieldValue(u"Document", entry.Document);
  entry.Datatype.clear();
  rs.GetFieldValue(u"Datatype", entry.Datatype);
  CADODateTime when = CADODateTime::Null();
  if (!rs.IsFieldNull(u"DTime")) rs.GetFieldValue(u"DTime", when);
  entry.DTime = CDbEngine::DateToTime(when);
  entry.TotalPages = field(u"TotalPages");
  entry.Copies = field(u"Copies");
  entry.Color = field(u"Color") == 1 ? 1 : 0;
  entry.Duplex = field(u"Duplex") == 1 ? 1 : 0;
  entry.JobSize = field(u"JobSize");
  // A cost may pass 32 bits: read whole, as the 64-bit value it is.
  CADOVariant cost, wide;
  rs.GetFieldValue(u"Cost", cost);
  entry.Cost = CAmount{!cost.IsEmptyOrNull() && cost.ChangeType(CADOVariant::I8, wide) == 0 ? wide.GetInteger() : 0};
  entry.Status = field(u"Status");
  entry.Reason = field(u"Reason");
}

static CDbEngine::Lookup FindEntryIn(CDbEngine& engine, bool lite, int32_t id, EntryRecord& entry) {
  using Lookup = CDbEngine::Lookup;
  if (lite) {
    return RunDbLite<Lookup>(engine, false, nullptr, "CDbEngine::QuickGetEntryDbLite", Lookup::kFailed,
                             [&](DirSql& sql) -> Lookup {
                               bool found = false;
                               sql.Query(u"SELECT " + std::u16string(kEntryColumns) + u" FROM Entries WHERE ID = ?",
                                         {ArgInt(id)}, [&](DirRow& row) {
                                           ReadEntryRow(row, entry);
                                           found = true;
                                           return false;
                                         });
                               return found ? Lookup::kFound : Lookup::kMissing;
                             });
  }
  return RunDb<Lookup>(engine, false, nullptr, "CDbEngine::QuickGetEntryDb", Lookup::kFailed, [&](DirSql& sql) -> Lookup {
    CADODatabase* db = sql.AdoDatabase();
    CADORecordset rs(db);
    if (!rs.Open(engine.EscapeSql(Format(u"SELECT * FROM Entries WHERE ID = %i", id)), CADORecordset::openQuery))
      return Lookup::kFailed;
    if (rs.GetRecordCount() == 0) {
      rs.Close();
      return Lookup::kMissing;
    }
    ReadEntryRowDb(rs, entry);
    rs.Close();
    return Lookup::kFound;
  });
}

CDbEngine::Lookup CDbEngine::FindEntry(int32_t id, EntryRecord& entry) {
  if (!IsDbConfigured()) return Lookup::kMissing;
  return FindEntryIn(*this, GetDbType() == kDbSqlite, id, entry);
}
bool CDbEngine::QuickGetEntryDbLite(int32_t id, EntryRecord& entry) {
  return FindEntryIn(*this, true, id, entry) == Lookup::kFound;
}
bool CDbEngine::QuickGetEntryDb(int32_t id, EntryRecord& entry) {
  return FindEntryIn(*this, false, id, entry) == Lookup::kFound;
}

bool CDbEngine::ChangeEntry(int32_t id, EntryRecord entry) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? ChangeEntryDbLite(id, entry) : ChangeEntryDb(id, entry);
}

bool CDbEngine::ChangeEntryDbLite(int32_t id, EntryRecord entry) {
  return RunDbLite<bool>(*this, true, u"Entries", "CDbEngine::ChangeEntryDbLite", false, [&](DirSql& sql) -> bool {
    sqlite3x::sqlite3_connection* db = sql.LiteConnection();
    sqlite3x::sqlite3_transaction transaction(*db);
    db->execute(u"UPDATE Entries SET Status = " + IntToText(entry.Status) + u" WHERE ID = " + IntToText(id));
    db->execute(u"UPDATE Entries SET Reason = " + IntToText(entry.Reason) + u" WHERE ID = " + IntToText(id));
    transaction.commit();
    return true;
  });
}

bool CDbEngine::ChangeEntryDb(int32_t id, EntryRecord entry) {
  return RunDb<bool>(*this, true, nullptr, "CDbEngine::ChangeEntryDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADOTransaction transaction(db);
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(Format(u"SELECT * FROM Entries WHERE ID = %i", id)), CADORecordset::openQuery)) return false;
    if (rs.GetRecordCount() == 0) {
      rs.Close();
      return false;
    }
    rs.Edit();
    rs.SetFieldValue(u"Status", static_cast<long>(entry.Status));
    rs.SetFieldValue(u"Reason", static_cast<long>(entry.Reason));
    if (!rs.Update()) return false;
    rs.Close();
    transaction.Commit();
    return !transaction.IsActive();
  });
}

bool CDbEngine::RemoveLog(int32_t id) {
  if (!IsDbConfigured()) return false;
  CGlobalMutexLock lock(u"Entries");
  return GetDbType() == kDbSqlite ? RemoveLogDbLite(id) : RemoveLogDb(id);
}

// The entry and the record of its charge, together; the entry first, as every writer of both
// takes them.
static bool RemoveEntryRows(DirSql& sql, int32_t id) {
  sql.Begin();
  sql.Execute(u"DELETE FROM Entries WHERE ID = ?", {ArgInt(id)});
  ForgetJobCharge(sql, id);
  sql.Commit();
  return true;
}

bool CDbEngine::RemoveLogDbLite(int32_t id) {
  return RunDbLite<bool>(*this, true, nullptr, "CDbEngine::RemoveLogDbLite", false,
                         [&](DirSql& sql) { return RemoveEntryRows(sql, id); });
}

bool CDbEngine::RemoveLogDb(int32_t id) {
  return RunDb<bool>(*this, true, nullptr, "CDbEngine::RemoveLogDb", false,
                     [&](DirSql& sql) { return RemoveEntryRows(sql, id); });
}

bool CDbEngine::DeleteLogRowDbLite(std::u16string_view table, int32_t id, const char* name) {
  return RunDbLite<bool>(*this, true, nullptr, name, false, [&](DirSql& sql) -> bool {
    sqlite3x::sqlite3_connection* db = sql.LiteConnection();
    db->execute(Format(u"DELETE FROM %s WHERE ID = %u", table, static_cast<uint32_t>(id)));
    return true;
  });
}

bool CDbEngine::DeleteLogRowDb(std::u16string_view table, int32_t id, const char* name) {
  return RunDb<bool>(*this, true, nullptr, name, false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADOTransaction transaction(db);
    CADOCommand command(db, EscapeSql(Format(u"DELETE FROM %s WHERE ID = %u", table, static_cast<uint32_t>(id))));
    command.Execute();
    transaction.Commit();
    return !transaction.IsActive();
  });
}
