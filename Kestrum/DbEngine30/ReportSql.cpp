#include "Kestrum/DbEngine30/ReportSql.h"

#include "Kestrum/DbEngine30/EntryTotals.h"
#include "common/Format.h"
#include "common/StringUtil.h"

#include <cstdlib>

static const char16_t* CompareOperator(int32_t compare) {
  if (compare == 1) return u" <= ?";
  if (compare == 2) return u" >= ?";
  return u" = ?";
}

ReportCondition MakeReportCondition(const EntryIdFilter& f, int32_t fromId, int32_t toId, bool singleDay) {
  ReportCondition c;
  std::vector<std::u16string> clauses;
  auto add = [&](std::u16string clause, std::initializer_list<int64_t> values) {
    clauses.push_back(std::move(clause));
    for (int64_t v : values) c.params.push_back(ArgInt(v));
  };
  if (f.printerId) add(u" PrinterID = ?", {f.printerId});
  if (f.userId) add(u" UserID = ?", {f.userId});
  if (f.computerId) add(u" ComputerID = ?", {f.computerId});
  if (f.paperTypeId) add(u" PaperTypeID = ?", {f.paperTypeId});
  if (f.pagesCompare) add(std::u16string(u" TotalPages") + CompareOperator(f.pagesCompare), {f.pages});
  if (f.useColor) add(u" Color = ?", {f.color ? 1 : 0});
  if (f.useDuplex) add(u" Duplex = ?", {f.duplex ? 1 : 0});
  if (f.sizeCompare) add(std::u16string(u" JobSize") + CompareOperator(f.sizeCompare), {f.size});
  if (f.costCompare) {
    clauses.push_back(std::u16string(u" Cost") + CompareOperator(f.costCompare));
    c.params.push_back(ArgAmount(f.cost));
  }
  if (f.useStatus) add(u" Status = ?", {f.status});
  if (f.useReason) add(u" Reason = ?", {f.reason});
  if (f.serverId) add(u" PrinterID IN (SELECT ID FROM Printers WHERE ComputerID = ?)", {f.serverId});
  if (f.groupId)
    add(u" (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = ?) OR UserID IN (SELECT ID FROM Users WHERE "
        u"GroupID = ?) OR ComputerID IN (SELECT ID FROM Computers WHERE GroupID = ?))",
        {f.groupId, f.groupId, f.groupId});
  if (singleDay)
    add(u" DateID = ?", {fromId});
  else
    add(u" DateID >= ? AND DateID <= ?", {fromId, toId});
  for (size_t i = 0; i < clauses.size(); ++i) c.text += (i ? u" AND" : u"") + clauses[i];
  return c;
}

std::u16string ReportHourExpression(int32_t dbType) {
  switch (dbType) {
    case kDbSqlite: return u"datetimehour(DTime)";
    case kDbAccess: return u"DATEPART('h', DTime)";
    case kDbMySql: return u"HOUR(DTime)";
    case kDbOracle: return u"to_number(to_char(DTime, 'HH24'))";
    case kDbPostgreSql: return u"EXTRACT(HOUR FROM DTime)";
    default: return u"DATEPART(hh, DTime)";
  }
}

// The sum of the measure over the entries of one status; NULL when there are none.
static std::u16string StatusSum(int32_t dbType, int32_t status, const std::u16string& measure) {
  if (dbType == kDbAccess) return Format(u"SUM(IIF(Status = %i, %s, NULL))", status, measure);
  return Format(u"SUM(CASE WHEN Status = %i THEN %s END)", status, measure);
}

static ReportStatement SplitByStatus(int32_t dbType, const std::u16string& key, const std::u16string& measure,
                                     const ReportCondition& cond, const std::u16string& table = u"Entries") {
  ReportStatement s;
  // A totals row whose entries are gone (MySQL keeps them) counts in no sum.
  const std::u16string counted = table == u"Entries" ? u"" : u" AND Jobs > 0";
  s.sql = Format(u"SELECT %s, %s, %s FROM %s WHERE%s%s AND (Status = 1 OR Status = 0) GROUP BY %s", key,
                 StatusSum(dbType, 1, measure), StatusSum(dbType, 0, measure), table, cond.text, counted, key);
  s.params = cond.params;
  return s;
}

bool ReportFitsTotals(const EntryIdFilter& f) {
  return !f.printerId && !f.userId && !f.computerId && !f.paperTypeId && !f.pagesCompare && !f.useColor &&
         !f.useDuplex && !f.sizeCompare && !f.costCompare && !f.useStatus && !f.useReason && !f.serverId &&
         !f.groupId;
}

