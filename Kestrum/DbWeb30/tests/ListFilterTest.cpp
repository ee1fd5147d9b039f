#include "Kestrum/DbWeb30/tests/ListCachesFixture.h"

#include "common/DateTime.h"

namespace {

class ListFilterTest : public ListCachesTest {
 protected:
  void SetUp() override {
    ListCachesTest::SetUp();
    groups_[1].Name = u"Sales";
    groups_[1].QuotaID = 1;
    quotas_[1].Account = CAmount{2500};
    restrictions_[1].IsPagesOver = 1;
    users_[1] = Named(u"Admin", 1, 1, 1);
    users_[2] = Named(u"bob", 0, 0, 0);    // no group, quota or restriction
    users_[3] = Named(u"carol", 7, 0, 0);  // group missing from its cache
    users_[3].Enabled = 0;
    users_[4] = Named(u"dave", 1, 1, 0);
    computers_[1] = Named(u"\\\\PC1");
    servers_[1] = Named(u"\\\\SRV1");
    servers_[2] = Named(u"\\\\SRV2");
    accessServers_[2].Enabled = 0;
    printers_[1] = Printer(u"HP", 1);
    printers_[1].Status = 0x80;
    printers_[2] = Printer(u"Net", 0, u"", 1);
    printers_[2].Status = 3;
    cards_[1].CardCode = u"AAA";
    cards_[1].UserID = 0;
    cards_[2].CardCode = u"BBB";
    cards_[2].UserID = 1;
    cards_[2].IsUsed = 1;
    reasons_[3] = u"Restricted";
    Publish();
  }

  std::vector<int32_t> Filter(int32_t kind, int32_t column, const char16_t* oper, const char16_t* search,
                              std::vector<int32_t> ids) const {
    view_.FilterObject(ids, kind, column, oper, search);
    return ids;
  }

