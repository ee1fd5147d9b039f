// Statement texts of the print log, the entry details and the event logs, per database type.
// Only numbers are written into these texts; every text value (document names, event texts,
// job GUIDs) travels as a bound value. The operations run in the frames of DirectorySql.h.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"

#include <cstdint>
#include <ctime>
#include <string>

// The column list every print-log reader selects on SQLite, in the order the rows are read.
inline constexpr std::u16string_view kEntryColumns =
    u"ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
    u"Duplex,JobSize,Cost,Status,Reason";

// Document and data type as each back end stores them. On SQLite the limit counts a quote
// twice (stored rows were shortened that way), yet the stored text has single quotes.
std::u16string DbLiteEntryText(const std::u16string& text, int32_t limit);
inline constexpr int32_t kDbLiteDocumentLimit = 250;
inline constexpr int32_t kDbLiteDatatypeLimit = 245;
inline constexpr int32_t kAdoEntryTextLimit = 255;
inline constexpr int32_t kDbLiteEventInfoLimit = 240;

namespace sqlite3x {
class sqlite3_command;
}
// Binds the entry's columns of kEntryColumns after ID (NULL in the statement) to markers 1 to
// 16 of an insert on SQLite; `when` is its DTime as text.
void BindDbLiteEntry(sqlite3x::sqlite3_command& insert, const EntryRecord& entry, const std::u16string& when);

// The days a period covers, as the print-log queries resolve it: 0 today, 1 this week (from its
// Sunday), 2 this month, each ending now whatever `to` held; any other the passed days. `now` is
// the current time.
void ResolveLogPeriod(int32_t period, time_t now, time_t& from, time_t& to);

// GetEntries: the statement for the object kind and period; dbType kDbSqlite gives the SQLite
// form, every other type its ADO form.
std::u16string EntriesQuerySql(int32_t dbType, int32_t kind, int32_t period, int32_t fromId, int32_t toId,
                               int32_t objectId);
// GetEntriesLastNum.
std::u16string EntriesLastNumSql(int32_t dbType, uint32_t count, int32_t heldOnly);

// The filters of GetEntriesIDs.
struct EntryIdFilter {
  int32_t serverId = 0, groupId = 0, printerId = 0, userId = 0, computerId = 0, paperTypeId = 0;
  int32_t pagesCompare = 0, pages = 0;
  int32_t useColor = 0, color = 0;
  int32_t useDuplex = 0, duplex = 0;
  int32_t sizeCompare = 0, size = 0;
  int32_t costCompare = 0;
  CAmount cost;
  int32_t useStatus = 0, status = 0;
  int32_t useReason = 0, reason = 0;
  int32_t period = 0;  // 5: every day
  int32_t fromId = 0, toId = 0;
};
std::u16string EntriesIdsSql(int32_t dbType, const EntryIdFilter& filter, const std::u16string& sort);

// A number column read as text, whole: the engines give sums as 64-bit integers, decimals or
// floating values. Empty text is 0.
int64_t NumberFromText(std::u16string_view text);

// LoadPrintInfo: the totals of one status (1 printed, 0 rejected) per object of the kind
// (2 user, 3 computer, 4 printer); empty for any other kind.
std::u16string PrintInfoSql(int32_t dbType, int32_t kind, int32_t status, int32_t fromId, int32_t toId);

// Event logs: the condition selecting one local day (SQLite's starts with " WHERE"), and the
// condition of the clean-up that keeps the day `date` ("YYYY-MM-DD") and later ones.
std::u16string EventDayCondition(int32_t dbType, uint32_t year, uint32_t month, uint32_t day);
std::u16string EventCleanCondition(int32_t dbType, const std::u16string& date);

// The JobGUID element text of an information document: true when the document is well formed
// with one root element and holds a non-empty JobGUID element (the first one in document order).
bool JobGuidOfInfo(const std::u16string& info, std::u16string& guid);
// The job GUID as the indexed column holds it.
inline constexpr size_t kJobGuidColumnWidth = 255;

class CADORecordset;
class DirRow;
// Fill an entry from a row selected with kEntryColumns (SQLite) or "SELECT *" (ADO).
void ReadEntryRow(DirRow& row, EntryRecord& entry);
void ReadEntryRowDb(CADORecordset& rs, EntryRecord& entry);
