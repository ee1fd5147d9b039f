#include "common/StringUtil.h"
#include "platform/text/CharsetConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StringUtilTest, TrimRemovesOnlyOuterBlanks) {
  EXPECT_EQ(TrimWhitespace(u" \ta b\n"), u"a b");
  EXPECT_EQ(TrimWhitespace(u"  \r"), u"");
  EXPECT_EQ(TrimWhitespace(u""), u"");
  EXPECT_EQ(TrimWhitespace(u"\u00A0x\v"), u"\u00A0x\v");  // only the four blanks count
  EXPECT_EQ(TrimWhitespaceA("\r\n x \t"), "x");
}

TEST(StringUtilTest, SplitAppendsPiecesAndCountsSeparators) {
  struct Case {
    std::u16string text, separator;
    bool keepEmpty;
    int32_t count;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a,b,,c", u",", false, 3, {u"a", u"b", u"c"}},
      {u"a,b,,c", u",", true, 3, {u"a", u"b", u"", u"c"}},
      {u"a,", u",", true, 1, {u"a", u""}},
      {u",a", u",", false, 1, {u"a"}},
      {u"abc", u",", true, 0, {}},  // no separator: not even the whole text
      {u"", u",", true, 0, {}},
      {u"abc", u"", true, 0, {}},
      {u"aaa", u"aa", true, 1, {u"", u"a"}},  // occurrences do not overlap
      {u"x::y::", u"::", false, 2, {u"x", u"y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> list = {u"kept"};
    EXPECT_EQ(SplitText(c.text, c.separator, list, c.keepEmpty), c.count);
    std::vector<std::u16string> expected = {u"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(list, expected);
  }
  std::vector<std::string> narrow;
  EXPECT_EQ(SplitTextA("1;2", ";", narrow, false), 1);
  EXPECT_EQ(narrow, (std::vector<std::string>{"1", "2"}));
}

TEST(StringUtilTest, ReplaceAllNeverSearchesItsReplacement) {
  std::u16string text = u"aaa";
  ReplaceAll(text, u"a", u"aa");
  EXPECT_EQ(text, u"aaaaaa");
  // Each call escapes once more: the function does not know what is escaped already.
  text = u"a&amp;b";
  ReplaceAll(text, u"&", u"&amp;");
  EXPECT_EQ(text, u"a&amp;amp;b");
  text = u"abab";
  ReplaceAll(text, u"ab", u"");
  EXPECT_EQ(text, u"");
  text = u"unchanged";
  ReplaceAll(text, u"", u"x");  // an empty search text must end at once
  EXPECT_EQ(text, u"unchanged");
  std::string narrow = "a--b--";
  ReplaceAllA(narrow, "--", "-");
  EXPECT_EQ(narrow, "a-b-");
  ReplaceAllA(narrow, "", "z");
  EXPECT_EQ(narrow, "a-b-");
}

TEST(StringUtilTest, ShortenKeepsTheColumnWidth) {
  EXPECT_EQ(ShortenText(u"abcdefghijkl", 10), u"abcdef...");
  EXPECT_EQ(ShortenText(u"abcdefghij", 10), u"abcdefghij");
  EXPECT_EQ(ShortenText(u"  abcdefghij  ", 10), u"abcdefghij");  // trimmed before measuring
  EXPECT_EQ(ShortenFileName(u"abcdefghijklmnopqrst.pdf", 10), u"abc...pdf");
  EXPECT_EQ(ShortenFileName(u"abcdefghijklmnopqrst.xlsxxx", 10), u"abcdef...");  // no room for it
  EXPECT_EQ(ShortenFileName(u"abcdefghijklmnopqrst", 10), u"abcdef...");
  EXPECT_EQ(ShortenFileName(u"short.pdf", 10), u"short.pdf");
  EXPECT_EQ(ShortenFileName(u"abcdefghijklmnopqrst.pdf", 10).size(), 9u);
}

TEST(StringUtilTest, ShorteningNeverSplitsASurrogatePair) {
  // U+1F600 is the sixth and seventh unit: a cut after six leaves the pair out whole.
  const std::u16string emoji = u"\U0001F600";
  const std::u16string name = u"abcde" + emoji + u"fghijklmnop";
  EXPECT_EQ(ShortenText(name, 10), u"abcde...");
  EXPECT_EQ(ShortenFileName(name, 10), u"abcde...");
  EXPECT_EQ(ShortenFileName(u"abcde" + emoji + u"fghijklmnop.pdf", 10), u"abc...pdf");
  EXPECT_EQ(ShortenFileName(u"ab" + emoji + u"cdefghijklmnop.pdf", 10), u"ab...pdf");
  // A name of 120 units ending in emoji, cut at 100: valid UTF-16 either way.
  std::u16string longName(95, u'x');
  for (int i = 0; i < 13; ++i) longName += emoji;
  for (size_t n : {100u, 101u}) {
    std::u16string cut = ShortenFileName(longName, static_cast<int32_t>(n));
    EXPECT_NO_THROW(WideToUtf8(cut)) << n;
  }
}

TEST(StringUtilTest, MarkerOperations) {
  const std::u16string xml = u"<a><b>x</b></a>";
  EXPECT_EQ(ExtractBetween(xml, u"<b>", u"</b>"), u"x");
  EXPECT_EQ(ExtractBetween(xml, u"<c>", u"</b>"), u"");
  EXPECT_EQ(ExtractBetween(xml, u"<b>", u"</c>"), u"");
  // The closing marker is searched behind the opening one.
  EXPECT_EQ(ExtractBetween(u"</b><b>y</b>", u"<b>", u"</b>"), u"y");

  const std::u16string list = u"<i>1</i><i>2</i>";
  int32_t position = 0;
  EXPECT_EQ(ExtractBetweenFrom(list, position, u"<i>", u"</i>"), u"1");
  EXPECT_EQ(position, 0);  // where the marker starts, not behind it
  position += 3;
  EXPECT_EQ(ExtractBetweenFrom(list, position, u"<i>", u"</i>"), u"2");
  EXPECT_EQ(position, 8);
  position += 3;
  EXPECT_EQ(ExtractBetweenFrom(list, position, u"<i>", u"</i>"), u"");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(ExtractBetweenFrom(list, position, u"<i>", u"</i>"), u"");  // -1 finds nothing
  position = 1000;
  EXPECT_EQ(ExtractBetweenFrom(list, position, u"<i>", u"</i>"), u"");
  EXPECT_EQ(position, -1);

  const std::u16string doc = u"<v>0</v><user><v>7</v></user>";
  EXPECT_EQ(ExtractBetweenAfter(doc, u"<user>", u"<v>", u"</v>"), u"7");
  EXPECT_EQ(ExtractBetweenAfter(doc, u"<v>", u"<v>", u"</v>"), u"0");  // open may begin at the anchor
  EXPECT_EQ(ExtractBetweenAfter(doc, u"<group>", u"<v>", u"</v>"), u"");

  EXPECT_EQ(ReplaceTagContent(u"<a>old</a>", u"<a>", u"</a>", u"new"), u"<a>new</a>");
  EXPECT_EQ(ReplaceTagContent(u"<a>old", u"<a>", u"</a>", u"new"), u"<a>new");
  EXPECT_EQ(ReplaceTagContent(u"x</a>y", u"<a>", u"</a>", u"new"), u"new</a>y");
  EXPECT_EQ(ReplaceTagContentAfter(doc, u"<user>", u"<v>", u"</v>", u"9"), u"<v>0</v><user><v>9</v></user>");
  EXPECT_EQ(ReplaceTagContentAfter(doc, u"<group>", u"<v>", u"</v>", u"9"), u"9</v><user><v>7</v></user>");
}

TEST(StringUtilTest, XmlEscapingAndUnescaping) {
  EXPECT_EQ(XmlEscape(u"a<b & 'c' \"d\">"), u"a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;");
  EXPECT_EQ(XmlEscape(u"&lt;"), u"&amp;lt;");
  EXPECT_EQ(XmlEscape(u"l1\r\nl2"), u"l1\r\nl2");
  EXPECT_EQ(XmlEscapeSingleLine(u"l1\r\nl2 <x>"), u"l1\r l2 &lt;x&gt;");
  EXPECT_EQ(XmlUnescape(u"&lt;a href=&quot;x&quot;&gt;&apos;&amp;"), u"<a href=\"x\">'&");
  EXPECT_EQ(XmlUnescape(u"&amp;lt;"), u"<");  // escaped twice, decoded twice
  EXPECT_EQ(XmlUnescape(u"&#60;"), u"&#60;");
  const std::u16string mixed = u"Grüße <\"&'> \U0001F600";
  EXPECT_EQ(XmlUnescape(XmlEscape(mixed)), mixed);
}

TEST(StringUtilTest, UnicodeEscapeForm) {
  EXPECT_EQ(EscapeUnicode(u"A\u20AC"), "\\u0041\\u20ac");
  EXPECT_EQ(EscapeUnicode(u""), "");
  EXPECT_EQ(EscapeUnicode(u"\U0001F600"), "\\ud83d\\ude00");
  EXPECT_EQ(EscapeUnicode(std::u16string(1, u'\0')), "\\u0000");
  EXPECT_EQ(UnescapeUnicode("\\u0041\\u20ac"), u"A\u20AC");
  EXPECT_EQ(UnescapeUnicode("\\u0041\\u20AC"), u"A\u20AC");
  EXPECT_EQ(UnescapeUnicode("\\u0041x\\u0042"), u"B");  // a group with a trailing character drops out
  EXPECT_EQ(UnescapeUnicode("\\u00g1\\u0042"), u"B");   // so does one with a non-hex digit
  EXPECT_EQ(UnescapeUnicode(""), u"");
  EXPECT_EQ(UnescapeUnicode("0041"), u"");  // no "\u" at all
  const std::u16string xml = u"<?xml version=\"1.0\"?><r a='ü'>\U0001F600</r>";
  EXPECT_EQ(UnescapeUnicode(EscapeUnicode(xml)), xml);
}

TEST(StringUtilTest, HexForms) {
  EXPECT_EQ(HexToBytes("4a6B7"), "\x4A\x6B");
  EXPECT_EQ(HexToBytes(""), "");
  EXPECT_EQ(HexToBytes("f"), "");
  EXPECT_EQ(HexToBytes("00ff"), std::string("\x00\xFF", 2));
  EXPECT_EQ(HexToBytes("41zz42"), "A");  // decoding ends at a non-digit
  EXPECT_EQ(BytesToHex(std::string("\x00\x0F\xFF", 3)), "000FFF");
  EXPECT_EQ(BytesToHex(""), "");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

TEST(StringUtilTest, Base64) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {std::string("\x00\xFF\xFE", 3), "AP/+"}, {"\xFB\xEF", "++8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  EXPECT_EQ(Base64Decode("YWI"), "ab");  // padding is not required
  EXPECT_EQ(Base64Decode("YQ"), "a");
  EXPECT_EQ(Base64Decode("YWJj\r\nZA=="), "abcd");  // line breaks are skipped
  EXPECT_EQ(Base64Decode("YQ==YQ=="), "a");        // "=" ends decoding
  EXPECT_EQ(Base64Decode("YWJjZ"), "abc");         // a lone last character carries no byte
  EXPECT_EQ(Base64Decode("=YWJj"), "");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (size_t n = 0; n < 6; ++n) EXPECT_EQ(Base64Decode(Base64Encode(all.substr(n))), all.substr(n));
}

TEST(StringUtilTest, SqlEscapeQuotesDoublesEachApostropheOnce) {
  EXPECT_EQ(SqlEscapeQuotes(u"O'Brien"), u"O''Brien");
  EXPECT_EQ(SqlEscapeQuotes(u"O''Brien"), u"O''Brien");  // quoted already
  EXPECT_EQ(SqlEscapeQuotes(u"'''"), u"''''");
  EXPECT_EQ(SqlEscapeQuotes(u"none"), u"none");
  // Whatever the input, apostrophes come out in pairs, so the literal cannot be closed early.
  for (std::u16string_view s : {u"'", u"a'''b", u"''''''x'"}) {
    std::u16string out = SqlEscapeQuotes(s);
    size_t run = 0;
    for (char16_t c : out + u"|") {
      if (c == u'\'') {
        ++run;
      } else {
        EXPECT_EQ(run % 2, 0u) << std::string(out.begin(), out.end());
        run = 0;
      }
    }
  }
}

TEST(StringUtilTest, FloatToTextDigitsAndMd5Hex) {
  EXPECT_EQ(FloatToTextDigits(2.5, 2), u"2.50");
  EXPECT_EQ(FloatToTextDigits(2.345, 0), u"2");
  EXPECT_EQ(FloatToTextDigits(1.0, -3), u"1");
  EXPECT_EQ(Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Md5Hex(std::string("abc\0def", 7)), "900150983CD24FB0D6963F7D28E17F72");  // up to the NUL
}
