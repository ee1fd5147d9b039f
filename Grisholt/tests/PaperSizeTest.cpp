#include "Grisholt/PaperSize.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

TEST(PaperSizeTest, CodesToNames) {
  const std::pair<int16_t, const char16_t*> cases[] = {
      {9, u"A4 Sheet"},   {8, u"A3 sheet"},          {0, u"Custom"},     {-1, u"Custom"},
      {43, u"Custom"},    {91, u"Custom"},           {256, u"Custom"},   {88, u"B6 (JIS)"},
      {89, u"B6 (JIS)"},  {90, u"12 x 11 in"},       {70, u"A6"},        {83, u"A6 Rotated"},
      {1, u"Letter"},     {16, u"Unassigned 10- by 14-inch sheet"},     {24, u"C Sheet"},
      {57, u"SuperA/SuperA/A4"}, {72, u"Custom"},   {INT16_MIN, u"Custom"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(std::u16string(name), PaperSizeName(code)) << code;

  int named = 0;
  for (int code = 1; code <= 90; ++code) named += PaperSizeName(static_cast<int16_t>(code)) != u"Custom";
  EXPECT_EQ(76, named);
}

TEST(PaperSizeTest, NamesBackToCodes) {
  const std::pair<const char16_t*, int16_t> cases[] = {
      {u"Letter", 1}, {u"B6 (JIS)", 88}, {u"Custom", 43}, {u"A4 sheet", 0}, {u"A4 Sheet", 9}, {u"", 0},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(code, PaperSizeCode(name));
}

// The sheets' sizes by code (a slip in the table shifts every code after it), the converter's
// own spellings, and the larger of two sheets.
TEST(PaperSizeTest, SheetsAndTheLargerOfTwo) {
  const std::tuple<int16_t, int32_t, int32_t> sizes[] = {
      {1, 2159, 2794}, {8, 2970, 4200},  {9, 2100, 2970}, {11, 1480, 2100}, {26, 8636, 11176},
      {42, 2500, 3530}, {43, 0, 0},      {44, 2286, 2794}, {66, 4200, 5940}, {70, 1050, 1480},
      {77, 2970, 2100}, {83, 1480, 1050}, {88, 1280, 1820}, {90, 3048, 2794}, {91, 0, 0}, {0, 0, 0}};
  for (const auto& [code, width, length] : sizes) {
    EXPECT_EQ(width, PaperSheetSize(code).width) << code;
    EXPECT_EQ(length, PaperSheetSize(code).length) << code;
  }
  const std::pair<const char16_t*, int16_t> names[] = {
      {u"A3 sheet", 8}, {u"15, 11 in", 46}, {u"12, 11 in", 90}, {u"Unassigned", 17}, {u"Unknown", 0}, {u"Custom", 0}, {u"", 0}};
  for (const auto& [name, code] : names) EXPECT_EQ(code, ConverterPaperCode(name));
  EXPECT_EQ(8, LargerSheet(11, 8));
  EXPECT_EQ(8, LargerSheet(8, 11));
  EXPECT_EQ(9, LargerSheet(9, 1));  // A4 holds more than Letter
  EXPECT_EQ(9, LargerSheet(9, 55));  // equal sheets: the first stands
  EXPECT_EQ(11, LargerSheet(0, 11));
  EXPECT_EQ(26, LargestKnownSheet());
}

}  // namespace