ReportStatement ReportHourlySql(int32_t dbType, const std::u16string& measure, const ReportCondition& cond,
                                bool fromTotals) {
  if (!fromTotals) return SplitByStatus(dbType, ReportHourExpression(dbType), measure, cond);
  // Hour -1 holds the entries whose time has no hour.
  ReportStatement s;
  s.sql = Format(u"SELECT Hour, %s, %s FROM %s WHERE%s AND Hour >= 0 AND Jobs > 0 AND (Status = 1 OR Status = 0) "
                 u"GROUP BY Hour",
                 StatusSum(dbType, 1, measure), StatusSum(dbType, 0, measure), kEntryHourTotals, cond.text);
  s.params = cond.params;
  return s;
}

ReportStatement ReportDailySql(int32_t dbType, const std::u16string& measure, const ReportCondition& cond,
                               bool fromTotals) {
  return SplitByStatus(dbType, u"DateID", measure, cond, fromTotals ? kEntryHourTotals : u"Entries");
}

// Grouped by the bare column, SQLite walks the (object, day) index to save a sort and fetches
// every row of the log by its id; grouped by an expression it reads the span's days instead.
static std::u16string GroupKey(int32_t dbType, const std::u16string& group) {
  return dbType == kDbSqlite ? u"+" + group : group;
}

// The table and the grouping a statement per object reads: the entries, or the totals per
// printer, where a printer counts when it still has entries.
static std::u16string ObjectSource(ReportObjects source) {
  return source == ReportObjects::kPrinterTotals ? kEntryPrinterTotals : u"Entries";
}
// Grouped by the bare column where the object's totals index holds every column read, so that
// the groups come in the index's order.
static std::u16string ObjectGrouping(int32_t dbType, const std::u16string& group, ReportObjects source) {
  if (source == ReportObjects::kPrinterTotals) return group + u" HAVING SUM(Jobs) > 0";
  if (source == ReportObjects::kObjectIndex) return group;
  return GroupKey(dbType, group);
}

// The condition and the status test of a statement per object on the engine.
static std::u16string ObjectWhere(int32_t dbType, const ReportCondition& cond, ReportObjects source, int32_t status) {
  if (dbType != kDbSqlite || source == ReportObjects::kPrinterTotals)
    return Format(u"%s AND Status = %i", cond.text, status);
  std::u16string text = cond.text;
  if (source == ReportObjects::kObjectIndex) ReplaceAll(text, u" DateID ", u" +DateID ");
  return Format(u"%s AND +Status = %i", text, status);
}

ReportStatement ReportTopSql(int32_t dbType, const std::u16string& measure, const std::u16string& group,
                             const ReportCondition& cond, int32_t count, ReportObjects source) {
  ReportStatement s;
  s.params = cond.params;
  const std::u16string body =
      Format(u"%s, SUM(%s) AS Summa FROM %s WHERE%s GROUP BY %s ORDER BY SUM(%s) DESC, %s ASC", group, measure,
             ObjectSource(source), ObjectWhere(dbType, cond, source, 1), ObjectGrouping(dbType, group, source),
             measure, group);
  if (count < 1) {
    s.sql = u"SELECT " + body;
  } else if (dbType == kDbAccess || dbType == kDbSqlServer) {
    s.sql = Format(u"SELECT TOP %i %s", count, body);
  } else if (dbType == kDbOracle) {
    // ROWNUM numbers rows before ORDER BY: the limit goes around the ordered groups.
    s.sql = Format(u"SELECT * FROM (SELECT %s) WHERE ROWNUM <= %i", body, count);
  } else {
    s.sql = Format(u"SELECT %s LIMIT %i", body, count);
  }
  return s;
}

ReportStatement ReportRejectedSql(int32_t dbType, const std::u16string& measure, const std::u16string& group,
                                  const ReportCondition& cond, const std::vector<int32_t>& ids, ReportObjects source) {
  ReportStatement s;
  s.params = cond.params;
  std::u16string in;
  if (!ids.empty()) {
    in = u" AND " + group + u" IN (";
    for (size_t i = 0; i < ids.size(); ++i) {
      in += i ? u", ?" : u"?";
      s.params.push_back(ArgInt(ids[i]));
    }
    in += u")";
  }
  s.sql = Format(u"SELECT %s, SUM(%s) FROM %s WHERE%s%s GROUP BY %s", group, measure, ObjectSource(source),
                 ObjectWhere(dbType, cond, source, 0), in, ObjectGrouping(dbType, group, source));
  return s;
}

std::u16string ReportValueText(bool pages, int64_t sum) {
  if (pages) return Format(u"%lli", static_cast<long long>(sum));
  const long long whole = sum / 1000;
  const long long rest = std::llabs(sum % 1000);
  return Format(u"%s%lli.%03lli", sum < 0 && whole == 0 ? u"-" : u"", whole, rest);
}