  using Ids = std::vector<int32_t>;
};

TEST_F(ListFilterTest, ObjectColumns) {
  const Ids all{1, 2, 3, 4};
  EXPECT_EQ(Filter(kGridUsers, 1, u"eq", u"ADMIN", all), Ids({1}));
  EXPECT_EQ(Filter(kGridUsers, 1, u"CN", u"zzz", all), all);  // unknown operator
  EXPECT_EQ(Filter(kGridUsers, 1, u"cn", u"", all), all);
  EXPECT_EQ(Filter(kGridUsers, 1, u"nc", u"", all), Ids());
  EXPECT_EQ(Filter(kGridUsers, 1, u"bn", u"", all), Ids());
  EXPECT_EQ(Filter(kGridUsers, 1, u"in", u"dm", all), Ids({1}));
  // A user without a group, or whose group is not cached, never matches the group column.
  EXPECT_EQ(Filter(kGridUsers, 2, u"ne", u"x", all), Ids({1, 4}));
  EXPECT_EQ(Filter(kGridUsers, 3, u"eq", u"no", all), Ids({3}));
  EXPECT_EQ(Filter(kGridUsers, 4, u"gt", u"2", all), Ids({1, 4}));
  EXPECT_EQ(Filter(kGridUsers, 4, u"cn", u"x", all), Ids({1, 4}));  // text operator on a number: no condition
  EXPECT_EQ(Filter(kGridUsers, 5, u"bw", u"Unlimited", all), Ids({1, 4}));
  EXPECT_EQ(Filter(kGridUsers, 6, u"eq", u"count", all), Ids({1}));
  EXPECT_EQ(Filter(kGridUsers, 19, u"ne", u"x", all), Ids());  // a column users do not have
  EXPECT_EQ(Filter(kGridUsers, 1, u"ne", u"x", Ids({4, 99, 2})), Ids({4, 2}));  // not cached: removed, order kept
  EXPECT_EQ(Filter(kGridGroups, 4, u"eq", u"2.5", Ids({1})), Ids({1}));
  EXPECT_EQ(Filter(kGridGroups, 2, u"ne", u"x", Ids({1})), Ids());
  EXPECT_EQ(Filter(kGridComputers, 1, u"ew", u"pc1", Ids({1})), Ids({1}));
}

TEST_F(ListFilterTest, PrintersServersAndCards) {
  EXPECT_EQ(Filter(kGridPrinters, 31, u"bw", u"Error - Offline", Ids({1, 2})), Ids({1}));
  EXPECT_EQ(Filter(kGridPrinters, 31, u"eq", u"Idle", Ids({1, 2})), Ids({2}));
  EXPECT_EQ(Filter(kGridPrinters, 32, u"eq", u"Yes", Ids({1, 2})), Ids({2}));
  EXPECT_EQ(Filter(kGridPrinters, 19, u"eq", u"\\\\pc1", Ids({1, 2})), Ids({1}));
  // A print server without an access-server row counts as enabled.
  EXPECT_EQ(Filter(kGridPrintServers, 3, u"eq", u"Yes", Ids({1, 2})), Ids({1}));
  EXPECT_EQ(Filter(kGridPrintServers, 8, u"eq", u"hp", Ids({1, 2})), Ids({1}));
  EXPECT_EQ(Filter(kGridPaidCards, 18, u"eq", u"undefined", Ids({1, 2})), Ids({1}));
  EXPECT_EQ(Filter(kGridPaidCards, 28, u"eq", u"Undefined", Ids({1, 2})), Ids({1}));
  EXPECT_EQ(Filter(kGridPaidCards, 26, u"eq", u"yes", Ids({1, 2})), Ids({2}));
}

TEST_F(ListFilterTest, PrintLogColumns) {
  std::vector<EntryRecord> rows(5);
  time_t day;
  ASSERT_EQ(ParseDateText(u"2024-03-07", day), 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].ID = static_cast<int32_t>(i + 1);
    rows[i].DTime = day + static_cast<time_t>(i) * 43200;  // two a day
    rows[i].TotalPages = 4;
    rows[i].PrinterID = 1;
    rows[i].UserID = 1;
  }
  rows[0].Status = 1;
  rows[1].Status = 0;
  rows[2].Status = 2;  // held
  rows[3].Status = 1;
  rows[3].JobSize = 1572864;
  rows[4].Status = 1;
  rows[4].JobSize = 1572865;
  rows[4].Reason = 3;
  auto ids = [&](int32_t column, const char16_t* oper, const char16_t* search) {
    auto copy = rows;
    view_.FilterLogRow(copy, kGridPrintLog, column, oper, search);
    Ids out;
    for (const auto& row : copy) out.push_back(row.ID);
    return out;
  };
  EXPECT_EQ(ids(7, u"bw", u"2024-03-07"), Ids({1, 2}));
  EXPECT_EQ(ids(7, u"ew", u".000"), Ids({1, 2, 3, 4, 5}));
  EXPECT_EQ(ids(10, u"eq", u"abc"), Ids({2, 3}));  // not a number: 0 printed pages
  EXPECT_EQ(ids(11, u"eq", u"4"), Ids({2}));       // held rows count no rejected pages
  EXPECT_EQ(ids(16, u"gt", u"1.5"), Ids({5}));
  EXPECT_EQ(ids(17, u"eq", u"restricted"), Ids({5}));
  EXPECT_EQ(ids(17, u"eq", u""), Ids({1, 2, 3, 4}));  // no name: empty text
  EXPECT_EQ(ids(8, u"eq", u"\\\\srv1\\hp"), Ids({1, 2, 3, 4, 5}));
  EXPECT_EQ(ids(20, u"eq", u"\\\\SRV1"), Ids({1, 2, 3, 4, 5}));
  EXPECT_EQ(ids(18, u"ne", u"admin"), Ids());
  EXPECT_EQ(ids(14, u"eq", u"No"), Ids({1, 2, 3, 4, 5}));
  EXPECT_EQ(ids(99, u"ne", u"x"), Ids());
}

}  // namespace
