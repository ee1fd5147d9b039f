// Totals of the print log kept per day: per hour of the day and per printer, each split by
// status, with the count of entries, the pages and the cost. Triggers on Entries keep them in
// the statement (and so the transaction) that appends, changes or deletes an entry, so they
// never drift from the entries; the schema upgrade makes the tables, their triggers and their
// first values from the entries. Kept on SQLite, PostgreSQL and MySQL/MariaDB; SQL Server and
// Oracle read their sums from the entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The statements that make the tables, fill them from the entries and make the triggers, in
// order; empty for an engine that does not keep them. They run while nothing else appends
// (MySQL commits each of them on its own).
std::vector<std::u16string> EntryTotalsCreateStatements(int32_t dbType);

// The catalogue query whose first column is 1 when the database keeps the totals (its
// triggers are all there); empty for an engine that does not keep them.
std::u16string EntryTotalsPresenceQuery(int32_t dbType);

// What the schema upgrade judges the totals by beside the first table: catalogue queries, each
// above 0 when its part is there (the second table; the triggers, all of them), and the
// statements that clear whatever of them is there, so that totals left in part (MySQL commits
// each statement that makes them) are made again whole.
std::vector<std::u16string> EntryTotalsPartQueries(int32_t dbType);
std::vector<std::u16string> EntryTotalsClearStatements(int32_t dbType);

// The hour a logged time counts in, as the engine's expression over the column `dtime`
// ("NEW.DTime", "DTime"): 0..23, or -1 when the time holds no hour (SQLite keeps times as
// text; the hour is read as the reports read it).
std::u16string EntryTotalsHourExpression(int32_t dbType, const std::u16string& dtime);

// The table names.
inline constexpr const char16_t* kEntryHourTotals = u"EntryHourTotals";
inline constexpr const char16_t* kEntryPrinterTotals = u"EntryPrinterTotals";
