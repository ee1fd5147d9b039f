// The report series read from the print log. Both back ends run the same statements (the
// engine's own hour expression and row-limit form aside) and fill the series through the same
// steps, so a report reads the same on every engine. The statements run first, under one
// connection; the labels are looked up afterwards, when it has been given back.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "Kestrum/DbEngine30/ReportSql.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/Translation.h"
#include "dataaccess/ADODatabase.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

struct ReportArgs {
  int32_t kind;
  EntryIdFilter filter;
  int32_t period;
  time_t from, to;
  bool pages;
  int32_t count;
};

using ReportQuery = std::function<void(const ReportStatement&, const DirRowFn&)>;

// A top list of users or computers walks the object's index whole when the span holds at least
// this share (1 / n) of the log: reading the span's days and grouping them costs more then.
constexpr int64_t kObjectIndexShare = 4;

// One object of a top list as read: its id and printed sum.
struct TopRow {
  int32_t id;
  int64_t sum;
};

}  // namespace

// A number column read whole: the engines give sums as 64-bit integers, decimals or floating
// values, so the column's text is read rather than a 32-bit field.
static int64_t NumberOf(DirRow& row, int col) { return row.IsNull(col) ? 0 : NumberFromText(row.Text(col)); }

static int32_t NextDateId(int32_t id) {
  int y = id / 10000, m = id / 100 % 100, d = id % 100 + 1;
  if (d > DaysInMonth(m, y)) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  return y * 10000 + m * 100 + d;
}

static std::u16string Unknown(CDbEngine& engine) {
  return Translate(*engine.GetServerSettings(), u"Unknown", u"Unknown", true);
}

static std::u16string UserLabel(CDbEngine& engine, int32_t id) {
  UserComputerRecord record;
  return engine.QuickGetUser(id, record) ? record.Name : Unknown(engine);
}

static std::u16string ComputerLabel(CDbEngine& engine, int32_t id) {
  UserComputerRecord record;
  return engine.QuickGetComputer(id, record) ? record.Name : Unknown(engine);
}

// The printer's alias; else its print server's name, "\" and its name; a network printer by
// its name alone.
static std::u16string PrinterLabel(CDbEngine& engine, int32_t id) {
  PrinterRecord printer;
  if (!engine.QuickGetPrinter(id, printer, -1)) return Unknown(engine);
  if (!TrimWhitespace(printer.alias).empty()) return printer.alias;
  UserComputerRecord server;
  if (engine.QuickGetComputer(printer.ComputerID, server)) return server.Name + u"\\" + printer.Name;
  return printer.Name;
}

