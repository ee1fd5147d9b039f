#include "Kestrum/DbWeb30/PrintLogSelection.h"

#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/ListSearch.h"
#include "Kestrum/DbWeb30/ListSort.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/TextNumber.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <tuple>
#include <mutex>
#include <unordered_map>

namespace {

// The column whose cached name a search or sort of a name column reads, or null.
const char16_t* IdColumnOf(int32_t column) {
  switch (column) {
    case 8:
    case 20: return u"PrinterID";
    case 9: return u"PaperTypeID";
    case 17: return u"Reason";
    case 18: return u"UserID";
    case 19: return u"ComputerID";
    default: return nullptr;
  }
}

void SetIdOf(EntryRecord& e, int32_t column, int32_t id) {
  switch (column) {
    case 8:
    case 20: e.PrinterID = id; break;
    case 9: e.PaperTypeID = id; break;
    case 17: e.Reason = id; break;
    case 18: e.UserID = id; break;
    case 19: e.ComputerID = id; break;
    default: break;
  }
}

template <class Map>
void AddKeys(const std::shared_ptr<const Map>& map, std::vector<int64_t>& ids) {
  if (!map) return;
  for (const auto& [id, row] : *map) ids.push_back(static_cast<int64_t>(id));
}

std::vector<int64_t> CachedIdsOf(const ListCaches& view, int32_t column) {
  std::vector<int64_t> ids;
  switch (column) {
    case 8:
    case 20: AddKeys(view.Printers, ids); break;
    case 9: AddKeys(view.PaperTypes, ids); break;
    case 17: AddKeys(view.ReasonNames, ids); break;
    case 18: AddKeys(view.Users, ids); break;
    case 19: AddKeys(view.Computers, ids); break;
    default: break;
  }
  return ids;
}

// The ids of a name column that pass the search, found by running the list filter itself
// over one probe row per cached id and one per kind of id the caches lack; every row with such
// an id has the same name, so the set is exact.
std::u16string IdSetCondition(const ListCaches& view, int32_t column, std::u16string_view oper,
                              std::u16string_view search) {
  const std::u16string idColumn = IdColumnOf(column);
  std::vector<int64_t> cached = CachedIdsOf(view, column);
  std::vector<int64_t> known = cached;
  std::sort(known.begin(), known.end());
  // Ids the caches lack: below 256 and from 256 on (paper types are named apart there).
  int64_t low = -1;
  int64_t high = 256;
  while (std::binary_search(known.begin(), known.end(), high)) ++high;
  if (column == 17) low = INT32_MIN;

  // Probes are copies of one record: a new record reads the clock, and a directory has
  // thousands of names.
  const EntryRecord blank;
  std::vector<EntryRecord> probes;
  probes.reserve(cached.size() + 2);
  for (int64_t id : cached) {
    probes.push_back(blank);
    SetIdOf(probes.back(), column, static_cast<int32_t>(id));
  }
  for (int64_t id : {low, high}) {
    probes.push_back(blank);
    SetIdOf(probes.back(), column, static_cast<int32_t>(id));
    probes.back().ID = -1;  // marks the probes of ids not cached
  }
  view.FilterLogRow(probes, kGridPrintLog, column, oper, search);

  std::vector<int64_t> matching;
  bool lowMatches = false, highMatches = false;
  for (const EntryRecord& e : probes) {
    const int64_t id = column == 8 || column == 20 ? e.PrinterID
                       : column == 9                ? e.PaperTypeID
                       : column == 17               ? e.Reason
                       : column == 18               ? e.UserID
                                                    : e.ComputerID;
    if (e.ID == -1)
      (id == low ? lowMatches : highMatches) = true;
    else
      matching.push_back(id);
  }
  if (matching.size() == cached.size() && lowMatches && highMatches) return u"";
  std::vector<std::u16string> parts;
  if (!matching.empty()) parts.push_back(IdInSql(idColumn, matching));
  const std::u16string notCached = cached.empty() ? u"1 = 1" : u"NOT (" + IdInSql(idColumn, cached) + u")";
  if (lowMatches && highMatches) {
    parts.push_back(notCached);
  } else if (lowMatches) {
    parts.push_back(u"(" + notCached + u" AND " + idColumn + u" < 256)");
  } else if (highMatches) {
    parts.push_back(u"(" + notCached + u" AND " + idColumn + u" >= 256)");
  }
  if (parts.empty()) return u"1 = 0";
  std::u16string condition;
  for (const std::u16string& part : parts) condition += (condition.empty() ? u"" : u" OR ") + part;
  return condition;
}

// A text operator over an SQL text expression whose letters are already folded; the search
// text is bound folded. Ordered comparisons only when the expression is plain ASCII. The
// engine compares code points exactly (no case folding, no padding of trailing blanks).
bool TextCondition(int32_t dbType, const std::u16string& expr, int32_t oper, std::u16string_view search,
                   bool ordered, std::u16string& condition, SqlArgs& args) {
  const std::u16string s = FoldAsciiCase(search);
  auto bind = [&](int n) {
    for (int i = 0; i < n; ++i) args.push_back(ArgText(s));
  };
  condition.clear();
  // An empty text begins, ends and is contained in every text (some engines say otherwise).
  if (s.empty()) {
    switch (oper) {
      case kSearchBeginsWith:
      case kSearchEndsWith:
      case kSearchContains:
      case kSearchIn: return true;
      case kSearchNotBeginsWith:
      case kSearchNotEndsWith:
      case kSearchNotIn:
      case kSearchNotContains: condition = u"1 = 0"; return true;
      default: break;
    }
  }
  const bool lite = dbType == kDbSqlite;
  const std::u16string exact = ExactTextSql(dbType, expr);
  const std::u16string marker = dbType == kDbMySql ? u"CAST(? AS BINARY)" : u"?";
  std::u16string position;  // the first place of the search text, from 1; 0 when absent
  switch (dbType) {
    case kDbSqlite:
    case kDbOracle: position = u"instr(" + expr + u", ?)"; break;
    case kDbPostgreSql: position = u"strpos(" + expr + u", ?)"; break;
    case kDbMySql: position = u"INSTR(" + exact + u", " + marker + u")"; break;
    default: position = u"CHARINDEX(?, " + exact + u")"; break;
  }
  std::u16string endsWith;
  if (lite) {
    endsWith = u"(length(?) <= length(" + expr + u") AND substr(" + expr + u", length(" + expr + u") - length(?) + 1) = ?)";
  } else {
    // The tail as long as the search text: counted in bytes where the text compares as bytes.
    size_t units = s.size();
    if (dbType == kDbMySql) {
      units = 0;
      for (char16_t c : s) units += c < 0x80 ? 1 : c < 0x800 ? 2 : (c >= 0xD800 && c < 0xE000) ? 2 : 3;
    } else if (std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0xD800 && c < 0xE000; })) {
      if (oper == kSearchEndsWith || oper == kSearchNotEndsWith) return false;  // characters are not code units
    }
    const std::u16string n = Format(u"%u", static_cast<unsigned>(units));
    endsWith = dbType == kDbOracle ? u"(substr(" + expr + u", -" + n + u") = ?)"
                                   : u"(" + ExactTextSql(dbType, u"RIGHT(" + expr + u", " + n + u")") + u" = " + marker + u")";
  }
  const int endsWithMarkers = lite ? 3 : 1;
  switch (oper) {
    case kSearchBeginsWith: condition = position + u" = 1"; bind(1); return true;
    case kSearchEqual: condition = exact + u" = " + marker; bind(1); return true;
    case kSearchNotEqual: condition = exact + u" <> " + marker; bind(1); return true;
    case kSearchLess:
    case kSearchLessOrEqual:
    case kSearchGreater:
    case kSearchGreaterOrEqual: {
      if (!ordered) return false;
      static const char16_t* kOps[] = {u" < ", u" <= ", u" > ", u" >= "};
      condition = exact + kOps[oper - kSearchLess] + marker;
      bind(1);
      return true;
    }
    case kSearchEndsWith: condition = endsWith; bind(endsWithMarkers); return true;
    case kSearchNotEndsWith: condition = u"NOT " + endsWith; bind(endsWithMarkers); return true;
    case kSearchContains:
    case kSearchIn:
      if (dbType == kDbPostgreSql) {
        // The form a trigram index serves; the text's own wildcards are escaped.
        std::u16string pattern;
        for (char16_t c : s) {
          if (c == u'\\' || c == u'%' || c == u'_') pattern += u'\\';
          pattern += c;
        }
        condition = expr + u" LIKE ?";
        args.push_back(ArgText(u"%" + pattern + u"%"));
        return true;
      }
      condition = position + u" > 0";
      bind(1);
      return true;
    case kSearchNotBeginsWith: condition = position + u" <> 1"; bind(1); return true;
    case kSearchNotIn:
    case kSearchNotContains: condition = position + u" = 0"; bind(1); return true;
    default: condition.clear(); return true;
  }
}

