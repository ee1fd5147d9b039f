#include "Kestrum/DbEngine30/PrintLogPages.h"

#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

namespace {

// "YYYY-MM-DD" of a DateID, the form the stored times begin with.
std::u16string DayText(int32_t dateId) {
  return Format(u"%04d-%02d-%02d", dateId / 10000, dateId / 100 % 100, dateId % 100);
}

// The first DateID after the day (calendar arithmetic without the time zone).
int32_t NextDateId(int32_t dateId) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = dateId / 10000, m = dateId / 100 % 100, d = dateId % 100;
  if (m < 1 || m > 12) return dateId + 1;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int length = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (++d > length) {
    d = 1;
    if (++m > 12) m = 1, ++y;
  }
  return y * 10000 + m * 100 + d;
}

// How a span of SQLite's log is read when it has a choice: its size against the whole log's
// decides whether an index walk in the order (or the condition's own index) beats reading
// every row of the span.
struct SpanPlan {
  bool walkKey = false;         // the order from the key's index, the days checked on its entries
  bool indexedCondition = false;  // span.indexedCondition in place of span.condition
  // Only counted: a condition on users, computers or printers bounds the days by DateID alone,
  // so that their (id, DateID) indexes count without reading a row.
  bool counting = false;
  // The rows of the span and of the whole log as estimated (-1: not measured).
  int64_t rows = -1, total = -1;
};

std::optional<bool> g_forcedWidth;

// A span of more rows than this reads the condition's index rather than each row's text, when
// there is no probe to ask.
constexpr int64_t kIndexedConditionRows = 20000;
// A span of fewer rows than this is read row by row without asking the probe.
constexpr int64_t kProbedConditionRows = 1000;
// The key's index is walked when the span holds at least this share of the log (1 / n): the walk
// never passes more entries than the log holds, and a sort of such a span reads more.
constexpr int64_t kWalkShare = 4;

SpanPlan PlanSpan(DirSql& sql, int32_t dbType, const EntrySpan& span) {
  SpanPlan plan;
  if (dbType != kDbSqlite || span.kind == 2 || span.kind == 3) return plan;
  if (!span.keyIndexed && span.indexedCondition.empty()) return plan;
  bool wideKey = false, wideCondition = false;
  if (g_forcedWidth) {
    wideKey = wideCondition = *g_forcedWidth;
    // Narrow: a span of very few of a very long log's rows, so a page is looked for in a window.
    plan.rows = plan.total = int64_t{1} << 40;
  } else {
    // Ids grow with the time: the ids at the span's ends and at the log's ends tell the sizes
    // from four index seeks.
    int64_t first = 0, last = 0, least = 0, most = 0;
    bool found = false;
    sql.Query(u"SELECT (SELECT ID FROM Entries WHERE DTime >= ? ORDER BY DTime ASC LIMIT 1), "
              u"(SELECT ID FROM Entries WHERE DTime < ? ORDER BY DTime DESC LIMIT 1), "
              u"(SELECT MIN(ID) FROM Entries), (SELECT MAX(ID) FROM Entries)",
              {ArgText(DayText(span.fromDateId)), ArgText(DayText(NextDateId(span.toDateId)))}, [&](DirRow& row) {
                if (row.IsNull(0) || row.IsNull(1) || row.IsNull(2) || row.IsNull(3)) return false;
                first = row.Int64(0), last = row.Int64(1), least = row.Int64(2), most = row.Int64(3);
                found = true;
                return false;
              });
    if (!found) return plan;
    const int64_t rows = std::max<int64_t>(0, last - first + 1), total = std::max<int64_t>(1, most - least + 1);
    plan.rows = rows, plan.total = total;
    wideKey = rows * kWalkShare >= total;
    wideCondition = rows > kIndexedConditionRows;
    if (!span.indexedCondition.empty() && !span.indexedProbe.empty()) {
      // The index pays when it finds fewer rows than the span holds, however long the span.
      wideCondition = false;
      if (rows >= kProbedConditionRows) {
        SqlArgs probeArgs = span.indexedProbeArgs;
        probeArgs.push_back(ArgInt(rows));
        int64_t found = rows;
        sql.Query(span.indexedProbe, probeArgs, [&](DirRow& row) {
          found = row.Int64(0);
          return false;
        });
        wideCondition = found < rows;
      }
    }
  }
  plan.walkKey = span.keyIndexed && wideKey;
  plan.indexedCondition = !span.indexedCondition.empty() && wideCondition;
  return plan;
}

