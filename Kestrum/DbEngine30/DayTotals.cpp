// The totals of one day beside those of a comparison range of days, for the dashboard's
// "today against the average day" figures.
#include "Kestrum/DbEngine30/DashboardSql.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace {

// The out-values of one call, by reference.
struct DayTotals {
  int32_t& dayPrintedPages;
  int32_t& dayRejectedPages;
  int64_t& dayPrintedCost;
  int64_t& dayRejectedCost;
  int32_t& dayPrinters;
  int32_t& dayUsers;
  int32_t& dayComputers;
  int32_t& rangePrintedPages;
  int32_t& rangeRejectedPages;
  int64_t& rangePrintedCost;
  int64_t& rangeRejectedCost;
  int32_t& rangePrinterDays;
  int32_t& rangeUserDays;
  int32_t& rangeComputerDays;
};

}  // namespace

static void Take(const DayTotalsStatement& step, DirRow& row, DayTotals& t) {
  switch (step.use) {
    case DayTotalsUse::kDayPrinted:
      t.dayPrintedPages = PagesTotal(row.Int64(0));
      t.dayPrintedCost = row.Int64(1);
      break;
    case DayTotalsUse::kDayObjects:
      t.dayPrinters = row.Int(2);
      t.dayUsers = row.Int(3);
      t.dayComputers = row.Int(4);
      break;
    case DayTotalsUse::kDayPrinters: t.dayPrinters = row.Int(0); break;
    case DayTotalsUse::kDayUsers: t.dayUsers = row.Int(0); break;
    case DayTotalsUse::kDayComputers: t.dayComputers = row.Int(0); break;
    case DayTotalsUse::kDayRejected:
      t.dayRejectedPages = PagesTotal(row.Int64(0));
      t.dayRejectedCost = row.Int64(1);
      break;
    case DayTotalsUse::kRangePrinted:
      AddPages(t.rangePrintedPages, row.Int64(0));
      t.rangePrintedCost += row.Int64(1);
      AddPages(t.rangePrinterDays, row.Int64(2));
      AddPages(t.rangeUserDays, row.Int64(3));
      AddPages(t.rangeComputerDays, row.Int64(4));
      break;
    case DayTotalsUse::kRangePrintedSums:
      AddPages(t.rangePrintedPages, row.Int64(0));
      t.rangePrintedCost += row.Int64(1);
      break;
    case DayTotalsUse::kRangePrinterDays: AddPages(t.rangePrinterDays, row.Int64(1)); break;
    case DayTotalsUse::kRangeUserDays: AddPages(t.rangeUserDays, row.Int64(1)); break;
    case DayTotalsUse::kRangeComputerDays: AddPages(t.rangeComputerDays, row.Int64(1)); break;
    case DayTotalsUse::kRangeRejected:
      AddPages(t.rangeRejectedPages, row.Int64(0));
      t.rangeRejectedCost += row.Int64(1);
      break;
    case DayTotalsUse::kRangeStatusSums:
      if (row.Int(1) == 1) {
        AddPages(t.rangePrintedPages, row.Int64(2));
        t.rangePrintedCost += row.Int64(3);
      } else {
        AddPages(t.rangeRejectedPages, row.Int64(2));
        t.rangeRejectedCost += row.Int64(3);
      }
      break;
    case DayTotalsUse::kDayAll:
      t.dayPrintedPages = PagesTotal(row.Int64(0));
      t.dayPrintedCost = row.Int64(1);
      t.dayRejectedPages = PagesTotal(row.Int64(2));
      t.dayRejectedCost = row.Int64(3);
      t.dayPrinters = row.Int(4);
      t.dayUsers = row.Int(5);
      t.dayComputers = row.Int(6);
      break;
    case DayTotalsUse::kRangeAll:
      AddPages(t.rangePrintedPages, row.Int64(1));
      t.rangePrintedCost += row.Int64(2);
      AddPages(t.rangeRejectedPages, row.Int64(3));
      t.rangeRejectedCost += row.Int64(4);
      AddPages(t.rangePrinterDays, row.Int64(5));
      AddPages(t.rangeUserDays, row.Int64(6));
      AddPages(t.rangeComputerDays, row.Int64(7));
      break;
    case DayTotalsUse::kRangeFirstTimes:
    case DayTotalsUse::kRangeFirstTimesLess: {
      const int64_t n = step.use == DayTotalsUse::kRangeFirstTimes ? row.Int64(2) : -row.Int64(2);
      switch (row.Int(0)) {
        case 2: AddPages(t.rangeUserDays, n); break;
        case 3: AddPages(t.rangeComputerDays, n); break;
        case 4: AddPages(t.rangePrinterDays, n); break;
        default: break;
      }
      break;
    }
    case DayTotalsUse::kRangeObjectDays:
      AddPages(t.rangeUserDays, row.Int64(1));
      AddPages(t.rangeComputerDays, row.Int64(2));
      break;
  }
}

