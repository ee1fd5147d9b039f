#include "Kestrum/DbWeb30/PageSizes.h"

#include <gtest/gtest.h>

#include <string>

TEST(PageSizesTest, DefaultsPerSlot) {
  CPageSizes sizes;
  const int32_t expected[PageSizeSlotCount] = {10, 20, 20, 20, 20, 20, 20, 20, 10, 20};
  for (int32_t i = 0; i < PageSizeSlotCount; ++i) EXPECT_EQ(sizes.Get(static_cast<PageSizeSlot>(i)), expected[i]);
}

TEST(PageSizesTest, ANamedSizeIsRememberedForItsKindOnly) {
  CPageSizes sizes;
  EXPECT_EQ(sizes.Use(EventsPageSize, u""), 10);
  EXPECT_EQ(sizes.Use(EventsPageSize, u"50"), 50);
  EXPECT_EQ(sizes.Use(EventsPageSize, u""), 50);
  EXPECT_EQ(sizes.Use(LogPageSize, u""), 20);
  EXPECT_EQ(sizes.Use(EventsPageSize, u"15"), 15);
  EXPECT_EQ(sizes.Get(EventsPageSize), 15);
}

TEST(PageSizesTest, RowsOutsideTheBoundsAreRefusedAndNotRemembered) {
  struct Case {
    std::u16string rows;
    int32_t used;
  };
  const Case cases[] = {
      {u"", 30},         {u"abc", 30},      {u"0", 30},          {u"-5", 30},   {u"-2147483648", 30},
      {u"1001", 30},     {u"99999999999", 30}, {u"1000", 1000},  {u"1", 1},     {u"  40 rows", 40},
  };
  for (const Case& c : cases) {
    CPageSizes sizes;
    sizes.Use(PrintersPageSize, u"30");
    EXPECT_EQ(sizes.Use(PrintersPageSize, c.rows), c.used) << std::string(c.rows.begin(), c.rows.end());
    EXPECT_EQ(sizes.Get(PrintersPageSize), c.used);
  }
}
