// Statement texts of the dashboard totals and of the day and comparison totals, per database
// type. Every value (ids, days, times, seconds) is a bound parameter ("?"); only the column
// names, the status codes and the 0/1 of the colour and duplex filters are written in.
#pragma once

#include "Kestrum/DbEngine30/DirectorySql.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// A statement and the values of its markers, in order.
struct SqlStatement {
  std::u16string sql;
  SqlArgs params;
};

// Runs one statement on a twin's back end and hands each row to the function.
using SqlRunFn = std::function<void(const SqlStatement&, const DirRowFn&)>;

class CDbEngine;
// The runners of the two back ends: the SQLite twin's statements, and the ADO twin's (its
// statements pass through the engine's EscapeSql). Both keep references only.
SqlRunFn LiteRunner(DirSql& sql);
SqlRunFn AdoRunner(const CDbEngine& engine, DirSql& sql);

// A page sum as the 32-bit totals hold it: beyond the range it stays at the limit.
inline int32_t PagesTotal(int64_t sum) {
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}
inline void AddPages(int32_t& total, int64_t add) { total = PagesTotal(int64_t{total} + add); }

// The condition of an object filter (1 group, 2 user, 3 computer, 4 printer, 5 print server,
// 10 paper type, 11 colour, 12 duplex) with its leading " AND"; empty for every other kind.
SqlStatement InfoFilterCondition(int32_t kind, int32_t id);

// The begin and end that GetEntriesInfoReport uses for a period (0 today, 1 this week, 2 this
// month, 5 since begin, any other the given days); `now` is the current time.
void ResolveInfoReportPeriod(int32_t period, time_t now, time_t& begin, time_t& end);

// GetPrintSavings: the statement whose first row holds the earliest DTime.
std::u16string FirstJobTimeSql(int32_t dbType);
// GetPrintSavings: the pages of one status over the whole log, from the totals per day when the
// database keeps them.
std::u16string StatusPagesSql(int32_t status, bool fromTotals = false);

// Whether the database keeps the totals per day, and the first times of day (EntryTotals.h).
bool KeepsEntryTotals(int32_t dbType, const SqlRunFn& run);
bool KeepsEntryFirstTimes(int32_t dbType, const SqlRunFn& run);

// GetPrintCounter: the pages printed strictly after `since`, narrowed by the filter.
SqlStatement PrintCounterSql(int32_t dbType, int32_t kind, int32_t id, time_t since);

// GetEntriesInfoReport: pages and cost of one status (1 printed, 0 rejected) in the resolved
// period, with the filter or over all entries. Period 5 counts from begin with no end.
SqlStatement InfoReportSql(int32_t dbType, int32_t kind, int32_t id, bool withFilter, int32_t period, time_t begin,
                           time_t end, int32_t status);

// GetEntriesInfoReport1: what one statement's rows give.
enum class DayTotalsUse {
  kDayPrinted,        // columns 0, 1: the day's printed pages and cost
  kDayObjects,        // columns 2, 3, 4: the day's distinct printers, users, computers
  kDayPrinters,       // column 0: the day's distinct printers (Access)
  kDayUsers,          // column 0 (Access)
  kDayComputers,      // column 0 (Access)
  kDayRejected,       // columns 0, 1: the day's rejected pages and cost
  kRangePrinted,      // per row, columns 0..4 added: pages, cost, printer-, user-, computer-days
  kRangePrintedSums,  // per row, columns 0, 1 added (Access)
  kRangePrinterDays,  // per row, column 1 added (Access)
  kRangeUserDays,     // (Access)
  kRangeComputerDays, // (Access)
  kRangeRejected,     // per row, columns 0, 1 added
  kRangeStatusSums,   // per row: column 1 the status, columns 2, 3 added to its pages and cost
  kRangeObjectDays,   // per row, columns 1, 2 added: user-days, computer-days
  kDayAll,            // columns 0, 1 printed pages and cost, 2, 3 rejected, 4, 5, 6 printers, users, computers
  kRangeAll,          // per row (column 0 the day), columns 1..4 as kDayAll's 0..3, 5..7 the object-days added
  kRangeFirstTimes,   // per row: column 0 the kind (2 user, 3 computer, 4 printer), column 2 added to its days
  kRangeFirstTimesLess,  // as kRangeFirstTimes, column 2 taken off
};
struct DayTotalsStatement {
  SqlStatement statement;
  DayTotalsUse use;
};
// The statements in the order they run. With beforeTime set, only entries logged before the
// wall-clock time of day of `day` count, on the day and on every day of the range. A range that
// ends before it begins has no statement. With totals (the database keeps the totals per day,
// EntryTotals.h) whole days of the range take their sums and printer-days from them, and only
// the user- and computer-days from the entries. With firstTimes (the database keeps the first
// times of day) days up to a time of day take their object-days from them, and only their sums
// from the entries; with hourSums as well (SQLite, a range without odd times: OddTimesSql) the
// sums are those of the whole hours before the time of day and the entries of its hour.
std::vector<DayTotalsStatement> DayTotalsStatements(int32_t dbType, bool beforeTime, time_t day, time_t rangeBegin,
                                                    time_t rangeEnd, bool totals = false, bool firstTimes = false,
                                                    bool hourSums = false);

// SQLite, where the first times are kept: the statement whose first column is 0 when no printed
// or rejected entry of the range of days has an odd time (EntryOddTimeCondition).
SqlStatement OddTimesSql(time_t rangeBegin, time_t rangeEnd);

// SQLite's seconds since the epoch of a time text (an SQL expression) as an integer, NULL for a
// text that names no time.
std::u16string LiteEpochSeconds(const std::u16string& time);

// The local wall-clock time of day of a value in seconds (hour * 3600 + minute * 60 + second).
int32_t WallClockSeconds(time_t value);