// The span's WHERE clause and its values. On SQLite the stored time is text that begins with
// the day, so the days bound the time column itself and the time index can serve both the
// range and the order; the server engines bound it by local midnights as date values. When
// the key's index gives the order the time is bound as "+DTime", which keeps SQLite off the
// time index.
std::u16string SpanWhere(int32_t dbType, const EntrySpan& span, const SpanPlan& plan, SqlArgs& args) {
  std::u16string where;
  switch (span.kind) {
    case 2:
    case 3:
      where = span.kind == 2 ? u" WHERE UserID = ?" : u" WHERE ComputerID = ?";
      args.push_back(ArgInt(span.objectId));
      where += u" AND DateID >= ? AND DateID <= ?";
      args.push_back(ArgInt(span.fromDateId));
      args.push_back(ArgInt(span.toDateId));
      break;
    default: {
      // A condition on users, computers or printers is served best by their (id, DateID) indexes: the
      // days are given in that form too. Otherwise the time index alone counts and orders.
      const bool ids = span.condition.find(u"UserID") != std::u16string::npos ||
                       span.condition.find(u"ComputerID") != std::u16string::npos ||
                       span.condition.find(u"PrinterID") != std::u16string::npos;
      // The day of an entry's time is its DateID: a count on SQLite needs the days once.
      const bool daysOnly = ids && plan.counting && dbType == kDbSqlite;
      if (!daysOnly) {
        where = plan.walkKey ? u" WHERE +DTime >= ? AND +DTime < ?" : u" WHERE DTime >= ? AND DTime < ?";
        if (dbType == kDbSqlite) {
          args.push_back(ArgText(DayText(span.fromDateId)));
          args.push_back(ArgText(DayText(NextDateId(span.toDateId))));
        } else {
          args.push_back(ArgTime(TimeFromDateId(span.fromDateId)));
          args.push_back(ArgTime(TimeFromDateId(NextDateId(span.toDateId))));
        }
      }
      if (ids) {
        where += daysOnly ? u" WHERE DateID >= ? AND DateID <= ?" : u" AND DateID >= ? AND DateID <= ?";
        args.push_back(ArgInt(span.fromDateId));
        args.push_back(ArgInt(span.toDateId));
      }
      break;
    }
  }
  const std::u16string& condition = plan.indexedCondition ? span.indexedCondition : span.condition;
  const SqlArgs& values = plan.indexedCondition ? span.indexedArgs : span.args;
  if (!condition.empty()) {
    where += u" AND (" + condition + u")";
    args.insert(args.end(), values.begin(), values.end());
  }
  return where;
}

std::u16string SpanOrder(const EntrySpan& span) {
  const std::u16string dir = span.descending ? u" DESC" : u" ASC";
  if (span.orderKey.empty()) return u" ORDER BY DTime" + dir + u", ID" + dir;
  return u" ORDER BY " + span.orderKey + dir + u", DTime ASC, ID ASC";
}

// The ids of rows [offset, offset + limit) of the ordered statement "SELECT ID AS PageID ...",
// as a derived table named Page in the engine's paging form.
std::u16string PageIdsSql(int32_t dbType, const std::u16string& ordered, int64_t offset, int64_t limit) {
  const std::u16string n = Format(u"%lld", static_cast<long long>(limit));
  const std::u16string m = Format(u"%lld", static_cast<long long>(offset));
  switch (dbType) {
    case kDbSqlServer:
    case kDbAccess: return u"(" + ordered + u" OFFSET " + m + u" ROWS FETCH NEXT " + n + u" ROWS ONLY) Page";
    case kDbOracle:
      // ROWNUM numbers rows before ORDER BY: the limit goes around the ordered rows.
      return u"(SELECT PageID FROM (SELECT PageID, ROWNUM AS PageRow FROM (" + ordered + u") WHERE ROWNUM <= " +
             Format(u"%lld", static_cast<long long>(offset + limit)) + u") WHERE PageRow > " + m + u") Page";
    default: return u"(" + ordered + u" LIMIT " + n + u" OFFSET " + m + u") Page";
  }
}

// The window of the key's index read for a page: this many times the entries that hold the
// page's rows when the span's rows lie evenly among the log's.
constexpr int64_t kKeyWindowSpread = 8;

