#include "Kestrum/DbEngine30/EntryTotals.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/Amount.h"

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
  bool hour;
};

const Table kTables[] = {{kEntryHourTotals, u"Hour", true}, {kEntryPrinterTotals, u"PrinterID", false}};

std::u16string KeyOf(int32_t dbType, const Table& t, const std::u16string& row) {
  return t.hour ? EntryTotalsHourExpression(dbType, row + u"DTime") : Key(row, u"PrinterID", u"0");
}

std::u16string Where(int32_t dbType, const Table& t, const std::u16string& row) {
  return u" WHERE DateID = " + Key(row, u"DateID", u"0") + u" AND " + t.key + u" = " + KeyOf(dbType, t, row) +
         u" AND Status = " + Key(row, u"Status", u"-1");
}

// Adds the entry NEW to its row of the table.
std::u16string AddNew(int32_t dbType, const Table& t) {
  const std::u16string row = u"NEW.";
  const std::u16string name = t.name;
  std::u16string out = u"INSERT INTO " + name + u" (DateID, " + t.key + u", Status, Jobs, TotalPages, Cost) VALUES (" +
                       Key(row, u"DateID", u"0") + u", " + KeyOf(dbType, t, row) + u", " + Key(row, u"Status", u"-1") +
                       u", 1, " + Value(row, u"TotalPages") + u", " + Value(row, u"Cost") + u")";
  if (dbType == kDbMySql)
    return out + u" ON DUPLICATE KEY UPDATE Jobs = Jobs + 1, TotalPages = TotalPages + VALUES(TotalPages), Cost = "
                 u"Cost + VALUES(Cost); ";
  if (dbType == kDbPostgreSql)
    return out + u" ON CONFLICT (DateID, " + t.key + u", Status) DO UPDATE SET Jobs = " + name +
           u".Jobs + 1, TotalPages = " + name + u".TotalPages + excluded.TotalPages, Cost = " + name +
           u".Cost + excluded.Cost; ";
  return out + u" ON CONFLICT (DateID, " + t.key +
         u", Status) DO UPDATE SET Jobs = Jobs + 1, TotalPages = TotalPages + excluded.TotalPages, Cost = Cost + "
         u"excluded.Cost; ";
}

// Takes the entry OLD off its row, and drops the row once it counts no entry.
std::u16string TakeOld(int32_t dbType, const Table& t) {
  const std::u16string row = u"OLD.";
  return std::u16string(u"UPDATE ") + t.name + u" SET Jobs = Jobs - 1, TotalPages = TotalPages - " +
         Value(row, u"TotalPages") + u", Cost = Cost - " + Value(row, u"Cost") + Where(dbType, t, row) +
         u"; DELETE FROM " + t.name + Where(dbType, t, row) + u" AND Jobs <= 0; ";
}

}  // namespace

std::u16string EntryTotalsHourExpression(int32_t dbType, const std::u16string& dtime) {
  switch (dbType) {
    case kDbSqlite: {
      // The reports' hour of a time text: 19 to 23 characters, the hour at the 12th.
      const std::u16string hour = u"CAST(substr(" + dtime + u", 12, 2) AS INTEGER)";
      return u"(CASE WHEN length(" + dtime + u") BETWEEN 19 AND 23 AND " + hour + u" BETWEEN 0 AND 23 THEN " + hour +
             u" ELSE -1 END)";
    }
    case kDbPostgreSql: return u"coalesce(CAST(EXTRACT(HOUR FROM " + dtime + u") AS INTEGER), -1)";
    case kDbMySql: return u"coalesce(HOUR(" + dtime + u"), -1)";
    default: return {};
  }
}

