// Quotas and their balances on SQLite and PostgreSQL.
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

class QuotaStoreTest : public DirectoryTest {};
VELMORA_DIRECTORY_BACKENDS(QuotaStoreTest);

TEST_P(QuotaStoreTest, AddChangeLookupAndLoad) {
  CDbEngine::QuotaMap map{{9, QuotaRecord{}}};
  ASSERT_TRUE(engine_->LoadQuotas(map));
  EXPECT_TRUE(map.empty());

  EXPECT_EQ(engine_->AddNewQuota(CAmount{-1250}, 1, 1, 0, CAmount{10000}, 2), 1u);
  EXPECT_EQ(engine_->AddNewQuota(CAmount{0}, 0, 7, 1, CAmount{}, 0), 2u);  // IsUpdate other than 1: 0

  QuotaRecord q;
  uint32_t idRead = 0;
  ASSERT_TRUE(engine_->QuickGetQuota(1, q, idRead));
  EXPECT_EQ(idRead, 1u);
  EXPECT_EQ(q.Account.value, -1250);
  EXPECT_EQ(q.AccountType, 1);
  EXPECT_EQ(q.IsUpdate, 1);
  EXPECT_EQ(q.UpdateMuch.value, 10000);
  EXPECT_EQ(q.UpdateWhen, 2);

  ASSERT_TRUE(engine_->ChangeQuota(2, CAmount{500}, 1, 1, 1, CAmount{2500}, 0));
  EXPECT_FALSE(engine_->ChangeQuota(77, CAmount{}, 0, 0, 0, CAmount{}, 0));
  EXPECT_EQ(LoggedCount(u"nothing to read"), IsSqlite() ? 1 : 0);

  // The six quotas of a job: an ID without a row leaves its record as passed.
  QuotaRecord r[6];
  r[5].Account = CAmount{4242};
  QuotaRecord* records[6] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]};
  const uint32_t ids[6] = {2, 1, 0, 0, 2, 99};
  engine_->QuickGetQuotas(ids, records);
  EXPECT_EQ(r[0].UpdateMuch.value, 2500);
  EXPECT_EQ(r[1].Account.value, -1250);
  EXPECT_EQ(r[2].Account.value, 0);
  EXPECT_EQ(r[4].IsUpdate, 1);
  EXPECT_EQ(r[5].Account.value, 4242);

  ASSERT_TRUE(engine_->LoadQuotas(map));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[2].Account.value, 500);
  EXPECT_EQ(map[2].UpdateType, 1);
}

TEST_P(QuotaStoreTest, BalancesAreWrittenWholeOrNotAtAll) {
  for (int i = 0; i < 3; ++i) engine_->AddNewQuota(CAmount{1000}, 1, 0, 0, CAmount{}, 0);
  std::vector<QuotaRecord> records(3);
  records[0].Account = CAmount{-250};
  records[1].Account = CAmount{0};
  records[2].Account = CAmount{12500};
  ASSERT_TRUE(engine_->AppendQuotas({1, 2, 3}, records));
  EXPECT_EQ(Scalar(u"SELECT Account FROM Quotas WHERE ID = 1"), u"-250");
  EXPECT_EQ(Scalar(u"SELECT Account FROM Quotas WHERE ID = 3"), u"12500");

  // A quota without a row fails the list, and nothing of it is written.
  records[0].Account = CAmount{1};
  EXPECT_FALSE(engine_->AppendQuotas({1, 42, 3}, records));
  EXPECT_EQ(Scalar(u"SELECT Account FROM Quotas WHERE ID = 1"), u"-250");
  EXPECT_FALSE(engine_->AddToQuotaAccounts({2, 42}, {CAmount{5}, CAmount{5}}));
  EXPECT_EQ(Scalar(u"SELECT Account FROM Quotas WHERE ID = 2"), u"0");
  EXPECT_FALSE(engine_->AppendQuotas({1, 2}, {records[0]}));  // fewer records than IDs

  // A credit adds to what is stored: 5.000 on -1.250 leaves 3.750.
  QuotaRecord start;
  start.Account = CAmount{-1250};
  ASSERT_TRUE(engine_->AppendQuotas({1}, {start}));
  EXPECT_TRUE(engine_->AddToQuotaAccount(1, CAmount{5000}));
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(1, q));
  EXPECT_EQ(q.Account.Format(), u"3.750");
  EXPECT_FALSE(engine_->AddToQuotaAccount(99, CAmount{5000}));
}

