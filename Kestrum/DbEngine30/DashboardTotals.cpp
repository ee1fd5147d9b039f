// The dashboard's totals: the savings figures, a printer's page counter and the period totals.
#include "Kestrum/DbEngine30/DashboardSql.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

static void PrintSavings(int32_t dbType, const SqlRunFn& run, time_t& firstJob, int32_t& printedPages,
                         int32_t& rejectedPages) {
  bool seen = false;
  run({FirstJobTimeSql(dbType), {}}, [&](DirRow& row) {
    time_t value = 0;
    if (!seen && row.TimeIfSet(0, value)) firstJob = value;
    seen = true;
  });
  const bool totals = KeepsEntryTotals(dbType, run);
  run({StatusPagesSql(1, totals), {}}, [&](DirRow& row) { printedPages = PagesTotal(row.Int64(0)); });
  run({StatusPagesSql(0, totals), {}}, [&](DirRow& row) { rejectedPages = PagesTotal(row.Int64(0)); });
}

static void PrintCounter(int32_t dbType, const SqlRunFn& run, int32_t kind, int32_t id, time_t since,
                         int32_t& pages) {
  const SqlStatement statement = PrintCounterSql(dbType, kind, id, since);
  pages = 0;
  run(statement, [&](DirRow& row) { pages = PagesTotal(row.Int64(0)); });
}

static void EntriesInfoReport(int32_t dbType, const SqlRunFn& run, int32_t kind, int32_t id, int32_t period,
                              time_t begin, time_t end, int32_t& printedPages, int32_t& rejectedPages,
                              int32_t& allPrintedPages, int32_t& allRejectedPages, int64_t& printedCost,
                              int64_t& rejectedCost, int64_t& allPrintedCost, int64_t& allRejectedCost) {
  ResolveInfoReportPeriod(period, time(nullptr), begin, end);
  struct Step {
    bool withFilter;
    int32_t status;
    int32_t* pages;
    int64_t* cost;
  } steps[] = {
      {true, 1, &printedPages, &printedCost},
      {true, 0, &rejectedPages, &rejectedCost},
      {false, 1, &allPrintedPages, &allPrintedCost},
      {false, 0, &allRejectedPages, &allRejectedCost},
  };
  std::vector<SqlStatement> statements;
  for (const Step& step : steps)
    statements.push_back(InfoReportSql(dbType, kind, id, step.withFilter, period, begin, end, step.status));
  for (const Step& step : steps) {
    *step.pages = 0;
    *step.cost = 0;
  }
  for (size_t i = 0; i < statements.size(); ++i) {
    run(statements[i], [&](DirRow& row) {
      *steps[i].pages = PagesTotal(row.Int64(0));
      *steps[i].cost = row.Int64(1);
    });
  }
}

void CDbEngine::GetPrintSavings(time_t& firstJob, int32_t& printedPages, int32_t& rejectedPages) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetPrintSavingsDbLite(firstJob, printedPages, rejectedPages);
  else
    GetPrintSavingsDb(firstJob, printedPages, rejectedPages);
}

void CDbEngine::GetPrintSavingsDbLite(time_t& firstJob, int32_t& printedPages, int32_t& rejectedPages) {
  firstJob = time(nullptr);
  printedPages = 0;
  rejectedPages = 0;
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetPrintSavingsDbLite", false, [&](DirSql& sql) {
    PrintSavings(kDbSqlite, LiteRunner(sql), firstJob, printedPages, rejectedPages);
    return true;
  });
}

void CDbEngine::GetPrintSavingsDb(time_t& firstJob, int32_t& printedPages, int32_t& rejectedPages) {
  firstJob = time(nullptr);
  printedPages = 0;
  rejectedPages = 0;
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetPrintSavingsDb", false, [&](DirSql& sql) {
    PrintSavings(m_dbType, AdoRunner(*this, sql), firstJob, printedPages, rejectedPages);
    return true;
  });
}

void CDbEngine::GetPrintCounter(int32_t kind, int32_t id, time_t since, int32_t& pages) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetPrintCounterDbLite(kind, id, since, pages);
  else
    GetPrintCounterDb(kind, id, since, pages);
}

void CDbEngine::GetPrintCounterDbLite(int32_t kind, int32_t id, time_t since, int32_t& pages) {
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetPrintCounterDbLite", false, [&](DirSql& sql) {
    PrintCounter(kDbSqlite, LiteRunner(sql), kind, id, since, pages);
    return true;
  });
}

void CDbEngine::GetPrintCounterDb(int32_t kind, int32_t id, time_t since, int32_t& pages) {
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetPrintCounterDb", false, [&](DirSql& sql) {
    PrintCounter(m_dbType, AdoRunner(*this, sql), kind, id, since, pages);
    return true;
  });
}

void CDbEngine::GetEntriesInfoReport(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end,
                                     int32_t& printedPages, int32_t& rejectedPages, int32_t& allPrintedPages,
                                     int32_t& allRejectedPages, int64_t& printedCost, int64_t& rejectedCost,
                                     int64_t& allPrintedCost, int64_t& allRejectedCost) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetEntriesInfoReportDbLite(kind, id, period, begin, end, printedPages, rejectedPages, allPrintedPages,
                               allRejectedPages, printedCost, rejectedCost, allPrintedCost, allRejectedCost);
  else
    GetEntriesInfoReportDb(kind, id, period, begin, end, printedPages, rejectedPages, allPrintedPages,
                           allRejectedPages, printedCost, rejectedCost, allPrintedCost, allRejectedCost);
}

void CDbEngine::GetEntriesInfoReportDbLite(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end,
                                           int32_t& printedPages, int32_t& rejectedPages, int32_t& allPrintedPages,
                                           int32_t& allRejectedPages, int64_t& printedCost, int64_t& rejectedCost,
                                           int64_t& allPrintedCost, int64_t& allRejectedCost) {
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetEntriesInfoReportDbLite", false, [&](DirSql& sql) {
    EntriesInfoReport(kDbSqlite, LiteRunner(sql), kind, id, period, begin, end, printedPages, rejectedPages,
                      allPrintedPages, allRejectedPages, printedCost, rejectedCost, allPrintedCost, allRejectedCost);
    return true;
  });
}

void CDbEngine::GetEntriesInfoReportDb(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end,
                                       int32_t& printedPages, int32_t& rejectedPages, int32_t& allPrintedPages,
                                       int32_t& allRejectedPages, int64_t& printedCost, int64_t& rejectedCost,
                                       int64_t& allPrintedCost, int64_t& allRejectedCost) {
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetEntriesInfoReportDb", false, [&](DirSql& sql) {
    EntriesInfoReport(m_dbType, AdoRunner(*this, sql), kind, id, period, begin, end, printedPages, rejectedPages,
                      allPrintedPages, allRejectedPages, printedCost, rejectedCost, allPrintedCost, allRejectedCost);
    return true;
  });
}
