// Entry details (EntriesExt): the job's information document of each print-log entry, and the
// look-up of an entry by the job's GUID.
//
// The GUID is also kept in the indexed column JobGUID when the row is written, so that the
// look-up reads only the few rows of that GUID instead of parsing every document of two days.
// The document stays the authority: a candidate counts only when its document's first JobGUID
// element equals the GUID exactly.
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogPages.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

// The GUID column's value of a document: empty when it has none.
static std::u16string GuidColumnOf(const std::u16string& info) {
  std::u16string guid;
  if (!JobGuidOfInfo(info, guid)) return {};
  return guid.substr(0, kJobGuidColumnWidth);
}

static void BindGuid(sqlite3x::sqlite3_command& command, int index, const std::u16string& guid) {
  if (guid.empty())
    command.bind(index);
  else
    command.bind(index, guid);
}

void CDbEngine::AppendToLogExtDbLite(int32_t id, std::u16string info) {
  RunDbLite<bool>(*this, true, nullptr, "CDbEngine::AppendToLogExtDbLite", false, [&](DirSql& sql) -> bool {
    sqlite3x::sqlite3_connection* db = sql.LiteConnection();
    sqlite3x::sqlite3_transaction transaction(*db);
    {
      sqlite3x::sqlite3_command insert(*db, u"INSERT INTO EntriesExt (ID,Info,JobGUID) VALUES (?,?,?)");
      insert.bind(1, id);
      insert.bind(2, info);
      BindGuid(insert, 3, GuidColumnOf(info));
      insert.execute();
    }
    transaction.commit();
    return true;
  });
}

void CDbEngine::AppendToLogExtDb(int32_t id, std::u16string info) {
  RunDb<bool>(*this, true, nullptr, "CDbEngine::AppendToLogExtDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADOTransaction transaction(db);
    CADORecordset rs(db);
    if (!rs.Open(u"EntriesExt", CADORecordset::openTable)) return true;
    rs.AddNew();
    rs.SetFieldValue(u"ID", static_cast<long>(id));
    rs.SetFieldValue(u"Info", info);
    const std::u16string guid = GuidColumnOf(info);
    if (!guid.empty()) rs.SetFieldValue(u"JobGUID", guid);
    if (!rs.Update()) return true;
    rs.Close();
    transaction.Commit();
    return true;
  });
}

bool CDbEngine::QuickGetEntryExt(int32_t id, std::u16string& info) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? QuickGetEntryExtDbLite(id, info) : QuickGetEntryExtDb(id, info);
}

bool CDbEngine::QuickGetEntryExtDbLite(int32_t id, std::u16string& info) {
  return RunDbLite<bool>(*this, false, nullptr, "CDbEngine::QuickGetEntryExtDbLite", false, [&](DirSql& sql) -> bool {
    bool found = false;
    sql.Query(u"SELECT ID,Info FROM EntriesExt WHERE ID = ?", {ArgInt(id)}, [&](DirRow& row) {
      if (row.IsNull(1)) return true;
      info = row.Text(1);
      found = true;
      return false;
    });
    return found;
  });
}

bool CDbEngine::QuickGetEntryExtDb(int32_t id, std::u16string& info) {
  return RunDb<bool>(*this, false, nullptr, "CDbEngine::QuickGetEntryExtDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(Format(u"SELECT * FROM EntriesExt WHERE ID = %i", id)), CADORecordset::openQuery))
      return false;
    if (rs.GetRecordCount() == 0) {
      rs.Close();
      return false;
    }
    std::u16string text;
    rs.GetFieldValue(u"Info", text);
    rs.Close();
    info = text;
    return true;
  });
}

void CDbEngine::QuickGetEntryExts(const std::vector<int32_t>& ids, std::map<int32_t, std::u16string>& infos) {
  if (!IsDbConfigured() || ids.empty()) return;
  // The ids are numbers of our own rows, written into the text.
  const std::u16string query =
      u"SELECT ID,Info FROM EntriesExt WHERE " + IdInSql(u"ID", std::vector<int64_t>(ids.begin(), ids.end()));
  auto read = [&](DirSql& sql) -> bool {
    sql.Query(query, {}, [&](DirRow& row) {
      if (!row.IsNull(1)) infos.emplace(row.Int(0), row.Text(1));
      return true;
    });
    return true;
  };
  if (GetDbType() == kDbSqlite)
    RunDbLite<bool>(*this, false, nullptr, "CDbEngine::QuickGetEntryExtsDbLite", false, read);
  else
    RunDb<bool>(*this, false, nullptr, "CDbEngine::QuickGetEntryExtsDb", false, read);
}

