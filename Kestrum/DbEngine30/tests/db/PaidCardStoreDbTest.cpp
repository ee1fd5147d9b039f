// Prepaid cards on SQLite and PostgreSQL.
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

class PaidCardStoreTest : public DirectoryTest {};
VELMORA_DIRECTORY_BACKENDS(PaidCardStoreTest);

TEST_P(PaidCardStoreTest, AddChangeLookupLoadAndRemove) {
  const time_t expiry = TimeFromDateId(20240305);
  struct Case {
    const char16_t* code;
    uint32_t id;  // 0: refused
  } cases[] = {{u" ABC123 ", 1}, {u"ABC123", 0}, {u"O'Neil'); --", 2}, {u"abc123", 3}};
  const time_t before = time(nullptr);
  for (const auto& c : cases) EXPECT_EQ(engine_->AddNewPaidCard(c.code, CAmount{5000}, expiry), c.id);

  PaidCardRecord card;
  uint32_t id = 0;
  ASSERT_TRUE(engine_->QuickGetPaidCard(u"ABC123", card, id));
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(card.CardCode, u"ABC123");
  EXPECT_EQ(card.PCValue.Format(), u"5.000");
  EXPECT_EQ(card.IsUsed, 0);
  EXPECT_EQ(card.UserID, 0);
  EXPECT_EQ(card.Expired, expiry);
  EXPECT_GE(card.Created, before - 1);
  EXPECT_EQ(card.Used, card.Created);
  ASSERT_TRUE(engine_->QuickGetPaidCard(u"O'Neil'); --", card, id));
  EXPECT_EQ(id, 2u);
  PaidCardRecord untouched;
  untouched.CardCode = u"mine";
  uint32_t keep = 8;
  EXPECT_FALSE(engine_->QuickGetPaidCard(u"O'Neil", untouched, keep));
  EXPECT_FALSE(engine_->QuickGetPaidCard(u"  ", untouched, keep));
  EXPECT_EQ(untouched.CardCode, u"mine");
  EXPECT_EQ(keep, 8u);

  const time_t used = expiry + 3600;
  ASSERT_TRUE(engine_->ChangePaidCard(3, u"abc123", CAmount{250}, 2, 4, 5, expiry - 60, used, expiry));
  EXPECT_FALSE(engine_->ChangePaidCard(42, u"x", CAmount{}, 1, 0, 0, used, used, used));
  EXPECT_EQ(LoggedCount(u"nothing to read"), IsSqlite() ? 1 : 0);

  CDbEngine::PaidCardMap map{{77, PaidCardRecord{}}};
  ASSERT_TRUE(engine_->LoadPaidCards(map));
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[3].IsUsed, 0);  // the flag 2 is written 0
  EXPECT_EQ(map[3].UserID, 4);
  EXPECT_EQ(map[3].ComputerID, 5);
  EXPECT_EQ(map[3].Created, expiry - 60);
  EXPECT_EQ(map[3].Used, used);
  EXPECT_EQ(map[3].PCValue.value, 250);

  EXPECT_TRUE(engine_->RemovePaidCard(2));
  EXPECT_TRUE(engine_->RemovePaidCard(2));
  ASSERT_TRUE(engine_->ReloadPaidCards(map));
  EXPECT_EQ(map.size(), 2u);
}

TEST_P(PaidCardStoreTest, FiftyConcurrentUsesCreditOnce) {
  ASSERT_EQ(engine_->AddNewQuota(CAmount{1000}, 1, 0, 0, CAmount{}, 0), 1u);
  const uint32_t card = engine_->AddNewPaidCard(u"ONCE-ONLY-01", CAmount{2500}, time(nullptr) + 86400);
  ASSERT_EQ(card, 1u);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 50; ++t)
    users.emplace_back([&, t] {
      if (engine_->UsePaidCard(card, 100 + t, 0, 1, time(nullptr))) ++succeeded;
    });
  for (auto& u : users) u.join();
  EXPECT_EQ(succeeded.load(), 1);
  QuotaRecord q;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(1, q));
  EXPECT_EQ(q.Account.value, 3500);
  PaidCardRecord used;
  uint32_t id = 0;
  ASSERT_TRUE(engine_->QuickGetPaidCard(u"ONCE-ONLY-01", used, id));
  EXPECT_EQ(used.IsUsed, 1);
  EXPECT_GE(used.UserID, 100);

  // A quota without a row credits nothing and leaves the card unused.
  ASSERT_EQ(engine_->AddNewPaidCard(u"SECOND", CAmount{10}, time(nullptr)), 2u);
  EXPECT_FALSE(engine_->UsePaidCard(2, 1, 0, 99, time(nullptr)));
  ASSERT_TRUE(engine_->QuickGetPaidCard(u"SECOND", used, id));
  EXPECT_EQ(used.IsUsed, 0);
}
