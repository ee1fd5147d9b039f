#include "platform/text/CharsetConvert.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// glibc's converter as an independent judge: does it take the whole input?
bool IconvAccepts(const char* to, const char* from, const void* data, size_t size, std::string* out = nullptr) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) ADD_FAILURE() << "iconv lacks " << from << " -> " << to;
  std::string buffer(size * 4 + 16, '\0');
  char* in = const_cast<char*>(static_cast<const char*>(data));
  size_t inLeft = size;
  char* o = buffer.data();
  size_t outLeft = buffer.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (out) *out = buffer.substr(0, buffer.size() - outLeft);
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

void ExpectLaFalla(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "La falla!");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ANSI

TEST(CharsetConvertTest, AnsiLengthsAndEmbeddedNuls) {
  EXPECT_EQ(AnsiToWide("abc", -1), u"abc");
  EXPECT_EQ(AnsiToWide("a\0b", 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(AnsiToWide("abc", 0), u"");
  EXPECT_EQ(AnsiToWide(nullptr, -1), u"");
  EXPECT_EQ(AnsiStringToWide(std::string("x\0\x80", 3)), std::u16string(u"x\0\u20AC", 3));
  EXPECT_EQ(WideToAnsi(u"abc", -1), "abc");
  EXPECT_EQ(WideToAnsiString(std::u16string(u"\u00E9\0\u20AC", 3)), std::string("\xE9\0\x80", 3));
}

TEST(CharsetConvertTest, WideToAnsiWritesQuestionMarkForMissingCharacters) {
  bool used = true;
  EXPECT_EQ(WideToAnsi(u"Gr\u00FC\u00DFe", -1, &used), "Gr\xFC\xDF" "e");
  EXPECT_FALSE(used);
  EXPECT_EQ(WideToAnsi(u"a\u4E2Db", -1, &used), "a?b");
  EXPECT_TRUE(used);
  // A surrogate pair is one character, a lone surrogate one as well.
  EXPECT_EQ(WideToAnsiString(u"\U0001F600|\xD800|"), "?|?|");
  // A real "?" is not a default character.
  EXPECT_EQ(WideToAnsi(u"?", -1, &used), "?");
  EXPECT_FALSE(used);
}

// Every byte and every BMP character against glibc's Windows-1252 table. glibc leaves the five
// undefined bytes unmapped; they stand for the C1 controls of the same value, as on Windows.
TEST(CharsetConvertTest, AnsiTableMatchesWindows1252) {
  const std::u16string undefined = u"\u0081\u008D\u008F\u0090\u009D";
  for (int b = 0; b < 256; ++b) {
    char byte = static_cast<char>(b);
    std::u16string mine = AnsiToWide(&byte, 1);
    ASSERT_EQ(mine.size(), 1u);
    std::string utf16;
    if (IconvAccepts("UTF-16LE", "CP1252", &byte, 1, &utf16)) {
      ASSERT_EQ(utf16.size(), 2u);
      char16_t expected = static_cast<char16_t>(static_cast<uint8_t>(utf16[0]) | (static_cast<uint8_t>(utf16[1]) << 8));
      EXPECT_EQ(mine[0], expected) << "byte " << b;
    } else {
      EXPECT_NE(undefined.find(mine[0]), std::u16string::npos) << "byte " << b;
      EXPECT_EQ(mine[0], b);
    }
  }
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char16_t u = static_cast<char16_t>(c);
    std::string mine = WideToAnsi(&u, 1);
    ASSERT_EQ(mine.size(), 1u);
    std::string expected;
    if (undefined.find(u) != std::u16string::npos)
      expected = std::string(1, static_cast<char>(c));
    else if (!IconvAccepts("CP1252", "UTF-16LE", &u, 2, &expected))
      expected = "?";
    EXPECT_EQ(mine, expected) << "U+" << std::hex << static_cast<int>(c);
  }
}

// ---------------------------------------------------------------------------------------
// UTF-8 that never fails

TEST(CharsetConvertTest, NoThrowUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"A\u00E9\u20AC", Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {std::u16string(1, char16_t(0xD800)), Bytes({0xEF, 0xBF, 0xBD})},
      {std::u16string({char16_t(0xDE00), u'a'}), Bytes({0xEF, 0xBF, 0xBD, 0x61})},
      {std::u16string({char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}),
       Bytes({0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80})},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8NoThrow(c.in), c.out);
    EXPECT_EQ(WideCharsToUtf8(c.in.data(), static_cast<int>(c.in.size())), c.out);
  }
  EXPECT_EQ(WideCharsToUtf8(u"abc", 2), "ab");
  EXPECT_EQ(WideCharsToUtf8(u"abc", -1), "");
}

