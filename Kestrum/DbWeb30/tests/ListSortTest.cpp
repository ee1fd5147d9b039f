#include "Kestrum/DbWeb30/ListSort.h"
#include "Kestrum/DbWeb30/tests/ListCachesFixture.h"

#include "common/Format.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <random>

namespace {

const size_t kSizes[] = {0, 1, 15, 16, 57, 124};

// Reference order of the key texts: A-Z folded, then code units.
std::u16string Fold(std::u16string s) {
  for (auto& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return s;
}

TEST(ShellSortGapsTest, GapsByListLength) {
  int32_t table[kShellSortGapSlots];
  struct Row {
    int64_t n;
    std::vector<int32_t> gaps;
  } rows[] = {{0, {1}},           {1, {1}},          {15, {1}},          {16, {5, 1}},
              {57, {5, 1}},       {58, {19, 5, 1}},  {123, {19, 5, 1}},  {124, {41, 19, 5, 1}},
              {327, {41, 19, 5, 1}}, {328, {109, 41, 19, 5, 1}}};
  for (const auto& row : rows) {
    std::vector<int32_t> gaps;
    for (int32_t k = ShellSortGaps(table, row.n); k >= 0; --k) gaps.push_back(table[k]);
    EXPECT_EQ(gaps, row.gaps) << row.n;
  }
  ShellSortGaps(table, int64_t{1} << 40);
  EXPECT_EQ(table[8], 2161);
  EXPECT_EQ(table[13], 64769);
}

TEST(SmallComparatorsTest, Directions) {
  EXPECT_TRUE(CompareTextNoCase(u"B", u"a", 1));
  EXPECT_FALSE(CompareTextNoCase(u"B", u"b", 1));
  EXPECT_FALSE(CompareTextNoCase(u"B", u"b", 0));
  EXPECT_TRUE(CompareTextNoCase(u"ab", u"abc", 0));
  EXPECT_TRUE(CompareInts(2, -1, 1));
  EXPECT_TRUE(CompareInts(-1, 2, 5));  // any direction but 1 is descending
  EXPECT_FALSE(CompareFloats(1.0f, 1.0f, 0));
  EXPECT_TRUE(CompareFloats(std::nanf(""), 1.0f, 0));
  EXPECT_FALSE(CompareFloats(std::nanf(""), 1.0f, 1));
  EXPECT_TRUE(CompareTimes(5, 4, 1));
  EXPECT_FALSE(CompareTimes(5, 5, 0));
  EXPECT_TRUE(LessNoCase(u"2024-01-01 a", u"2024-01-02 A"));
  EXPECT_TRUE(GreaterNoCase(u"b", u"A"));
  EXPECT_FALSE(LessNoCase(u"A", u"a"));
}

class ListSortTest : public ListCachesTest {
 protected:
  // Directory data with names unique once folded, so every tie-broken order is total.
  void SetUp() override {
    ListCachesTest::SetUp();
    std::mt19937 rng(1234);
    auto pick = [&](int n) { return static_cast<int32_t>(rng() % n); };
    auto mixedCase = [&](std::u16string s) {
      for (auto& c : s) {
        if (c >= u'a' && c <= u'z' && pick(2)) c = static_cast<char16_t>(c - 32);
      }
      return s;
    };
    for (uint32_t g = 1; g <= 4; ++g) groups_[g].Name = mixedCase(u"group" + std::u16string(1, u'a' + g));
    for (uint32_t q = 1; q <= 5; ++q) quotas_[q].Account = CAmount{pick(4) * 1000};
    for (uint32_t s = 1; s <= 3; ++s) servers_[s] = Named(s == 3 ? u"" : u"\\\\srv" + std::u16string(1, u'0' + s));
    for (uint32_t id = 1; id <= 124; ++id) {
      const std::u16string name = mixedCase(Format(u"name%03d", static_cast<int>((id * 37) % 125)));
      // Group 0 (none) and 9 (not cached) sort as the empty name.
      users_[id] = Named(name, pick(6) == 5 ? 9 : pick(5), pick(6), 0);
      users_[id].Enabled = pick(2);
      PrinterRecord p = Printer(name, pick(4), pick(5) == 0 ? u"alias" + name : u"", pick(2));
      p.Status = pick(3) == 0 ? 0x8 : 0;
      p.Monitored = pick(2);
      printers_[id] = p;
      PaidCardRecord card;
      card.CardCode = name;
      card.IsUsed = pick(2);
      card.Used = 1700000000 + pick(50) * 60;
      card.UserID = pick(3) == 0 ? 0 : static_cast<int32_t>(1 + pick(124));
      cards_[id] = card;
    }
    Publish();
    for (int32_t id = 1; id <= 124; ++id) pool_.push_back(id);
    std::shuffle(pool_.begin(), pool_.end(), rng);
  }

  // Sorts the first n ids of the pool with the system's sort and with std::stable_sort under
  // the reference comparator (true when a must come after b), for both directions, and
  // compares the key sequences.
  template <typename RefAfter, typename Key>
  void ExpectObjectsSorted(int32_t kind, int32_t column, RefAfter refAfter, Key key) {
    for (int32_t direction : {1, 0}) {
      for (size_t n : kSizes) {
        std::vector<int32_t> ids(pool_.begin(), pool_.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<int32_t> ref = ids;
        view_.SortObjectIds(ids, kind, direction, column);
        std::stable_sort(ref.begin(), ref.end(), [&](int32_t a, int32_t b) { return refAfter(b, a, direction); });
        std::vector<decltype(key(0))> got, want;
        for (int32_t id : ids) got.push_back(key(id));
        for (int32_t id : ref) want.push_back(key(id));
        EXPECT_EQ(got, want) << "kind " << kind << " column " << column << " direction " << direction << " n " << n;
      }
    }
  }

  std::u16string GroupName(int32_t userId) {
    auto it = groups_.find(static_cast<uint32_t>(users_[userId].GroupID));
    return it == groups_.end() ? std::u16string() : it->second.Name;
  }
  std::u16string PrinterName(int32_t id) {
    const PrinterRecord& p = printers_[id];
    if (!TrimWhitespace(p.alias).empty()) return p.alias;
    auto server = servers_.find(static_cast<uint32_t>(p.ComputerID));
    std::u16string s = server == servers_.end() ? u"" : server->second.Name;
    return s.empty() ? p.Name : s + u"\\" + p.Name;
  }

  std::vector<int32_t> pool_;
};

// Texts by direction, the tie-break ascending by name.
bool TextThenName(const std::u16string& ka, const std::u16string& kb, const std::u16string& na,
                  const std::u16string& nb, int32_t direction) {
  if (Fold(ka) == Fold(kb)) return Fold(na) > Fold(nb);
  return direction == 1 ? Fold(ka) > Fold(kb) : Fold(ka) < Fold(kb);
}
bool IntThenName(int32_t ka, int32_t kb, const std::u16string& na, const std::u16string& nb, int32_t direction) {
  if (ka == kb) return Fold(na) > Fold(nb);
  return direction == 1 ? ka > kb : ka < kb;
}

TEST_F(ListSortTest, UsersByNameGroupEnabledBalance) {
  auto name = [&](int32_t id) { return Fold(users_[id].Name); };
  ExpectObjectsSorted(kGridUsers, 1,
                      [&](int32_t a, int32_t b, int32_t d) { return d == 1 ? name(a) > name(b) : name(a) < name(b); },
                      name);
  ExpectObjectsSorted(
      kGridUsers, 2,
      [&](int32_t a, int32_t b, int32_t d) {
        return TextThenName(GroupName(a), GroupName(b), users_[a].Name, users_[b].Name, d);
      },
      [&](int32_t id) { return std::make_pair(Fold(GroupName(id)), name(id)); });
  ExpectObjectsSorted(
      kGridUsers, 3,
      [&](int32_t a, int32_t b, int32_t d) {
        return IntThenName(users_[a].Enabled, users_[b].Enabled, users_[a].Name, users_[b].Name, d);
      },
      [&](int32_t id) { return std::make_pair(users_[id].Enabled, name(id)); });
  auto balance = [&](int32_t id) {
    auto q = quotas_.find(static_cast<uint32_t>(users_[id].QuotaID));
    return q == quotas_.end() ? 0 : q->second.Account.value;
  };
  ExpectObjectsSorted(
      kGridUsers, 4,
      [&](int32_t a, int32_t b, int32_t d) { return IntThenName(balance(a), balance(b), users_[a].Name, users_[b].Name, d); },
      [&](int32_t id) { return std::make_pair(balance(id), name(id)); });
}

TEST_F(ListSortTest, UsersWithoutGroupComeFirstAscendingLastDescending) {
  std::vector<int32_t> ids = pool_;
  view_.SortObjectIds(ids, kGridUsers, 1, 2);
  EXPECT_TRUE(GroupName(ids.front()).empty());
  view_.SortObjectIds(ids, kGridUsers, 0, 2);
  EXPECT_TRUE(GroupName(ids.back()).empty());
  EXPECT_FALSE(GroupName(ids.front()).empty());
}

TEST_F(ListSortTest, PrintersByNameStatusAndMonitoring) {
  auto name = [&](int32_t id) { return Fold(PrinterName(id)); };
  ExpectObjectsSorted(kGridPrinters, 1,
                      [&](int32_t a, int32_t b, int32_t d) { return d == 1 ? name(a) > name(b) : name(a) < name(b); },
                      name);
  auto error = [&](int32_t id) { return printers_[id].Status != 0 ? 1 : 0; };
  ExpectObjectsSorted(
      kGridPrinters, 32,
      [&](int32_t a, int32_t b, int32_t d) { return IntThenName(error(a), error(b), PrinterName(a), PrinterName(b), d); },
      [&](int32_t id) { return std::make_pair(error(id), name(id)); });
  ExpectObjectsSorted(
      kGridPrinters, 31,
      [&](int32_t a, int32_t b, int32_t d) {
        return IntThenName(printers_[a].Monitored, printers_[b].Monitored, PrinterName(a), PrinterName(b), d);
      },
      [&](int32_t id) { return std::make_pair(printers_[id].Monitored, name(id)); });
  // In error last when ascending.
  std::vector<int32_t> ids = pool_;
  view_.SortObjectIds(ids, kGridPrinters, 1, 32);
  EXPECT_EQ(error(ids.back()), 1);
  EXPECT_EQ(error(ids.front()), 0);
}

TEST_F(ListSortTest, CardsByUse) {
  // Ascending: unused cards by code, then used ones by time of use; descending: used ones
  // latest first, then the unused by code.
  auto refAfter = [&](int32_t a, int32_t b, int32_t d) {
    const PaidCardRecord &ca = cards_[a], &cb = cards_[b];
    if (!ca.IsUsed && !cb.IsUsed) return Fold(ca.CardCode) > Fold(cb.CardCode);
    if (ca.IsUsed && cb.IsUsed) return d == 1 ? ca.Used > cb.Used : ca.Used < cb.Used;
    return ca.IsUsed ? d == 1 : d != 1;
  };
  ExpectObjectsSorted(kGridPaidCards, 28, refAfter, [&](int32_t id) {
    const PaidCardRecord& c = cards_[id];
    return std::make_pair(c.IsUsed, c.IsUsed ? std::u16string() : Fold(c.CardCode)) ;
  });
  std::vector<int32_t> ids = pool_;
  view_.SortObjectIds(ids, kGridPaidCards, 1, 28);
  EXPECT_EQ(cards_[ids.front()].IsUsed, 0);
  for (size_t i = 1; i < ids.size(); ++i) {
    if (cards_[ids[i - 1]].IsUsed && cards_[ids[i]].IsUsed) {
      EXPECT_LE(cards_[ids[i - 1]].Used, cards_[ids[i]].Used);
    }
  }
  auto userName = [&](int32_t id) {
    auto u = users_.find(static_cast<uint32_t>(cards_[id].UserID));
    return u == users_.end() ? std::u16string(u"Undefined") : u->second.Name;
  };
  ExpectObjectsSorted(
      kGridPaidCards, 18,
      [&](int32_t a, int32_t b, int32_t d) {
        return TextThenName(userName(a), userName(b), cards_[a].CardCode, cards_[b].CardCode, d);
      },
      [&](int32_t id) { return std::make_pair(Fold(userName(id)), Fold(cards_[id].CardCode)); });
}

TEST_F(ListSortTest, PrintLogRows) {
  std::mt19937 rng(99);
  std::vector<EntryRecord> pool(124);
  for (size_t i = 0; i < pool.size(); ++i) {
    pool[i].ID = static_cast<int32_t>(i + 1);
    pool[i].DTime = 1700000000 + static_cast<time_t>(rng() % 40) * 3600;
    pool[i].TotalPages = static_cast<int32_t>(rng() % 20);
    pool[i].Status = static_cast<int32_t>(rng() % 4);
    pool[i].UserID = static_cast<int32_t>(1 + rng() % 130);  // some not cached: "Unknown"
    pool[i].Cost = CAmount{static_cast<int32_t>(rng() % 5000)};
  }
  auto printed = [](const EntryRecord& r) { return r.Status == 1 ? r.TotalPages : 0; };
  auto rejected = [](const EntryRecord& r) { return r.Status != 1 ? r.TotalPages : 0; };
  auto user = [&](const EntryRecord& r) { return Fold(view_.GetUserNameById(r.UserID)); };
  struct Column {
    int32_t code;
    std::function<bool(const EntryRecord&, const EntryRecord&, int32_t)> refAfter;
    std::function<std::u16string(const EntryRecord&)> key;
  } columns[] = {
      {7, [](auto& a, auto& b, int32_t d) { return d == 1 ? a.DTime > b.DTime : a.DTime < b.DTime; },
       [](auto& r) { return Format(u"%lld", static_cast<long long>(r.DTime)); }},
      {10, [&](auto& a, auto& b, int32_t d) { return d == 1 ? printed(a) > printed(b) : printed(a) < printed(b); },
       [&](auto& r) { return Format(u"%d", printed(r)); }},
      {11, [&](auto& a, auto& b, int32_t d) { return d == 1 ? rejected(a) > rejected(b) : rejected(a) < rejected(b); },
       [&](auto& r) { return Format(u"%d", rejected(r)); }},
      {12, [](auto& a, auto& b, int32_t d) { return d == 1 ? a.Cost > b.Cost : a.Cost < b.Cost; },
       [](auto& r) { return r.Cost.Format(); }},
      {18, [&](auto& a, auto& b, int32_t d) { return d == 1 ? user(a) > user(b) : user(a) < user(b); }, user},
  };
  for (const auto& column : columns) {
    for (int32_t direction : {1, 0}) {
      for (size_t n : kSizes) {
        std::vector<EntryRecord> rows(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n)), ref = rows;
        view_.SortLogRows(rows, kGridPrintLog, direction, column.code);
        std::stable_sort(ref.begin(), ref.end(),
                         [&](const EntryRecord& a, const EntryRecord& b) { return column.refAfter(b, a, direction); });
        std::vector<std::u16string> got, want;
        for (const auto& r : rows) got.push_back(column.key(r));
        for (const auto& r : ref) want.push_back(column.key(r));
        EXPECT_EQ(got, want) << "column " << column.code << " direction " << direction << " n " << n;
        std::vector<int32_t> idsGot, idsAll;
        for (const auto& r : rows) idsGot.push_back(r.ID);
        for (const auto& r : ref) idsAll.push_back(r.ID);
        std::sort(idsGot.begin(), idsGot.end());
        std::sort(idsAll.begin(), idsAll.end());
        EXPECT_EQ(idsGot, idsAll);  // a permutation: nothing lost or doubled
      }
    }
  }
}

TEST_F(ListSortTest, StatisticsRows) {
  std::vector<PrintInfoRecord> rows(57);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].Name = Format(u"n%02d", static_cast<int>((i * 7) % 57));
    rows[i].PrintedPages = static_cast<int32_t>((i * 13) % 11);
  }
  auto byPrinted = rows;
  view_.SortStatRows(byPrinted, 4, 0, 10);
  for (size_t i = 1; i < byPrinted.size(); ++i) EXPECT_GE(byPrinted[i - 1].PrintedPages, byPrinted[i].PrintedPages);
  view_.SortStatRows(rows, 4, 1, 1);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Name, Format(u"n%02d", static_cast<int>(i)));
}

