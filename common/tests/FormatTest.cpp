#include "common/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(FormatTest, IntegersFollowTheirOwnWidth) {
  EXPECT_EQ(Format(u"%04d-%02d-%02d %02d:%02d:%02d.%03d", 2026, 3, 9, 7, 5, 0, 0), u"2026-03-09 07:05:00.000");
  EXPECT_EQ(Format(u"%d", uint32_t{0x80004005}), u"-2147467259");  // HRESULT read as signed
  EXPECT_EQ(Format(u"%u", -1), u"4294967295");
  EXPECT_EQ(Format(u"%08lx", uint32_t{0x8004D013}), u"8004d013");
  EXPECT_EQ(Format(u"%X", int64_t{-1}), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Format(u"%I64d", int64_t{1} << 40), u"1099511627776");
  EXPECT_EQ(Format(u"%hd", 65535), u"-1");
  EXPECT_EQ(Format(u"%i.%.3u", -1, 1u), u"-1.001");
  EXPECT_EQ(Format(u"%+5d|%-5d|% d", 7, 7, 7), u"   +7|7    | 7");
  EXPECT_EQ(Format(u"%*d", 4, 42), u"  42");
}

TEST(FormatTest, TextsOfEitherWidth) {
  std::u16string w = u"Grüße";
  EXPECT_EQ(Format(u"%s Kestrum (%s)", w, "Ok"), u"Grüße Kestrum (Ok)");
  EXPECT_EQ(Format(u"[%5s][%-3s][%.2s]", u"ab", u"c", u"xyz"), u"[   ab][c  ][xy]");
  EXPECT_EQ(Format(u"%S", std::string("\x80")), u"\u20AC");  // narrow args are ANSI
  EXPECT_EQ(FormatA("%s/%s", u"\u20AC", "x"), "\xE2\x82\xAC/x");  // wide args in narrow output are UTF-8
  EXPECT_EQ(Format(u"%c%c", u'A', 0x20AC), u"A\u20AC");
  const char16_t* none = nullptr;
  EXPECT_EQ(Format(u"%s", none), u"(null)");
}

TEST(FormatTest, FloatsPercentAndOddFormats) {
  EXPECT_EQ(Format(u"%.2f", 2.5), u"2.50");
  EXPECT_EQ(Format(u"%.3f", 1), u"1.000");
  EXPECT_EQ(Format(u"100%%"), u"100%");
  EXPECT_EQ(Format(u"%d and %d", 1), u"1 and ");  // a missing argument prints nothing
  EXPECT_EQ(Format(u"%y|%"), u"%y|%");
  EXPECT_EQ(Format(u"%d", 1, 2, 3), u"1");
  std::u16string longText(20000, u'x');
  EXPECT_EQ(Format(u"<%s>", longText).size(), 20002u);  // nothing is cut
}