// True when comparing any text with `search` gives the same answer by code point (as the
// engines compare) as by UTF-16 code unit (as the lists compare): the two orders differ only
// between characters past U+FFFF and those from U+E000 to U+FFFF, so a search text below
// U+D800 throughout decides every comparison before such a pair, or by its own end.
bool OrdersAlike(std::u16string_view search) {
  return std::all_of(search.begin(), search.end(), [](char16_t c) { return c < 0xD800; });
}

// The document searches on Oracle, which holds an empty name as NULL: the folded name is NULL
// there and each test says what an empty name gives.
bool OracleDocumentCondition(int32_t oper, std::u16string_view search, std::u16string& condition, SqlArgs& args) {
  const std::u16string s = FoldAsciiCase(search);
  const std::u16string f = u"TRANSLATE(Document, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
  condition.clear();
  const bool empty = s.empty();
  const bool surrogates = std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0xD800 && c < 0xE000; });
  const std::u16string position = u"NVL(instr(" + f + u", ?), 0)";
  const std::u16string tail = u"substr(" + f + u", -" + Format(u"%u", static_cast<unsigned>(s.size())) + u")";
  auto bound = [&](const std::u16string& text) {
    condition = text;
    args.push_back(ArgText(s));
    return true;
  };
  switch (oper) {
    case kSearchNone: return true;
    case kSearchBeginsWith: return empty ? true : bound(position + u" = 1");
    case kSearchNotBeginsWith: return empty ? (condition = u"1 = 0", true) : bound(position + u" <> 1");
    case kSearchContains:
    case kSearchIn: return empty ? true : bound(position + u" > 0");
    case kSearchNotContains:
    case kSearchNotIn: return empty ? (condition = u"1 = 0", true) : bound(position + u" = 0");
    case kSearchEqual: return empty ? (condition = u"Document IS NULL", true) : bound(f + u" = ?");
    case kSearchNotEqual: return empty ? (condition = u"Document IS NOT NULL", true) : bound(u"(Document IS NULL OR " + f + u" <> ?)");
    case kSearchEndsWith:
      if (empty) return true;
      return surrogates ? false : bound(tail + u" = ?");
    case kSearchNotEndsWith:
      if (empty) return condition = u"1 = 0", true;
      return surrogates ? false : bound(u"(" + tail + u" IS NULL OR " + tail + u" <> ?)");
    case kSearchLess:
    case kSearchLessOrEqual:
    case kSearchGreater:
    case kSearchGreaterOrEqual: {
      if (!OrdersAlike(s)) return false;
      // The empty name is below every other.
      if (empty) {
        condition = oper == kSearchLess ? u"1 = 0" : oper == kSearchLessOrEqual ? u"Document IS NULL"
                    : oper == kSearchGreater                                    ? u"Document IS NOT NULL"
                                                                                : u"";
        return true;
      }
      static const char16_t* kOps[] = {u" < ?", u" <= ?", u" > ?", u" >= ?"};
      const std::u16string compare = f + kOps[oper - kSearchLess];
      return bound(oper == kSearchLess || oper == kSearchLessOrEqual ? u"(Document IS NULL OR " + compare + u")"
                                                                      : compare);
    }
    default: return true;
  }
}

