// Restrictions on SQLite and PostgreSQL.
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

class RestrictionStoreTest : public DirectoryTest {};
VELMORA_DIRECTORY_BACKENDS(RestrictionStoreTest);

TEST_P(RestrictionStoreTest, AddChangeLookupAndLoad) {
  CDbEngine::RestrictionMap map{{3, RestrictionRecord{}}};
  ASSERT_TRUE(engine_->LoadRestrictions(map));
  EXPECT_TRUE(map.empty());

  EXPECT_EQ(engine_->AddNewRestriction(1, 50, 2, 1.5f, 1, u"O'Neil &apos;x&apos;", 2, 1), 1u);
  EXPECT_EQ(engine_->AddNewRestriction(0, 10, 0, 1.0f, 0, u"", 0, 0), 2u);

  ASSERT_TRUE(engine_->ChangeRestriction(2, 1, 7, 1, 0.25f, 1, u"'); DROP TABLE Quotas; --", 1, 2));
  EXPECT_FALSE(engine_->ChangeRestriction(9, 1, 7, 1, 0.25f, 1, u"x", 1, 2));
  EXPECT_EQ(LoggedCount(u"nothing to read"), IsSqlite() ? 1 : 0);

  RestrictionRecord r[6];
  r[3].PagesOver = 99;
  RestrictionRecord* records[6] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]};
  const uint32_t ids[6] = {1, 2, 0, 77, 1, 2};
  engine_->QuickGetRestrictions(ids, records);
  EXPECT_EQ(r[0].IsPagesOver, 1);
  EXPECT_EQ(r[0].PagesOver, 50);
  EXPECT_EQ(r[0].IsSizeOver, 0);  // written 0 for anything but 1
  EXPECT_FLOAT_EQ(r[0].SizeMegOver, 1.5f);
  EXPECT_EQ(r[0].DocTitle, u"O'Neil &apos;x&apos;");
  EXPECT_EQ(r[0].IsColor, 2);
  EXPECT_EQ(r[1].DocTitle, u"'); DROP TABLE Quotas; --");
  EXPECT_EQ(r[1].PagesOver, 7);
  EXPECT_EQ(r[1].IsDuplex, 2);
  EXPECT_EQ(r[2].PagesOver, 10);  // ID 0: as passed
  EXPECT_EQ(r[3].PagesOver, 99);  // no row: as passed
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Quotas"), u"0");

  ASSERT_TRUE(engine_->LoadRestrictions(map));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_FLOAT_EQ(map[2].SizeMegOver, 0.25f);
  EXPECT_EQ(map[2].IsSizeOver, 1);
}

TEST_P(RestrictionStoreTest, Descriptions) {
  auto make = [](int32_t p, int32_t pages, int32_t s, float mb, int32_t d, std::u16string title, int32_t c,
                 int32_t dup) {
    RestrictionRecord r;
    r.IsPagesOver = p;
    r.PagesOver = pages;
    r.IsSizeOver = s;
    r.SizeMegOver = mb;
    r.IsDocTitle = d;
    r.DocTitle = std::move(title);
    r.IsColor = c;
    r.IsDuplex = dup;
    return r;
  };
  struct Case {
    RestrictionRecord r;
    const char16_t* longText;
    const char16_t* shortText;
  } cases[] = {
      {make(1, 50, 1, 1.5f, 0, u"", 2, 0), u"Count (max 50 pages). Size (max 1.500 Mb). Only color",
       u"Count. Size. Only color"},
      {make(0, 10, 0, 1.0f, 0, u"", 0, 0), u"", u""},
      {make(0, 10, 0, 1.0f, 1, u"", 1, 1), u"Filter (''). Color. Duplex", u"Color. Duplex"},
      {make(0, 10, 0, 1.0f, 1, u"report", 3, 2), u"Filter ('report'). Only duplex", u"Filter. Only duplex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_->GetRestrictionDescription(c.r), c.longText);
    EXPECT_EQ(engine_->GetRestrictionShortDescription(c.r), c.shortText);
  }
}
