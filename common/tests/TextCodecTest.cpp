#include "common/TextCodec.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

}  // namespace

TEST(TextCodecTest, DetectsByteOrderMarks) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    size_t bomLength;
    bool detected;
  } cases[] = {
      {Bytes({0xEF, 0xBB, 0xBF, 0x41}), TextEncoding::Utf8, 3, true},
      {Bytes({0xFF, 0xFE, 0x41, 0x00}), TextEncoding::Utf16LE, 2, true},
      {Bytes({0xFF, 0xFE, 0x00, 0x00}), TextEncoding::Utf16LE, 2, true},  // UTF-32LE reads as UTF-16LE
      {Bytes({0xFE, 0xFF, 0x00, 0x41}), TextEncoding::Utf16BE, 2, true},
      {Bytes({0xEF, 0xBB}), TextEncoding::Ansi, 0, false},  // too short for the mark
      {"", TextEncoding::Ansi, 0, false},
      {"plain", TextEncoding::Ansi, 0, false},
  };
  for (const auto& c : cases) {
    TextEncodingInfo info = DetectTextEncoding(c.bytes, TextEncoding::Ansi);
    EXPECT_EQ(info.encoding, c.encoding) << testing::PrintToString(c.bytes);
    EXPECT_EQ(info.bomLength, c.bomLength);
    EXPECT_EQ(info.detected, c.detected);
    EXPECT_EQ(info.hasBom, c.detected);
  }
  EXPECT_EQ(DetectTextEncoding("plain", TextEncoding::Utf8).encoding, TextEncoding::Utf8);
  EXPECT_EQ(DetectTextEncodingBytes(nullptr, TextEncoding::Utf16BE, 0).encoding, TextEncoding::Utf16BE);
}

TEST(TextCodecTest, InfoConstructors) {
  TextEncodingInfo plain;
  EXPECT_EQ(plain.encoding, TextEncoding::Ansi);
  EXPECT_FALSE(plain.hasBom || plain.detected);
  EXPECT_EQ(plain.bomLength, 0u);
  EXPECT_EQ(TextEncodingInfo(TextEncoding::Utf8, true).bomLength, 3u);
  EXPECT_EQ(TextEncodingInfo(TextEncoding::Utf16BE, true).bomLength, 2u);
  EXPECT_EQ(TextEncodingInfo(TextEncoding::Utf8, false).bomLength, 0u);
  EXPECT_EQ(TextEncodingInfo(TextEncoding::Ansi, true).bomLength, 0u);
  EXPECT_FALSE(TextEncodingInfo(TextEncoding::Utf8, true).detected);
}

TEST(TextCodecTest, Decodes) {
  auto decode = [](const std::string& bytes, TextEncoding defaultEncoding) {
    return DecodeText(bytes, DetectTextEncoding(bytes, defaultEncoding));
  };
  EXPECT_EQ(decode(Bytes({0x41, 0x00, 0x42}), TextEncoding::Utf16LE).text, u"A");  // the odd byte is ignored
  EXPECT_EQ(decode(Bytes({0xFE, 0xFF, 0x00, 0x41}), TextEncoding::Ansi).text, u"A");
  EXPECT_EQ(decode(Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), TextEncoding::Ansi).text, u"\U0001F600");
  EXPECT_EQ(decode(Bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), TextEncoding::Ansi).text, u"\u00E9");
  EXPECT_EQ(decode(Bytes({0xC3, 0xA9, 0x80}), TextEncoding::Ansi).text, u"\u00C3\u00A9\u20AC");  // no mark: the default
  EXPECT_EQ(decode(std::string("a\0b", 3), TextEncoding::Utf8).text, std::u16string(u"a\0b", 3));

  DecodedText empty = decode(Bytes({0xEF, 0xBB, 0xBF}), TextEncoding::Ansi);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, u"");
  // bomLength is skipped whatever hasBom says; a count shorter than the mark is an empty rest.
  EXPECT_EQ(DecodeTextBytes("xyAB", 4, TextEncoding::Ansi, 2).text, u"AB");
  EXPECT_EQ(DecodeTextBytes("xy", 1, TextEncoding::Ansi, 2).text, u"");
  // -1 measures: up to the NUL byte, or the 0000 unit of UTF-16.
  EXPECT_EQ(DecodeTextBytes("AB\0C", -1, TextEncoding::Utf8, 0).text, u"AB");
  EXPECT_EQ(DecodeTextBytes("\xFF\xFE" "A\0\0\x01\0\0", -1, TextEncoding::Utf16LE, 2).text, u"A\u0100");
}

