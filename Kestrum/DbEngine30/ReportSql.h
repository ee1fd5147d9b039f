// Statement texts of the report series (GetEntriesReport), per database type. Every value
// (ids, pages, sizes, costs, days) is a bound "?" marker; the only numbers written into the
// text are the row limit of a top list and the constant status codes.
#pragma once

#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"

#include <cstdint>
#include <string>
#include <vector>

// A statement and the values of its markers, in order.
struct ReportStatement {
  std::u16string sql;
  SqlArgs params;
};

// The conditions every statement of one report shares: the filter set (its period and day
// fields are not used) and the day condition. The text starts with a blank and never is empty.
struct ReportCondition {
  std::u16string text;
  SqlArgs params;
};
// The range condition covers the days fromId..toId, the single-day condition fromId alone.
ReportCondition MakeReportCondition(const EntryIdFilter& filter, int32_t fromId, int32_t toId, bool singleDay);

// The hour of DTime as the engine computes it: on SQLite the registered datetimehour.
std::u16string ReportHourExpression(int32_t dbType);

// Whether the report's statements may read the totals per day (EntryTotals.h) instead of the
// entries: the filter narrows nothing but the days.
bool ReportFitsTotals(const EntryIdFilter& filter);

// Per hour (column 0: the hour 0..23 or NULL), the printed sum (column 1) and the rejected sum
// (column 2) of the measure column; held entries count in neither.
ReportStatement ReportHourlySql(int32_t dbType, const std::u16string& measure, const ReportCondition& cond,
                                bool fromTotals = false);
// Per DateID (column 0), the printed sum (column 1) and the rejected sum (column 2); a sum is
// NULL when the day has no entry of that status.
ReportStatement ReportDailySql(int32_t dbType, const std::u16string& measure, const ReportCondition& cond,
                               bool fromTotals = false);
// The objects of the group column ("UserID", "PrinterID", "ComputerID") with the greatest
// printed sums, greatest first (equal sums by ascending id), at most `count` of them when count
// is 1 or more. The limit applies after the ordering on every engine.
// What the statements per object read: the entries through the days' index, the entries
// through the object's own totals index walked whole (SQLite's IX_Entries_User_Totals and
// IX_Entries_Computer_Totals, for a span of most of the log; only the days may be filtered), or
// the totals per printer (group "PrinterID" alone), where a printer counts while it has entries.
// SQLite's statements name the status and, for a whole walk, the days in a form no index serves
// ("+Status"), so that the plan is the same with or without the database's statistics.
enum class ReportObjects { kEntries, kObjectIndex, kPrinterTotals };
ReportStatement ReportTopSql(int32_t dbType, const std::u16string& measure, const std::u16string& group,
                             const ReportCondition& cond, int32_t count,
                             ReportObjects source = ReportObjects::kEntries);
// The rejected sums per object of the group column; limited to the listed ids when `ids` is
// not empty.
ReportStatement ReportRejectedSql(int32_t dbType, const std::u16string& measure, const std::u16string& group,
                                  const ReportCondition& cond, const std::vector<int32_t>& ids,
                                  ReportObjects source = ReportObjects::kEntries);

// A sum as the reports write it: pages in decimal, cost as "%i.%.3u" of its thousandths
// (a negative value above -1 keeps its minus sign: "-0.500"). 64-bit, so totals of a large
// print log are not cut.
std::u16string ReportValueText(bool pages, int64_t sum);