void IntCondition(const std::u16string& expr, int32_t oper, int32_t value, std::u16string& condition,
                  SqlArgs& args) {
  static const char16_t* kOps[] = {u" = ?", u" <> ?", u" < ?", u" <= ?", u" > ?", u" >= ?"};
  if (oper < kSearchEqual || oper > kSearchGreaterOrEqual) return condition.clear();
  condition = expr + kOps[oper - kSearchEqual];
  args.push_back(ArgInt(value));
}

// A float comparison of a value that grows with its stored integer: the integers whose value
// passes form a range, found by bisection, so the database compares integers.
template <typename ToFloat>
void FloatCondition(const std::u16string& expr, int32_t oper, float search, int64_t least, int64_t most,
                    ToFloat value, std::u16string& condition) {
  condition.clear();
  if (oper < kSearchEqual || oper > kSearchGreaterOrEqual) return;
  if (std::isnan(search)) {
    if (oper != kSearchNotEqual) condition = u"1 = 0";
    return;
  }
  // The first stored integer whose value passes the test (most + 1 when none does).
  auto first = [&](auto passes) {
    int64_t lo = least, hi = most + 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (passes(value(mid)))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  const int64_t atLeast = first([&](float v) { return v >= search; });
  const int64_t above = first([&](float v) { return v > search; });
  // The bounds may pass the 32-bit range a bound integer holds on every engine: written as numbers.
  const std::u16string low = Format(u"%lld", static_cast<long long>(atLeast));
  const std::u16string high = Format(u"%lld", static_cast<long long>(above));
  switch (oper) {
    case kSearchEqual: condition = u"(" + expr + u" >= " + low + u" AND " + expr + u" < " + high + u")"; return;
    case kSearchNotEqual: condition = u"(" + expr + u" < " + low + u" OR " + expr + u" >= " + high + u")"; return;
    case kSearchLess: condition = expr + u" < " + low; return;
    case kSearchLessOrEqual: condition = expr + u" < " + high; return;
    case kSearchGreater: condition = expr + u" >= " + high; return;
    case kSearchGreaterOrEqual: condition = expr + u" >= " + low; return;
    default: return;
  }
}

// The SQL key of a sort column, or empty when the sort is done in memory (names, documents).
bool SqlSortKey(int32_t dbType, int32_t column, std::u16string& key) {
  switch (column) {
    case 7: key.clear(); return true;
    case 10: key = u"(CASE WHEN Status = 1 THEN TotalPages ELSE 0 END)"; return true;
    case 11: key = u"(CASE WHEN Status <> 1 THEN TotalPages ELSE 0 END)"; return true;
    case 12: key = u"Cost"; return true;
    case 14: key = u"(CASE WHEN Color = 1 THEN 1 ELSE 0 END)"; return true;
    case 15: key = u"(CASE WHEN Duplex = 1 THEN 1 ELSE 0 END)"; return true;
    case 16: key = u"JobSize"; return true;
    case 17: key = u"Reason"; return true;
    // Folded as the list machinery folds (A to Z only); an index on the same expression gives
    // the order without a sort where the engine has one.
    case 13: key = FoldedDocumentSql(dbType); return true;
    default: return false;
  }
}

// The name a name column shows for an id.
std::u16string NameOf(const ListCaches& view, int32_t column, int64_t id) {
  EntryRecord e;
  SetIdOf(e, column, static_cast<int32_t>(id));
  switch (column) {
    case 8: return view.GetPrinterFullName(e.PrinterID);
    case 9: return view.GetPaperTypeName(e.PaperTypeID);
    case 18: return view.GetUserNameById(e.UserID);
    case 19: return view.GetComputerNameById(e.ComputerID);
    case 20: return view.GetPrinterServerName(e.PrinterID);
    default: return std::u16string();
  }
}

// The cached ids of a name column grouped by their folded names, built once per set of cache
// snapshots the names come from (a directory of thousands takes milliseconds to group, the
// pages of a day less). The snapshots are watched, not held: one replaced (or dropped and its
// place taken by another) never matches again.
struct NameSource {
  std::weak_ptr<const void> snapshot;
  bool set = false;
  bool Is(const std::shared_ptr<const void>& now) const {
    return set ? now && snapshot.lock() == now : !now;
  }
};
struct NameGroupsEntry {
  std::vector<NameSource> sources;
  std::shared_ptr<const NameGroups> groups;
};

std::vector<std::shared_ptr<const void>> NameSources(const ListCaches& view) {
  return {view.Users, view.Computers, view.PrintServers, view.Printers, view.PaperTypes, view.Settings};
}

std::shared_ptr<const NameGroups> CachedNameGroups(const ListCaches& view, int32_t column) {
  static std::mutex mutex;
  static std::map<int32_t, NameGroupsEntry> entries;
  const std::vector<std::shared_ptr<const void>> sources = NameSources(view);
  auto same = [&](const NameGroupsEntry& entry) {
    return std::equal(sources.begin(), sources.end(), entry.sources.begin(), entry.sources.end(),
                      [](const auto& now, const NameSource& then) { return then.Is(now); });
  };
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = entries.find(column);
    if (found != entries.end() && same(found->second)) return found->second.groups;
  }
  auto built = std::make_shared<NameGroups>();
  built->ids = CachedIdsOf(view, column);
  std::map<std::u16string, std::vector<int64_t>> byName;
  for (int64_t id : built->ids) byName[FoldAsciiCase(NameOf(view, column, id))].push_back(id);
  built->names.reserve(byName.size());
  built->groups.reserve(byName.size());
  for (auto& [name, members] : byName) {
    built->names.push_back(name);
    built->groups.push_back(std::move(members));
  }
  NameGroupsEntry entry{{}, built};
  for (const auto& source : sources) entry.sources.push_back({source, source != nullptr});
  std::lock_guard<std::mutex> lock(mutex);
  entries[column] = std::move(entry);
  return built;
}

