// Lists read from the print log: the entries of an object over a period, the newest entry ids,
// and one page of the ids that pass the timeline's filters.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/GlobalMutexLock.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"

void CDbEngine::GetEntries(int32_t kind, int32_t objectId, int32_t period, std::list<EntryRecord>& entries, time_t from,
                           time_t to) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetEntriesDbLite(kind, objectId, period, entries, from, to);
  else
    GetEntriesDb(kind, objectId, period, entries, from, to);
}

void CDbEngine::GetEntriesDbLite(int32_t kind, int32_t objectId, int32_t period, std::list<EntryRecord>& entries,
                                 time_t from, time_t to) {
  ResolveLogPeriod(period, time(nullptr), from, to);
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetEntriesDbLite", false, [&](DirSql& sql) -> bool {
    sql.EachRow(EntriesQuerySql(kDbSqlite, kind, period, DateIdFromTime(from), DateIdFromTime(to), objectId), {},
                [&](DirRow& row) {
                  EntryRecord entry;
                  ReadEntryRow(row, entry);
                  CGlobalMutexLock lock(u"Entries");
                  entries.push_back(entry);
                });
    return true;
  });
}

void CDbEngine::GetEntriesDb(int32_t kind, int32_t objectId, int32_t period, std::list<EntryRecord>& entries,
                             time_t from, time_t to) {
  ResolveLogPeriod(period, time(nullptr), from, to);
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetEntriesDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(EntriesQuerySql(m_dbType, kind, period, DateIdFromTime(from), DateIdFromTime(to), objectId)),
                 CADORecordset::openQuery))
      return true;
    for (; !rs.IsEof(); rs.MoveNext()) {
      EntryRecord entry;
      ReadEntryRowDb(rs, entry);
      CGlobalMutexLock lock(u"Entries");
      entries.push_back(entry);
    }
    rs.Close();
    return true;
  });
}

void CDbEngine::GetEntriesLastNum(uint32_t count, std::list<int32_t>& ids, int32_t heldOnly) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetEntriesLastNumDbLite(count, ids, heldOnly);
  else
    GetEntriesLastNumDb(count, ids, heldOnly);
}

void CDbEngine::GetEntriesLastNumDbLite(uint32_t count, std::list<int32_t>& ids, int32_t heldOnly) {
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetEntriesLastNumDbLite", false, [&](DirSql& sql) -> bool {
    sql.EachRow(EntriesLastNumSql(kDbSqlite, count, heldOnly), {}, [&](DirRow& row) {
      const int32_t id = row.Int(0);
      CGlobalMutexLock lock(u"Entries");
      ids.push_back(id);
    });
    return true;
  });
}

void CDbEngine::GetEntriesLastNumDb(uint32_t count, std::list<int32_t>& ids, int32_t heldOnly) {
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetEntriesLastNumDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(EntriesLastNumSql(m_dbType, count, heldOnly)), CADORecordset::openQuery)) return true;
    for (; !rs.IsEof(); rs.MoveNext()) {
      long id = 0;
      rs.GetFieldValue(u"ID", id);
      CGlobalMutexLock lock(u"Entries");
      ids.push_back(static_cast<int32_t>(id));
    }
    rs.Close();
    return true;
  });
}

void CDbEngine::GetEntriesIDs(int32_t serverId, int32_t groupId, int32_t printerId, int32_t userId,
                              int32_t computerId, int32_t paperTypeId, int32_t pagesCompare, int32_t pages,
                              int32_t useColor, int32_t color, int32_t useDuplex, int32_t duplex, int32_t sizeCompare,
                              int32_t size, int32_t costCompare, CAmount cost, int32_t useStatus, int32_t status,
                              int32_t useReason, int32_t reason, int32_t period, time_t from, time_t to,
                              std::u16string sort, int32_t page, int32_t pageSize, int32_t& total,
                              std::vector<int32_t>& ids) {
  if (!IsDbConfigured()) return;
  ResolveLogPeriod(period, time(nullptr), from, to);
  EntryIdFilter filter{serverId, groupId,  printerId,   userId, computerId,  paperTypeId, pagesCompare,
                       pages,    useColor, color,       useDuplex, duplex,   sizeCompare, size,
                       costCompare, cost,  useStatus,   status, useReason,   reason,      period,
                       DateIdFromTime(from), DateIdFromTime(to)};
  if (GetDbType() == kDbSqlite)
    GetEntriesIDsDbLite(filter, sort, page, pageSize, total, ids);
  else
    GetEntriesIDsDb(filter, sort, page, pageSize, total, ids);
}

void CDbEngine::GetEntriesIDsDbLite(const EntryIdFilter& filter, const std::u16string& sort, int32_t page,
                                    int32_t pageSize, int32_t& total, std::vector<int32_t>& ids) {
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetEntriesIDsDbLite", false, [&](DirSql& sql) -> bool {
    if (page < 1) page = 1;
    if (pageSize < 1) pageSize = 20;
    ids.clear();
    // Only the page is read: SQLite skips the rows before it instead of handing them over.
    sql.EachRow(EntriesIdsSql(kDbSqlite, filter, sort) + u" LIMIT ? OFFSET ?",
                {ArgInt(pageSize), ArgInt(int64_t{page - 1} * pageSize)},
                [&](DirRow& row) { ids.push_back(row.Int(0)); });
    (void)total;  // not counted on SQLite: the timeline does not read it
    return true;
  });
}

void CDbEngine::GetEntriesIDsDb(const EntryIdFilter& filter, const std::u16string& sort, int32_t page,
                                int32_t pageSize, int32_t& total, std::vector<int32_t>& ids) {
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetEntriesIDsDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    if (page < 1) page = 1;
    if (pageSize < 1) pageSize = 20;
    ids.clear();
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(EntriesIdsSql(m_dbType, filter, sort)), CADORecordset::openQuery)) return true;
    const uint32_t count = rs.GetRecordCount();
    total = static_cast<int32_t>(count);
    if (count != 0) {
      rs.SetPageSize(pageSize);
      if (page <= rs.GetPageCount()) {
        rs.SetAbsolutePage(page);
        for (int32_t i = 0; i < pageSize && !rs.IsEof(); ++i, rs.MoveNext()) {
          long id = 0;
          rs.GetFieldValue(0, id);
          ids.push_back(static_cast<int32_t>(id));
        }
      }
    }
    rs.Close();
    return true;
  });
}