// Ill-formed UTF-8 never fails the decode: each maximal ill-formed subpart becomes one U+FFFD.
TEST(TextCodecTest, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {Bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {Bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
      {Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
      {Bytes({0xE2, 0x82}), u"\uFFFD"},
      {Bytes({0xE2, 0x82, 0x41}), u"\uFFFDA"},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {Bytes({0xFF, 0x41, 0xE2, 0x82, 0xAC}), u"\uFFFDA\u20AC"},
  };
  for (const auto& c : cases) {
    DecodedText d = DecodeText(c.bytes, TextEncodingInfo(TextEncoding::Utf8, false));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
  }
  // Arbitrary bytes: never a failure, never more units than bytes.
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
  for (size_t n = 0; n < noise.size(); n += 97) {
    DecodedText d = DecodeTextBytes(noise.data(), static_cast<int64_t>(n), TextEncoding::Utf8, 0);
    EXPECT_TRUE(d.ok);
    EXPECT_LE(d.text.size(), n);
  }
}

TEST(TextCodecTest, Encodes) {
  EncodedText utf8 = EncodeText(u"", TextEncodingInfo(TextEncoding::Utf8, true));
  EXPECT_TRUE(utf8.ok);
  EXPECT_EQ(utf8.bytes, Bytes({0xEF, 0xBB, 0xBF}));
  EXPECT_EQ(EncodeText(u"A", TextEncodingInfo(TextEncoding::Utf16BE, true)).bytes, Bytes({0xFE, 0xFF, 0x00, 0x41}));
  EXPECT_EQ(EncodeText(u"A\u20AC", TextEncodingInfo(TextEncoding::Utf16LE, true)).bytes,
            Bytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}));
  EXPECT_EQ(EncodeText(u"\u00E9", TextEncodingInfo(TextEncoding::Utf8, false)).bytes, Bytes({0xC3, 0xA9}));
  EXPECT_EQ(EncodeText(u"\u00E9", TextEncodingInfo(TextEncoding::Ansi, true)).bytes, "\xE9");  // Ansi has no mark

  EncodedText ansi = EncodeText(u"\u20AC\u4E2D", TextEncodingInfo());
  EXPECT_TRUE(ansi.ok);
  EXPECT_EQ(ansi.bytes, "\x80?");
  EXPECT_TRUE(ansi.usedDefaultChar);
  EXPECT_FALSE(EncodeText(u"abc", TextEncodingInfo()).usedDefaultChar);
  EXPECT_EQ(EncodeTextChars(u"ab\0c", TextEncoding::Utf8, false, -1).bytes, "ab");
  EXPECT_EQ(EncodeTextChars(u"ab\0c", TextEncoding::Utf8, false, 4).bytes, std::string("ab\0c", 4));

  // Round trips through every encoding, with and without the mark.
  const std::u16string text = u"Grüße, \u20AC 5 \U0001F600";
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    for (bool bom : {false, true}) {
      std::string bytes = EncodeText(text, TextEncodingInfo(e, bom)).bytes;
      TextEncodingInfo found = DetectTextEncoding(bytes, e);
      EXPECT_EQ(found.detected, bom);
      EXPECT_EQ(DecodeText(bytes, found).text, text);
    }
  }
}

TEST(TextCodecTest, SwapBytePairs) {
  std::string s = "abcde";
  std::string t = "#####";
  SwapBytePairs(s.data(), t.data(), s.size());
  EXPECT_EQ(t, "badc#");  // the odd byte is left alone
  SwapBytePairs(s.data(), s.data(), 4);  // in place
  EXPECT_EQ(s, "badce");
}
