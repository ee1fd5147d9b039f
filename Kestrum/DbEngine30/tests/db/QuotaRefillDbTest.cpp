// The refill of quota balances on SQLite, PostgreSQL and MariaDB: which rows it changes, that
// charges running at the same time all count, and that the mark of the last refill moves with
// the balances, once, also when another writer holds the lock.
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

TEST_P(QuotaRefillTest, ARefillBlockedByAnotherWritersLockIsTakenOnceTheLockIsGone) {
  const uint32_t quota = engine_->AddNewQuota(CAmount{1000}, 1, 1, 1, CAmount{5000}, 0);
  const std::u16string yesterday = u"2024-06-11 09:00:00.000", today = u"2024-06-12 00:00:01.000";
  Exec(u"INSERT INTO Settings (SName, SValue) VALUES ('LastCheckQuotaUpdate', '" + yesterday + u"')");
  QuotaRefillMark before;
  ASSERT_TRUE(ReadQuotaRefillMark(*engine_, before));
  ASSERT_TRUE(before.present);
  EXPECT_EQ(before.text, yesterday);

  // A second connection holds the write lock on the quota's row (the whole file on SQLite).
  sqlite3x::sqlite3_connection lite;
  CADODatabase server;
  if (IsSqlite()) {
    lite.open(LiteFile());
    lite.execute(u"BEGIN IMMEDIATE");
    lite.execute(u"UPDATE Quotas SET Account = Account WHERE ID = " + IntToText(static_cast<int32_t>(quota)));
  } else {
    ASSERT_TRUE(server.Open(server_.ConnectionString()));
    server.BeginTransaction();
    ASSERT_TRUE(server.Execute(u"UPDATE Quotas SET Account = Account + 0 WHERE ID = " +
                               IntToText(static_cast<int32_t>(quota))));
  }
  const std::vector<QuotaRefill> refill = {{quota, 1, CAmount{5000}}};
  std::atomic<int> first{-1};
  std::thread refiller([&] { first = static_cast<int>(CommitQuotaRefill(*engine_, refill, before, today)); });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (IsSqlite()) {
    lite.execute(u"COMMIT");
  } else {
    server.CommitTransaction();
  }
  refiller.join();

  // SQLite gives up after its short wait and the refill is tried again; a server database
  // makes it wait for the lock. Either way it is taken once, and a repeat finds the mark moved.
  QuotaRefillCommit result = static_cast<QuotaRefillCommit>(first.load());
  if (IsSqlite()) {
    EXPECT_EQ(result, QuotaRefillCommit::kFailed);
    EXPECT_EQ(LoggedCount(u"database is locked"), 1);
    QuotaRefillMark still;
    ASSERT_TRUE(ReadQuotaRefillMark(*engine_, still));
    EXPECT_EQ(still.text, yesterday);
    result = CommitQuotaRefill(*engine_, refill, still, today);
  }
  EXPECT_EQ(result, QuotaRefillCommit::kCommitted);
  EXPECT_EQ(CommitQuotaRefill(*engine_, refill, before, today), QuotaRefillCommit::kMarkMoved);
  QuotaRefillMark after;
  ASSERT_TRUE(ReadQuotaRefillMark(*engine_, after));
  EXPECT_EQ(after.text, today);
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(quota, q));
  EXPECT_EQ(q.Account.value, 6000);
  if (server.IsOpen()) server.Close();
}

TEST_P(QuotaRefillTest, TheFirstMarkOfADatabaseIsWrittenOnce) {
  const uint32_t quota = engine_->AddNewQuota(CAmount{0}, 1, 1, 1, CAmount{5000}, 0);
  QuotaRefillMark none;
  ASSERT_TRUE(ReadQuotaRefillMark(*engine_, none));
  EXPECT_FALSE(none.present);
  const std::vector<QuotaRefill> refill = {{quota, 1, CAmount{5000}}};
  EXPECT_EQ(CommitQuotaRefill(*engine_, refill, none, u"2024-06-12 00:00:01.000"), QuotaRefillCommit::kCommitted);
  EXPECT_EQ(CommitQuotaRefill(*engine_, refill, none, u"2024-06-12 00:00:02.000"), QuotaRefillCommit::kMarkMoved);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Settings WHERE SName = 'LastCheckQuotaUpdate'"), u"1");
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(quota, q));
  EXPECT_EQ(q.Account.value, 5000);
}