static void EntriesInfoReport1(int32_t dbType, const SqlRunFn& run, bool beforeTime, time_t day, time_t rangeBegin,
                               time_t rangeEnd, DayTotals& totals) {
  const bool range = DateIdFromTime(rangeBegin) <= DateIdFromTime(rangeEnd);
  const bool kept = range && !beforeTime && KeepsEntryTotals(dbType, run);
  const bool firstTimes = range && beforeTime && KeepsEntryFirstTimes(dbType, run);
  bool hourSums = false;
  if (firstTimes && dbType == kDbSqlite && KeepsEntryTotals(dbType, run))
    run(OddTimesSql(rangeBegin, rangeEnd), [&](DirRow& row) { hourSums = row.Int(0) == 0; });
  for (const DayTotalsStatement& step :
       DayTotalsStatements(dbType, beforeTime, day, rangeBegin, rangeEnd, kept, firstTimes, hourSums))
    run(step.statement, [&](DirRow& row) { Take(step, row, totals); });
}

void CDbEngine::GetEntriesInfoReport1(bool beforeTime, time_t day, time_t rangeBegin, time_t rangeEnd,
                                      int32_t& dayPrintedPages, int32_t& dayRejectedPages, int64_t& dayPrintedCost,
                                      int64_t& dayRejectedCost, int32_t& dayPrinters, int32_t& dayUsers,
                                      int32_t& dayComputers, int32_t& rangePrintedPages, int32_t& rangeRejectedPages,
                                      int64_t& rangePrintedCost, int64_t& rangeRejectedCost,
                                      int32_t& rangePrinterDays, int32_t& rangeUserDays, int32_t& rangeComputerDays) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetEntriesInfoReport1DbLite(beforeTime, day, rangeBegin, rangeEnd, dayPrintedPages, dayRejectedPages,
                                dayPrintedCost, dayRejectedCost, dayPrinters, dayUsers, dayComputers,
                                rangePrintedPages, rangeRejectedPages, rangePrintedCost, rangeRejectedCost,
                                rangePrinterDays, rangeUserDays, rangeComputerDays);
  else
    GetEntriesInfoReport1Db(beforeTime, day, rangeBegin, rangeEnd, dayPrintedPages, dayRejectedPages, dayPrintedCost,
                            dayRejectedCost, dayPrinters, dayUsers, dayComputers, rangePrintedPages,
                            rangeRejectedPages, rangePrintedCost, rangeRejectedCost, rangePrinterDays, rangeUserDays,
                            rangeComputerDays);
}

void CDbEngine::GetEntriesInfoReport1DbLite(bool beforeTime, time_t day, time_t rangeBegin, time_t rangeEnd,
                                            int32_t& dayPrintedPages, int32_t& dayRejectedPages,
                                            int64_t& dayPrintedCost, int64_t& dayRejectedCost, int32_t& dayPrinters,
                                            int32_t& dayUsers, int32_t& dayComputers, int32_t& rangePrintedPages,
                                            int32_t& rangeRejectedPages, int64_t& rangePrintedCost,
                                            int64_t& rangeRejectedCost, int32_t& rangePrinterDays,
                                            int32_t& rangeUserDays, int32_t& rangeComputerDays) {
  DayTotals totals{dayPrintedPages,   dayRejectedPages,   dayPrintedCost,   dayRejectedCost,   dayPrinters,
                   dayUsers,          dayComputers,       rangePrintedPages, rangeRejectedPages, rangePrintedCost,
                   rangeRejectedCost, rangePrinterDays,   rangeUserDays,    rangeComputerDays};
  RunDbLite<bool>(*this, false, nullptr, "CDbEngine::GetEntriesInfoReport1DbLite", false, [&](DirSql& sql) {
    EntriesInfoReport1(kDbSqlite, LiteRunner(sql), beforeTime, day, rangeBegin, rangeEnd, totals);
    return true;
  });
}

void CDbEngine::GetEntriesInfoReport1Db(bool beforeTime, time_t day, time_t rangeBegin, time_t rangeEnd,
                                        int32_t& dayPrintedPages, int32_t& dayRejectedPages, int64_t& dayPrintedCost,
                                        int64_t& dayRejectedCost, int32_t& dayPrinters, int32_t& dayUsers,
                                        int32_t& dayComputers, int32_t& rangePrintedPages,
                                        int32_t& rangeRejectedPages, int64_t& rangePrintedCost,
                                        int64_t& rangeRejectedCost, int32_t& rangePrinterDays, int32_t& rangeUserDays,
                                        int32_t& rangeComputerDays) {
  DayTotals totals{dayPrintedPages,   dayRejectedPages,   dayPrintedCost,   dayRejectedCost,   dayPrinters,
                   dayUsers,          dayComputers,       rangePrintedPages, rangeRejectedPages, rangePrintedCost,
                   rangeRejectedCost, rangePrinterDays,   rangeUserDays,    rangeComputerDays};
  RunDb<bool>(*this, false, nullptr, "CDbEngine::GetEntriesInfoReport1Db", false, [&](DirSql& sql) {
    EntriesInfoReport1(m_dbType, AdoRunner(*this, sql), beforeTime, day, rangeBegin, rangeEnd, totals);
    return true;
  });
}
