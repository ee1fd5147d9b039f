#include "Kestrum/DbWeb30/ListSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ListSearchTest, OperatorNames) {
  const std::pair<std::u16string, int32_t> names[] = {
      {u"bw", 1}, {u"eq", 2},  {u"ne", 3},  {u"lt", 4},  {u"le", 5},  {u"gt", 6}, {u"ge", 7}, {u"ew", 8},
      {u"cn", 9}, {u"bn", 10}, {u"in", 11}, {u"ni", 12}, {u"en", 13}, {u"nc", 14}, {u"CN", 0}, {u"", 0},
      {u"eq ", 0}, {u"x", 0},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(ParseSearchOper(name), code) << std::string(name.begin(), name.end());
}

// One value and search text per row; the expected answer of every operator, in code order 0..14
// and then an unknown code.
struct TextRow {
  std::u16string value;
  std::u16string search;
  const char* expected;  // 16 characters, '1' match, '0' none: codes 0..14, then 99
};

TEST(ListSearchTest, TextMatcherTable) {
  const TextRow rows[] = {
      //                              codes 0123456789ABCDE and 99
      {u"admin", u"ADMIN", /*              */ "1110010111010001"},
      {u"Admin", u"dm", /*                 */ "1001110001110101"},
      {u"abab", u"ab", /*                  */ "1101001111010001"},
      {u"b", u"ab", /*                     */ "1001001100101111"},
      {u"a", u"b", /*                      */ "1001110000101111"},
      {u"ba", u"b", /*                     */ "1101001101010101"},
      {u"", u"b", /*                       */ "1001110000101111"},
      {u"anything", u"", /*                */ "1101001111010001"},
      {u"", u"", /*                        */ "1110010111010001"},
      {u"\u00c9t\u00e9", u"\u00e9T\u00c9", "1001110000101111"},
  };
  for (const auto& row : rows) {
    for (int32_t oper = 0; oper <= 15; ++oper) {
      const int32_t code = oper == 15 ? 99 : oper;
      EXPECT_EQ(MatchText(row.value, row.search, code), row.expected[oper] == '1')
          << std::string(row.value.begin(), row.value.end()) << " / " << std::string(row.search.begin(), row.search.end())
          << " code " << code;
    }
  }
}

TEST(ListSearchTest, TextOrderIsByCodeUnitAfterFolding) {
  EXPECT_TRUE(MatchText(u"Z", u"a", kSearchGreater));  // z > a once folded
  EXPECT_TRUE(MatchText(u"[", u"a", kSearchLess));     // '[' sits between 'Z' and 'a'
  EXPECT_TRUE(MatchText(u"\U0001F600", u"\uFFFD", kSearchLess));  // a surrogate unit is below U+FFFD
}

TEST(ListSearchTest, NumberMatchersTable) {
  // value, search, expected for codes 0..14 and 99
  struct Row {
    float value;
    float search;
    const char* expected;
  } rows[] = {
      //     codes 0123456789ABCDE and 99
      {1.5f, 1.5f, "1110010111111111"},
      {1.0f, 2.0f, "1101110011111111"},
      {3.0f, 2.0f, "1101001111111111"},
      {std::nanf(""), 1.0f, "1101000011111111"},
      {1.0f, std::nanf(""), "1101000011111111"},
  };
  for (const auto& row : rows) {
    for (int32_t oper = 0; oper <= 15; ++oper) {
      const int32_t code = oper == 15 ? 99 : oper;
      EXPECT_EQ(MatchFloat(row.value, row.search, code), row.expected[oper] == '1') << row.value << " code " << code;
      if (std::isnan(row.value) || std::isnan(row.search)) continue;
      EXPECT_EQ(MatchInt(static_cast<int32_t>(row.value * 2), static_cast<int32_t>(row.search * 2), code),
                row.expected[oper] == '1')
          << row.value << " code " << code;
    }
  }
  // Signed comparison.
  EXPECT_TRUE(MatchInt(-1, 0, kSearchLess));
  EXPECT_TRUE(MatchInt(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), kSearchLess));
}

TEST(ListSearchTest, SearchValuesReadLikeTheCLibrary) {
  EXPECT_EQ(SearchTextToInt(u"  42abc"), 42);
  EXPECT_EQ(SearchTextToInt(u"-7"), -7);
  EXPECT_EQ(SearchTextToInt(u"abc"), 0);
  EXPECT_EQ(SearchTextToInt(u""), 0);
  EXPECT_FLOAT_EQ(SearchTextToFloat(u"1.5"), 1.5f);
  EXPECT_FLOAT_EQ(SearchTextToFloat(u"x"), 0.0f);
  // Size "gt" 1.5: megabytes of a job of 1572864 bytes equal the search, one byte more exceeds it.
  EXPECT_FALSE(MatchFloat(static_cast<float>(1572864u / 1048576.0), SearchTextToFloat(u"1.5"), kSearchGreater));
  EXPECT_TRUE(MatchFloat(static_cast<float>(1572865u / 1048576.0), SearchTextToFloat(u"1.5"), kSearchGreater));
}

}  // namespace
