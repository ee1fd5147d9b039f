#include "Kestrum/DbEngine30/PrintLogPages.h"

#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"

#include <map>
#include <set>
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

// The span's WHERE clause and its values. On SQLite the stored time is text that begins with
// the day, so the days bound the time column itself and the time index can serve both the
// range and the order.
std::u16string SpanWhere(const EntrySpan& span, SqlArgs& args) {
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
    default:
      where = u" WHERE DTime >= ? AND DTime < ?";
      args.push_back(ArgText(DayText(span.fromDateId)));
      args.push_back(ArgText(DayText(NextDateId(span.toDateId))));
      // A condition on users, computers or printers is served best by their (id, DateID) indexes: the
      // days are given in that form too. Otherwise the time index alone counts and orders.
      if (span.condition.find(u"UserID") != std::u16string::npos ||
          span.condition.find(u"ComputerID") != std::u16string::npos ||
          span.condition.find(u"PrinterID") != std::u16string::npos) {
        where += u" AND DateID >= ? AND DateID <= ?";
        args.push_back(ArgInt(span.fromDateId));
        args.push_back(ArgInt(span.toDateId));
      }
      break;
  }
  if (!span.condition.empty()) {
    where += u" AND (" + span.condition + u")";
    args.insert(args.end(), span.args.begin(), span.args.end());
  }
  return where;
}

std::u16string SpanOrder(const EntrySpan& span) {
  const std::u16string dir = span.descending ? u" DESC" : u" ASC";
  if (span.orderKey.empty()) return u" ORDER BY DTime" + dir + u", ID" + dir;
  return u" ORDER BY " + span.orderKey + dir + u", DTime ASC, ID ASC";
}

// Local times of stored texts; mktime runs once per hour of the log, not once per row.
class LocalTimes {
 public:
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
  e.ID = row.Int(0);
  e.UserID = row.Int(1);
  e.ComputerID = row.Int(2);
  e.PrinterID = row.Int(3);
  e.PaperTypeID = row.Int(4);
  e.Document = row.Text(5);
  out.timeText = row.Text(6);
  e.DTime = times.Of(out.timeText);
  if (out.timeText.size() == 19) out.timeText += u".000";
  e.TotalPages = row.Int(7);
  e.Color = row.Flag(8);
  e.Duplex = row.Flag(9);
  e.JobSize = row.Int(10);
  e.Cost.value = row.Int(11);
  e.Status = row.Int(12);
  e.Reason = row.Int(13);
}

}  // namespace

bool CanPageEntriesInSql(CDbEngine& engine) {
  return engine.IsDbConfigured() && engine.GetDbType() == kDbSqlite;
}