// Every statement of the report, run through `query` while the connection is held. Labels need
// look-ups of their own and are left to `labels`, which runs after the connection is given
// back.
static void ReadReport(const ReportArgs& a, int32_t dbType, const ReportQuery& query, CDbEngine::ReportSeries& x,
                       CDbEngine::ReportSeries& y1, CDbEngine::ReportSeries& y2,
                       std::function<void()>& labels, CDbEngine& engine) {
  x.clear();
  y1.clear();
  y2.clear();
  const std::u16string measure = a.pages ? u"TotalPages" : u"Cost";
  const int32_t fromId = DateIdFromTime(a.from), toId = DateIdFromTime(a.to);
  auto value = [&](int64_t sum) { return ReportValueText(a.pages, sum); };
  const int32_t kind = a.kind;
  // Sums over whole days of the unfiltered log come from the totals per day where they are kept.
  bool totals = false;
  if (ReportFitsTotals(a.filter) && !EntryTotalsPresenceQuery(dbType).empty())
    query({EntryTotalsPresenceQuery(dbType), {}}, [&](DirRow& r) { totals = r.Int(0) == 1; });

  if (kind >= 3 && kind <= 6) {
    const std::u16string group = kind == 3 ? u"UserID" : kind == 5 ? u"ComputerID" : u"PrinterID";
    const ReportCondition cond = MakeReportCondition(a.filter, fromId, toId, false);
    auto rows = std::make_shared<std::vector<TopRow>>();
    ReportObjects source = ReportObjects::kEntries;
    if (totals && group == u"PrinterID") source = ReportObjects::kPrinterTotals;
    // SQLite walks the object's totals index whole for a span of most of the log, and reads the
    // span's days otherwise; the totals per day tell the span's share of the log.
    if (dbType == kDbSqlite && totals && group != u"PrinterID") {
      int64_t spanJobs = 0, allJobs = 0;
      query({Format(u"SELECT SUM(CASE WHEN DateID >= ? AND DateID <= ? THEN Jobs ELSE 0 END), SUM(Jobs) FROM %s",
                    kEntryHourTotals),
             {ArgInt(fromId), ArgInt(toId)}},
            [&](DirRow& r) { spanJobs = r.Int64(0), allJobs = r.Int64(1); });
      if (spanJobs * kObjectIndexShare >= allJobs) source = ReportObjects::kObjectIndex;
    }
    query(ReportTopSql(dbType, measure, group, cond, a.count, source), [&](DirRow& r) {
      if (a.count < 1 || static_cast<int32_t>(rows->size()) < a.count)
        rows->push_back({static_cast<int32_t>(NumberOf(r, 0)), NumberOf(r, 1)});
    });
    if (rows->empty()) return;
    std::vector<int32_t> ids;
    // The console lists a few objects: their ids narrow the statement. A full list reads the
    // rejected sums of every object instead of an ever longer statement.
    if (a.count >= 1)
      for (const TopRow& row : *rows) ids.push_back(row.id);
    auto rejected = std::make_shared<std::map<int32_t, int64_t>>();
    query(ReportRejectedSql(dbType, measure, group, cond, ids, source),
          [&](DirRow& r) { (*rejected)[static_cast<int32_t>(NumberOf(r, 0))] += NumberOf(r, 1); });
    auto rejectedOf = [rejected](int32_t id) {
      auto it = rejected->find(id);
      return it == rejected->end() ? int64_t{0} : it->second;
    };

    if (kind != 6) {
      labels = [&engine, &x, &y1, &y2, rows, rejectedOf, kind, value]() {
        int32_t n = 0;
        for (const TopRow& row : *rows) {
          ++n;
          x[n] = kind == 3 ? UserLabel(engine, row.id) : kind == 5 ? ComputerLabel(engine, row.id)
                                                                 : PrinterLabel(engine, row.id);
          y1[n] = value(row.sum);
          y2[n] = value(rejectedOf(row.id));
        }
      };
      return;
    }
    // Print servers: the listed printers merged by the name of their server, in the order of
    // each server's first printer; at most `count` servers.
    labels = [&engine, &x, &y1, &y2, rows, rejectedOf, value, count = a.count]() {
      std::map<int32_t, int64_t> printed, refused;
      for (const TopRow& row : *rows) {
        if (count >= 1 && static_cast<int32_t>(x.size()) >= count) break;
        PrinterRecord printer;
        if (!engine.QuickGetPrinter(row.id, printer, -1)) continue;
        UserComputerRecord server;
        const std::u16string label =
            engine.QuickGetComputer(printer.ComputerID, server) ? server.Name : Unknown(engine);
        int32_t key = 0;
        for (const auto& [k, text] : x)
          if (text == label) {
            key = k;
            break;
          }
        if (!key) {
          key = static_cast<int32_t>(x.size()) + 1;
          x[key] = label;
        }
        printed[key] += row.sum;
        refused[key] += rejectedOf(row.id);
      }
      for (const auto& [key, sum] : printed) y1[key] = value(sum);
      for (const auto& [key, sum] : refused) y2[key] = value(sum);
    };
    return;
  }

  const bool hourly = kind == 2 || fromId == toId;
  if (hourly) {
    for (int32_t k = 1; k <= 24; ++k) {
      x[k] = IntToText(k);
      y1[k] = u"0";
      y2[k] = u"0";
    }
    // Kind 2 sums the hours over every day of the span; the others show their one day.
    const ReportCondition cond = MakeReportCondition(a.filter, fromId, toId, kind != 2);
    int64_t printed[24] = {}, refused[24] = {};
    query(ReportHourlySql(dbType, measure, cond, totals), [&](DirRow& r) {
      if (r.IsNull(0)) return;  // a time text without an hour
      const int64_t hour = NumberOf(r, 0);
      if (hour < 0 || hour > 23) return;
      printed[hour] += NumberOf(r, 1);
      refused[hour] += NumberOf(r, 2);
    });
    for (int32_t k = 1; k <= 24; ++k) {
      if (kind == 7) {
        y1[k] = value(refused[k - 1]);
      } else {
        y1[k] = value(printed[k - 1]);
        y2[k] = value(refused[k - 1]);
      }
    }
    return;
  }

  // One point per calendar day; counted in dates, so a day of 23 or 25 hours is one day.
  for (int32_t day = fromId; day <= toId; day = NextDateId(day)) {
    x[day] = a.period == 2 ? IntToText(day % 100) : Format(u"%04d/%02d/%02d", day / 10000, day / 100 % 100, day % 100);
    y1[day] = u"0";
    y2[day] = u"0";
  }
  const ReportCondition cond = MakeReportCondition(a.filter, fromId, toId, false);
  query(ReportDailySql(dbType, measure, cond, totals), [&](DirRow& r) {
    const int32_t day = static_cast<int32_t>(NumberOf(r, 0));
    if (kind == 7) {
      if (!r.IsNull(2)) y1[day] = value(NumberOf(r, 2));
      return;
    }
    if (!r.IsNull(1)) y1[day] = value(NumberOf(r, 1));
    if (!r.IsNull(2)) y2[day] = value(NumberOf(r, 2));
  });
}