bool CDbEngine::ChangeEntryExt(int32_t id, std::u16string info) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? ChangeEntryExtDbLite(id, info) : ChangeEntryExtDb(id, info);
}

bool CDbEngine::ChangeEntryExtDbLite(int32_t id, std::u16string info) {
  const char* name = "CDbEngine::ChangeEntryExtDbLite";
  return RunDbLite<bool>(*this, true, u"EntriesExt", name, false, [&](DirSql& sql) -> bool {
    sqlite3x::sqlite3_connection* db = sql.LiteConnection();
    sqlite3x::sqlite3_transaction transaction(*db);
    std::u16string stored;
    {
      sqlite3x::sqlite3_command read(*db, u"SELECT Info FROM EntriesExt WHERE ID = ?");
      read.bind(1, id);
      stored = read.executestring();  // no row: "nothing to read"
    }
    if (stored.empty()) return false;
    {
      sqlite3x::sqlite3_command update(
          *db, u"UPDATE EntriesExt SET Info = ?, JobGUID = CASE WHEN JobGUID IS NULL THEN NULL ELSE ? END WHERE ID = ?");
      update.bind(1, info);
      BindGuid(update, 2, GuidColumnOf(info));
      update.bind(3, id);
      update.execute();
    }
    transaction.commit();
    return true;
  });
}

bool CDbEngine::ChangeEntryExtDb(int32_t id, std::u16string info) {
  return RunDb<bool>(*this, true, nullptr, "CDbEngine::ChangeEntryExtDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADOTransaction transaction(db);
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(Format(u"SELECT * FROM EntriesExt WHERE ID = %i", id)), CADORecordset::openQuery))
      return false;
    if (rs.GetRecordCount() == 0) {
      rs.Close();
      return false;
    }
    rs.MoveFirst();
    rs.Edit();
    const bool cleared = rs.IsFieldNull(u"JobGUID");
    rs.SetFieldValue(u"Info", info);
    const std::u16string guid = GuidColumnOf(info);
    if (guid.empty() || cleared)
      rs.SetFieldValue(u"JobGUID", CADOVariant::MakeNull());
    else
      rs.SetFieldValue(u"JobGUID", guid);
    if (!rs.Update()) return false;
    rs.Close();
    transaction.Commit();
    return !transaction.IsActive();
  });
}

bool CDbEngine::RemoveLogExt(int32_t id) {
  if (!IsDbConfigured()) return false;
  CGlobalMutexLock lock(u"EntriesExt");
  return GetDbType() == kDbSqlite ? RemoveLogExtDbLite(id) : RemoveLogExtDb(id);
}

bool CDbEngine::RemoveLogExtDbLite(int32_t id) {
  return DeleteLogRowDbLite(u"EntriesExt", id, "CDbEngine::RemoveLogExtDbLite");
}

bool CDbEngine::RemoveLogExtDb(int32_t id) { return DeleteLogRowDb(u"EntriesExt", id, "CDbEngine::RemoveLogExtDb"); }

int32_t CDbEngine::QuickGetPrintID4JobGuid(std::u16string guid, int32_t days) {
  if (!IsDbConfigured()) return 0;
  return GetDbType() == kDbSqlite ? QuickGetPrintID4JobGuidDbLite(guid, days) : QuickGetPrintID4JobGuidDb(guid, days);
}

// The candidates of a GUID, lowest id first, among the entries of the days from firstDay on.
static std::u16string JobGuidLookupSql(int32_t firstDay) {
  return Format(
      u"SELECT EntriesExt.ID, EntriesExt.Info FROM EntriesExt INNER JOIN Entries ON Entries.ID = EntriesExt.ID "
      u"WHERE EntriesExt.JobGUID = ? AND Entries.DateID >= %i ORDER BY EntriesExt.ID ASC",
      firstDay);
}

static bool DocumentHoldsGuid(const std::u16string& info, const std::u16string& guid) {
  std::u16string found;
  return JobGuidOfInfo(info, found) && found == guid;
}

static int32_t FirstDayOfSearch(int32_t days) {
  return DateIdFromTime(time(nullptr) - static_cast<time_t>(days) * 24 * 60 * 60);
}