// IdSetCondition of a search, kept while the cache snapshots its names come from stay the same:
// a console pages through the rows of one search, each page asking for it again.
std::u16string CachedIdSetCondition(const ListCaches& view, int32_t column, std::u16string_view oper,
                                    std::u16string_view search) {
  struct Entry {
    std::vector<NameSource> sources;
    std::u16string condition;
  };
  static std::mutex mutex;
  static std::map<std::tuple<int32_t, std::u16string, std::u16string>, Entry> entries;
  constexpr size_t kMostEntries = 64;
  // The reason names are no snapshot the sources watch.
  if (column == 17) return IdSetCondition(view, column, oper, search);
  const std::vector<std::shared_ptr<const void>> sources = NameSources(view);
  auto key = std::make_tuple(column, std::u16string(oper), std::u16string(search));
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = entries.find(key);
    if (found != entries.end() &&
        std::equal(sources.begin(), sources.end(), found->second.sources.begin(), found->second.sources.end(),
                   [](const auto& now, const NameSource& then) { return then.Is(now); }))
      return found->second.condition;
  }
  Entry entry{{}, IdSetCondition(view, column, oper, search)};
  for (const auto& source : sources) entry.sources.push_back({source, source != nullptr});
  std::lock_guard<std::mutex> lock(mutex);
  if (entries.size() >= kMostEntries) entries.clear();
  return entries.insert_or_assign(std::move(key), std::move(entry)).first->second.condition;
}

}  // namespace

