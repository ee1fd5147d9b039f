#include "dataaccess/ADOCriteria.h"

#include <gtest/gtest.h>

#include "platform/text/CharsetConvert.h"

namespace {

std::vector<CADOColumnInfo> Columns() {
  std::vector<CADOColumnInfo> cols(4);
  cols[0].name = u"ID";
  cols[0].valueType = CADOVariant::I4;
  cols[1].name = u"Name";
  cols[2].name = u"DTime";
  cols[2].valueType = CADOVariant::Date;
  cols[3].name = u"Cost";
  cols[3].valueType = CADOVariant::Decimal;
  return cols;
}

CADORow Row(int id, const char16_t* name, const CADODateTime& when, const char* cost) {
  CADODecimal d;
  CADODecimal::FromText(cost, d);
  return {CADOVariant::FromI4(id), name ? CADOVariant::FromText(name) : CADOVariant::MakeNull(),
          CADOVariant::FromDate(when.GetDayNumber()), CADOVariant::FromDecimal(d)};
}

TEST(ADOCriteriaTest, ComparisonsAndJunctions) {
  const auto cols = Columns();
  const CADORow bob = Row(7, u"Bob", CADODateTime(2024, 3, 5, 7, 8, 9), "12.50");
  const CADORow anon = Row(8, nullptr, CADODateTime(2023, 1, 1), "0");
  struct Case {
    const char16_t* criteria;
    bool bob, anon;
  } cases[] = {
      {u"Name = 'bob'", true, false},  // text compares without regard to case
      {u"name <> 'Bob'", false, false},
      {u"Name = NULL", false, true},
      {u"Name <> Null", true, false},
      {u"ID >= 7", true, true},
      {u"ID > 7", false, true},
      {u"[ID] < 8", true, false},
      {u"Cost = 12.5", true, false},
      {u"Cost > '3'", true, false},
      {u"DTime > #2024-01-01#", true, false},
      {u"DTime = #2024-03-05 07:08:09#", true, false},
      {u"Name LIKE 'b*'", true, false},
      {u"Name LIKE '%O_'", true, false},
      {u"Name NOT LIKE 'x%'", true, false},
      {u"Name = 'it''s'", false, false},
      {u"ID = 7 OR ID = 8", true, true},
      {u"ID = 7 AND Name = 'Bob' OR ID = 8", true, true},
      {u"ID = 7 AND (Name = 'x' OR Cost > 1)", true, false},
  };
  for (const auto& c : cases) {
    auto criteria = CADOCriteria::Parse(c.criteria, cols, true);
    EXPECT_EQ(criteria->Matches(bob), c.bob) << WideToUtf8(c.criteria);
    EXPECT_EQ(criteria->Matches(anon), c.anon) << WideToUtf8(c.criteria);
  }
}

TEST(ADOCriteriaTest, RefusesWhatItCannotRead) {
  const auto cols = Columns();
  auto code = [&cols](const char16_t* text, bool compound) -> uint32_t {
    try {
      CADOCriteria::Parse(text, cols, compound);
    } catch (const CADOComError& e) {
      return e.Error();
    }
    return 0;
  };
  EXPECT_EQ(code(u"Missing = 1", true), ADOErrItemNotFound);
  EXPECT_EQ(code(u"ID = 1 AND ID = 2", false), ADOErrInvalidArgument);  // a find takes one comparison
  EXPECT_EQ(code(u"ID 1", true), ADOErrInvalidArgument);
  EXPECT_EQ(code(u"Name = 'open", true), ADOErrInvalidArgument);
  EXPECT_EQ(code(u"(ID = 1", true), ADOErrInvalidArgument);
  EXPECT_EQ(code(u"ID = x", true), ADOErrInvalidArgument);
  EXPECT_EQ(code(u"ID = 1", false), 0u);
}

TEST(ADOCriteriaTest, SortKeysAndOrder) {
  const auto cols = Columns();
  auto keys = ADOParseSort(u"Name DESC, [ID] asc,Cost", cols);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].column, 1u);
  EXPECT_TRUE(keys[0].descending);
  EXPECT_EQ(keys[1].column, 0u);
  EXPECT_FALSE(keys[1].descending);
  EXPECT_EQ(keys[2].column, 3u);
  EXPECT_TRUE(ADOParseSort(u"", cols).empty());
  EXPECT_THROW(ADOParseSort(u"Nope", cols), CADOComError);

  EXPECT_LT(ADOCompareValues(CADOVariant::MakeNull(), CADOVariant::FromI4(-5)), 0);
  EXPECT_LT(ADOCompareValues(CADOVariant::FromI2(2), CADOVariant::FromR8(10)), 0);
  EXPECT_EQ(ADOCompareValues(CADOVariant::FromText(u"abc"), CADOVariant::FromText(u"ABC")), 0);
  EXPECT_LT(ADOCompareValues(CADOVariant::FromText(u"abc"), CADOVariant::FromText(u"abd")), 0);
}

}  // namespace