static ReportArgs MakeArgs(int32_t kind, const EntryIdFilter& filter, int32_t period, time_t from, time_t to,
                           int32_t measure, int32_t count) {
  ResolveLogPeriod(period, time(nullptr), from, to);
  return ReportArgs{kind, filter, period, from, to, measure != 0, count};
}

#define REPORT_FILTER                                                                                         \
  EntryIdFilter filter {                                                                                      \
    serverId, groupId, printerId, userId, computerId, paperTypeId, pagesCompare, pages, useColor, color,    \
        useDuplex, duplex, sizeCompare, size, costCompare, cost, useStatus, status, useReason, reason, period, \
        0, 0                                                                                                  \
  }

void CDbEngine::GetEntriesReport(int32_t kind, int32_t serverId, int32_t groupId, int32_t printerId, int32_t userId,
                                 int32_t computerId, int32_t paperTypeId, int32_t pagesCompare, int32_t pages,
                                 int32_t useColor, int32_t color, int32_t useDuplex, int32_t duplex,
                                 int32_t sizeCompare, int32_t size, int32_t costCompare, CAmount cost,
                                 int32_t useStatus, int32_t status, int32_t useReason, int32_t reason, int32_t period,
                                 time_t from, time_t to, int32_t measure, ReportSeries& x, ReportSeries& y1,
                                 ReportSeries& y2, int32_t count) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    GetEntriesReportDbLite(kind, serverId, groupId, printerId, userId, computerId, paperTypeId, pagesCompare, pages,
                           useColor, color, useDuplex, duplex, sizeCompare, size, costCompare, cost, useStatus,
                           status, useReason, reason, period, from, to, measure, x, y1, y2, count);
  else
    GetEntriesReportDb(kind, serverId, groupId, printerId, userId, computerId, paperTypeId, pagesCompare, pages,
                       useColor, color, useDuplex, duplex, sizeCompare, size, costCompare, cost, useStatus, status,
                       useReason, reason, period, from, to, measure, x, y1, y2, count);
}

void CDbEngine::GetEntriesReportDbLite(int32_t kind, int32_t serverId, int32_t groupId, int32_t printerId,
                                       int32_t userId, int32_t computerId, int32_t paperTypeId, int32_t pagesCompare,
                                       int32_t pages, int32_t useColor, int32_t color, int32_t useDuplex,
                                       int32_t duplex, int32_t sizeCompare, int32_t size, int32_t costCompare,
                                       CAmount cost, int32_t useStatus, int32_t status, int32_t useReason,
                                       int32_t reason, int32_t period, time_t from, time_t to, int32_t measure,
                                       ReportSeries& x, ReportSeries& y1, ReportSeries& y2, int32_t count) {
  REPORT_FILTER;
  const ReportArgs args = MakeArgs(kind, filter, period, from, to, measure, count);
  std::function<void()> labels;
  const char* name = "CDbEngine::GetEntriesReportDbLite";
  const bool read = RunDbLite<bool>(*this, false, nullptr, name, false, [&](DirSql& sql) {
    ReadReport(
        args, kDbSqlite,
        [&](const ReportStatement& s, const DirRowFn& row) { sql.EachRow(s.sql, s.params, row); }, x, y1, y2,
        labels, *this);
    return true;
  });
  if (read && labels) labels();
}

void CDbEngine::GetEntriesReportDb(int32_t kind, int32_t serverId, int32_t groupId, int32_t printerId,
                                   int32_t userId, int32_t computerId, int32_t paperTypeId, int32_t pagesCompare,
                                   int32_t pages, int32_t useColor, int32_t color, int32_t useDuplex, int32_t duplex,
                                   int32_t sizeCompare, int32_t size, int32_t costCompare, CAmount cost,
                                   int32_t useStatus, int32_t status, int32_t useReason, int32_t reason,
                                   int32_t period, time_t from, time_t to, int32_t measure, ReportSeries& x,
                                   ReportSeries& y1, ReportSeries& y2, int32_t count) {
  REPORT_FILTER;
  const ReportArgs args = MakeArgs(kind, filter, period, from, to, measure, count);
  std::function<void()> labels;
  const bool read = RunDb<bool>(*this, false, nullptr, "CDbEngine::GetEntriesReportDb", false, [&](DirSql& sql) {
    ReadReport(
        args, m_dbType,
        [&](const ReportStatement& s, const DirRowFn& row) { sql.EachRow(EscapeSql(s.sql), s.params, row); }, x,
        y1, y2, labels, *this);
    return true;
  });
  if (read && labels) labels();
}