void NameGroups::Add(const std::u16string& name, int64_t id) {
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  const size_t index = static_cast<size_t>(at - names.begin());
  if (at == names.end() || *at != name) {
    names.insert(at, name);
    groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(index), std::vector<int64_t>{});
  }
  groups[index].push_back(id);
}

bool CPrintLogSelection::SearchCondition(const ListCaches& view, int32_t column, std::u16string_view oper,
                                         std::u16string_view search, std::u16string& condition, SqlArgs& args,
                                         int32_t dbType) {
  const int32_t code = ParseSearchOper(oper);
  condition.clear();
  if (code == kSearchNone) return true;
  switch (column) {
    case 7: return TextCondition(dbType, TimeTextSql(dbType), code, search, true, condition, args);
    case 13:
      if (dbType == kDbOracle) return OracleDocumentCondition(code, search, condition, args);
      return TextCondition(dbType, FoldedDocumentSql(dbType), code, search, OrdersAlike(search), condition, args);
    case 10:
      IntCondition(u"(CASE WHEN Status = 1 THEN TotalPages ELSE 0 END)", code, SearchTextToInt(search), condition,
                   args);
      return true;
    case 11:
      IntCondition(u"(CASE WHEN Status = 0 THEN TotalPages ELSE 0 END)", code, SearchTextToInt(search), condition,
                   args);
      return true;
    case 12:
      FloatCondition(u"Cost", code, SearchTextToFloat(search), INT32_MIN, INT32_MAX,
                     [](int64_t v) { return CAmount{v}.ToFloat(); }, condition);
      return true;
    case 16:
      FloatCondition(u"JobSize", code, SearchTextToFloat(search), 0, UINT32_MAX,
                     [](int64_t v) { return static_cast<float>(static_cast<uint32_t>(v) / 1048576.0); }, condition);
      return true;
    case 14:
    case 15: {
      const std::u16string yes = view.Translate(u"Yes", u"Yes"), no = view.Translate(u"No", u"No");
      const bool onPasses = MatchText(yes, search, code), offPasses = MatchText(no, search, code);
      const std::u16string flag = column == 14 ? u"Color" : u"Duplex";
      condition = onPasses && offPasses ? u"" : onPasses ? flag + u" = 1" : offPasses ? flag + u" <> 1" : u"1 = 0";
      return true;
    }
    default:
      if (!IdColumnOf(column)) return true;
      condition = CachedIdSetCondition(view, column, oper, search);
      return true;
  }
}

