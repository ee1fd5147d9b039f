#include "Kestrum/DbEngine30/DashboardSql.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/Format.h"

#include <sqlite3.h>

// A time compared with DTime: the stored text on SQLite, a date value on the server engines.
static SqlArg DTimeParam(int32_t dbType, time_t value) {
  if (dbType != kDbSqlite) return ArgTime(value);
  std::u16string text;
  TimeToText(value, text, 1);
  return ArgText(text);
}

SqlRunFn LiteRunner(DirSql& sql) {
  return [&sql](const SqlStatement& s, const DirRowFn& row) { sql.EachRow(s.sql, s.params, row); };
}

SqlRunFn AdoRunner(const CDbEngine& engine, DirSql& sql) {
  return [&engine, &sql](const SqlStatement& s, const DirRowFn& row) {
    sql.EachRow(engine.EscapeSql(s.sql), s.params, row);
  };
}

static void Append(SqlArgs& to, const SqlArgs& from) { to.insert(to.end(), from.begin(), from.end()); }

SqlStatement InfoFilterCondition(int32_t kind, int32_t id) {
  switch (kind) {
    case 1:
      return {u" AND (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = ?) OR UserID IN (SELECT ID FROM Users "
              u"WHERE GroupID = ?) OR ComputerID IN (SELECT ID FROM Computers WHERE GroupID = ?) )",
              {ArgInt(id), ArgInt(id), ArgInt(id)}};
    case 2: return {u" AND UserID = ?", {ArgInt(id)}};
    case 3: return {u" AND ComputerID = ?", {ArgInt(id)}};
    case 4: return {u" AND PrinterID = ?", {ArgInt(id)}};
    case 5: return {u" AND PrinterID IN (SELECT ID FROM Printers WHERE ComputerID = ?)", {ArgInt(id)}};
    case 10: return {u" AND PaperTypeID = ?", {ArgInt(id)}};
    case 11: return {id ? u" AND Color = 1" : u" AND Color = 0", {}};
    case 12: return {id ? u" AND Duplex = 1" : u" AND Duplex = 0", {}};
    default: return {};
  }
}

void ResolveInfoReportPeriod(int32_t period, time_t now, time_t& begin, time_t& end) {
  if (period == 5) {
    end = now;
    return;
  }
  ResolveLogPeriod(period, now, begin, end);
}

std::u16string FirstJobTimeSql(int32_t dbType) {
  switch (dbType) {
    case kDbAccess:
    case kDbSqlServer: return u"SELECT TOP 1 DTime FROM Entries ORDER BY DTime ASC";
    // ROWNUM is assigned before ORDER BY: the limit goes outside the ordered query.
    case kDbOracle: return u"SELECT DTime FROM (SELECT DTime FROM Entries ORDER BY DTime ASC) WHERE ROWNUM <= 1";
    default: return u"SELECT DTime FROM Entries ORDER BY DTime ASC LIMIT 1 ";
  }
}

std::u16string StatusPagesSql(int32_t status, bool fromTotals) {
  if (fromTotals) return Format(u"SELECT SUM(TotalPages) FROM %s WHERE Status = %i AND Jobs > 0", kEntryHourTotals, status);
  return Format(u"SELECT SUM(TotalPages) FROM Entries WHERE Status = %i", status);
}

namespace {

// True when the presence query of a kept table answers 1 (an engine without one keeps none).
bool Present(const std::u16string& query, const SqlRunFn& run) {
  if (query.empty()) return false;
  bool kept = false;
  run({query, {}}, [&](DirRow& row) { kept = row.Int(0) == 1; });
  return kept;
}

}  // namespace

bool KeepsEntryTotals(int32_t dbType, const SqlRunFn& run) { return Present(EntryTotalsPresenceQuery(dbType), run); }

bool KeepsEntryFirstTimes(int32_t dbType, const SqlRunFn& run) {
  return Present(EntryFirstTimesPresenceQuery(dbType), run);
}

SqlStatement PrintCounterSql(int32_t dbType, int32_t kind, int32_t id, time_t since) {
  SqlStatement s{u"SELECT SUM(TotalPages) FROM Entries WHERE  DTime > ? ", {DTimeParam(dbType, since)}};
  const SqlStatement filter = InfoFilterCondition(kind, id);
  s.sql += filter.sql + u" AND Status = 1";
  Append(s.params, filter.params);
  return s;
}

