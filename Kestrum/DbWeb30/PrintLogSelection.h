// The rows a print-log list or export shows: the period, sort and search of a request over
// the entries of every object, of one user or of one computer.
//
// On every engine the database counts, filters, sorts and pages: a search on a name column becomes
// the set of ids whose cached name matches, numeric searches become ranges of the stored
// column, texts are compared with ASCII-only folding (as SQLite's lower() folds) and by code point. A sort by a
// cached name walks the ids grouped by name in the name's order (names come from the caches,
// a few thousand ids at most), counting each group's rows in the database and reading only the
// page's rows: a request holds at most the page, the counts of one batch of ids and the
// directory's names. A search SQL cannot express (an ordered comparison or an ending with
// characters past U+D7FF, where UTF-8 and UTF-16 order differ) is tested row by row on the span
// read in its order: one row at a time on SQLite, pages of kSpanBatchRows on the others.
//
// Either road gives the rows of the list machinery's sort and search; rows whose keys are equal
// keep the log's order (time, then id).
#pragma once

#include "Kestrum/DbEngine30/PrintLogPages.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/http/HttpBackend.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDbWeb30;

// The ids of a name column grouped by their names folded as the lists fold them, the groups in
// ascending order of the names; a group's rows follow each other in the log's order.
struct NameGroups {
  std::vector<int64_t> ids;  // the cached ids, ascending
  std::vector<std::u16string> names;
  std::vector<std::vector<int64_t>> groups;  // groups[i]: the ids named names[i]
  // Adds the id to the group of the name, made where it belongs when there is none.
  void Add(const std::u16string& name, int64_t id);
};

class CPrintLogSelection {
 public:
  // kind: 0 every entry, 2 a user's (objectId), 3 a computer's. allColumns: the user,
  // computer and server columns may be sorted and searched (else they mean the date).
  CPrintLogSelection(CDbWeb30& web, const ListCaches& view, const ApiParamMap& params, int32_t kind,
                     int32_t objectId, bool allColumns);
  CPrintLogSelection(const CPrintLogSelection&) = delete;
  CPrintLogSelection& operator=(const CPrintLogSelection&) = delete;

  // The number of rows after the search.
  int64_t Count();
  // Calls each for the rows [first, first + count) in order (count below 0: to the end) until
  // it returns false.
  void Read(int64_t first, int64_t count, const std::function<bool(const EntrySpanRow&)>& each);

  // The SQL condition of a search, or false when SQL cannot express it. Exposed for tests.
  static bool SearchCondition(const ListCaches& view, int32_t column, std::u16string_view oper,
                              std::u16string_view search, std::u16string& condition, SqlArgs& args,
                              int32_t dbType = kDbSqlite);

 private:
  void SelectInMemory(int32_t period, time_t from, time_t to);
  void SelectStream(int32_t sortColumn);
  // The span in its order (or the names' order), each row tested by the list filter.
  void ReadStream(const std::function<bool(const EntrySpanRow&)>& each);
  void SelectNames(int32_t sortColumn);
  void ReadNames(int64_t first, int64_t count, const std::function<bool(const EntrySpanRow&)>& each);

  CDbWeb30& web_;
  const ListCaches& view_;
  int32_t kind_;
  int32_t objectId_;
  int32_t sortColumn_ = 7;
  int32_t direction_ = 1;
  bool search_ = false;
  int32_t searchColumn_ = 7;
  std::u16string searchOper_;
  std::u16string searchString_;

  int32_t dbType_ = kDbSqlite;
  enum class Road { kSql, kNames, kStream, kMemory } road_ = Road::kSql;
  EntrySpan span_;
  int64_t count_ = -1;
  bool streamNames_ = false;  // kStream: in the order of the names (else of the span)
  // kNames: the ids of the sorted column grouped by their folded name (shared while the
  // directory's caches stay the same), walked backwards for a descending sort.
  std::u16string nameColumn_;
  std::shared_ptr<const NameGroups> nameGroups_;
  bool descendingNames_ = false;
  const std::vector<int64_t>& NameGroup(size_t g) const {
    return nameGroups_->groups[descendingNames_ ? nameGroups_->groups.size() - 1 - g : g];
  }
  std::vector<EntryRecord> entries_;  // kMemory: the rows in order
};

// The period of an export as its download name shows it: both ends start as now, the request's
// dates set them; today, this week (from its Sunday) and this month then end now.
void ExportPeriod(const ApiParamMap& params, time_t now, time_t& from, time_t& to);
