#include "platform/registry/RegValuesFile.h"

#include <gtest/gtest.h>

static std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

TEST(RegValuesFileTest, ReadsEveryForm) {
  std::string text =
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "\r\n"
      "; a comment\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Brannoch\\Velmora4]\n"
      "\"LogPrintDirectory\"=\"C:\\\\Logs \\\"x\\\"\"\n"
      "\"LogEnable\"=dword:0000002A\n"
      "@=\"default\"\n"
      "\"Bin\"=hex:01,ff, 7f\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"Long\"=hex(7):41,00,\\\n"
      "  00,00,\\\n"
      "  00,00\n"
      "\"Empty\"=hex:\n"
      "\"Gr\xC3\xBC\xC3\x9F\"=\"\xE2\x82\xAC\"\n";
  std::vector<RegValue> v;
  ASSERT_TRUE(ParseRegValues(text, v));
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0].name, u"LogPrintDirectory");
  EXPECT_EQ(v[0].type, REG_SZ);
  std::u16string expected = u"C:\\Logs \"x\"";
  ASSERT_EQ(v[0].data.size(), (expected.size() + 1) * 2);
  EXPECT_EQ(v[0].data[0], 'C');
  EXPECT_EQ(v[0].data.back(), 0);
  EXPECT_EQ(v[1].type, REG_DWORD);
  EXPECT_EQ(v[1].data, Bytes({0x2a, 0, 0, 0}));
  EXPECT_EQ(v[2].name, u"");
  EXPECT_EQ(v[3].type, REG_BINARY);
  EXPECT_EQ(v[3].data, Bytes({1, 0xff, 0x7f}));
  EXPECT_EQ(v[4].type, REG_QWORD);
  EXPECT_EQ(v[4].data.size(), 8u);
  EXPECT_EQ(v[5].type, REG_MULTI_SZ);
  EXPECT_EQ(v[5].data, Bytes({0x41, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(v[6].data.empty());
  EXPECT_EQ(v[7].name, u"Gr\u00fc\u00df");
  EXPECT_EQ(v[7].data, Bytes({0xac, 0x20, 0, 0}));
}

TEST(RegValuesFileTest, CorruptTextReadsAsNoValues) {
  const char* cases[] = {
      "",                                   // no header
      "\"A\"=dword:1\n",                    // no header
      "REGEDIT5\n\"A\"=dword:1\n",          // another header
      "REGEDIT4\n\"A\"=dword:123456789\n",  // nine digits
      "REGEDIT4\n\"A\"=dword:xyz\n",
      "REGEDIT4\n\"A\"=\"unterminated\n",
      "REGEDIT4\n\"A\"=\"bad \\n escape\"\n",
      "REGEDIT4\n\"A\"=\"x\" trailing\n",
      "REGEDIT4\n\"A\"=hex:1,2\n",
      "REGEDIT4\n\"A\"=hex:01,\n",
      "REGEDIT4\n\"A\"=hex(zz):01\n",
      "REGEDIT4\n\"A\"=-\n",
      "REGEDIT4\nA=dword:1\n",
      "REGEDIT4\n\"A\"=\"\xC3\x28\"\n",  // ill-formed UTF-8
      "REGEDIT4\n\"A\"=dword:1\n\"B\"=\n",
  };
  for (const char* c : cases) {
    std::vector<RegValue> v;
    EXPECT_FALSE(ParseRegValues(c, v)) << c;
    EXPECT_TRUE(v.empty()) << c;
  }
  std::vector<RegValue> v;
  EXPECT_FALSE(ParseRegValues(std::string("REGEDIT4\n\"A\"=\"a\0b\"\n", 19), v));  // a NUL byte
}

TEST(RegValuesFileTest, LaterValueOfTheSameNameWins) {
  std::vector<RegValue> v;
  ASSERT_TRUE(ParseRegValues("REGEDIT4\n\"Lang\"=\"en\"\n\"LANG\"=\"de\"\n", v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].data, Bytes({'d', 0, 'e', 0, 0, 0}));
}

TEST(RegValuesFileTest, BytesReadBackExactlyAsWritten) {
  std::vector<RegValue> in = {
      {u"Text", REG_SZ, Bytes({'1', 0, 0, 0})},
      {u"EmptyText", REG_SZ, Bytes({0, 0})},
      {u"NoTerminator", REG_SZ, Bytes({'a', 0})},
      {u"OddSize", REG_SZ, Bytes({'a', 0, 0})},
      {u"InnerNul", REG_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0})},
      {u"LineBreak", REG_SZ, Bytes({'a', 0, '\n', 0, 0, 0})},
      {u"LoneSurrogate", REG_SZ, Bytes({0x00, 0xd8, 0, 0})},
      {u"Nothing", REG_SZ, {}},
      {u"Dword", REG_DWORD, Bytes({0x2a, 0, 0, 0x80})},
      {u"ShortDword", REG_DWORD, Bytes({1, 2})},
      {u"Bin", REG_BINARY, Bytes({0, 1, 0xfe})},
      {u"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {u"Odd type", 0x12345, Bytes({9})},
      {u"", REG_SZ, Bytes({'d', 0, 0, 0})},
      {u"@", REG_SZ, Bytes({'a', 0, 0, 0})},
      {u"q\"uote\\d", REG_SZ, Bytes({'\\', 0, '"', 0, 0, 0})},
      {u"\u20ac\U0001F600", REG_SZ, Bytes({0x3d, 0xd8, 0x00, 0xde, 0, 0})},
  };
  std::string text;
  ASSERT_TRUE(FormatRegValues(in, text));
  EXPECT_NE(text.find("\"Text\"=\"1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Dword\"=dword:8000002a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"NoTerminator\"=hex(1):61,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Qword\"=hex(b):01,02"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"d\"\n"), std::string::npos) << text;
  std::vector<RegValue> out;
  ASSERT_TRUE(ParseRegValues(text, out)) << text;
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].name, in[i].name) << i;
    EXPECT_EQ(out[i].type, in[i].type) << i;
    EXPECT_EQ(out[i].data, in[i].data) << i;
  }
}

TEST(RegValuesFileTest, NamesThatCannotBeWrittenAreRefused) {
  std::string text;
  for (std::u16string name : {std::u16string(u"a\nb"), std::u16string(u"a\0b", 3), std::u16string(1, char16_t(0xdc00))})
    EXPECT_FALSE(FormatRegValues({{name, REG_DWORD, Bytes({1, 0, 0, 0})}}, text));
}