// A page of a span sorted by an indexed key (ascending, no other condition) on SQLite, found by
// reading the first entries of the key's index, with their times, and keeping those of the
// span: when the window holds the page's rows, they are the page (every row of the span beyond
// the window comes after them). The ids in order, or false when the window falls short and the
// span is to be sorted instead.
bool KeyWindowPage(DirSql& sql, const EntrySpan& span, const SpanPlan& plan, int64_t offset, int64_t limit,
                   std::vector<int64_t>& ids) {
  if (!span.keyIndexed || span.descending || !span.condition.empty() || span.kind == 2 || span.kind == 3) return false;
  if (plan.rows <= 0 || plan.total <= 0) return false;
  const int64_t reach = offset + limit;
  const int64_t window = std::max(reach, reach * plan.total / plan.rows * kKeyWindowSpread);
  // A window as long as the span is no cheaper than sorting it.
  if (window >= plan.rows) return false;
  const std::u16string from = DayText(span.fromDateId), to = DayText(NextDateId(span.toDateId));
  std::vector<int64_t> found;
  sql.Query(u"SELECT ID, DTime FROM Entries ORDER BY " + span.orderKey + u" ASC, DTime ASC, ID ASC LIMIT ?",
            {ArgInt(window)}, [&](DirRow& row) {
              const std::u16string time = row.Text(1);
              if (time >= from && time < to) found.push_back(row.Int64(0));
              return static_cast<int64_t>(found.size()) < reach;
            });
  if (static_cast<int64_t>(found.size()) < reach) return false;
  ids.assign(found.begin() + offset, found.end());
  return true;
}

template <typename R, typename Body>
R RunSpan(CDbEngine& engine, const char* name, R failure, Body body) {
  if (engine.GetDbType() == kDbSqlite) return RunDbLite<R>(engine, false, nullptr, name, failure, body);
  return RunDb<R>(engine, false, nullptr, name, failure, body);
}

// Local times of stored texts; mktime runs once per hour of the log, not once per row.
class LocalTimes {
 public:
  explicit LocalTimes(bool isLite) : lite(isLite) {}
  const bool lite;  // stored as text (SQLite); else a date value the row reads itself

  time_t Of(const std::u16string& text) {
    if (text.size() < 19) {
      time_t value = 0;
      ParseDateTimeText(text, value);
      return value;
    }
    auto digits = [&](size_t at, size_t n) {
      int v = 0;
      for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - u'0');
      return v;
    };
    const int64_t hourKey = int64_t{digits(0, 4)} * 1000000 + digits(5, 2) * 10000 + digits(8, 2) * 100 + digits(11, 2);
    auto found = hours_.find(hourKey);
    if (found == hours_.end()) {
      struct tm local {};
      local.tm_year = digits(0, 4) - 1900;
      local.tm_mon = digits(5, 2) - 1;
      local.tm_mday = digits(8, 2);
      local.tm_hour = digits(11, 2);
      local.tm_isdst = -1;
      found = hours_.emplace(hourKey, mktime(&local)).first;
    }
    return found->second + digits(14, 2) * 60 + digits(17, 2);
  }

 private:
  std::unordered_map<int64_t, time_t> hours_;
};

const std::u16string kSpanColumns =
    u"ID,UserID,ComputerID,PrinterID,PaperTypeID,Document,DTime,TotalPages,Color,Duplex,JobSize,Cost,Status,Reason";

void ReadSpanRow(DirRow& row, LocalTimes& times, EntrySpanRow& out) {
  EntryRecord& e = out.entry;
  if (!times.lite) {
    row.Time(6, e.DTime);
    TimeToText(e.DTime, out.timeText, 0);
  }
  e.ID = row.Int(0);
  e.UserID = row.Int(1);
  e.ComputerID = row.Int(2);
  e.PrinterID = row.Int(3);
  e.PaperTypeID = row.Int(4);
  e.Document = row.Text(5);
  if (times.lite) {
    out.timeText = row.Text(6);
    e.DTime = times.Of(out.timeText);
    if (out.timeText.size() == 19) out.timeText += u".000";
  }
  e.TotalPages = row.Int(7);
  e.Color = row.Flag(8);
  e.Duplex = row.Flag(9);
  e.JobSize = row.Int(10);
  e.Cost = row.Amount(11);
  e.Status = row.Int(12);
  e.Reason = row.Int(13);
}

}  // namespace

bool CanPageEntriesInSql(CDbEngine& engine) { return engine.IsDbConfigured(); }