CPrintLogSelection::CPrintLogSelection(CDbWeb30& web, const ListCaches& view, const ApiParamMap& params,
                                       int32_t kind, int32_t objectId, bool allColumns)
    : web_(web), view_(view), kind_(kind), objectId_(objectId) {
  const GridQuery query = ReadGridQuery(params);
  const auto column = [&](std::u16string_view name) {
    const int32_t code = GridColumnCode(kGridPrintLog, name, true);
    return !allColumns && code > 17 ? 7 : code;
  };
  sortColumn_ = column(query.SortIndex);
  direction_ = query.SortDirection;
  search_ = query.Search;
  if (search_) {
    searchColumn_ = column(query.SearchField);
    searchOper_ = query.SearchOper;
    searchString_ = query.SearchString;
  }

  const int32_t period = WideTextToInt(ApiParam(params, u"logperiod_id"));
  time_t from = web.Now();
  time_t to = from;
  ParseDateToDayBound(ApiParam(params, u"logperiod_from"), true, from);
  ParseDateToDayBound(ApiParam(params, u"logperiod_to"), false, to);
  if (!CanPageEntriesInSql(web.DbEngine)) {
    SelectInMemory(period, from, to);
    return;
  }
  ResolveLogPeriod(period, web.Now(), from, to);
  dbType_ = web.DbEngine.GetDbType();
  span_.kind = kind;
  span_.objectId = objectId;
  span_.fromDateId = DateIdFromTime(from);
  span_.toDateId = DateIdFromTime(to);
  span_.descending = direction_ != kSortAscending;

  bool sqlSearch = true;
  if (search_) {
    sqlSearch = SearchCondition(view, searchColumn_, searchOper_, searchString_, span_.condition, span_.args, dbType_);
    if (!sqlSearch) span_.condition.clear(), span_.args.clear();
    const int32_t code = ParseSearchOper(searchOper_);
    std::u16string indexed;
    SqlArgs indexedArgs;
    // Over a long span the document text index finds the names that contain the text; the
    // row's own test stays, so the rows are the same either way.
    if (sqlSearch && searchColumn_ == 13 && (code == kSearchContains || code == kSearchIn) &&
        !span_.condition.empty() &&
        DocumentTextCondition(web.DbEngine, FoldAsciiCase(searchString_), indexed, indexedArgs,
                              &span_.indexedProbe)) {
      span_.indexedCondition = indexed + u" AND (" + span_.condition + u")";
      span_.indexedArgs = indexedArgs;
      span_.indexedProbeArgs = indexedArgs;
      span_.indexedArgs.insert(span_.indexedArgs.end(), span_.args.begin(), span_.args.end());
    }
  }
  std::u16string key;
  if (sqlSearch && SqlSortKey(dbType_, sortColumn_, key)) {
    if (sortColumn_ == 13) key = DocumentSortKey(web.DbEngine);
    span_.orderKey = key;
    span_.keyIndexed = sortColumn_ == 13 && dbType_ == kDbSqlite;
    road_ = Road::kSql;
    return;
  }
  if (sqlSearch && IdColumnOf(sortColumn_)) {
    SelectNames(sortColumn_);
    return;
  }
  SelectStream(sortColumn_);
}

