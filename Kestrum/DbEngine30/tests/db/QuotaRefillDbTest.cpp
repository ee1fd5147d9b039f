// The refill of quota balances on SQLite, PostgreSQL and MariaDB: which rows it changes, and
// that charges running at the same time all count.
#include "Kestrum/DbEngine30/QuotaRefill.h"
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

class QuotaRefillTest : public DirectoryTest {};
VELMORA_DIRECTORY_BACKENDS(QuotaRefillTest);

TEST_P(QuotaRefillTest, OnlyRowsStillDueAreRefilled) {
  // AddNewQuota(account, accountType, isUpdate, updateType, much, when)
  const uint32_t adding = engine_->AddNewQuota(CAmount{1000}, 1, 1, 1, CAmount{2500}, 0);
  const uint32_t resetting = engine_->AddNewQuota(CAmount{-400}, 1, 1, 0, CAmount{5000}, 0);
  const uint32_t same = engine_->AddNewQuota(CAmount{5000}, 1, 1, 0, CAmount{5000}, 0);
  const uint32_t unlimited = engine_->AddNewQuota(CAmount{1000}, 0, 1, 1, CAmount{2500}, 0);
  const uint32_t off = engine_->AddNewQuota(CAmount{1000}, 1, 0, 1, CAmount{2500}, 0);
  const uint32_t retyped = engine_->AddNewQuota(CAmount{1000}, 1, 1, 0, CAmount{2500}, 0);
  // The list as read before an administrator changed the last quota to a reset.
  ASSERT_TRUE(RefillQuotaBalances(*engine_, {{adding, 1, CAmount{2500}},
                                             {same, 0, CAmount{5000}},  // unchanged row: no failure
                                             {resetting, 0, CAmount{5000}},
                                             {unlimited, 1, CAmount{2500}},
                                             {off, 1, CAmount{2500}},
                                             {retyped, 1, CAmount{2500}},
                                             {999, 1, CAmount{2500}}}));
  auto balance = [&](uint32_t id) {
    QuotaRecord q;
    EXPECT_TRUE(engine_->QuickGetQuotaRecord(id, q));
    return q.Account.value;
  };
  EXPECT_EQ(balance(adding), 3500);
  EXPECT_EQ(balance(resetting), 5000);
  EXPECT_EQ(balance(same), 5000);
  EXPECT_EQ(balance(unlimited), 1000);
  EXPECT_EQ(balance(off), 1000);
  EXPECT_EQ(balance(retyped), 1000);
}

TEST_P(QuotaRefillTest, SixteenThreadsChargingWhileRefillsRunLoseNothing) {
  const uint32_t quota = engine_->AddNewQuota(CAmount{100000}, 1, 1, 1, CAmount{1000}, 0);
  constexpr int kThreads = 16, kCharges = 25, kRefills = 10;
  std::atomic<int64_t> charged{0};
  std::atomic<int> refills{0};
  std::vector<std::thread> chargers;
  for (int t = 0; t < kThreads; ++t)
    chargers.emplace_back([&, t] {
      for (int i = 0; i < kCharges; ++i) {
        const int32_t cost = 3 + t + i % 7;  // sizes that differ, so a lost one shows
        if (engine_->AddToQuotaAccount(quota, CAmount{-cost})) charged += cost;
      }
    });
  for (int i = 0; i < kRefills; ++i)
    if (RefillQuotaBalances(*engine_, {{quota, 1, CAmount{1000}}})) ++refills;
  for (auto& c : chargers) c.join();
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(quota, q));
  EXPECT_EQ(refills.load(), kRefills);
  EXPECT_GT(charged.load(), 0);
  EXPECT_EQ(q.Account.value, 100000 + kRefills * 1000 - charged.load());
}
