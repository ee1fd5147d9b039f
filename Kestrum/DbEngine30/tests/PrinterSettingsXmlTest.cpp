#include "Kestrum/DbEngine30/PrinterSettingsXml.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

static PrinterRecord Filled(std::u16string alias) {
  PrinterRecord r;
  SetPrinterSettings(r, std::move(alias), 2, CAmount{11}, CAmount{22}, 33, CAmount{44}, CAmount{55}, 66, CAmount{77},
                     CAmount{88}, 99, 1, 0, 1, TimeFromDateId(20240305) + 3600 * 14 + 7 * 60 + 9, 0);
  return r;
}

TEST(PrinterSettingsXmlTest, WritesTheOneLineDocument) {
  EXPECT_EQ(PrinterSettingsToXml(Filled(u"Front desk")),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?><printer><alias>Front desk</alias><bw>1</bw><hv>0</hv>"
            u"<ig>1</ig><cntrst>2024-03-05 14:07:09.000</cntrst><pct>2</pct><pcsgc>11</pcsgc><pcscc>22</pcscc>"
            u"<pcsdd>33</pcsdd><pcqgc>44</pcqgc><pcqcc>55</pcqcc><pcqdd>66</pcqdd><pclgc>77</pclgc><pclcc>88</pclcc>"
            u"<pcldd>99</pcldd><svimgs>0</svimgs></printer>");
  PrinterRecord two = Filled(u"x");
  two.bw = 2;  // only exactly 1 is written as 1
  EXPECT_NE(PrinterSettingsToXml(two).find(u"<bw>0</bw>"), std::u16string::npos);
}

TEST(PrinterSettingsXmlTest, RoundTripKeepsEveryFieldAndHostileAliases) {
  for (const char16_t* alias : {u"Front desk", u"</alias><pct>3</pct><alias>", u"a & b <c> \"d\" 'e'",
                                u"]]><!-- -->", u"\u00e9\u4e2d\U0001F5A8"}) {
    PrinterRecord written = Filled(alias);
    PrinterRecord read;
    ASSERT_TRUE(PrinterSettingsFromXml(read, PrinterSettingsToXml(written))) << PrinterSettingsToXml(written).size();
    EXPECT_EQ(read.alias, alias);
    EXPECT_EQ(read.pct, 2);
    EXPECT_EQ(read.pcsgc.value, 11);
    EXPECT_EQ(read.pcscc.value, 22);
    EXPECT_EQ(read.pcsdd, 33);
    EXPECT_EQ(read.pcqgc.value, 44);
    EXPECT_EQ(read.pcqcc.value, 55);
    EXPECT_EQ(read.pcqdd, 66);
    EXPECT_EQ(read.pclgc.value, 77);
    EXPECT_EQ(read.pclcc.value, 88);
    EXPECT_EQ(read.pcldd, 99);
    EXPECT_EQ(read.bw, 1);
    EXPECT_EQ(read.hv, 0);
    EXPECT_EQ(read.ig, 1);
    EXPECT_EQ(read.svimgs, 0);
    EXPECT_EQ(read.cntrst, written.cntrst);
  }
}

TEST(PrinterSettingsXmlTest, ReadingTable) {
  const time_t y2021 = TimeFromDateId(20210101);
  struct Case {
    const char16_t* text;
    bool ok;
    const char16_t* alias;
    int32_t pct, pcsgc, pclcc, pcsdd, bw, svimgs;
    time_t cntrst;
  } cases[] = {
      {u"<printer/>", true, u"", 0, 8, 450, 25, 0, 1, y2021},
      {u"<other><x><pcsgc>0.08</pcsgc></x><bw>2</bw><alias>  word \t</alias></other>", true, u"word", 0, 0, 450, 25, 1,
       1, y2021},
      {u"<printer><pct> -3abc</pct><pct>9</pct><cntrst>2024-02-30 00:00:00</cntrst><svimgs>0</svimgs></printer>", true,
       u"", -3, 8, 450, 25, 0, 0, y2021},
      {u"<printer><alias>   </alias><pcldd>x</pcldd><pcsdd>+7</pcsdd><pclcc>99999999999</pclcc></printer>", true, u"",
       0, 8, 2147483647, 7, 0, 1, y2021},
      {u"", false, u"keep", 0, 0, 0, 0, 0, 0, 0},
      {u"<printer><alias>", false, u"keep", 0, 0, 0, 0, 0, 0, 0},
      {u"<a/><b/>", false, u"keep", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    PrinterRecord r;
    r.alias = u"keep";
    const time_t before = r.cntrst;
    EXPECT_EQ(PrinterSettingsFromXml(r, c.text), c.ok);
    EXPECT_EQ(r.alias, c.alias);
    if (!c.ok) {
      EXPECT_EQ(r.cntrst, before);
      EXPECT_EQ(r.pcsgc.value, 8);
      continue;
    }
    EXPECT_EQ(r.pct, c.pct);
    EXPECT_EQ(r.pcsgc.value, c.pcsgc);
    EXPECT_EQ(r.pclcc.value, c.pclcc);
    EXPECT_EQ(r.pcsdd, c.pcsdd);
    EXPECT_EQ(r.bw, c.bw);
    EXPECT_EQ(r.svimgs, c.svimgs);
    EXPECT_EQ(r.cntrst, c.cntrst);
  }
}