// The sorts work the keys out once per element; the order must be exactly the one that the
// comparator gives when the Shell sort calls it directly, ties included.
TEST_F(ListSortTest, KeyedSortsGiveTheComparatorsOrder) {
  for (uint32_t id = 1; id <= 124; ++id) {
    computers_[id] = users_[id];
    paperTypes_[id].Name = users_[id].Name.substr(0, 6);
    paperTypes_[id].GrayCost = CAmount{static_cast<int32_t>(id % 7)};
    paperCosts_[id].PaperID = static_cast<int32_t>(id % 9);
    servers_[id + 3] = Named(users_[id].Name.substr(0, 5));
  }
  Publish();
  const int32_t columns[] = {1, 2, 3, 4, 5, 6, 8, 12, 18, 19, 21, 22, 25, 26, 27, 28, 29, 30, 31, 32, 33};
  std::vector<int32_t> ids = pool_;
  ids.push_back(500);  // not cached
  for (int32_t kind = 1; kind <= 9; ++kind) {
    for (int32_t column : columns) {
      for (int32_t direction : {1, 0}) {
        std::vector<int32_t> keyed = ids, direct = ids;
        view_.SortObjectIds(keyed, kind, direction, column);
        ShellSort(direct, [&](int32_t a, int32_t b) { return view_.CompareObjects(a, b, kind, direction, column); });
        EXPECT_EQ(keyed, direct) << "kind " << kind << " column " << column << " direction " << direction;
      }
    }
  }
  std::vector<EntryRecord> rows(124);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].ID = static_cast<int32_t>(i);
    rows[i].UserID = static_cast<int32_t>(i % 17);
    rows[i].PrinterID = static_cast<int32_t>(i % 13);
    rows[i].PaperTypeID = static_cast<int32_t>(i % 11);
    rows[i].ComputerID = static_cast<int32_t>(i % 19);
  }
  for (int32_t column : {8, 9, 18, 19, 20}) {
    for (int32_t direction : {1, 0}) {
      std::vector<EntryRecord> keyed = rows, direct = rows;
      view_.SortLogRows(keyed, kGridPrintLog, direction, column);
      ShellSort(direct, [&](const EntryRecord& a, const EntryRecord& b) {
        return view_.CompareLogRows(a, b, kGridPrintLog, direction, column);
      });
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(keyed[i].ID, direct[i].ID) << column << " " << i;
    }
  }
}

TEST_F(ListSortTest, UnknownColumnsAndMissingObjectsKeepTheOrder) {
  std::vector<int32_t> ids{5, 999, 3, 1};
  view_.SortObjectIds(ids, kGridUsers, 1, 19);
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 999, 3, 1}));
  view_.SortObjectIds(ids, 42, 1, 1);
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 999, 3, 1}));
}

}  // namespace
