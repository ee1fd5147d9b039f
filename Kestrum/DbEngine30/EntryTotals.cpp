#include "Kestrum/DbEngine30/EntryTotals.h"

#include "Kestrum/DbEngine30/DbEngine.h"

namespace {

// A key column of an entry as the totals hold it: an older database may allow NULL there, and
// a NULL key would refuse the entry's own append.
std::u16string Key(const std::u16string& row, const char16_t* column, const char16_t* otherwise) {
  return u"coalesce(" + row + column + u", " + otherwise + u")";
}

std::u16string Value(const std::u16string& row, const char16_t* column) {
  return u"coalesce(" + row + column + u", 0)";
}

// One totals table: its name and the key column beside DateID and Status.
struct Table {
  const char16_t* name;
  const char16_t* key;
  std::u16string (*keyOf)(const std::u16string& row);
};

std::u16string HourOf(const std::u16string& row) { return EntryTotalsHourExpression(kDbSqlite, row + u"DTime"); }
std::u16string PrinterOf(const std::u16string& row) { return Key(row, u"PrinterID", u"0"); }

const Table kTables[] = {{kEntryHourTotals, u"Hour", HourOf}, {kEntryPrinterTotals, u"PrinterID", PrinterOf}};

std::u16string Where(const Table& t, const std::u16string& row) {
  return u" WHERE DateID = " + Key(row, u"DateID", u"0") + u" AND " + t.key + u" = " + t.keyOf(row) +
         u" AND Status = " + Key(row, u"Status", u"-1");
}

// Adds the entry NEW to its row of the table.
std::u16string AddNew(const Table& t) {
  const std::u16string row = u"NEW.";
  return std::u16string(u"INSERT INTO ") + t.name + u" (DateID, " + t.key + u", Status, Jobs, TotalPages, Cost) VALUES (" +
         Key(row, u"DateID", u"0") + u", " + t.keyOf(row) + u", " + Key(row, u"Status", u"-1") + u", 1, " +
         Value(row, u"TotalPages") + u", " + Value(row, u"Cost") + u") ON CONFLICT (DateID, " + t.key +
         u", Status) DO UPDATE SET Jobs = Jobs + 1, TotalPages = TotalPages + excluded.TotalPages, Cost = Cost + "
         u"excluded.Cost; ";
}

// Takes the entry OLD off its row, and drops the row once it counts no entry.
std::u16string TakeOld(const Table& t) {
  const std::u16string row = u"OLD.";
  return std::u16string(u"UPDATE ") + t.name + u" SET Jobs = Jobs - 1, TotalPages = TotalPages - " +
         Value(row, u"TotalPages") + u", Cost = Cost - " + Value(row, u"Cost") + Where(t, row) + u"; DELETE FROM " +
         t.name + Where(t, row) + u" AND Jobs <= 0; ";
}

}  // namespace

std::u16string EntryTotalsHourExpression(int32_t dbType, const std::u16string& dtime) {
  if (dbType != kDbSqlite) return {};
  // The reports' hour of a time text: 19 to 23 characters, the hour at the 12th.
  const std::u16string hour = u"CAST(substr(" + dtime + u", 12, 2) AS INTEGER)";
  return u"(CASE WHEN length(" + dtime + u") BETWEEN 19 AND 23 AND " + hour + u" BETWEEN 0 AND 23 THEN " + hour +
         u" ELSE -1 END)";
}

std::vector<std::u16string> EntryTotalsCreateStatements(int32_t dbType) {
  if (dbType != kDbSqlite) return {};
  std::vector<std::u16string> out;
  for (const Table& t : kTables) {
    out.push_back(std::u16string(u"CREATE TABLE ") + t.name + u" (DateID INTEGER NOT NULL, " + t.key +
                  u" INTEGER NOT NULL, Status INTEGER NOT NULL, Jobs INTEGER DEFAULT 0 NOT NULL, TotalPages INTEGER "
                  u"DEFAULT 0 NOT NULL, Cost INTEGER DEFAULT 0 NOT NULL, PRIMARY KEY (DateID, " +
                  t.key + u", Status)) WITHOUT ROWID");
    const std::u16string row;
    out.push_back(std::u16string(u"INSERT INTO ") + t.name + u" (DateID, " + t.key +
                  u", Status, Jobs, TotalPages, Cost) SELECT " + Key(row, u"DateID", u"0") + u", " + t.keyOf(row) +
                  u", " + Key(row, u"Status", u"-1") + u", COUNT(*), " + u"coalesce(SUM(TotalPages), 0), " +
                  u"coalesce(SUM(Cost), 0) FROM Entries GROUP BY 1, 2, 3");
  }
  std::u16string add, take;
  for (const Table& t : kTables) {
    add += AddNew(t);
    take += TakeOld(t);
  }
  out.push_back(u"CREATE TRIGGER TR_Entries_Totals_Insert AFTER INSERT ON Entries BEGIN " + add + u"END");
  out.push_back(u"CREATE TRIGGER TR_Entries_Totals_Delete AFTER DELETE ON Entries BEGIN " + take + u"END");
  // Only the columns the totals hold: a charge or a reason changes nothing here.
  out.push_back(
      u"CREATE TRIGGER TR_Entries_Totals_Update AFTER UPDATE OF DateID, DTime, PrinterID, Status, TotalPages, Cost "
      u"ON Entries BEGIN " +
      take + add + u"END");
  return out;
}

std::u16string EntryTotalsPresenceQuery(int32_t dbType) {
  if (dbType != kDbSqlite) return {};
  return u"SELECT COUNT(*) = 3 FROM sqlite_master WHERE type = 'trigger' AND name IN ('TR_Entries_Totals_Insert', "
         u"'TR_Entries_Totals_Delete', 'TR_Entries_Totals_Update')";
}
