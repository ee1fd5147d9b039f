// Pages of the print log read in SQL: a span of days (of one user, one computer or of every
// entry), narrowed by a condition the caller writes over Entries' own columns, counted, sorted
// and cut to one page by the database, so a page costs the same for a day as for a year. The
// same on every engine: SQLite, PostgreSQL and MariaDB/MySQL (LIMIT ... OFFSET), SQL Server
// (OFFSET ... FETCH) and Oracle (ROWNUM).
//
// The condition and sort key are statement text written by the caller from fixed column
// names, "?" markers and formatted numbers only; every text value travels in args.
#pragma once

#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/RowRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct EntrySpan {
  int32_t kind = 0;      // 0 every entry, 2 the entries of a user, 3 those of a computer
  int32_t objectId = 0;  // the user or computer
  int32_t fromDateId = 0;  // first and last day (DateID), both included
  int32_t toDateId = 0;
  std::u16string condition;  // extra condition over Entries' columns; empty: none
  SqlArgs args;              // the values of the condition's markers, in order
  std::u16string orderKey;   // sorted by this expression first; empty: the time alone
  bool descending = false;   // the direction of the key (of the time when there is no key)
  // An index of the log holds orderKey, then the time and the id (the document names): over a
  // span of most of the log, walking it gives a page sooner than sorting the span.
  bool keyIndexed = false;
  // The condition in a form an index of its own serves (the same rows), taken over a span of
  // many rows, where reading every row of the span costs more; empty: none.
  std::u16string indexedCondition;
  SqlArgs indexedArgs;
  // Counts the rows the index finds for indexedCondition, up to a limit bound after its own
  // values: the index is taken when it finds fewer than the span holds. Empty: the index is
  // taken over a span of many rows.
  std::u16string indexedProbe;
  SqlArgs indexedProbeArgs;
};

// One row of a span: the record, and its time in the form with milliseconds (the cell text
// of the lists, taken from the stored text without a conversion).
struct EntrySpanRow {
  EntryRecord entry;
  std::u16string timeText;
};

// True when the engine has a database to page in.
bool CanPageEntriesInSql(CDbEngine& engine);

// The document name with only A to Z folded to lower case and no NULL, as an SQL expression
// of the engine that orders by code point (byte order of UTF-8) as SQLite's lower() does.
std::u16string FoldedDocumentSql(int32_t dbType);
// The document sort's key: FoldedDocumentSql, or on MariaDB/MySQL (which index no expression)
// the column that holds it, where the log has that column.
std::u16string DocumentSortKey(CDbEngine& engine);
// The stored time as the lists' cell text "YYYY-MM-DD hh:mm:ss.000", as an SQL expression.
std::u16string TimeTextSql(int32_t dbType);
// The expression x compared and ordered by code point on the engine (equal only when equal
// character by character, no padding, no case folding).
std::u16string ExactTextSql(int32_t dbType, const std::u16string& x);
// "column IN (ids)", split into lists of at most 1000 (Oracle's limit); "1 = 0" for none.
std::u16string IdInSql(const std::u16string& column, const std::vector<int64_t>& ids);
// The condition on the folded document name (FoldedDocumentSql) that finds the rows containing
// `folded` through the log's document text index (three or more characters, SQLite with the
// index), and the probe that counts them (EntrySpan::indexedProbe); false when there is none
// to use.
bool DocumentTextCondition(CDbEngine& engine, const std::u16string& folded, std::u16string& condition, SqlArgs& args,
                           std::u16string* probe = nullptr);
// ANDs a condition without values to the span's condition (in both its forms).
void NarrowEntrySpan(EntrySpan& span, const std::u16string& condition);
// Tests: every span taken as one of many rows (true) or of few (false); std::nullopt: measured.
void SetEntrySpanWidthForTests(std::optional<bool> wide);
// The number of rows of the span; 0 on a failure (reported by the engine).
int64_t CountEntrySpan(CDbEngine& engine, const EntrySpan& span);
// Calls each for the rows [offset, offset + limit) of the span in its order (limit below 0: to
// the end) until it returns false. SQLite steps rows one at a time; the server engines fetch a
// result whole, so there the rows come in pages of at most kSpanBatchRows: memory stays flat
// however long the span. Ties of the key keep the log's order (time, then id).
inline constexpr int64_t kSpanBatchRows = 1000;
void ReadEntrySpan(CDbEngine& engine, const EntrySpan& span, int64_t offset, int64_t limit,
                   const std::function<bool(const EntrySpanRow&)>& each);
// The number of rows of the span for each of the ids in one id column of Entries (UserID,
// PrinterID...); ids without a row are not called. One statement, grouped in the database.
void CountEntrySpanBy(CDbEngine& engine, const EntrySpan& span, const std::u16string& column,
                      const std::vector<int64_t>& ids, const std::function<void(int64_t, int64_t)>& each);
// The values of an id column of the whole log that are not among known (each once). With an
// index that leads with the column only the gaps between the known values are searched.
void ReadEntryColumnValues(CDbEngine& engine, const std::u16string& column, const std::vector<int64_t>& known,
                           bool indexed, std::vector<int64_t>& values);
