#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "common/Guid.h"
#include "common/RandomToken.h"

TEST(RandomIdTest, GuidTextShape) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::u16string g = NewGuidTextDashed();
    ASSERT_EQ(g.size(), 36u);
    for (size_t k = 0; k < g.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(g[k], u'-') << k;
      } else {
        ASSERT_TRUE((g[k] >= u'0' && g[k] <= u'9') || (g[k] >= u'A' && g[k] <= u'F')) << k;
      }
    }
    EXPECT_EQ(g[14], u'4');                                                       // version 4
    EXPECT_TRUE(g[19] == u'8' || g[19] == u'9' || g[19] == u'A' || g[19] == u'B');  // RFC 4122 variant
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomIdTest, TokensUseTheAlphabetEvenlyAndNeverRepeat) {
  const std::u16string alphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(MakeRandomToken(0), u"");
  EXPECT_EQ(MakeRandomToken(-3), u"");
  EXPECT_EQ(MakeRandomToken(1).size(), 1u);
  EXPECT_EQ(MakeRandomToken(1000).size(), 1000u);

  // Calls in the same instant differ: nothing is seeded from the clock.
  std::set<std::u16string> tokens;
  for (int i = 0; i < 200; ++i) tokens.insert(MakeRandomToken(32));
  EXPECT_EQ(tokens.size(), 200u);

  // 62 * 2000 draws: every character appears, none far from its share (2000 +- 15 %).
  std::array<int, 128> counts{};
  std::u16string big = MakeRandomToken(62 * 2000);
  for (char16_t c : big) {
    ASSERT_NE(alphabet.find(c), std::u16string::npos);
    ++counts[c];
  }
  for (char16_t c : alphabet) {
    EXPECT_GT(counts[c], 1700) << char(c);
    EXPECT_LT(counts[c], 2300) << char(c);
  }
}