SqlStatement InfoReportSql(int32_t dbType, int32_t kind, int32_t id, bool withFilter, int32_t period, time_t begin,
                           time_t end, int32_t status) {
  SqlStatement s{u"SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE ", {}};
  if (period == 5) {
    s.sql += u" DTime > ? ";
    s.params.push_back(DTimeParam(dbType, begin));
  } else {
    s.sql += u" DateID >= ? AND DateID <= ?";
    s.params.push_back(ArgInt(DateIdFromTime(begin)));
    s.params.push_back(ArgInt(DateIdFromTime(end)));
  }
  if (withFilter) {
    const SqlStatement filter = InfoFilterCondition(kind, id);
    s.sql += filter.sql;
    Append(s.params, filter.params);
  }
  s.sql += Format(u" AND Status = %i", status);
  return s;
}

int32_t WallClockSeconds(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// The engine's expression for the time of day of DTime in seconds, followed by " < ".
static std::u16string TimeOfDayTest(int32_t dbType) {
  switch (dbType) {
    case kDbAccess: return u" 3600 * DATEPART('h', DTime) + 60 * DATEPART('n', DTime) + DATEPART('s', DTime) < ";
    case kDbMySql: return u" 3600 * HOUR(DTime) + 60 * MINUTE(DTime) + SECOND(DTime) < ";
    case kDbOracle:
      return u" 3600 * to_number(to_char(DTime, 'HH24')) + 60 * to_number(to_char(DTime, 'MI')) + "
             u"to_number(to_char(DTime, 'SS')) < ";
    case kDbPostgreSql:
      return u" 3600 * EXTRACT(HOUR FROM DTime) + 60 * EXTRACT(MINUTE FROM DTime) + EXTRACT(SECOND FROM DTime) < ";
    default: return u" 3600 * DATEPART(hh, DTime) + 60 * DATEPART(mi, DTime) + DATEPART(ss, DTime) < ";
  }
}

std::u16string LiteEpochSeconds(const std::u16string& time) {
  static const bool unixEpoch = sqlite3_libversion_number() >= 3038000;
  return unixEpoch ? u"unixepoch(" + time + u")" : u"CAST(strftime('%s', " + time + u") AS INTEGER)";
}

// The days of a range as DateIDs, in order; none for a range of more than two months.
static std::vector<int32_t> RangeDays(time_t begin, time_t end) {
  const int32_t last = DateIdFromTime(end);
  struct tm local {};
  localtime_r(&begin, &local);
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  std::vector<int32_t> out;
  for (int32_t id = DateIdFromTime(mktime(&local)); id <= last; id = DateIdFromTime(mktime(&local))) {
    if (out.size() >= 62) return {};
    out.push_back(id);
    ++local.tm_mday;
    local.tm_hour = 12;
    local.tm_isdst = -1;
  }
  return out;
}

SqlStatement OddTimesSql(time_t rangeBegin, time_t rangeEnd) {
  return {Format(u"SELECT COUNT(*) FROM %s WHERE Status IN (0, 1) AND Kind = 0 AND DateID >= ? AND DateID <= ?",
                 kEntryFirstTimes),
          {ArgInt(DateIdFromTime(rangeBegin)), ArgInt(DateIdFromTime(rangeEnd))}};
}

std::vector<DayTotalsStatement> DayTotalsStatements(int32_t dbType, bool beforeTime, time_t day, time_t rangeBegin,
                                                    time_t rangeEnd, bool totals, bool firstTimes, bool hourSums) {
  const bool lite = dbType == kDbSqlite;
  const bool access = dbType == kDbAccess;
  // Both sides count wall-clock time, so that a day with a clock change compares the same
  // hours of the day as the others.
  const int32_t seconds = WallClockSeconds(day);

  SqlStatement dayClause{u" DateID = ?", {ArgInt(DateIdFromTime(day))}};
  SqlStatement rangeClause{u" DateID >= ? AND DateID <= ?",
                           {ArgInt(DateIdFromTime(rangeBegin)), ArgInt(DateIdFromTime(rangeEnd))}};
  if (beforeTime) {
    if (lite) {
      std::u16string dayText;
      TimeToTextMs(day, dayText);
      // The seconds since the epoch of a time text; unixepoch() gives strftime('%s')'s value as a
      // number, without the text, where SQLite has it (3.38 and later).
      const std::u16string epoch = LiteEpochSeconds(u"DTime");
      dayClause.sql += u" AND " + LiteEpochSeconds(u"?") + u" - " + epoch + u" > 0 ";
      dayClause.params.push_back(ArgText(dayText));
      // The seconds since the start of DTime's day: its seconds since the epoch modulo a day, one
      // date conversion a row instead of three.
      rangeClause.sql += u" AND ((" + epoch + u" % 86400) + 86400) % 86400 < ? ";
      rangeClause.params.push_back(ArgInt(seconds));
    } else {
      const std::u16string test = u" AND " + TimeOfDayTest(dbType) + u"? ";
      dayClause.sql += test;
      dayClause.params.push_back(ArgInt(seconds));
      rangeClause.sql += test;
      rangeClause.params.push_back(ArgInt(seconds));
    }
  }

  std::vector<DayTotalsStatement> out;
  auto add = [&](std::u16string head, const SqlStatement& clause, const std::u16string& tail, DayTotalsUse use) {
    out.push_back({{head + clause.sql + tail, clause.params}, use});
  };
  const std::u16string sums = u"SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE ";
  const std::u16string tabs(6, u'\t');

  // Every status of the day, or of each day of the range, in one reading of its entries: the
  // sums of each status and the objects of the day (of its printed entries for the range).
  const std::u16string statusSums =
      u"SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN Status = 1 THEN Cost END), SUM(CASE WHEN Status "
      u"= 0 THEN TotalPages END), SUM(CASE WHEN Status = 0 THEN Cost END), ";
  const bool emptyRange = DateIdFromTime(rangeBegin) > DateIdFromTime(rangeEnd);
  if (!access) {
    add(u"SELECT " + statusSums +
            u"COUNT(DISTINCT PrinterID), COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) FROM Entries WHERE ",
        dayClause, u"", DayTotalsUse::kDayAll);
    if (emptyRange) return out;
    if (totals && !beforeTime) {
      const SqlStatement days{u" DateID >= ? AND DateID <= ?", rangeClause.params};
      add(Format(u"SELECT DateID, Status, SUM(TotalPages), SUM(Cost) FROM %s WHERE ", kEntryHourTotals), days,
          u" AND (Status = 1 OR Status = 0) AND Jobs > 0 GROUP BY DateID, Status", DayTotalsUse::kRangeStatusSums);
      add(Format(u"SELECT DateID, COUNT(*) FROM %s WHERE ", kEntryPrinterTotals), days,
          u" AND Status = 1 AND Jobs > 0 GROUP BY DateID", DayTotalsUse::kRangePrinterDays);
      // SQLite is kept off the (Status, DTime) index, which a database without statistics would
      // take for a range of days and read every entry of the status through.
      add(u"SELECT DateID, COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) FROM Entries WHERE ", rangeClause,
          (lite ? u" AND +Status = 1" : u" AND Status = 1") + std::u16string(u" GROUP BY DateID"),
          DayTotalsUse::kRangeObjectDays);
      return out;
    }
    const std::vector<int32_t> days = hourSums && lite ? RangeDays(rangeBegin, rangeEnd) : std::vector<int32_t>{};
    if (firstTimes && beforeTime && !days.empty()) {
      // Every entry of the range has its day's DateID and a time text "YYYY-MM-DD HH..." whose
      // hour is that of its time of day: the whole hours before the day's from the hour totals,
      // the hour it is in from the entries in that hour of each day (through the time index).
      const int32_t hour = seconds / 3600;
      out.push_back({{Format(u"SELECT DateID, Status, SUM(TotalPages), SUM(Cost) FROM %s WHERE DateID >= ? AND "
                             u"DateID <= ? AND Status IN (0, 1) AND Hour >= 0 AND Hour < ? GROUP BY DateID, Status",
                             kEntryHourTotals),
                      {rangeClause.params[0], rangeClause.params[1], ArgInt(hour)}},
                     DayTotalsUse::kRangeStatusSums});
      for (int32_t id : days) {
        const std::u16string prefix = Format(u"%04d-%02d-%02d %02d", id / 10000, id / 100 % 100, id % 100, hour);
        out.push_back({{u"SELECT DateID, Status, SUM(TotalPages), SUM(Cost) FROM Entries WHERE DTime >= ? AND DTime < ? "
                        u"AND +DateID = ? AND +Status IN (0, 1) AND ((" + LiteEpochSeconds(u"DTime") +
                            u" % 86400) + 86400) % 86400 < ? GROUP BY DateID, Status",
                        {ArgText(prefix), ArgText(prefix + u";"), ArgInt(id), ArgInt(seconds)}},
                       DayTotalsUse::kRangeStatusSums});
      }
    } else if (firstTimes && beforeTime) {
      // The sums from the entries (through the day index alone on SQLite).
      add(u"SELECT DateID, Status, SUM(TotalPages), SUM(Cost) FROM Entries WHERE ", rangeClause,
          (lite ? u" AND +Status IN (0, 1)" : u" AND Status IN (0, 1)") + std::u16string(u" GROUP BY DateID, Status"),
          DayTotalsUse::kRangeStatusSums);
    }
    if (firstTimes && beforeTime && !days.empty()) {
      // The objects of each day whose first time of day comes before the day's, read through
      // the index of first times on the side of the time of day that holds fewer of them: those
      // before it, or all of them less those after it and those without a time.
      std::u16string in;
      SqlArgs dayArgs;
      for (int32_t id : days) {
        in += in.empty() ? u"?" : u", ?";
        dayArgs.push_back(ArgInt(id));
      }
      const std::u16string head =
          Format(u"SELECT Kind, DateID, COUNT(*) FROM %s WHERE Status = 1 AND Kind IN (2, 3, 4) AND DateID IN (",
                 kEntryFirstTimes) +
          in + u") AND FirstSecond";
      auto withSeconds = [&] {
        SqlArgs args = dayArgs;
        args.push_back(ArgInt(seconds));
        return args;
      };
      if (seconds < 12 * 3600) {
        out.push_back({{head + u" < ? GROUP BY Kind, DateID", withSeconds()}, DayTotalsUse::kRangeFirstTimes});
      } else {
        out.push_back({{Format(u"SELECT Kind - 10, DateID, Jobs FROM %s WHERE Status = 1 AND Kind IN (12, 13, 14) AND "
                               u"DateID >= ? AND DateID <= ?",
                               kEntryFirstTimes),
                        {rangeClause.params[0], rangeClause.params[1]}},
                       DayTotalsUse::kRangeFirstTimes});
        out.push_back({{head + u" >= ? GROUP BY Kind, DateID", withSeconds()}, DayTotalsUse::kRangeFirstTimesLess});
        out.push_back({{head + u" IS NULL GROUP BY Kind, DateID", dayArgs}, DayTotalsUse::kRangeFirstTimesLess});
      }
      return out;
    }
    if (firstTimes && beforeTime) {
      // The objects of each day whose first time of day comes before the day's.
      out.push_back({{Format(u"SELECT Kind, DateID, COUNT(*) FROM %s WHERE Status = 1 AND Kind IN (2, 3, 4) AND "
                             u"DateID >= ? AND DateID <= ? AND FirstSecond < ? GROUP BY Kind, DateID",
                             kEntryFirstTimes),
                      {ArgInt(DateIdFromTime(rangeBegin)), ArgInt(DateIdFromTime(rangeEnd)), ArgInt(seconds)}},
                     DayTotalsUse::kRangeFirstTimes});
      return out;
    }
    add(u"SELECT DateID, " + statusSums +
            u"COUNT(DISTINCT CASE WHEN Status = 1 THEN PrinterID END), COUNT(DISTINCT CASE WHEN Status = 1 THEN UserID "
            u"END), COUNT(DISTINCT CASE WHEN Status = 1 THEN ComputerID END) FROM Entries WHERE ",
        rangeClause, u" GROUP BY DateID", DayTotalsUse::kRangeAll);
    return out;
  }

  add(sums, dayClause, u" AND Status = 1", DayTotalsUse::kDayPrinted);
  add(u"SELECT COUNT(PrinterID) FROM (SELECT DISTINCT PrinterID FROM Entries WHERE ", dayClause,
      u" GROUP BY PrinterID)", DayTotalsUse::kDayPrinters);
  add(u"SELECT COUNT(UserID) FROM (SELECT DISTINCT UserID FROM Entries WHERE ", dayClause, u" GROUP BY UserID)",
      DayTotalsUse::kDayUsers);
  add(u"SELECT COUNT(ComputerID) FROM (SELECT DISTINCT ComputerID FROM Entries WHERE ", dayClause,
      u" GROUP BY ComputerID)", DayTotalsUse::kDayComputers);
  add(sums, dayClause, u" AND Status = 0", DayTotalsUse::kDayRejected);
  if (emptyRange) return out;
  add(sums, rangeClause, u" AND Status = 1 GROUP BY DateID", DayTotalsUse::kRangePrintedSums);
  add(u"SELECT Step1.DateID, Count(Step1.PrinterID)" + tabs + u"FROM (SELECT DateID, PrinterID FROM Entries  WHERE ",
      rangeClause, u" AND Status = 1 GROUP BY DateID, PrinterID)  AS Step1" + tabs + u"GROUP BY Step1.DateID",
      DayTotalsUse::kRangePrinterDays);
  add(u"SELECT Step1.DateID, Count(Step1.UserID)" + tabs + u"FROM (SELECT DateID, UserID FROM Entries  WHERE ",
      rangeClause, u" AND Status = 1  GROUP BY DateID, UserID)  AS Step1" + tabs + u"GROUP BY Step1.DateID",
      DayTotalsUse::kRangeUserDays);
  add(u"SELECT Step1.DateID, Count(Step1.ComputerID)" + tabs + u"FROM (SELECT DateID, ComputerID FROM Entries  WHERE ",
      rangeClause, u" AND Status = 1 GROUP BY DateID, ComputerID)  AS Step1" + tabs + u"GROUP BY Step1.DateID",
      DayTotalsUse::kRangeComputerDays);
  add(sums, rangeClause, u" AND Status = 0 GROUP BY DateID", DayTotalsUse::kRangeRejected);
  return out;
}
