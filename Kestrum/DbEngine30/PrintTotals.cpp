// Printed and rejected pages and cost per user, computer or printer over a range of days.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

// Adds one row of totals: printed rows make the record, rejected rows complete it.
// Only users (2), computers (3) and printers (4) have totals.
static bool KnownKind(int32_t kind) { return kind == 2 || kind == 3 || kind == 4; }

static void AddTotals(std::map<int32_t, PrintInfoRecord>& info, int32_t status, int32_t id, int64_t pages,
                      int64_t cost) {
  auto it = info.find(id);
  if (status == 1) {
    if (it != info.end()) return;
    PrintInfoRecord record;
    record.PrintedPages = pages;
    record.PrintedCost = cost;
    record.ID = id;
    info.emplace(id, record);
    return;
  }
  if (it == info.end()) {
    PrintInfoRecord record;
    record.ID = id;
    it = info.emplace(id, record).first;
  }
  it->second.RejectedPages = pages;
  it->second.RejectedCost = cost;
}

bool CDbEngine::LoadPrintInfo(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin, time_t end) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadPrintInfoDbLite(info, kind, begin, end)
                                  : LoadPrintInfoDb(info, kind, begin, end);
}

bool CDbEngine::LoadPrintInfoDbLite(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin,
                                    time_t end) {
  info.clear();
  if (!DbLiteReady(*this)) return false;
  if (!KnownKind(kind)) {
    ReportError(u"unknown object kind", -1, "DbEngine30", "CDbEngine::LoadPrintInfoDbLite", __LINE__);
    return false;
  }
  try {
    auto db = LeaseDbLiteRead();
    for (int32_t status : {1, 0}) {
      sqlite3x::sqlite3_command query(
          *db, PrintInfoSql(kDbSqlite, kind, status, DateIdFromTime(begin), DateIdFromTime(end)));
      sqlite3x::sqlite3_cursor row = query.executecursor();
      while (row.step())
        AddTotals(info, status, row.getint(0), row.isnull(1) ? 0 : row.getint64(1), row.isnull(2) ? 0 : row.getint64(2));
    }
    return true;
  }
  PRINTLOG_LITE_CATCH("CDbEngine::LoadPrintInfoDbLite", false)
}

bool CDbEngine::LoadPrintInfoDb(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin, time_t end) {
  info.clear();
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);
  guard.connection = m_ADOConn.LoadDb4Read(m_connString);
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return false;
  if (!KnownKind(kind)) {
    ReportError(u"unknown object kind", -1, "DbEngine30", "CDbEngine::LoadPrintInfoDb", __LINE__);
    return false;
  }
  try {
    for (int32_t status : {1, 0}) {
      CADORecordset rs(db);
      if (!rs.Open(EscapeSql(PrintInfoSql(m_dbType, kind, status, DateIdFromTime(begin), DateIdFromTime(end))),
                   CADORecordset::openQuery))
        continue;
      for (; !rs.IsEof(); rs.MoveNext()) {
        long id = 0;
        rs.GetFieldValue(u"ID", id);
        // The sums come as 64-bit integers, decimals or floating values by engine: read whole.
        std::u16string pages, cost;
        if (!rs.IsFieldNull(1)) rs.GetFieldValue(u"TPages", pages);
        if (!rs.IsFieldNull(2)) rs.GetFieldValue(u"TCost", cost);
        AddTotals(info, status, static_cast<int32_t>(id), NumberFromText(pages), NumberFromText(cost));
      }
      rs.Close();
    }
    return true;
  }
  PRINTLOG_ADO_CATCH(guard, "CDbEngine::LoadPrintInfoDb", false)
}