std::u16string FoldedDocumentSql(int32_t dbType) {
  static const std::u16string kUpper = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", kLower = u"abcdefghijklmnopqrstuvwxyz";
  switch (dbType) {
    case kDbSqlite: return u"lower(coalesce(Document, ''))";  // folds A to Z only
    case kDbPostgreSql:
      return u"(translate(coalesce(Document, ''), '" + kUpper + u"', '" + kLower + u"') COLLATE \"C\")";
    case kDbMySql: {
      // REPLACE matches case-sensitively whatever the collation; the bytes order by code point.
      std::u16string folded = u"coalesce(Document, '')";
      for (size_t i = 0; i < kUpper.size(); ++i)
        folded = u"REPLACE(" + folded + u", '" + kUpper.substr(i, 1) + u"', '" + kLower.substr(i, 1) + u"')";
      return u"CAST(" + folded + u" AS BINARY)";
    }
    case kDbOracle:
      // An empty text is NULL there: '0' for it, '1' before every other name keeps both in order.
      return u"NLSSORT(NVL2(Document, '1' || TRANSLATE(Document, '" + kUpper + u"', '" + kLower +
             u"'), '0'), 'NLS_SORT=BINARY')";
    default:
      return u"TRANSLATE(ISNULL(Document, '') COLLATE Latin1_General_BIN2, '" + kUpper + u"', '" + kLower + u"')";
  }
}

std::u16string DocumentSortKey(CDbEngine& engine) {
  const int32_t dbType = engine.GetDbType();
  if (dbType != kDbMySql) return FoldedDocumentSql(dbType);
  const bool column = RunSpan<bool>(engine, "CDbEngine::DocumentSortKey", false, [&](DirSql& sql) -> bool {
    int32_t count = 0;
    return sql.QueryInt(u"SELECT CAST(COUNT(*) AS SIGNED) FROM information_schema.columns WHERE table_schema = "
                        u"DATABASE() AND table_name = 'Entries' AND column_name = 'DocumentKey'",
                        {}, count) &&
           count > 0;
  });
  return column ? u"DocumentKey" : FoldedDocumentSql(dbType);
}

std::u16string TimeTextSql(int32_t dbType) {
  switch (dbType) {
    case kDbSqlite: return u"(DTime || '.000')";
    case kDbPostgreSql: return u"(to_char(DTime, 'YYYY-MM-DD HH24:MI:SS') || '.000')";
    case kDbMySql: return u"DATE_FORMAT(DTime, '%Y-%m-%d %H:%i:%s.000')";
    case kDbOracle: return u"(TO_CHAR(DTime, 'YYYY-MM-DD HH24:MI:SS') || '.000')";
    default: return u"(CONVERT(varchar(19), DTime, 120) + '.000')";
  }
}

std::u16string ExactTextSql(int32_t dbType, const std::u16string& x) {
  switch (dbType) {
    case kDbPostgreSql: return u"(" + x + u") COLLATE \"C\"";
    case kDbMySql: return u"CAST(" + x + u" AS BINARY)";
    case kDbSqlServer:
    case kDbAccess: return u"(" + x + u") COLLATE Latin1_General_BIN2";
    default: return x;
  }
}

std::u16string IdInSql(const std::u16string& column, const std::vector<int64_t>& ids) {
  if (ids.empty()) return u"1 = 0";
  std::u16string sql;
  for (size_t at = 0; at < ids.size(); at += 1000) {
    std::u16string list;
    for (size_t i = at; i < std::min(ids.size(), at + 1000); ++i) {
      if (i > at) list += u',';
      list += Format(u"%lld", static_cast<long long>(ids[i]));
    }
    sql += (sql.empty() ? u"" : u" OR ") + column + u" IN (" + list + u")";
  }
  return ids.size() > 1000 ? u"(" + sql + u")" : sql;
}

void NarrowEntrySpan(EntrySpan& span, const std::u16string& condition) {
  span.condition = span.condition.empty() ? condition : u"(" + span.condition + u") AND " + condition;
  if (!span.indexedCondition.empty()) span.indexedCondition = u"(" + span.indexedCondition + u") AND " + condition;
}

void SetEntrySpanWidthForTests(std::optional<bool> wide) { g_forcedWidth = wide; }