std::vector<std::u16string> EntryTotalsCreateStatements(int32_t dbType) {
  if (dbType != kDbSqlite && dbType != kDbPostgreSql && dbType != kDbMySql) return {};
  const bool lite = dbType == kDbSqlite;
  std::vector<std::u16string> out;
  for (const Table& t : kTables) {
    const std::u16string sum = lite ? u"INTEGER" : u"BIGINT";
    out.push_back(std::u16string(u"CREATE TABLE ") + t.name + u" (DateID INTEGER NOT NULL, " + t.key +
                  u" INTEGER NOT NULL, Status INTEGER NOT NULL, Jobs INTEGER DEFAULT 0 NOT NULL, TotalPages " + sum + u" DEFAULT 0 NOT NULL, Cost " + sum +
                  u" DEFAULT 0 NOT NULL, PRIMARY KEY (DateID, " + t.key + u", Status))" +
                  (lite ? u" WITHOUT ROWID" : dbType == kDbMySql ? u" ENGINE=InnoDB" : u""));
    const std::u16string row;
    out.push_back(std::u16string(u"INSERT INTO ") + t.name + u" (DateID, " + t.key +
                  u", Status, Jobs, TotalPages, Cost) SELECT " + Key(row, u"DateID", u"0") + u", " +
                  KeyOf(dbType, t, row) + u", " + Key(row, u"Status", u"-1") + u", COUNT(*), " +
                  u"coalesce(SUM(TotalPages), 0), " + u"coalesce(SUM(Cost), 0) FROM Entries GROUP BY 1, 2, 3");
  }
  std::u16string add, take;
  for (const Table& t : kTables) {
    add += AddNew(dbType, t);
    take += TakeOld(dbType, t);
  }
  if (dbType == kDbPostgreSql) {
    out.push_back(u"CREATE FUNCTION entries_totals_keep() RETURNS trigger AS $$ BEGIN IF TG_OP <> 'INSERT' THEN " +
                  take + u"END IF; IF TG_OP <> 'DELETE' THEN " + add +
                  u"END IF; RETURN NULL; END $$ LANGUAGE plpgsql");
    out.push_back(
        u"CREATE TRIGGER TR_Entries_Totals AFTER INSERT OR DELETE OR UPDATE OF DateID, DTime, PrinterID, Status, "
        u"TotalPages, Cost ON Entries FOR EACH ROW EXECUTE FUNCTION entries_totals_keep()");
    return out;
  }
  if (dbType == kDbMySql) {
    // The ODBC driver splits a statement at its semicolons: one statement a trigger, in the
    // order they were made. A row whose entries are all gone stays, counting none.
    int32_t n = 0;
    auto trigger = [&](const char16_t* event, const std::u16string& body) {
      std::u16string statement = body.substr(0, body.find(u';'));
      out.push_back(u"CREATE TRIGGER TR_Entries_Totals_" + IntToText(++n) + u" AFTER " + event +
                    u" ON Entries FOR EACH ROW " + statement);
    };
    for (const Table& t : kTables) trigger(u"INSERT", AddNew(dbType, t));
    for (const Table& t : kTables) trigger(u"DELETE", TakeOld(dbType, t));
    for (const Table& t : kTables) trigger(u"UPDATE", TakeOld(dbType, t));
    for (const Table& t : kTables) trigger(u"UPDATE", AddNew(dbType, t));
    return out;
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

namespace {

std::u16string AsciiCase(std::u16string text, bool upper) {
  for (char16_t& c : text) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// 1 when every trigger of one kept table is there: "TR_Entries_<what>_Insert", "_Delete" and
// "_Update" on SQLite, "TR_Entries_<what>" on PostgreSQL, "TR_Entries_<what>_1" to
// "_<mysqlCount>" on MySQL. Empty for an engine that keeps none.
std::u16string TriggerPresenceQuery(int32_t dbType, const std::u16string& what, int mysqlCount) {
  const std::u16string name = u"TR_Entries_" + what;
  switch (dbType) {
    case kDbSqlite:
      return u"SELECT COUNT(*) = 3 FROM sqlite_master WHERE type = 'trigger' AND name IN ('" + name + u"_Insert', '" +
             name + u"_Delete', '" + name + u"_Update')";
    case kDbPostgreSql:
      return u"SELECT CAST(COUNT(DISTINCT trigger_name) AS INTEGER) FROM information_schema.triggers WHERE "
             u"trigger_schema = current_schema() AND trigger_name = '" + AsciiCase(name, false) + u"'";
    case kDbMySql: {
      std::u16string pattern;
      for (char16_t c : AsciiCase(name + u"_", true)) {
        if (c == u'_') pattern += u'\\';
        pattern += c;
      }
      return u"SELECT CAST(COUNT(*) = " + IntToText(mysqlCount) +
             u" AS SIGNED) FROM information_schema.triggers WHERE trigger_schema = DATABASE() AND "
             u"UPPER(trigger_name) LIKE '" + pattern + u"%'";
    }
    default: return {};
  }
}

}  // namespace

std::u16string EntryTotalsPresenceQuery(int32_t dbType) { return TriggerPresenceQuery(dbType, u"Totals", 8); }

std::vector<std::u16string> EntryTotalsPartQueries(int32_t dbType) {
  std::u16string table;
  switch (dbType) {
    case kDbSqlite:
      table = u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'EntryPrinterTotals'";
      break;
    case kDbPostgreSql:
      table = u"SELECT CAST(COUNT(*) AS INTEGER) FROM information_schema.tables WHERE table_schema = current_schema() "
              u"AND UPPER(table_name) = 'ENTRYPRINTERTOTALS'";
      break;
    case kDbMySql:
      table = u"SELECT CAST(COUNT(*) AS SIGNED) FROM information_schema.tables WHERE table_schema = DATABASE() "
              u"AND UPPER(table_name) = 'ENTRYPRINTERTOTALS'";
      break;
    default: return {};
  }
  return {table, EntryTotalsPresenceQuery(dbType)};
}

namespace {

// The statements that drop one kept table's triggers: "TR_Entries_<what>_Insert", "_Delete" and
// "_Update" on SQLite, "TR_Entries_<what>" and its function on PostgreSQL, "TR_Entries_<what>_1"
// to "_<mysqlCount>" on MySQL. Empty for an engine that keeps none.
std::vector<std::u16string> TriggerDropStatements(int32_t dbType, const std::u16string& what,
                                                  const std::u16string& function, int mysqlCount) {
  std::vector<std::u16string> out;
  const std::u16string trigger = u"DROP TRIGGER IF EXISTS TR_Entries_" + what;
  switch (dbType) {
    case kDbSqlite:
      for (const char16_t* name : {u"Insert", u"Delete", u"Update"}) out.push_back(trigger + u"_" + name);
      break;
    case kDbPostgreSql:
      out.push_back(trigger + u" ON Entries");
      out.push_back(u"DROP FUNCTION IF EXISTS " + function + u"()");
      break;
    case kDbMySql:
      for (int n = 1; n <= mysqlCount; ++n) out.push_back(trigger + u"_" + IntToText(n));
      break;
    default: break;
  }
  return out;
}

}  // namespace

std::vector<std::u16string> EntryTotalsClearStatements(int32_t dbType) {
  std::vector<std::u16string> out = TriggerDropStatements(dbType, u"Totals", u"entries_totals_keep", 8);
  if (out.empty()) return {};
  for (const Table& t : kTables) out.push_back(std::u16string(u"DROP TABLE IF EXISTS ") + t.name);
  return out;
}

namespace {

// An object kind of the first times and the entry column that names its objects.
struct Kind {
  const char16_t* id;
  const char16_t* column;
};
const Kind kKinds[] = {{u"2", u"UserID"}, {u"3", u"ComputerID"}, {u"4", u"PrinterID"}};

std::u16string FirstKey(const Kind& k, const std::u16string& row) {
  return u"Status = " + row + u"Status AND Kind = " + k.id + u" AND DateID = " + row + u"DateID AND ObjectID = " + row +
         k.column;
}

// SQLite: per status, kind and day the count of its objects (kind + 10, object 0), so that the
// objects first seen before a late time of day are counted as all of them less those after it.
std::u16string CountKey(const Kind& k, const std::u16string& row) {
  return u" WHERE Status = " + row + u"Status AND Kind = 1" + k.id + u" AND DateID = " + row + u"DateID AND ObjectID = 0";
}

std::u16string AddObject(const Kind& k) {
  return u"INSERT INTO " + std::u16string(kEntryFirstTimes) + u" (Status, Kind, DateID, ObjectID, FirstSecond, Jobs) " +
         u"SELECT NEW.Status, 1" + k.id + u", NEW.DateID, 0, NULL, 1 WHERE NEW.Status IS NOT NULL AND NEW.DateID IS " +
         u"NOT NULL AND NEW." + k.column + u" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + kEntryFirstTimes +
         u" WHERE " + FirstKey(k, u"NEW.") + u") ON CONFLICT (Status, Kind, DateID, ObjectID) DO UPDATE SET Jobs = Jobs + 1; ";
}

std::u16string TakeObject(const Kind& k) {
  return u"UPDATE " + std::u16string(kEntryFirstTimes) + u" SET Jobs = Jobs - 1" + CountKey(k, u"OLD.") +
         u" AND EXISTS (SELECT 1 FROM " + kEntryFirstTimes + u" WHERE " + FirstKey(k, u"OLD.") +
         u" AND Jobs <= 0); DELETE FROM " + kEntryFirstTimes + CountKey(k, u"OLD.") + u" AND Jobs <= 0; ";
}

// Counts the entry NEW for its object and takes the earlier of the two first times. An entry
// with no day, status or object is kept nowhere: the dashboard counts it nowhere either.
std::u16string AddFirst(int32_t dbType, const Kind& k) {
  const std::u16string name = kEntryFirstTimes;
  std::u16string out = u"INSERT INTO " + name +
                       u" (Status, Kind, DateID, ObjectID, FirstSecond, Jobs) SELECT NEW.Status, " + k.id +
                       u", NEW.DateID, NEW." + k.column + u", " + EntryTimeOfDayExpression(dbType, u"NEW.DTime") +
                       u", 1" + (dbType == kDbMySql ? u" FROM DUAL" : u"") +
                       u" WHERE NEW.Status IS NOT NULL AND NEW.DateID IS NOT NULL AND NEW." + k.column +
                       u" IS NOT NULL";
  if (dbType == kDbMySql)
    return out + u" ON DUPLICATE KEY UPDATE Jobs = Jobs + 1, FirstSecond = coalesce(LEAST(FirstSecond, "
                 u"VALUES(FirstSecond)), FirstSecond, VALUES(FirstSecond)); ";
  if (dbType == kDbPostgreSql)
    return out + u" ON CONFLICT (Status, Kind, DateID, ObjectID) DO UPDATE SET Jobs = " + name +
           u".Jobs + 1, FirstSecond = LEAST(" + name + u".FirstSecond, excluded.FirstSecond); ";
  return out + u" ON CONFLICT (Status, Kind, DateID, ObjectID) DO UPDATE SET Jobs = Jobs + 1, FirstSecond = "
               u"coalesce(min(FirstSecond, excluded.FirstSecond), FirstSecond, excluded.FirstSecond); ";
}

// Takes the entry OLD off its object; when it held the first time, the first time is read
// again from the object's other entries of that day (through the index on the object). A row
// left with no entry holds NULL and is dropped (MySQL keeps it: a trigger there is one
// statement).
std::u16string TakeFirst(int32_t dbType, const Kind& k) {
  const std::u16string name = kEntryFirstTimes;
  std::u16string out = u"UPDATE " + name + u" SET Jobs = Jobs - 1, FirstSecond = CASE WHEN FirstSecond = " +
                       EntryTimeOfDayExpression(dbType, u"OLD.DTime") + u" THEN (SELECT MIN(" +
                       EntryTimeOfDayExpression(dbType, u"E.DTime") + u") FROM Entries E WHERE E." + k.column +
                       u" = OLD." + k.column + u" AND E.Status = OLD.Status AND E.DateID = OLD.DateID) ELSE " +
                       u"FirstSecond END WHERE " + FirstKey(k, u"OLD.") + u"; ";
  if (dbType == kDbSqlite) out += TakeObject(k);
  if (dbType != kDbMySql) out += u"DELETE FROM " + name + u" WHERE " + FirstKey(k, u"OLD.") + u" AND Jobs <= 0; ";
  return out;
}

// SQLite: the entries whose time text the hour totals and a text range of DTime read otherwise
// than the time of day does (no time, another day than DateID, a time zone, an hour not of
// two digits), counted per status and day as kind 0. Where a range of days has none, its sums
// before a time of day are those of its whole hours and the entries of the hour it is in.
std::u16string OddCount(const std::u16string& row) {
  return EntryOddTimeCondition(row) + u" AND " + row + u"Status IS NOT NULL AND " + row + u"DateID IS NOT NULL";
}

std::u16string AddOdd() {
  return u"INSERT INTO " + std::u16string(kEntryFirstTimes) +
         u" (Status, Kind, DateID, ObjectID, FirstSecond, Jobs) SELECT NEW.Status, 0, NEW.DateID, 0, NULL, 1 WHERE " +
         OddCount(u"NEW.") + u" ON CONFLICT (Status, Kind, DateID, ObjectID) DO UPDATE SET Jobs = Jobs + 1; ";
}

std::u16string TakeOdd() {
  const std::u16string key = u" WHERE Status = OLD.Status AND Kind = 0 AND DateID = OLD.DateID AND ObjectID = 0";
  return u"UPDATE " + std::u16string(kEntryFirstTimes) + u" SET Jobs = Jobs - 1" + key + u" AND " +
         EntryOddTimeCondition(u"OLD.") + u"; DELETE FROM " + kEntryFirstTimes + key + u" AND Jobs <= 0; ";
}

}  // namespace

std::u16string EntryOddTimeCondition(const std::u16string& row) {
  const std::u16string t = row + u"DTime";
  return u"NOT coalesce(length(" + t + u") BETWEEN 19 AND 23 AND " + row + u"DateID = CAST(strftime('%Y%m%d', " + t +
         u") AS INTEGER) AND substr(" + t + u", 1, 13) = strftime('%Y-%m-%d %H', " + t + u"), 0)";
}

std::u16string EntryTimeOfDayExpression(int32_t dbType, const std::u16string& dtime) {
  switch (dbType) {
    case kDbSqlite:
      return u"(((CAST(strftime('%s', " + dtime + u") AS INTEGER) % 86400) + 86400) % 86400)";
    case kDbPostgreSql:
      return u"(3600 * EXTRACT(HOUR FROM " + dtime + u") + 60 * EXTRACT(MINUTE FROM " + dtime +
             u") + EXTRACT(SECOND FROM " + dtime + u"))";
    case kDbMySql: return u"(3600 * HOUR(" + dtime + u") + 60 * MINUTE(" + dtime + u") + SECOND(" + dtime + u"))";
    default: return {};
  }
}

std::vector<std::u16string> EntryFirstTimesCreateStatements(int32_t dbType) {
  if (dbType != kDbSqlite && dbType != kDbPostgreSql && dbType != kDbMySql) return {};
  const bool lite = dbType == kDbSqlite;
  const std::u16string name = kEntryFirstTimes;
  std::vector<std::u16string> out;
  // Keyed so that one kind's days of one status are one range of the key, first times and all.
  out.push_back(u"CREATE TABLE " + name +
                u" (Status INTEGER NOT NULL, Kind INTEGER NOT NULL, DateID INTEGER NOT NULL, ObjectID INTEGER NOT "
                u"NULL, FirstSecond " +
                (dbType == kDbPostgreSql ? u"NUMERIC" : u"INTEGER") +
                u", Jobs INTEGER DEFAULT 0 NOT NULL, PRIMARY KEY (Status, Kind, DateID, ObjectID))" +
                (lite ? u" WITHOUT ROWID" : dbType == kDbMySql ? u" ENGINE=InnoDB" : u""));
  for (const Kind& k : kKinds)
    out.push_back(u"INSERT INTO " + name + u" (Status, Kind, DateID, ObjectID, FirstSecond, Jobs) SELECT Status, " +
                  k.id + u", DateID, " + k.column + u", MIN(" + EntryTimeOfDayExpression(dbType, u"DTime") +
                  u"), COUNT(*) FROM Entries WHERE Status IS NOT NULL AND DateID IS NOT NULL AND " + k.column +
                  u" IS NOT NULL GROUP BY Status, DateID, " + k.column);
  std::u16string add, take;
  for (const Kind& k : kKinds) {
    add += AddFirst(dbType, k);
    take += TakeFirst(dbType, k);
  }
  if (lite) {
    out.push_back(u"INSERT INTO " + name + u" (Status, Kind, DateID, ObjectID, FirstSecond, Jobs) SELECT Status, 0, " +
                  u"DateID, 0, NULL, COUNT(*) FROM Entries WHERE " + OddCount(u"") + u" GROUP BY Status, DateID");
    out.push_back(u"INSERT INTO " + name + u" (Status, Kind, DateID, ObjectID, FirstSecond, Jobs) SELECT Status, " +
                  u"Kind + 10, DateID, 0, NULL, COUNT(*) FROM " + name + u" WHERE Kind IN (2, 3, 4) GROUP BY Status, " +
                  u"Kind, DateID");
    out.push_back(u"CREATE INDEX IX_EntryFirstTimes_Second ON " + name + u" (Status, Kind, DateID, FirstSecond)");
    std::u16string objects;
    for (const Kind& k : kKinds) objects += AddObject(k);
    add = objects + add + AddOdd();
    take += TakeOdd();
  }
  const std::u16string columns = u"DateID, DTime, UserID, ComputerID, PrinterID, Status";
  if (dbType == kDbPostgreSql) {
    out.push_back(u"CREATE FUNCTION entries_firsttimes_keep() RETURNS trigger AS $$ BEGIN IF TG_OP <> 'INSERT' THEN " +
                  take + u"END IF; IF TG_OP <> 'DELETE' THEN " + add + u"END IF; RETURN NULL; END $$ LANGUAGE plpgsql");
    out.push_back(u"CREATE TRIGGER TR_Entries_FirstTimes AFTER INSERT OR DELETE OR UPDATE OF " + columns +
                  u" ON Entries FOR EACH ROW EXECUTE FUNCTION entries_firsttimes_keep()");
    return out;
  }
  if (dbType == kDbMySql) {
    // One statement a trigger, run in the order they were made: an update takes the old
    // entry off before it adds the new one.
    int32_t n = 0;
    auto trigger = [&](const char16_t* event, const std::u16string& body) {
      out.push_back(u"CREATE TRIGGER TR_Entries_FirstTimes_" + IntToText(++n) + u" AFTER " + event +
                    u" ON Entries FOR EACH ROW " + body.substr(0, body.find(u';')));
    };
    for (const Kind& k : kKinds) trigger(u"INSERT", AddFirst(dbType, k));
    for (const Kind& k : kKinds) trigger(u"DELETE", TakeFirst(dbType, k));
    for (const Kind& k : kKinds) trigger(u"UPDATE", TakeFirst(dbType, k));
    for (const Kind& k : kKinds) trigger(u"UPDATE", AddFirst(dbType, k));
    return out;
  }
  out.push_back(u"CREATE TRIGGER TR_Entries_FirstTimes_Insert AFTER INSERT ON Entries BEGIN " + add + u"END");
  out.push_back(u"CREATE TRIGGER TR_Entries_FirstTimes_Delete AFTER DELETE ON Entries BEGIN " + take + u"END");
  out.push_back(u"CREATE TRIGGER TR_Entries_FirstTimes_Update AFTER UPDATE OF " + columns + u" ON Entries BEGIN " +
                take + add + u"END");
  return out;
}

std::u16string EntryFirstTimesPresenceQuery(int32_t dbType) { return TriggerPresenceQuery(dbType, u"FirstTimes", 12); }

std::vector<std::u16string> EntryFirstTimesPartQueries(int32_t dbType) {
  const std::u16string presence = EntryFirstTimesPresenceQuery(dbType);
  if (presence.empty()) return {};
  return {presence};
}

std::vector<std::u16string> EntryFirstTimesClearStatements(int32_t dbType) {
  std::vector<std::u16string> out = TriggerDropStatements(dbType, u"FirstTimes", u"entries_firsttimes_keep", 12);
  if (out.empty()) return {};
  out.push_back(std::u16string(u"DROP TABLE IF EXISTS ") + kEntryFirstTimes);
  return out;
}