// ---------------------------------------------------------------------------------------
// Strict pair

TEST(CharsetConvertTest, StrictPairConvertsWellFormedText) {
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(Utf8ToWide(Bytes({0xC3, 0xA9})), u"\u00E9");
  EXPECT_EQ(Utf8ToWide(Bytes({0xF0, 0x9F, 0x98, 0x80})), std::u16string({char16_t(0xD83D), char16_t(0xDE00)}));
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), u"a");  // an embedded NUL ends the result
  EXPECT_EQ(Utf8ToWide(Bytes({0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF})), u"\uFFFF\U0010FFFF");
  EXPECT_EQ(WideToUtf8(u"\u20AC"), Bytes({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(WideToUtf8(std::u16string({char16_t(0xD83D), char16_t(0xDE00)})), Bytes({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(WideToUtf8(std::u16string(u"a\0b", 3)), "a");
  EXPECT_EQ(WideToUtf8(u""), "");
}

TEST(CharsetConvertTest, StrictPairThrowsLaFallaOnIllFormedInput) {
  const std::string badUtf8[] = {
      Bytes({0xC3}),                    // cut short
      Bytes({0xC0, 0x80}),              // overlong
      Bytes({0xED, 0xA0, 0x80}),        // encoded surrogate
      Bytes({0xF5, 0x80, 0x80, 0x80}),  // beyond 10FFFF
      Bytes({0xF4, 0x90, 0x80, 0x80}),  // beyond 10FFFF
      Bytes({0xE0, 0x9F, 0xBF}),        // overlong three-byte form
      Bytes({0x80}),                    // lone continuation
      Bytes({0xFE}),
      Bytes({0x61, 0x00, 0xC3}),        // the fault lies behind a NUL: still refused
  };
  for (const auto& s : badUtf8) ExpectLaFalla([&] { Utf8ToWide(s); });
  const std::u16string badUtf16[] = {
      std::u16string(1, char16_t(0xD83D)),
      std::u16string(1, char16_t(0xDE00)),
      std::u16string({u'a', char16_t(0xD800), u'b'}),
  };
  for (const auto& s : badUtf16) ExpectLaFalla([&] { WideToUtf8(s); });
}

// ---------------------------------------------------------------------------------------
// Resumable converters

TEST(CharsetConvertTest, IsLegalUtf8Cases) {
  struct Case {
    std::string bytes;
    bool legal;
  } cases[] = {
      {Bytes({0x41}), true},
      {Bytes({0xC2, 0x80}), true},
      {Bytes({0xC1, 0xBF}), false},
      {Bytes({0xE0, 0xA0, 0x80}), true},
      {Bytes({0xE0, 0x9F, 0x80}), false},
      {Bytes({0xED, 0x9F, 0xBF}), true},
      {Bytes({0xED, 0xA0, 0x80}), false},
      {Bytes({0xF0, 0x90, 0x80, 0x80}), true},
      {Bytes({0xF0, 0x8F, 0x80, 0x80}), false},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {Bytes({0xE2, 0x82, 0x41}), false},
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), false},
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(IsLegalUtf8(p, static_cast<int>(c.bytes.size())), c.legal) << testing::PrintToString(c.bytes);
    EXPECT_EQ(IsLegalUtf8Sequence(p, p + c.bytes.size()), c.legal) << testing::PrintToString(c.bytes);
  }
  std::string euro = Bytes({0xE2, 0x82, 0xAC});
  const auto* p = reinterpret_cast<const uint8_t*>(euro.data());
  EXPECT_FALSE(IsLegalUtf8Sequence(p, p + 2));
  EXPECT_TRUE(IsLegalUtf8Sequence(p, p + 3));
  EXPECT_FALSE(IsLegalUtf8(p, 0));
  EXPECT_FALSE(IsLegalUtf8(p, 5));
}

// A converter run over a fixed source and a target of a given room.
template <typename S, typename T>
struct Run {
  ConvertResult result;
  size_t consumed;         // source units the source cursor moved
  std::basic_string<T> written;
};

template <typename S, typename T>
Run<S, T> RunConverter(ConvertResult (*convert)(const S**, const S*, T**, T*, ConvertMode),
                       const std::basic_string<S>& source, size_t room, ConvertMode mode) {
  std::vector<T> target(room + 1, T(0x5A));  // one guard unit behind the room
  const S* s = source.data();
  T* t = target.data();
  ConvertResult r = convert(&s, source.data() + source.size(), &t, target.data() + room, mode);
  EXPECT_EQ(target[room], T(0x5A)) << "wrote past the target end";
  return {r, static_cast<size_t>(s - source.data()), std::basic_string<T>(target.data(), t)};
}

using U8 = std::basic_string<uint8_t>;
U8 U8Of(std::initializer_list<int> list) {
  U8 s;
  for (int b : list) s += static_cast<uint8_t>(b);
  return s;
}

TEST(CharsetConvertTest, TargetExhaustedLeavesBothCursorsOnTheCharacter) {
  auto emoji8 = U8Of({0x61, 0xF0, 0x9F, 0x98, 0x80});
  auto r1 = RunConverter(Utf8ToUtf16, emoji8, 2, StrictConversion);
  EXPECT_EQ(r1.result, TargetExhausted);
  EXPECT_EQ(r1.consumed, 1u);
  EXPECT_EQ(r1.written, u"a");

  std::u16string emoji16 = {u'a', char16_t(0xD83D), char16_t(0xDE00)};
  auto r2 = RunConverter(Utf16ToUtf8, emoji16, 4, StrictConversion);
  EXPECT_EQ(r2.result, TargetExhausted);
  EXPECT_EQ(r2.consumed, 1u);
  EXPECT_EQ(r2.written, U8Of({0x61}));

  auto r3 = RunConverter(Utf16ToUtf32, emoji16, 1, StrictConversion);
  EXPECT_EQ(r3.result, TargetExhausted);
  EXPECT_EQ(r3.consumed, 1u);

  std::u32string wide32 = {U'\u20AC', U'\U0001F600'};
  auto r4 = RunConverter(Utf32ToUtf16, wide32, 2, StrictConversion);
  EXPECT_EQ(r4.result, TargetExhausted);
  EXPECT_EQ(r4.consumed, 1u);
  EXPECT_EQ(r4.written, u"\u20AC");
  auto r5 = RunConverter(Utf32ToUtf8, wide32, 6, StrictConversion);
  EXPECT_EQ(r5.result, TargetExhausted);
  EXPECT_EQ(r5.consumed, 1u);
  auto r6 = RunConverter(Utf8ToUtf32, emoji8, 1, StrictConversion);
  EXPECT_EQ(r6.result, TargetExhausted);
  EXPECT_EQ(r6.consumed, 1u);
}

TEST(CharsetConvertTest, SourceStopsLeaveTheCursorOnTheCharacter) {
  auto cut = U8Of({0x41, 0xE2, 0x82});
  auto r1 = RunConverter(Utf8ToUtf16, cut, 8, LenientConversion);
  EXPECT_EQ(r1.result, SourceExhausted);
  EXPECT_EQ(r1.consumed, 1u);
  auto bad = U8Of({0x41, 0xC0, 0x80, 0x42});
  auto r2 = RunConverter(Utf8ToUtf32, bad, 8, LenientConversion);  // the mode does not matter for UTF-8
  EXPECT_EQ(r2.result, SourceIllegal);
  EXPECT_EQ(r2.consumed, 1u);
  std::u16string highLast = {u'A', char16_t(0xD800)};
  for (ConvertMode mode : {StrictConversion, LenientConversion}) {
    auto r3 = RunConverter(Utf16ToUtf8, highLast, 8, mode);
    EXPECT_EQ(r3.result, SourceExhausted);
    EXPECT_EQ(r3.consumed, 1u);
  }
}

TEST(CharsetConvertTest, SurrogatesStrictAndLenient) {
  std::u16string highThenA = {char16_t(0xD800), u'A'};
  auto lenient = RunConverter(Utf16ToUtf8, highThenA, 8, LenientConversion);
  EXPECT_EQ(lenient.result, ConvertOk);
  EXPECT_EQ(lenient.written, U8Of({0xED, 0xA0, 0x80, 0x41}));
  auto strict = RunConverter(Utf16ToUtf8, highThenA, 8, StrictConversion);
  EXPECT_EQ(strict.result, SourceIllegal);
  EXPECT_EQ(strict.consumed, 0u);

  std::u16string lowAlone = {u'x', char16_t(0xDC00)};
  auto low32 = RunConverter(Utf16ToUtf32, lowAlone, 8, LenientConversion);
  EXPECT_EQ(low32.result, ConvertOk);
  EXPECT_EQ(low32.written, std::u32string({U'x', char32_t(0xDC00)}));
  EXPECT_EQ(RunConverter(Utf16ToUtf32, lowAlone, 8, StrictConversion).result, SourceIllegal);
  // Any non-zero mode is lenient.
  EXPECT_EQ(RunConverter(Utf16ToUtf32, lowAlone, 8, static_cast<ConvertMode>(7)).result, ConvertOk);

  std::u32string surrogate32 = {char32_t(0xDFFF), U'B'};
  auto s8 = RunConverter(Utf32ToUtf8, surrogate32, 8, LenientConversion);
  EXPECT_EQ(s8.result, ConvertOk);
  EXPECT_EQ(s8.written, U8Of({0xED, 0xBF, 0xBF, 0x42}));
  auto s16 = RunConverter(Utf32ToUtf16, surrogate32, 8, LenientConversion);
  EXPECT_EQ(s16.result, ConvertOk);
  EXPECT_EQ(s16.written, u"\uFFFDB");
  auto strict16 = RunConverter(Utf32ToUtf16, surrogate32, 8, StrictConversion);
  EXPECT_EQ(strict16.result, SourceIllegal);
  EXPECT_EQ(strict16.consumed, 0u);
  auto strict8 = RunConverter(Utf32ToUtf8, surrogate32, 8, StrictConversion);
  EXPECT_EQ(strict8.result, SourceIllegal);
  EXPECT_EQ(strict8.consumed, 0u);
}

TEST(CharsetConvertTest, ValuesAboveTheLastCodePointAreRecordedAndSkipped) {
  std::u32string big = {char32_t(0x110000), U'A'};
  auto strict16 = RunConverter(Utf32ToUtf16, big, 8, StrictConversion);
  EXPECT_EQ(strict16.result, SourceIllegal);
  EXPECT_EQ(strict16.written, u"A");
  EXPECT_EQ(strict16.consumed, 2u);
  auto lenient16 = RunConverter(Utf32ToUtf16, big, 8, LenientConversion);
  EXPECT_EQ(lenient16.result, ConvertOk);
  EXPECT_EQ(lenient16.written, u"\uFFFDA");
  for (ConvertMode mode : {StrictConversion, LenientConversion}) {
    auto r = RunConverter(Utf32ToUtf8, big, 8, mode);
    EXPECT_EQ(r.result, SourceIllegal);
    EXPECT_EQ(r.written, U8Of({0xEF, 0xBF, 0xBD, 0x41}));
  }
  // A later stop replaces the recorded code.
  std::u32string bigThenRoomless = {char32_t(0xFFFFFFFF), U'\U0001F600'};
  EXPECT_EQ(RunConverter(Utf32ToUtf8, bigThenRoomless, 4, StrictConversion).result, TargetExhausted);
  // Utf32ToUtf16 wants room for a unit before it reads each value.
  EXPECT_EQ(RunConverter(Utf32ToUtf16, big, 0, StrictConversion).result, TargetExhausted);
}

// Resuming after TargetExhausted with one more unit of room at a time gives the one-shot
// result: nothing is lost or written twice at the stops.
TEST(CharsetConvertTest, ResumingInSmallStepsGivesTheSameResult) {
  std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 end";
  std::u16string whole = Utf8ToWide(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = s + text.size();
  std::u16string out(whole.size(), u'\0');
  char16_t* t = out.data();
  ConvertResult r;
  int calls = 0;
  // Room grows by one unit per call (the emoji needs two at once).
  for (size_t room = 1;; ++room) {
    ++calls;
    r = Utf8ToUtf16(&s, end, &t, out.data() + std::min(room, out.size()), StrictConversion);
    if (r != TargetExhausted) break;
  }
  EXPECT_EQ(r, ConvertOk);
  EXPECT_EQ(out, whole);
  EXPECT_GT(calls, 1);
}

// Arbitrary bytes and units through every converter with every kind of target room: results
// stay in range, cursors stay inside their buffers, nothing is written past the end (checked
// by the guard and by the sanitizers), and the strict pair agrees with glibc on validity.
TEST(CharsetConvertTest, RandomInputNeverMisbehaves) {
  std::mt19937 rng(20260313);
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF, 0x9F, 0xA0, 0x8F};
  auto randomBytes = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) {
      uint32_t pick = rng() % 4;
      c = static_cast<char>(pick == 0 ? interesting[rng() % sizeof interesting] : pick == 1 ? 0x80 + rng() % 0x40 : rng() % 256);
    }
    return s;
  };
  auto randomUnits = [&](size_t n) {
    std::u16string s(n, u'\0');
    for (auto& u : s) {
      uint32_t pick = rng() % 3;
      u = static_cast<char16_t>(pick == 0 ? 0xD800 + rng() % 0x800 : pick == 1 ? rng() % 0x80 : rng() % 0x10000);
    }
    return s;
  };
  auto checkResult = [](ConvertResult r) { EXPECT_TRUE(r >= ConvertOk && r <= SourceIllegal) << r; };

  for (int round = 0; round < 3000; ++round) {
    size_t n = rng() % 24;
    size_t room = rng() % (2 * n + 3);
    ConvertMode mode = rng() % 2 ? StrictConversion : LenientConversion;

    std::string bytes = randomBytes(n);
    U8 u8(bytes.begin(), bytes.end());
    auto a = RunConverter(Utf8ToUtf16, u8, room, mode);
    auto b = RunConverter(Utf8ToUtf32, u8, room, mode);
    checkResult(a.result);
    checkResult(b.result);
    EXPECT_LE(a.consumed, n);
    EXPECT_LE(b.consumed, n);
    // Each stop leaves the source on a character boundary of a legal prefix.
    EXPECT_EQ(Utf8ToWide(bytes.substr(0, a.consumed)), std::u16string(a.written).substr(0, std::u16string(a.written).find(u'\0')));

    bool valid = IconvAccepts("UTF-16LE", "UTF-8", bytes.data(), bytes.size());
    try {
      std::u16string wide = Utf8ToWide(bytes);
      EXPECT_TRUE(valid) << testing::PrintToString(bytes);
      EXPECT_EQ(WideToUtf8(wide), bytes.substr(0, bytes.find('\0')));
    } catch (const std::exception& e) {
      EXPECT_FALSE(valid) << testing::PrintToString(bytes);
      EXPECT_STREQ(e.what(), "La falla!");
    }
    size_t sub = n ? Utf8MaximalSubpart(u8.data(), u8.data() + n) : 1;
    EXPECT_TRUE(sub >= 1 && sub <= std::max<size_t>(n, 1));

    std::u16string units = randomUnits(n);
    auto c = RunConverter(Utf16ToUtf8, units, room, mode);
    auto d = RunConverter(Utf16ToUtf32, units, room, mode);
    checkResult(c.result);
    checkResult(d.result);
    EXPECT_LE(c.consumed, n);
    EXPECT_LE(d.consumed, n);
    bool validUtf16 = IconvAccepts("UTF-8", "UTF-16LE", units.data(), units.size() * 2);
    try {
      std::string utf8 = WideToUtf8(units);
      EXPECT_TRUE(validUtf16);
      EXPECT_EQ(Utf8ToWide(utf8), units.substr(0, units.find(u'\0')));
    } catch (const std::exception& e) {
      EXPECT_FALSE(validUtf16);
      EXPECT_STREQ(e.what(), "La falla!");
    }
    std::string lenient = WideToUtf8NoThrow(units);
    EXPECT_NO_THROW(Utf8ToWide(lenient));  // the NoThrow form is always well-formed
    WideToAnsiString(units);

    std::u32string values(n, U'\0');
    for (auto& v : values) v = rng() % 4 == 0 ? static_cast<char32_t>(rng()) : static_cast<char32_t>(rng() % 0x110000);
    auto e = RunConverter(Utf32ToUtf8, values, room, mode);
    auto f = RunConverter(Utf32ToUtf16, values, room, mode);
    checkResult(e.result);
    checkResult(f.result);
    EXPECT_LE(e.consumed, n);
    EXPECT_LE(f.consumed, n);
  }
}