int32_t CDbEngine::QuickGetPrintID4JobGuidDbLite(std::u16string guid, int32_t days) {
  const char* name = "CDbEngine::QuickGetPrintID4JobGuidDbLite";
  return RunDbLite<int32_t>(*this, false, nullptr, name, 0, [&](DirSql& sql) -> int32_t {
    if (guid.empty()) return 0;
    int32_t found = 0;
    sql.Query(JobGuidLookupSql(FirstDayOfSearch(days)), {ArgText(guid.substr(0, kJobGuidColumnWidth))},
              [&](DirRow& row) {
                if (row.IsNull(1) || !DocumentHoldsGuid(row.Text(1), guid)) return true;
                found = row.Int(0);
                return false;
              });
    return found;
  });
}

int32_t CDbEngine::QuickGetPrintID4JobGuidDb(std::u16string guid, int32_t days) {
  if (guid.empty()) return 0;
  return RunDb<int32_t>(*this, false, nullptr, "CDbEngine::QuickGetPrintID4JobGuidDb", 0, [&](DirSql& sql) -> int32_t {
    CADODatabase* db = sql.AdoDatabase();
    CADOCommand query(db, JobGuidLookupSql(FirstDayOfSearch(days)));
    query.AddParameter(u"guid", ADOTypeVarWChar, CADOParameter::paramInput, static_cast<long>(kJobGuidColumnWidth),
                       guid.substr(0, kJobGuidColumnWidth));
    CADORecordset rs(db);
    if (!rs.Execute(&query)) return 0;
    for (; !rs.IsEof(); rs.MoveNext()) {
      std::u16string info;
      rs.GetFieldValue(1, info);
      if (DocumentHoldsGuid(info, guid)) {
        long id = 0;
        rs.GetFieldValue(0, id);
        return static_cast<int32_t>(id);
      }
    }
    return 0;
  });
}

bool CDbEngine::EntryAnswersForJob(int32_t id, const std::u16string& guid) {
  if (!IsDbConfigured() || guid.empty()) return false;
  auto body = [&](DirSql& sql) -> bool {
    bool answers = false;
    sql.Query(u"SELECT Info FROM EntriesExt WHERE ID = ? AND JobGUID = ?",
              {ArgInt(id), ArgText(guid.substr(0, kJobGuidColumnWidth))}, [&](DirRow& row) {
                answers = !row.IsNull(0) && DocumentHoldsGuid(row.Text(0), guid);
                return false;
              });
    return answers;
  };
  const char* name = "CDbEngine::EntryAnswersForJob";
  return Dispatch(*this, false, [&] { return RunDbLite<bool>(*this, false, nullptr, name, false, body); },
                  [&] { return RunDb<bool>(*this, false, nullptr, name, false, body); });
}

int32_t CDbEngine::FindLoggedJobOn(DirSql& sql, const std::u16string& guid, uint32_t printServerId) {
  if (guid.empty() || printServerId == 0) return 0;
  int32_t found = 0;
  sql.Query(
      u"SELECT EntriesExt.ID, EntriesExt.Info FROM EntriesExt INNER JOIN Entries ON Entries.ID = EntriesExt.ID "
      u"INNER JOIN Printers ON Printers.ID = Entries.PrinterID WHERE EntriesExt.JobGUID = ? AND Printers.ComputerID = ? "
      u"ORDER BY EntriesExt.ID ASC",
      {ArgText(guid.substr(0, kJobGuidColumnWidth)), ArgInt(printServerId)}, [&](DirRow& row) {
        if (row.IsNull(1) || !DocumentHoldsGuid(row.Text(1), guid)) return true;
        found = row.Int(0);
        return false;
      });
  return found;
}

int32_t CDbEngine::FindLoggedJob(const std::u16string& guid, uint32_t printServerId) {
  if (!IsDbConfigured()) return 0;
  const char* name = "CDbEngine::FindLoggedJob";
  if (GetDbType() == kDbSqlite)
    return RunDbLite<int32_t>(*this, false, nullptr, name, 0,
                              [&](DirSql& sql) { return FindLoggedJobOn(sql, guid, printServerId); });
  return RunDb<int32_t>(*this, false, nullptr, name, 0,
                        [&](DirSql& sql) { return FindLoggedJobOn(sql, guid, printServerId); });
}
