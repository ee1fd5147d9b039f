// Printed and rejected pages and cost per user, computer or printer over a range of days.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"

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

// The totals of both statuses on the twin's back end. The sums come as 64-bit integers on
// SQLite and as integers, decimals or floating values on the server engines: read whole.
static bool ReadPrintInfo(CDbEngine& engine, DirSql& sql, int32_t dbType, std::map<int32_t, PrintInfoRecord>& info,
                          int32_t kind, time_t begin, time_t end) {
  for (int32_t status : {1, 0}) {
    std::u16string statement = PrintInfoSql(dbType, kind, status, DateIdFromTime(begin), DateIdFromTime(end));
    if (!sql.IsSqlite()) statement = engine.EscapeSql(statement);
    sql.EachRow(statement, {}, [&](DirRow& row) {
      auto sum = [&](int col) -> int64_t {
        if (row.IsNull(col)) return 0;
        return sql.IsSqlite() ? row.Int64(col) : NumberFromText(row.Text(col));
      };
      AddTotals(info, status, row.Int(0), sum(1), sum(2));
    });
  }
  return true;
}

bool CDbEngine::LoadPrintInfoDbLite(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin,
                                    time_t end) {
  info.clear();
  return RunDbLite<bool>(*this, false, nullptr, "CDbEngine::LoadPrintInfoDbLite", false, [&](DirSql& sql) {
    if (!KnownKind(kind)) {
      ReportError(u"unknown object kind", -1, "DbEngine30", "CDbEngine::LoadPrintInfoDbLite", __LINE__);
      return false;
    }
    return ReadPrintInfo(*this, sql, kDbSqlite, info, kind, begin, end);
  });
}

bool CDbEngine::LoadPrintInfoDb(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin, time_t end) {
  info.clear();
  return RunDb<bool>(*this, false, nullptr, "CDbEngine::LoadPrintInfoDb", false, [&](DirSql& sql) {
    if (!KnownKind(kind)) {
      ReportError(u"unknown object kind", -1, "DbEngine30", "CDbEngine::LoadPrintInfoDb", __LINE__);
      return false;
    }
    return ReadPrintInfo(*this, sql, m_dbType, info, kind, begin, end);
  });
}
