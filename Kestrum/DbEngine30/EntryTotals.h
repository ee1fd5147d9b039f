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

// The first times of day kept the same way: per status, kind of object (2 user, 3 computer,
// 4 printer) and day, each object's first time of day of its entries (FirstSecond, seconds
// after the wall-clock midnight, NULL when no entry's time gives one) and its count of entries
// (Jobs; a row whose entries are all gone is dropped, or on MySQL counts none and holds NULL).
// The objects of a day seen before a time of day are then the rows whose FirstSecond is below
// it. On SQLite kind 0 (object 0) counts per status and day the entries whose time is odd
// (EntryOddTimeCondition). Kept on SQLite, PostgreSQL and MySQL/MariaDB, like the totals above.
inline constexpr const char16_t* kEntryFirstTimes = u"EntryFirstTimes";
std::vector<std::u16string> EntryFirstTimesCreateStatements(int32_t dbType);
std::u16string EntryFirstTimesPresenceQuery(int32_t dbType);
std::vector<std::u16string> EntryFirstTimesPartQueries(int32_t dbType);
std::vector<std::u16string> EntryFirstTimesClearStatements(int32_t dbType);

// SQLite: the condition (over the columns of `row`, "NEW." or "") of an entry counted as kind 0
// of the first times, whose time the hour totals and a text range of its day's hour do not
// find as its time of day does.
std::u16string EntryOddTimeCondition(const std::u16string& row);

// The time of day of a logged time in seconds as the dashboard compares it (an SQL expression
// over `dtime`), NULL where the time gives none; SQLite reads it through strftime(), which every
// version has.
std::u16string EntryTimeOfDayExpression(int32_t dbType, const std::u16string& dtime);