bool DocumentTextCondition(CDbEngine& engine, const std::u16string& folded, std::u16string& condition,
                           SqlArgs& args, std::u16string* probe) {
  if (engine.GetDbType() != kDbSqlite) return false;
  // The index holds runs of three characters: a shorter text, or one with a broken pair of
  // surrogates, is searched row by row.
  size_t characters = 0;
  for (size_t i = 0; i < folded.size(); ++i, ++characters) {
    const char16_t c = folded[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < folded.size() && folded[i + 1] >= 0xDC00 && folded[i + 1] < 0xE000)
      ++i;
    else if (c >= 0xD800 && c < 0xE000)
      return false;
  }
  if (characters < 3) return false;
  const bool present = RunSpan<bool>(engine, "CDbEngine::DocumentTextCondition", false, [&](DirSql& sql) -> bool {
    int32_t count = 0;
    return sql.QueryInt(u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'EntriesDocumentFts'", {},
                        count) &&
           count > 0;
  });
  if (!present) return false;
  // One phrase: the text as it stands, quotes doubled.
  std::u16string phrase = folded;
  ReplaceAll(phrase, u"\"", u"\"\"");
  condition = u"ID IN (SELECT rowid FROM EntriesDocumentFts WHERE EntriesDocumentFts MATCH ?)";
  args = {ArgText(u"\"" + phrase + u"\"")};
  if (probe)
    *probe = u"SELECT COUNT(*) FROM (SELECT rowid FROM EntriesDocumentFts WHERE EntriesDocumentFts MATCH ? LIMIT ?)";
  return true;
}

int64_t CountEntrySpan(CDbEngine& engine, const EntrySpan& span) {
  const int32_t dbType = engine.GetDbType();
  return RunSpan<int64_t>(engine, "CDbEngine::CountEntrySpan", 0, [&](DirSql& sql) -> int64_t {
    // Every entry of whole days: the day totals the triggers keep count them, where a count of
    // the entries would read a year's worth of index.
    if (span.kind == 0 && span.condition.empty()) {
      const std::u16string presence = EntryTotalsPresenceQuery(dbType);
      bool kept = false;
      if (!presence.empty()) sql.Query(presence, {}, [&](DirRow& row) { return kept = row.Int(0) == 1, false; });
      if (kept) {
        int64_t count = 0;
        sql.Query(Format(u"SELECT SUM(Jobs) FROM %s WHERE DateID >= ? AND DateID <= ?", kEntryHourTotals),
                  {ArgInt(span.fromDateId), ArgInt(span.toDateId)}, [&](DirRow& row) {
                    count = row.Int64(0);
                    return false;
                  });
        return count;
      }
    }
    SqlArgs args;
    SpanPlan plan = PlanSpan(sql, dbType, span);
    plan.walkKey = false;  // counted on the time index
    plan.counting = true;
    const std::u16string where = SpanWhere(dbType, span, plan, args);
    int64_t count = 0;
    sql.Query(u"SELECT COUNT(*) FROM Entries" + where, args, [&](DirRow& row) {
      count = row.Int64(0);
      return false;
    });
    return count;
  });
}

void ReadEntrySpan(CDbEngine& engine, const EntrySpan& span, int64_t offset, int64_t limit,
                   const std::function<bool(const EntrySpanRow&)>& each) {
  const int32_t dbType = engine.GetDbType();
  if (offset < 0) offset = 0;
  if (dbType != kDbSqlite && limit < 0) {
    // A result is fetched whole there: the rest of the span goes page by page.
    bool more = true;
    for (int64_t at = offset; more; at += kSpanBatchRows) {
      int64_t got = 0;
      ReadEntrySpan(engine, span, at, kSpanBatchRows, [&](const EntrySpanRow& row) {
        ++got;
        return more = each(row);
      });
      if (got < kSpanBatchRows) break;
    }
    return;
  }
  RunSpan<bool>(engine, "CDbEngine::ReadEntrySpan", false, [&](DirSql& sql) -> bool {
    SqlArgs args;
    const SpanPlan plan = PlanSpan(sql, dbType, span);
    const std::u16string where = SpanWhere(dbType, span, plan, args);
    const std::u16string order = SpanOrder(span);
    std::u16string statement;
    std::vector<int64_t> pageIds;
    if (dbType == kDbSqlite && limit > 0 && !plan.walkKey && KeyWindowPage(sql, span, plan, offset, limit, pageIds)) {
      // The page's rows, found among the first entries of the key's index.
      statement = u"SELECT " + kSpanColumns + u" FROM Entries WHERE " + IdInSql(u"ID", pageIds) + order;
      args.clear();
    } else if (dbType != kDbSqlite) {
      // The page is found on the indexes alone, then only its rows are read.
      statement = u"SELECT " + kSpanColumns + u" FROM Entries JOIN " +
                  PageIdsSql(dbType, u"SELECT ID AS PageID FROM Entries" + where + order, offset, limit) +
                  u" ON ID = PageID" + order;
    } else if (limit >= 0) {
      statement = u"SELECT " + kSpanColumns + u" FROM Entries WHERE ID IN (SELECT ID FROM Entries" + where + order +
                  u" LIMIT ? OFFSET ?)" + order;
      args.push_back(ArgInt(limit));
      args.push_back(ArgInt(offset));
    } else {
      statement = u"SELECT " + kSpanColumns + u" FROM Entries" + where + order;
      if (offset > 0) {
        statement += u" LIMIT -1 OFFSET ?";
        args.push_back(ArgInt(offset));
      }
    }
    LocalTimes times(dbType == kDbSqlite);
    EntrySpanRow out;
    sql.Query(statement, args, [&](DirRow& row) {
      ReadSpanRow(row, times, out);
      return each(out);
    });
    return true;
  });
}

