#include "Kestrum/DbEngine30/PrintLogSql.h"

#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "xml/XmlDocument.h"

#include <cmath>
#include <cstdlib>
#include <vector>

std::u16string DbLiteEntryText(const std::u16string& text, int32_t limit) {
  std::u16string doubled = text;
  ReplaceAll(doubled, u"'", u"''");
  std::u16string shortened = ShortenText(doubled, limit);
  // Back to single quotes: a quote cut in half by the shortening stays one quote.
  ReplaceAll(shortened, u"''", u"'");
  return shortened;
}

static time_t LocalMidnight(time_t value) { return TimeFromDateId(DateIdFromTime(value)); }

void ResolveLogPeriod(int32_t period, time_t now, time_t& from, time_t& to) {
  struct tm local {};
  localtime_r(&now, &local);
  switch (period) {
    case 0:
      from = LocalMidnight(now);
      to = now;
      break;
    case 1: {
      // From the Sunday of the current week: the week is today's, whatever end was passed.
      struct tm sunday = local;
      sunday.tm_mday -= local.tm_wday;
      sunday.tm_hour = 12;  // noon: a daylight-saving change never moves the day
      sunday.tm_isdst = -1;
      from = LocalMidnight(mktime(&sunday));
      to = now;
      break;
    }
    case 2:
      from = TimeFromDateId((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + 1);
      to = now;
      break;
    default:
      break;
  }
}

static bool IsSqlServerLike(int32_t dbType) { return dbType == kDbAccess || dbType == kDbSqlServer; }

std::u16string EntriesQuerySql(int32_t dbType, int32_t kind, int32_t period, int32_t fromId, int32_t toId,
                               int32_t objectId) {
  const bool lite = dbType == kDbSqlite;
  const std::u16string select =
      lite ? u"SELECT " + std::u16string(kEntryColumns) + u" FROM Entries" : std::u16string(u"SELECT * FROM Entries");
  if (kind == 0) {
    if (period != 4) return select + u" ORDER BY DTime ASC";
    if (lite) return select + u" ORDER BY DTime DESC LIMIT 1 ";
    if (IsSqlServerLike(dbType)) return u"SELECT TOP 1 * FROM Entries ORDER BY DTime DESC";
    // ROWNUM numbers rows before ORDER BY: the limit goes around the ordered rows.
    if (dbType == kDbOracle) return u"SELECT * FROM (SELECT * FROM Entries ORDER BY DTime DESC) WHERE ROWNUM < 2";
    return u"SELECT * FROM Entries ORDER BY DTime DESC LIMIT 1 ";
  }
  const std::u16string days = Format(u" WHERE DateID >= %i AND DateID <= %i", fromId, toId);
  std::u16string filter;
  switch (kind) {
    case 1:
      filter = Format(
          u" AND  (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = %i) OR UserID IN (SELECT ID FROM Users WHERE "
          u"GroupID = %i) OR ComputerID IN (SELECT ID FROM Computers WHERE GroupID = %i) )",
          objectId, objectId, objectId);
      break;
    case 5:
      filter = Format(u" AND  PrinterID IN (SELECT ID FROM Printers WHERE ComputerID = %i)", objectId);
      break;
    case 2: filter = Format(u" AND UserID = %i", objectId); break;
    case 3: filter = Format(u" AND ComputerID = %i", objectId); break;
    case 4: filter = Format(u" AND PrinterID = %i", objectId); break;
    default: break;
  }
  return select + days + filter + u" ORDER BY DTime ASC";
}

std::u16string EntriesLastNumSql(int32_t dbType, uint32_t count, int32_t heldOnly) {
  if (dbType == kDbSqlite || (!IsSqlServerLike(dbType) && dbType != kDbOracle)) {
    return heldOnly ? Format(u"SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC LIMIT %u", count)
                    : Format(u"SELECT ID FROM Entries ORDER BY DTime DESC LIMIT %u", count);
  }
  if (IsSqlServerLike(dbType)) {
    return heldOnly ? Format(u"SELECT TOP %u ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC", count)
                    : Format(u"SELECT TOP %u ID FROM Entries ORDER BY DTime DESC", count);
  }
  // Oracle numbers rows before ORDER BY: the limit goes around the ordered rows.
  return heldOnly ? Format(u"SELECT ID FROM (SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC) "
                           u"WHERE ROWNUM < %u",
                           count + 1)
                  : Format(u"SELECT ID FROM (SELECT ID FROM Entries ORDER BY DTime DESC) WHERE ROWNUM < %u", count + 1);
}

static std::u16string CompareOperator(int32_t compare) {
  if (compare == 1) return u"<= ";
  if (compare == 2) return u">= ";
  return u"= ";
}

std::u16string EntriesIdsSql(int32_t dbType, const EntryIdFilter& f, const std::u16string& sort) {
  std::vector<std::u16string> clauses;
  if (f.printerId) clauses.push_back(Format(u" PrinterID = %i", f.printerId));
  if (f.userId) clauses.push_back(Format(u" UserID = %i", f.userId));
  if (f.computerId) clauses.push_back(Format(u" ComputerID = %i", f.computerId));
  if (f.paperTypeId) clauses.push_back(Format(u" PaperTypeID = %i", f.paperTypeId));
  if (f.pagesCompare) clauses.push_back(u" TotalPages " + CompareOperator(f.pagesCompare) + Format(u"%i", f.pages));
  if (f.useColor) clauses.push_back(f.color ? u" Color = 1" : u" Color = 0");
  if (f.useDuplex) clauses.push_back(f.duplex ? u" Duplex = 1" : u" Duplex = 0");
  if (f.sizeCompare) clauses.push_back(u" JobSize " + CompareOperator(f.sizeCompare) + Format(u"%i", f.size));
  if (f.costCompare) clauses.push_back(u" Cost " + CompareOperator(f.costCompare) + Format(u"%i", f.cost.value));
  if (f.useStatus) clauses.push_back(Format(u" Status = %i", f.status));
  if (f.useReason) clauses.push_back(Format(u" Reason = %i", f.reason));
  if (f.serverId)
    clauses.push_back(Format(u" PrinterID IN (SELECT ID FROM Printers WHERE ComputerID = %i)", f.serverId));
  if (f.groupId)
    clauses.push_back(Format(
        u" (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = %i) OR UserID IN (SELECT ID FROM Users WHERE "
        u"GroupID = %i) OR ComputerID IN (SELECT ID FROM Computers WHERE GroupID = %i) )",
        f.groupId, f.groupId, f.groupId));
  if (f.period != 5) clauses.push_back(Format(u" DateID >= %i AND DateID <= %i", f.fromId, f.toId));
  std::u16string filter;
  for (size_t i = 0; i < clauses.size(); ++i) filter += (i ? u" AND" : u"") + clauses[i];
  if (!filter.empty()) filter = u" WHERE " + filter;
  const std::u16string order = sort == u"ASC" ? u"ID ASC" : u"ID DESC";
  return (dbType == kDbSqlite ? u"SELECT ID FROM Entries " : u"SELECT ID FROM Entries  ") + filter + u" ORDER BY " +
         order;
}

int64_t NumberFromText(std::u16string_view wide) {
  std::string text;
  for (char16_t c : wide) text += c < 0x80 ? static_cast<char>(c) : '?';
  if (text.find_first_of(".eE") != std::string::npos) return std::llround(std::strtod(text.c_str(), nullptr));
  return std::strtoll(text.c_str(), nullptr, 10);
}

std::u16string PrintInfoSql(int32_t dbType, int32_t kind, int32_t status, int32_t fromId, int32_t toId) {
  const char16_t* column = kind == 2 ? u"UserID" : kind == 3 ? u"ComputerID" : kind == 4 ? u"PrinterID" : nullptr;
  if (!column) return {};
  const std::u16string columns =
      dbType == kDbSqlite ? Format(u"%s, SUM(TotalPages), SUM(Cost)", column)
                          : Format(u"%s as ID, SUM(TotalPages) as TPages, SUM(Cost) as TCost", column);
  return Format(u"SELECT %s FROM Entries WHERE DateID >= %i AND DateID <= %i AND Status = %i GROUP BY %s ORDER BY %s",
                columns, fromId, toId, status, column, column);
}

std::u16string EventDayCondition(int32_t dbType, uint32_t y, uint32_t m, uint32_t d) {
  switch (dbType) {
    case kDbSqlite:
      return Format(
          u" WHERE CAST(strftime('%%Y', DateTime) AS INTEGER) = %u AND CAST(strftime('%%m', DateTime) AS INTEGER) = %u "
          u"AND CAST(strftime('%%d', DateTime) AS INTEGER) = %u",
          y, m, d);
    case kDbAccess:
      return Format(u" DATEPART('yyyy', DateTime) = %u AND DATEPART('m', DateTime) = %u AND DATEPART('d', DateTime) = %u",
                    y, m, d);
    case kDbMySql:
      return Format(u" YEAR(DateTime) = %u AND MONTH(DateTime) = %u AND DAY(DateTime) = %u", y, m, d);
    case kDbOracle:
      return Format(
          u" to_number(to_char(DateTime, 'YYYY')) = %u AND to_number(to_char(DateTime, 'MM')) = %u AND "
          u"to_number(to_char(DateTime, 'DD')) = %u",
          y, m, d);
    case kDbPostgreSql:
      return Format(
          u" EXTRACT(YEAR FROM DateTime) = %u AND EXTRACT(MONTH FROM DateTime) = %u AND EXTRACT(DAY FROM DateTime) = %u",
          y, m, d);
    default:
      return Format(
          u" DATEPART(yyyy, DateTime) = %u AND DATEPART(mm, DateTime) = %u AND DATEPART(dd, DateTime) = %u", y, m, d);
  }
}

std::u16string EventCleanCondition(int32_t dbType, const std::u16string& date) {
  switch (dbType) {
    case kDbSqlite: return u" DateTime < date('" + date + u"')";
    case kDbAccess: return u" DateTime < #" + date + u"#";
    case kDbMySql: return u" DateTime < '" + date + u"'";
    case kDbOracle: return u" DateTime < TO_DATE('" + date + u"','YYYY-MM-DD')";
    case kDbPostgreSql: return u" DateTime < to_date('" + date + u"','YYYY-MM-DD')";
    default: {
      std::u16string compact = date;
      ReplaceAll(compact, u"-", u"");
      return u" DateTime < CONVERT(datetime, '" + compact + u"', 112)";
    }
  }
}

// ---- The job GUID of an information document ----

// The first element of that name below `parent`, depth first in document order; 0 when none.
static int FirstElementBelow(const CXmlDocument& doc, int parent, std::u16string_view name) {
  for (int child = doc.FindMatchingElement(parent, 0, {}); child; child = doc.FindMatchingElement(parent, child, {})) {
    if (doc.NameAt(child) == name) return child;
    if (const int found = FirstElementBelow(doc, child, name)) return found;
  }
  return 0;
}

bool JobGuidOfInfo(const std::u16string& info, std::u16string& guid) {
  CXmlDocument doc;
  if (!doc.ParseText(info)) return false;
  const int root = doc.FindMatchingElement(0, 0, {});
  if (!root) return false;
  const int element = FirstElementBelow(doc, root, u"JobGUID");
  if (!element) return false;
  std::u16string text = doc.TextAt(element);
  if (text.empty()) return false;
  guid = text;
  return true;
}

void BindDbLiteEntry(sqlite3x::sqlite3_command& insert, const EntryRecord& entry, const std::u16string& when) {
  auto unsigned32 = [](int32_t value) { return static_cast<int64_t>(static_cast<uint32_t>(value)); };
  int i = 1;
  insert.bind(i++, DateIdFromTime(entry.DTime));
  insert.bind(i++, unsigned32(entry.UserID));
  insert.bind(i++, unsigned32(entry.ComputerID));
  insert.bind(i++, unsigned32(entry.PrinterID));
  insert.bind(i++, unsigned32(entry.PaperTypeID));
  insert.bind(i++, DbLiteEntryText(entry.Document, kDbLiteDocumentLimit));
  insert.bind(i++, DbLiteEntryText(entry.Datatype, kDbLiteDatatypeLimit));
  insert.bind(i++, when);
  insert.bind(i++, unsigned32(entry.TotalPages));
  insert.bind(i++, unsigned32(entry.Copies));
  insert.bind(i++, entry.Color == 1 ? 1 : 0);
  insert.bind(i++, entry.Duplex == 1 ? 1 : 0);
  insert.bind(i++, unsigned32(entry.JobSize));
  insert.bind(i++, entry.Cost.value);
  insert.bind(i++, entry.Status);
  insert.bind(i++, entry.Reason);
}
