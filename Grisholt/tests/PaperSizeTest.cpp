#include "Grisholt/PaperSize.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
