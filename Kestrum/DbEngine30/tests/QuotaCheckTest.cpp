#include "Kestrum/DbEngine30/DbEngine.h"

#include <gtest/gtest.h>

namespace {

// Six limited quotas of 10.000 with ids 1-6 (user, computer, printer, user group, computer
// group, printer group) and a job costing 1.000.
struct Scene {
  uint32_t ids[6] = {1, 2, 3, 4, 5, 6};
  QuotaRecord quotas[6];
  EntryRecord entry;
  std::vector<uint32_t> chargeIds{99};
  std::vector<QuotaRecord> chargeRecords{QuotaRecord{}};
  Scene() {
    for (auto& q : quotas) {
      q.Account = CAmount{10000};
      q.AccountType = 1;
    }
    entry.Cost = CAmount{1000};
    entry.Status = 1;
  }
  int32_t Check() { return CDbEngine::CheckQuotas(ids, quotas, chargeIds, chargeRecords, entry); }
  std::vector<int32_t> Balances() const {
    std::vector<int32_t> b;
    for (const auto& r : chargeRecords) b.push_back(r.Account.value);
    return b;
  }
};

}  // namespace

TEST(QuotaCheckTest, EachSourceRefusesWithItsCode) {
  for (int i = 0; i < 6; ++i) {
    Scene s;
    s.quotas[i].Account = CAmount{999};
    EXPECT_EQ(s.Check(), 1) << i;
    EXPECT_EQ(s.entry.Reason, 10 + i) << i;
    EXPECT_EQ(s.entry.Status, 0) << i;
    EXPECT_TRUE(s.chargeIds.empty()) << i;
    EXPECT_TRUE(s.chargeRecords.empty()) << i;
  }
}

TEST(QuotaCheckTest, AcceptedJobListsLimitedQuotasWithBalanceAfterCharge) {
  Scene s;
  s.entry.Reason = 25;  // set by an earlier test: cleared when every quota passes
  s.quotas[1].AccountType = 0;
  s.quotas[1].Account = CAmount{0};
  s.ids[4] = 0;
  s.quotas[5].Account = CAmount{1000};
  EXPECT_EQ(s.Check(), 0);
  EXPECT_EQ(s.entry.Reason, 0);
  EXPECT_EQ(s.entry.Status, 1);
  EXPECT_EQ(s.chargeIds, (std::vector<uint32_t>{1, 3, 4, 6}));
  EXPECT_EQ(s.Balances(), (std::vector<int32_t>{9000, 9000, 9000, 0}));
  EXPECT_EQ(s.chargeRecords[0].AccountType, 1);
}

TEST(QuotaCheckTest, CostBoundaries) {
  Scene zero;
  zero.entry.Cost = CAmount{0};
  for (auto& q : zero.quotas) q.Account = CAmount{0};
  EXPECT_EQ(zero.Check(), 0);
  EXPECT_EQ(zero.Balances(), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));

  Scene over;
  over.quotas[0].Account = CAmount{1000};
  over.entry.Cost = CAmount{1001};
  EXPECT_EQ(over.Check(), 1);
  EXPECT_EQ(over.entry.Reason, 10);

  // The printer's quota fails after the user's passed: nothing stays listed.
  Scene later;
  later.quotas[2].Account = CAmount{10};
  EXPECT_EQ(later.Check(), 1);
  EXPECT_EQ(later.entry.Reason, 12);
  EXPECT_TRUE(later.chargeIds.empty());
}

TEST(QuotaCheckTest, SharedGroupIsCheckedAndChargedOnce) {
  // The user's group and the computer's group are one group: listed once, whatever the balance.
  Scene s;
  s.ids[4] = s.ids[3];
  s.quotas[4] = s.quotas[3];
  EXPECT_EQ(s.Check(), 0);
  EXPECT_EQ(s.chargeIds, (std::vector<uint32_t>{1, 2, 3, 4, 6}));

  // Still tested once against its balance.
  Scene low;
  low.ids[4] = low.ids[3];
  low.quotas[3].Account = low.quotas[4].Account = CAmount{500};
  EXPECT_EQ(low.Check(), 1);
  EXPECT_EQ(low.entry.Reason, 13);

  // Different groups with enough balance are both listed.
  Scene two;
  for (int i = 0; i < 3; ++i) two.ids[i] = 0;
  EXPECT_EQ(two.Check(), 0);
  EXPECT_EQ(two.chargeIds, (std::vector<uint32_t>{4, 5, 6}));
}

TEST(QuotaCheckTest, QuotaSharedByObjectsListedOnceEachWithOneCharge) {
  Scene s;
  s.ids[1] = s.ids[0];
  s.ids[3] = s.ids[4] = s.ids[5] = 0;
  EXPECT_EQ(s.Check(), 0);
  EXPECT_EQ(s.chargeIds, (std::vector<uint32_t>{1, 1, 3}));
  EXPECT_EQ(s.Balances(), (std::vector<int32_t>{9000, 9000, 9000}));
}