void CountEntrySpanBy(CDbEngine& engine, const EntrySpan& span, const std::u16string& column,
                      const std::vector<int64_t>& ids, const std::function<void(int64_t, int64_t)>& each) {
  if (ids.empty()) return;
  const int32_t dbType = engine.GetDbType();
  RunSpan<bool>(engine, "CDbEngine::CountEntrySpanBy", false, [&](DirSql& sql) -> bool {
    EntrySpan narrowed = span;
    NarrowEntrySpan(narrowed, IdInSql(column, ids));
    SqlArgs args;
    SpanPlan plan = PlanSpan(sql, dbType, narrowed);
    plan.walkKey = false;
    plan.counting = true;
    const std::u16string where = SpanWhere(dbType, narrowed, plan, args);
    sql.Query(u"SELECT " + column + u", COUNT(*) FROM Entries" + where + u" GROUP BY " + column, args,
              [&](DirRow& row) {
                each(row.Int64(0), row.Int64(1));
                return true;
              });
    return true;
  });
}

void ReadEntryColumnValues(CDbEngine& engine, const std::u16string& column, const std::vector<int64_t>& known,
                           bool indexed, std::vector<int64_t>& values) {
  RunSpan<bool>(engine, "CDbEngine::ReadEntryColumnValues", false, [&](DirSql& sql) -> bool {
    // The known values in order (a directory's ids usually come so).
    std::vector<int64_t> sorted;
    const std::vector<int64_t>* skip = &known;
    if (!std::is_sorted(known.begin(), known.end())) {
      sorted = known;
      std::sort(sorted.begin(), sorted.end());
      skip = &sorted;
    }
    if (!indexed) {
      sql.Query(u"SELECT DISTINCT " + column + u" FROM Entries", {}, [&](DirRow& row) {
        const int64_t v = row.Int64(0);
        if (!std::binary_search(skip->begin(), skip->end(), v)) values.push_back(v);
        return true;
      });
      return true;
    }
    // The gaps between the known values, each searched on the index: a value found is the
    // next lower bound, so a gap costs one seek per value it holds, and an empty gap one.
    std::vector<std::pair<int64_t, int64_t>> gaps;  // open intervals
    int64_t below = INT64_MIN;
    for (int64_t v : *skip) {
      if (v > below + 1 || below == INT64_MIN) gaps.emplace_back(below, v);
      below = v;
    }
    gaps.emplace_back(below, INT64_MAX);
    for (auto [low, high] : gaps) {
      for (;;) {
        // The bounds are stored ids, written as numbers.
        std::u16string where;
        if (low != INT64_MIN) where += column + u" > " + Format(u"%lld", static_cast<long long>(low));
        if (high != INT64_MAX)
          where += (where.empty() ? u"" : u" AND ") + column + u" < " + Format(u"%lld", static_cast<long long>(high));
        bool found = false;
        sql.Query(u"SELECT MIN(" + column + u") FROM Entries" + (where.empty() ? u"" : u" WHERE " + where), {},
                  [&](DirRow& row) {
                    if (!row.IsNull(0)) found = true, low = row.Int64(0);
                    return false;
                  });
        if (!found) break;
        values.push_back(low);
      }
    }
    return true;
  });
}
