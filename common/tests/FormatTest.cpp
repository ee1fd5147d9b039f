#include "common/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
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

// Integers narrower than int are promoted first, as through "...".
TEST(FormatTest, NarrowIntegersArePromoted) {
  EXPECT_EQ(Format(u"%d", uint8_t{200}), u"200");
  EXPECT_EQ(Format(u"%d", uint16_t{65535}), u"65535");
  EXPECT_EQ(Format(u"%d", int16_t{-2}), u"-2");
  EXPECT_EQ(Format(u"%d", u'\xFFFF'), u"65535");
  EXPECT_EQ(Format(u"%x", int8_t{-1}), u"ffffffff");
  EXPECT_EQ(Format(u"%hhu", 511), u"255");
  EXPECT_EQ(Format(u"%d", 2.9), u"2");
  EXPECT_EQ(Format(u"%d", 1e300), u"9223372036854775807");  // no undefined conversion
}

TEST(FormatTest, NarrowCharsAreAnsiInWideOutputAndBytesInNarrowOutput) {
  EXPECT_EQ(Format(u"%c", '\x80'), u"\u20AC");
  EXPECT_EQ(Format(u"%s", '\xE9'), u"\u00E9");
  EXPECT_EQ(FormatA("%c", '\xE9'), "\xE9");
  EXPECT_EQ(FormatA("%c", u'\u00E9'), "\xC3\xA9");
}

TEST(FormatTest, HugeStarWidthsAreBounded) {
  EXPECT_EQ(Format(u"%*d", 2000000000, 1).size(), 100000u);
  EXPECT_EQ(Format(u"%.*f", 2, 2.5), u"2.50");
}

// The format texts of the common helpers, each with the argument types its callers pass.
TEST(FormatTest, FormatsOfTheCommonHelpers) {
  EXPECT_EQ(Format(u"%04d-%02d-%02d %02d:%02d:%02d", 2024, 3, 7, 14, 5, 9), u"2024-03-07 14:05:09");
  EXPECT_EQ(Format(u"%04d-%02d-%02d %02d:%02d:%02d\t%s\r\n", 2024, 3, 7, 14, 5, 9, u"Started"),
            u"2024-03-07 14:05:09\tStarted\r\n");
  EXPECT_EQ(Format(u"%04d-%02d-%02d", 2024, 3, 7), u"2024-03-07");
  EXPECT_EQ(Format(u"%04d/%02d/%02d", 2024, 3, 7), u"2024/03/07");
  EXPECT_EQ(Format(u"%04d_%02d_%02d_events.log", 2024, 3, 7), u"2024_03_07_events.log");
  EXPECT_EQ(Format(u"%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", uint32_t{0x0123ABCD}, uint16_t{0xBEEF},
                   uint16_t{0xCAFE}, uint8_t{0x8F}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5},
                   uint8_t{6}, uint8_t{0xFF}),
            u"0123ABCD-BEEF-cafe-8F01-0203040506FF");
  EXPECT_EQ(Format(u"%i.%.3u", -2, 5u), u"-2.005");
  EXPECT_EQ(Format(u"%li", -42), u"-42");
  EXPECT_EQ(Format(u"%.3f", 2.5f), u"2.500");
  EXPECT_EQ(Format(u"%s failed with code %ld; %s", u"OpenService", 5, u"Access is denied."),
            u"OpenService failed with code 5; Access is denied.");
  EXPECT_EQ(Format(u"Could not open pipe. GLE=%d", 231), u"Could not open pipe. GLE=231");
  EXPECT_EQ(Format(u"WNetGetLastError failed; error %ld", 1222), u"WNetGetLastError failed; error 1222");
  EXPECT_EQ(Format(u"DateID >= %i AND DateID <= %i", 20240301, 20240331), u"DateID >= 20240301 AND DateID <= 20240331");
  EXPECT_EQ(Format(u"Operation failed with error %d: %s", uint32_t{0x80070005}, u"Denied"),
            u"Operation failed with error -2147024891: Denied");
  EXPECT_EQ(Format(u"Kestrum %s %s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n", u"4.0",
                   u"Error", 1234, 5678, "Engine.cpp", "Load", 42),
            u"Kestrum 4.0 Error. Message from process 1234, thread 5678. File Engine.cpp. Function Load. Line 42.\n");
  EXPECT_EQ(Format(u"\\\\%s\\pipe\\pellamymsg", u"HOST"), u"\\\\HOST\\pipe\\pellamymsg");
  EXPECT_EQ(FormatA("<velmo30><error id=\"%u\" explain=\"%s\" details=\"%s\"></error></velmo30>", 7u, u"\u00E9", "d"),
            "<velmo30><error id=\"7\" explain=\"\xC3\xA9\" details=\"d\"></error></velmo30>");
  EXPECT_EQ(Format(u"%u", 4294967295u), u"4294967295");
  EXPECT_EQ(Format(u"%x", 255), u"ff");
}

// Integer conversions with random flags, widths and values agree with the C library.
TEST(FormatTest, IntegersAgreeWithSnprintf) {
  std::mt19937_64 rng(7);
  const char* flagSets[] = {"", "-", "0", "-0", "+", " ", "#", "+0"};
  const char convs[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  for (int i = 0; i < 5000; ++i) {
    std::string spec = "%";
    spec += flagSets[rng() % std::size(flagSets)];
    if (rng() % 2) spec += std::to_string(rng() % 25);
    if (rng() % 4 == 0) spec += "." + std::to_string(rng() % 12);
    char conv = convs[rng() % std::size(convs)];
    int64_t value = static_cast<int64_t>(rng()) >> (rng() % 64);
    if (rng() % 8 == 0) value = INT64_MIN;
    std::string c = spec + "ll" + conv;
    char expected[128];
    if (conv == 'd' || conv == 'i')
      std::snprintf(expected, sizeof expected, c.c_str(), static_cast<long long>(value));
    else
      std::snprintf(expected, sizeof expected, c.c_str(), static_cast<unsigned long long>(value));
    EXPECT_EQ(FormatA(spec + conv, value), expected) << c << " " << value;
  }
}
