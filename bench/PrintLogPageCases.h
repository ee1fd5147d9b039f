// The console's print-log page cases, each with the best plain SQLite statements for the same
// page as its yardstick. One definition serves the in-process benchmark (PrintLogPagesBench) and
// the real server's over HTTP (server/LoadDriver pages), so both measure the same pages.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>

#include "platform/text/CharsetConvert.h"

namespace printlog_pages {

// Spans, counted back from the log's newest day: that day, the last 31 days, the last 365.
constexpr int kSpans = 3;
// Cases: 0 default order, first page; 1 a deep page (newest first, page 200); 2 sorted by user
// name; 3 sorted by document name; 4 document name contains "777"; 5 user name contains
// "user01"; 6 sorted by cost, descending; 7 sorted by document name, descending, page 200.
constexpr int kCases = 8;
constexpr int kRowsPerPage = 20;

inline const char* SpanName(int span) { return span == 0 ? "day" : span == 1 ? "month" : "year"; }

inline const char* CaseName(int which) {
  static const char* const names[kCases] = {"first page",        "deep page",          "sorted by user",
                                            "sorted by document", "document contains", "user contains",
                                            "sorted by cost",    "document desc, deep"};
  return which >= 0 && which < kCases ? names[which] : "?";
}

inline int SpanDays(int span) { return span == 0 ? 0 : span == 1 ? 30 : 364; }

// The local day of a time, as the console sends dates.
inline std::string Day(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &local));
}

// What the console posts to "/querylog" for the page: a period picked by its dates, so the page
// is the same whatever the server's clock says.
inline std::map<std::u16string, std::u16string> ConsoleParams(int span, int which, time_t newest) {
  std::map<std::u16string, std::u16string> params{
      {u"logperiod_id", u"3"},
      {u"logperiod_from", Utf8ToWide(Day(newest - SpanDays(span) * 86400))},
      {u"logperiod_to", Utf8ToWide(Day(newest))},
      {u"rows", Utf8ToWide(std::to_string(kRowsPerPage))}};
  auto search = [&](const char16_t* field, const char16_t* text) {
    params[u"_search"] = u"true", params[u"searchField"] = field, params[u"searchOper"] = u"cn",
    params[u"searchString"] = text;
  };
  switch (which) {
    case 1: params[u"sord"] = u"desc", params[u"page"] = u"200"; break;
    case 2: params[u"sidx"] = u"user"; break;
    case 3: params[u"sidx"] = u"document"; break;
    case 4: search(u"document", u"777"); break;
    case 5: search(u"user", u"user01"); break;
    case 6: params[u"sidx"] = u"cost", params[u"sord"] = u"desc"; break;
    case 7: params[u"sidx"] = u"document", params[u"sord"] = u"desc", params[u"page"] = u"200"; break;
    default: break;
  }
  return params;
}

// The page's count and its rows (names joined from the directory) in plain SQLite. The page
// statement takes its offset as ?1: the page asked for, or the last one when that lies beyond
// the end, as the console is answered.
struct RawStatements {
  std::string count;
  std::string page;
  long pageNumber = 1;
};

inline bool HasTable(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  const bool found = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  return found;
}

// `db` is the log the statements will run on: they use its document text index when it has one.
inline RawStatements RawSql(sqlite3* db, int span, int which, time_t newest) {
  const std::string from = Day(newest - SpanDays(span) * 86400), to = Day(newest + 86400);
  std::string where = " WHERE DTime >= '" + from + "' AND DTime < '" + to + "'", pageWhere;
  std::string order = " ORDER BY DTime ASC, ID ASC", tables = " FROM Entries e";
  long pageNumber = 1;
  switch (which) {
    case 1: order = " ORDER BY DTime DESC, ID DESC", pageNumber = 200; break;
    case 2:
      tables = " FROM Entries e JOIN Users u ON u.ID = e.UserID";
      order = " ORDER BY lower(u.Name), e.DTime, e.ID";
      break;
    case 3:
      // Over the year the document index gives the order, the days checked on its entries
      // ("+DTime" keeps SQLite off the time index); a shorter span is sorted. The count stays on
      // the time index.
      if (span == 2) pageWhere = " WHERE +DTime >= '" + from + "' AND +DTime < '" + to + "'";
      order = " ORDER BY lower(coalesce(Document, '')), DTime, e.ID";
      break;
    case 4:
      // Beyond a day the document text index finds the names (when the log has it).
      if (span >= 1 && HasTable(db, "EntriesDocumentFts"))
        where += " AND e.ID IN (SELECT rowid FROM EntriesDocumentFts WHERE EntriesDocumentFts MATCH '\"777\"')";
      where += " AND instr(lower(coalesce(Document, '')), '777') > 0";
      break;
    case 5: where += " AND UserID IN (SELECT ID FROM Users WHERE instr(lower(Name), 'user01') > 0)"; break;
    case 6: order = " ORDER BY Cost DESC, DTime, e.ID"; break;
    case 7:
      pageWhere = " WHERE +DTime >= '" + from + "' AND +DTime < '" + to + "'";
      order = " ORDER BY lower(coalesce(Document, '')) DESC, DTime, e.ID", pageNumber = 200;
      break;
    default: break;
  }
  return {"SELECT COUNT(*)" + tables + where,
          "SELECT e.*" + tables + (pageWhere.empty() ? where : pageWhere) + order + " LIMIT " + std::to_string(kRowsPerPage) + " OFFSET ?1", pageNumber};
}

// Runs both statements to their last row: false when one failed. The count and the page's rows
// go to the pointers given.
inline bool RunRaw(sqlite3* db, const RawStatements& sql, long* records = nullptr, long* rows = nullptr) {
  long seen[2] = {0, 0};
  const std::string* texts[2] = {&sql.count, &sql.page};
  for (int i = 0; i < 2; ++i) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, texts[i]->c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return false;
    }
    if (i == 1) {
      const long last = seen[0] > 0 ? (seen[0] - 1) / kRowsPerPage + 1 : 1;
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>((std::min(sql.pageNumber, last) - 1) * kRowsPerPage));
    }
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
      const long first = static_cast<long>(sqlite3_column_int64(st, 0));
      seen[i] = i == 0 ? first : seen[i] + 1;
    }
    sqlite3_finalize(st);
    if (step != SQLITE_DONE) return false;
  }
  if (records) *records = seen[0];
  if (rows) *rows = seen[1];
  return true;
}

}  // namespace printlog_pages