void CPrintLogSelection::SelectInMemory(int32_t period, time_t from, time_t to) {
  road_ = Road::kMemory;
  std::list<EntryRecord> entries;
  web_.DbEngine.GetEntries(kind_ == 0 ? 8 : kind_, objectId_, period, entries, from, to);
  entries_.assign(entries.begin(), entries.end());
  view_.SortLogRows(entries_, kGridPrintLog, direction_, sortColumn_);
  if (search_) view_.FilterLogRow(entries_, kGridPrintLog, searchColumn_, searchOper_, searchString_);
}

void CPrintLogSelection::SelectNames(int32_t sortColumn) {
  road_ = Road::kNames;
  nameColumn_ = IdColumnOf(sortColumn);
  std::shared_ptr<const NameGroups> cached = CachedNameGroups(view_, sortColumn);
  // The ids the log holds that the caches lack; paper types have no index of their own.
  std::vector<int64_t> uncached;
  ReadEntryColumnValues(web_.DbEngine, nameColumn_, cached->ids, sortColumn != 9, uncached);
  if (uncached.empty()) {
    nameGroups_ = std::move(cached);
  } else {
    auto merged = std::make_shared<NameGroups>(*cached);
    for (int64_t id : uncached) merged->Add(FoldAsciiCase(NameOf(view_, sortColumn, id)), id);
    nameGroups_ = std::move(merged);
  }
  descendingNames_ = direction_ != kSortAscending;
}

void CPrintLogSelection::ReadNames(int64_t first, int64_t count,
                                   const std::function<bool(const EntrySpanRow&)>& each) {
  int64_t skip = first;
  int64_t need = count < 0 ? INT64_MAX : count;
  // Counts are asked for a batch of groups at a time, the batch growing as the walk goes on:
  // a first page costs a few small counts, a deep page one grouped count per batch. With the
  // span's count known the first batch holds about as many ids as the rows up to the page's
  // end need: over a long span an id has many rows, and counting ids the page never reaches
  // costs a read of each of their rows.
  size_t batchIds = 64;
  const size_t groupCount = nameGroups_->groups.size();
  if (count_ > 0 && count >= 0) {
    size_t ids = 0;
    for (const auto& group : nameGroups_->groups) ids += group.size();
    const double perId = static_cast<double>(count_) / static_cast<double>(std::max<size_t>(ids, 1));
    const double wanted = static_cast<double>(first + count) / perId * 1.25 + 1;
    batchIds = static_cast<size_t>(std::clamp(wanted, 1.0, 4096.0));
  }
  for (size_t g = 0; g < groupCount && need > 0;) {
    size_t end = g;
    std::vector<int64_t> ids;
    while (end < groupCount && (ids.empty() || ids.size() + NameGroup(end).size() <= batchIds)) {
      ids.insert(ids.end(), NameGroup(end).begin(), NameGroup(end).end());
      ++end;
    }
    batchIds = std::min<size_t>(batchIds * 4, 4096);
    std::unordered_map<int64_t, int64_t> counts;
    CountEntrySpanBy(web_.DbEngine, span_, nameColumn_, ids, [&](int64_t id, int64_t n) { counts[id] = n; });
    for (; g < end && need > 0; ++g) {
      int64_t rows = 0;
      for (int64_t id : NameGroup(g)) {
        auto found = counts.find(id);
        if (found != counts.end()) rows += found->second;
      }
      if (skip >= rows) {
        skip -= rows;
        continue;
      }
      EntrySpan group = span_;
      NarrowEntrySpan(group, IdInSql(nameColumn_, NameGroup(g)));
      group.orderKey.clear();
      group.descending = false;
      const int64_t take = std::min(need, rows - skip);
      bool more = true;
      int64_t got = 0;
      ReadEntrySpan(web_.DbEngine, group, skip, take, [&](const EntrySpanRow& row) {
        ++got;
        more = each(row);
        return more;
      });
      if (!more) return;
      need -= got;
      skip = 0;
    }
  }
}