TEST_P(QuotaStoreTest, ConcurrentChargesAndCreditsAllCount) {
  ASSERT_EQ(engine_->AddNewQuota(CAmount{100000}, 1, 0, 0, CAmount{}, 0), 1u);
  const int threads = IsSqlite() ? 8 : 4;  // the pool has five write connections
  const int rounds = 40;
  std::atomic<int64_t> applied{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // Charges and credits of different sizes, so a lost one shows in the sum.
        int32_t change = (t % 2 == 0) ? -(7 + t + i % 5) : (13 + t);
        if (engine_->AddToQuotaAccount(1, CAmount{change})) applied += change;
      }
    });
  for (auto& w : workers) w.join();
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(1, q));
  EXPECT_NE(applied.load(), 0);
  EXPECT_EQ(q.Account.value, 100000 + applied.load());
}

TEST_P(QuotaStoreTest, Descriptions) {
  struct Case {
    QuotaRecord q;
    const char16_t* text;
  } cases[] = {
      {{CAmount{5}, 0, 1, 0, CAmount{10000}, 2}, u"Unlimited"},
      {{CAmount{}, 1, 0, 0, CAmount{10000}, 2}, u"Limited. "},
      {{CAmount{}, 1, 1, 0, CAmount{10000}, 2}, u"Limited. Reset to 10.000 every first day of the month"},
      {{CAmount{}, 1, 1, 1, CAmount{2500}, 0}, u"Limited. Update 2.500 every day"},
      {{CAmount{}, 1, 1, 1, CAmount{2500}, 1}, u"Limited. Update 2.500 every first day of the week"},
      {{CAmount{}, 1, 1, 0, CAmount{-500}, 0}, u"Limited. Reset to -0.500 every day"},
      {{CAmount{}, 1, 1, 0, CAmount{10000}, 3}, u"Limited. "},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_->GetQuotaDescription(c.q), c.text);
}

// An administrator's change of some columns races sixteen charging threads: it writes only
// its columns and moves the balance by its difference, so every charge still counts.
TEST_P(QuotaStoreTest, ColumnChangesLoseNoConcurrentCharge) {
  ASSERT_EQ(engine_->AddNewQuota(CAmount{500000}, 1, 0, 0, CAmount{}, 0), 1u);
  std::atomic<int64_t> applied{0};
  std::atomic<bool> charging{true};
  std::vector<std::thread> chargers;
  for (int t = 0; t < 16; ++t)
    chargers.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const int32_t cost = -(3 + t + i % 7);
        if (engine_->AddToQuotaAccount(1, CAmount{cost})) applied += cost;
      }
    });
  int changes = 0;
  for (int i = 0; i < 40; ++i) {
    CDbEngine::QuotaChange change;
    change.accountType = true;
    change.accountTypeValue = i % 2;
    change.updateWhen = true;
    change.updateWhenValue = i % 3;
    if (i % 4 == 0) {
      change.account = true;
      change.accountDelta = 1000;
    }
    if (engine_->ChangeQuotaColumns(1, change)) {
      ++changes;
      if (change.account) applied += 1000;
    }
  }
  for (auto& c : chargers) c.join();
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(1, q));
  EXPECT_GT(changes, 0);
  EXPECT_EQ(q.Account.value, 500000 + applied.load());

  // Only the named columns change; a quota without a row is refused.
  CDbEngine::QuotaChange refill;
  refill.updateMuch = true;
  refill.updateMuchValue = CAmount{2500};
  ASSERT_TRUE(engine_->ChangeQuotaColumns(1, refill));
  QuotaRecord after;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(1, after));
  EXPECT_EQ(after.Account.value, q.Account.value);
  EXPECT_EQ(after.AccountType, q.AccountType);
  EXPECT_EQ(after.UpdateMuch.value, 2500);
  EXPECT_FALSE(engine_->ChangeQuotaColumns(42, refill));
}