int64_t CountEntrySpan(CDbEngine& engine, const EntrySpan& span) {
  return RunDbLite<int64_t>(engine, false, nullptr, "CDbEngine::CountEntrySpan", 0, [&](DirSql& sql) -> int64_t {
    SqlArgs args;
    const std::u16string where = SpanWhere(span, args);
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
  RunDbLite<bool>(engine, false, nullptr, "CDbEngine::ReadEntrySpan", false, [&](DirSql& sql) -> bool {
    SqlArgs args;
    const std::u16string where = SpanWhere(span, args);
    const std::u16string order = SpanOrder(span);
    std::u16string statement;
    if (limit >= 0) {
      // The page is found on the index alone, then only its rows are read.
      statement = u"SELECT " + kSpanColumns + u" FROM Entries WHERE ID IN (SELECT ID FROM Entries" + where + order +
                  u" LIMIT ? OFFSET ?)" + order;
      args.push_back(ArgInt(limit));
      args.push_back(ArgInt(offset < 0 ? 0 : offset));
    } else {
      statement = u"SELECT " + kSpanColumns + u" FROM Entries" + where + order;
      if (offset > 0) {
        statement += u" LIMIT -1 OFFSET ?";
        args.push_back(ArgInt(offset));
      }
    }
    LocalTimes times;
    EntrySpanRow out;
    sql.Query(statement, args, [&](DirRow& row) {
      ReadSpanRow(row, times, out);
      return each(out);
    });
    return true;
  });
}

void ReadEntrySpanKeys(CDbEngine& engine, const EntrySpan& span, const std::u16string& numberColumn,
                       const std::u16string& textColumn, std::vector<EntrySpanKey>& keys) {
  RunDbLite<bool>(engine, false, nullptr, "CDbEngine::ReadEntrySpanKeys", false, [&](DirSql& sql) -> bool {
    SqlArgs args;
    const std::u16string where = SpanWhere(span, args);
    const std::u16string columns = u"ID," + (numberColumn.empty() ? u"0" : numberColumn) + u"," +
                                   (textColumn.empty() ? u"''" : textColumn);
    sql.Query(u"SELECT " + columns + u" FROM Entries" + where + SpanOrder(span), args, [&](DirRow& row) {
      EntrySpanKey key;
      key.id = row.Int(0);
      key.number = row.Int64(1);
      if (!textColumn.empty()) key.text = row.Text(2);
      keys.push_back(std::move(key));
      return true;
    });
    return true;
  });
}

void ReadEntriesById(CDbEngine& engine, const std::vector<int32_t>& ids, std::vector<EntrySpanRow>& rows) {
  if (ids.empty()) return;
  RunDbLite<bool>(engine, false, nullptr, "CDbEngine::ReadEntriesById", false, [&](DirSql& sql) -> bool {
    std::u16string list;
    for (int32_t id : ids) list += (list.empty() ? u"" : u",") + IntToText(id);
    std::map<int32_t, EntrySpanRow> found;
    LocalTimes times;
    sql.Query(u"SELECT " + kSpanColumns + u" FROM Entries WHERE ID IN (" + list + u")", {}, [&](DirRow& row) {
      EntrySpanRow out;
      ReadSpanRow(row, times, out);
      found.emplace(out.entry.ID, std::move(out));
      return true;
    });
    for (int32_t id : ids) {
      auto it = found.find(id);
      if (it != found.end()) rows.push_back(it->second);
    }
    return true;
  });
}

void CountEntrySpanBy(CDbEngine& engine, const EntrySpan& span, const std::u16string& column,
                      const std::vector<int64_t>& ids, const std::function<void(int64_t, int64_t)>& each) {
  if (ids.empty()) return;
  RunDbLite<bool>(engine, false, nullptr, "CDbEngine::CountEntrySpanBy", false, [&](DirSql& sql) -> bool {
    EntrySpan narrowed = span;
    std::u16string list;
    for (int64_t id : ids) list += (list.empty() ? u"" : u",") + Format(u"%lld", static_cast<long long>(id));
    const std::u16string in = column + u" IN (" + list + u")";
    narrowed.condition = span.condition.empty() ? in : u"(" + span.condition + u") AND " + in;
    SqlArgs args;
    const std::u16string where = SpanWhere(narrowed, args);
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
  RunDbLite<bool>(engine, false, nullptr, "CDbEngine::ReadEntryColumnValues", false, [&](DirSql& sql) -> bool {
    std::set<int64_t> skip(known.begin(), known.end());
    if (!indexed) {
      sql.Query(u"SELECT DISTINCT " + column + u" FROM Entries", {}, [&](DirRow& row) {
        const int64_t v = row.Int64(0);
        if (!skip.count(v)) values.push_back(v);
        return true;
      });
      return true;
    }
    // The gaps between the known values, each searched on the index: a value found is the
    // next lower bound, so a gap costs one seek per value it holds, and an empty gap one.
    std::vector<std::pair<int64_t, int64_t>> gaps;  // open intervals
    int64_t below = INT64_MIN;
    for (int64_t v : skip) {
      if (v > below + 1 || below == INT64_MIN) gaps.emplace_back(below, v);
      below = v;
    }
    gaps.emplace_back(below, INT64_MAX);
    for (auto [low, high] : gaps) {
      for (;;) {
        SqlArgs args;
        std::u16string where;
        if (low != INT64_MIN) where += column + u" > ?", args.push_back(ArgInt(low));
        if (high != INT64_MAX) {
          where += (where.empty() ? u"" : u" AND ") + column + u" < ?";
          args.push_back(ArgInt(high));
        }
        bool found = false;
        sql.Query(u"SELECT MIN(" + column + u") FROM Entries" + (where.empty() ? u"" : u" WHERE " + where), args,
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