void CPrintLogSelection::SelectStream(int32_t sortColumn) {
  std::u16string key;
  if (SqlSortKey(dbType_, sortColumn, key)) {
    if (sortColumn == 13) key = DocumentSortKey(web_.DbEngine);
    span_.orderKey = key;
    span_.keyIndexed = sortColumn == 13 && dbType_ == kDbSqlite;
  } else if (IdColumnOf(sortColumn)) {
    SelectNames(sortColumn);
    streamNames_ = true;
  } else {
    span_.descending = false;
  }
  road_ = Road::kStream;
}

void CPrintLogSelection::ReadStream(const std::function<bool(const EntrySpanRow&)>& each) {
  std::vector<EntryRecord> one(1);
  auto test = [&](const EntrySpanRow& row) {
    one.assign(1, row.entry);
    view_.FilterLogRow(one, kGridPrintLog, searchColumn_, searchOper_, searchString_);
    return one.empty() || each(row);
  };
  if (streamNames_)
    ReadNames(0, -1, test);
  else
    ReadEntrySpan(web_.DbEngine, span_, 0, -1, test);
}

int64_t CPrintLogSelection::Count() {
  if (count_ >= 0) return count_;
  switch (road_) {
    case Road::kSql:
    case Road::kNames: count_ = CountEntrySpan(web_.DbEngine, span_); break;
    case Road::kStream:
      count_ = 0;
      ReadStream([&](const EntrySpanRow&) { return ++count_ > 0; });
      break;
    case Road::kMemory: count_ = static_cast<int64_t>(entries_.size()); break;
  }
  return count_;
}

void CPrintLogSelection::Read(int64_t first, int64_t count, const std::function<bool(const EntrySpanRow&)>& each) {
  if (first < 0) return;
  switch (road_) {
    case Road::kSql: ReadEntrySpan(web_.DbEngine, span_, first, count, each); return;
    case Road::kNames: ReadNames(first, count, each); return;
    case Road::kStream: {
      int64_t skip = first, left = count < 0 ? INT64_MAX : count;
      if (left == 0) return;
      ReadStream([&](const EntrySpanRow& row) {
        if (skip > 0) return --skip, true;
        return each(row) && --left > 0;
      });
      return;
    }
    case Road::kMemory: {
      const int64_t total = static_cast<int64_t>(entries_.size());
      const int64_t end = count < 0 ? total : std::min(total, first + count);
      EntrySpanRow row;
      for (int64_t i = first; i < end; ++i) {
        row.entry = entries_[static_cast<size_t>(i)];
        TimeToText(row.entry.DTime, row.timeText, 0);
        if (!each(row)) return;
      }
      return;
    }
  }
}

void ExportPeriod(const ApiParamMap& params, time_t now, time_t& from, time_t& to) {
  from = now;
  to = now;
  ParseDateToDayBound(ApiParam(params, u"logperiod_from"), true, from);
  ParseDateToDayBound(ApiParam(params, u"logperiod_to"), false, to);
  struct tm local {};
  localtime_r(&now, &local);
  auto midnight = [](struct tm day) {
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    return mktime(&day);
  };
  switch (WideTextToInt(ApiParam(params, u"logperiod_id"))) {
    case 0: from = midnight(local), to = now; break;
    case 1: {
      struct tm sunday = local;
      sunday.tm_mday -= local.tm_wday;
      from = midnight(sunday), to = now;
      break;
    }
    case 2: {
      struct tm first = local;
      first.tm_mday = 1;
      from = midnight(first), to = now;
      break;
    }
    default: break;
  }
}
