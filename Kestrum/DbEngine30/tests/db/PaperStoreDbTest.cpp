// Paper types and paper costs on SQLite and PostgreSQL.
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

class PaperStoreTest : public DirectoryTest {};
VELMORA_DIRECTORY_BACKENDS(PaperStoreTest);

TEST_P(PaperStoreTest, PaperTypeLookupChangeAndLoad) {
  PaperTypeRecord letter;
  uint32_t id = 0;
  ASSERT_TRUE(engine_->QuickGetPaperType(1, letter, id)) << WideToUtf8NoThrow(engine_->GetLastErrorText());
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(letter.Name, u"Letter");

  // A number without a row leaves record and id as they were.
  PaperTypeRecord untouched;
  untouched.Name = u"mine";
  uint32_t keep = 77777;
  EXPECT_FALSE(engine_->QuickGetPaperType(987654, untouched, keep));
  EXPECT_EQ(untouched.Name, u"mine");
  EXPECT_EQ(keep, 77777u);

  // Apostrophes and markup are values, not SQL.
  ASSERT_TRUE(engine_->ChangePaperType(1, u"O'Brien's paper'); --", u"8 1/2 x 11 'in'", 1, CAmount{150},
                                       CAmount{-5}, CAmount{0}, CAmount{2147483647}));
  PaperTypeRecord changed;
  ASSERT_TRUE(engine_->QuickGetPaperType(1, changed, id));
  EXPECT_EQ(changed.Name, u"O'Brien's paper'); --");
  EXPECT_EQ(changed.Format, u"8 1/2 x 11 'in'");
  EXPECT_EQ(changed.GrayCost.Format(), u"0.150");
  EXPECT_EQ(changed.ColorCost.value, -5);
  EXPECT_EQ(changed.DGrayCost.value, 0);
  EXPECT_EQ(changed.DColorCost.value, 2147483647);
  EXPECT_EQ(changed.WHin, letter.WHin);  // the sizes are kept
  EXPECT_EQ(changed.WHmm, letter.WHmm);

  EXPECT_FALSE(engine_->ChangePaperType(99999, u"x", u"y", 0, CAmount{}, CAmount{}, CAmount{}, CAmount{}));
  EXPECT_EQ(LoggedCount(u"nothing to read"), IsSqlite() ? 1 : 0);

  CDbEngine::PaperTypeMap map{{424242, PaperTypeRecord{}}};
  ASSERT_TRUE(engine_->LoadPaperTypes(map));
  EXPECT_EQ(map.count(424242), 0u);
  EXPECT_EQ(map.size(), 77u);
  EXPECT_EQ(map[1].Name, u"O'Brien's paper'); --");
}

TEST_P(PaperStoreTest, PaperCostAddLookupChangeAndLoad) {
  CDbEngine::PaperCostMap map{{5, PaperCostRecord{}}};
  ASSERT_TRUE(engine_->LoadPaperCosts(map));
  EXPECT_TRUE(map.empty());

  struct Case {
    int32_t printer, paper;
    bool added;
    uint32_t id;
  } cases[] = {{3, 1, true, 1}, {3, 2, true, 2}, {4, 1, true, 3}, {3, 1, false, 0}};
  for (const auto& c : cases) {
    PaperCostRecord r;
    r.PrinterID = c.printer;
    r.PaperID = c.paper;
    uint32_t id = 4242;
    EXPECT_EQ(engine_->AddNewPaperCost(r, id), c.added) << c.printer << "/" << c.paper;
    EXPECT_EQ(id, c.added ? c.id : 4242u);
  }

  PaperCostRecord found;
  uint32_t id = 0;
  ASSERT_TRUE(engine_->QuickGetPaperCost(3, 2, found, id));
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(found.DColorCost.Format(), u"0.150");
  EXPECT_EQ(found.GrayCost.value, 50);

  ASSERT_TRUE(engine_->ChangePaperCost(3, 2, CAmount{1}, CAmount{2}, CAmount{3}, CAmount{-4}));
  ASSERT_TRUE(engine_->QuickGetPaperCost(3, 2, found, id));
  EXPECT_EQ(found.GrayCost.value, 1);
  EXPECT_EQ(found.DColorCost.value, -4);
  // Only the pair's row changed.
  ASSERT_TRUE(engine_->QuickGetPaperCost(3, 1, found, id));
  EXPECT_EQ(found.GrayCost.value, 50);

  PaperCostRecord untouched;
  untouched.GrayCost = CAmount{999};
  uint32_t keep = 11;
  EXPECT_FALSE(engine_->QuickGetPaperCost(9, 9, untouched, keep));
  EXPECT_EQ(untouched.GrayCost.value, 999);
  EXPECT_EQ(keep, 11u);
  EXPECT_FALSE(engine_->ChangePaperCost(9, 9, CAmount{}, CAmount{}, CAmount{}, CAmount{}));

  ASSERT_TRUE(engine_->LoadPaperCosts(map));
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[2].PrinterID, 3);
  EXPECT_EQ(map[2].PaperID, 2);
  EXPECT_EQ(map[3].PrinterID, 4);
}

TEST_P(PaperStoreTest, ConcurrentAddsOfOnePairMakeOneRow) {
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      PaperCostRecord r;
      r.PrinterID = 7;
      r.PaperID = 7;
      uint32_t id = 0;
      if (engine_->AddNewPaperCost(r, id)) ++added;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM PaperCosts"), u"1");
}

TEST(PaperStoreNoDatabase, DispatchersFailAndLeaveArgumentsAlone) {
  TestEnvironment env;
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
  CDbEngine engine;
  CDbEngine::PaperTypeMap types{{1, PaperTypeRecord{}}};
  EXPECT_FALSE(engine.LoadPaperTypes(types));
  EXPECT_EQ(types.size(), 1u);
  uint32_t id = 5;
  EXPECT_FALSE(engine.AddNewPaperCost(PaperCostRecord{}, id));
  EXPECT_EQ(id, 5u);
}
