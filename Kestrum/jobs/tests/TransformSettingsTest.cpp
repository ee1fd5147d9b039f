#include "Kestrum/jobs/TransformSettings.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TransformSettings Loaded(std::u16string_view text) {
  TransformSettings s;
  LoadTransformSettings(s, text);
  return s;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(TransformSettingsTest, SaveOfAnEmptyRecordIsSeventeenLines) {
  TransformSettings s;
  s.SpoolerArchivePath = u"/opt/velmora/Kestrum/Archive";
  EXPECT_EQ(SaveTransformSettings(s),
            u"<TransfImages>\n<ImagesIsSave>0</ImagesIsSave>\n</TransfImages>\n"
            u"<TransfSpoolers>\n<SpoolerIsSave>0</SpoolerIsSave>\n<SpoolerArchiveSize>250</SpoolerArchiveSize>\n"
            u"<SpoolerArchivePath>/opt/velmora/Kestrum/Archive</SpoolerArchivePath>\n</TransfSpoolers>\n"
            u"<TransfWatermarks>\n<WatermarkEnable>0</WatermarkEnable>\n</TransfWatermarks>\n"
            u"<TransfRedirects>\n<RedirectEnable>0</RedirectEnable>\n</TransfRedirects>\n"
            u"<TransfGrays>\n<GrayEnable>0</GrayEnable>\n</TransfGrays>\n");
}

TEST(TransformSettingsTest, SaveWritesEveryRuleInItsSection) {
  TransformSettings s;
  s.ImagesIsSave = 1;
  s.SpoolerIsSave = 2;  // only 1 is written as on
  s.SpoolerArchiveSize = -5;
  s.SpoolerArchivePath = u"D:\\Arch &amp; Co";
  s.WatermarkEnable = 1;
  s.RedirectEnable = 1;
  s.GrayEnable = 1;
  s.TransfImages.push_back({2, 7, 300, 1, 4, 9, u"12"});
  s.TransfSpoolers.push_back({3, 8, 15, u"0"});
  s.TransfWatermarks.push_back({u"Secret %U &lt;x&gt;", u"0.3", 40, u"Times", 5, 6, 0, 0, 17, u"0"});
  s.TransfRedirects.push_back({1, 2, 3, 4, 5, 11, u"1.5"});
  s.TransfGrays.push_back({2, 0, 16, u"0"});
  s.TransfGrays.push_back({0, 0, 10, u"-1"});
  EXPECT_EQ(SaveTransformSettings(s),
            u"<TransfImages>\n<ImagesIsSave>1</ImagesIsSave>\n"
            u"<TransfImage>\n<ImagesType>2</ImagesType>\n<ImagesSavePagesMaxCount>7</ImagesSavePagesMaxCount>\n"
            u"<ImagesSaveLongPixelLength>300</ImagesSaveLongPixelLength>\n<ObjectType>1</ObjectType>\n"
            u"<ObjectID>4</ObjectID>\n<Relation>9</Relation>\n<Value>12</Value>\n</TransfImage>\n"
            u"</TransfImages>\n"
            u"<TransfSpoolers>\n<SpoolerIsSave>0</SpoolerIsSave>\n<SpoolerArchiveSize>-5</SpoolerArchiveSize>\n"
            u"<SpoolerArchivePath>D:\\Arch &amp; Co</SpoolerArchivePath>\n"
            u"<TransfSpooler>\n<ObjectType>3</ObjectType>\n<ObjectID>8</ObjectID>\n<Relation>15</Relation>\n"
            u"<Value>0</Value>\n</TransfSpooler>\n</TransfSpoolers>\n"
            u"<TransfWatermarks>\n<WatermarkEnable>1</WatermarkEnable>\n"
            u"<TransfWatermark>\n<WMText>Secret %U &lt;x&gt;</WMText>\n<WMGrayLevel>0.3</WMGrayLevel>\n"
            u"<WMFontSize>40</WMFontSize>\n<WMFontType>Times</WMFontType>\n<WMBottomOffset>5</WMBottomOffset>\n"
            u"<WMLeftOffset>6</WMLeftOffset>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n"
            u"<Relation>17</Relation>\n<Value>0</Value>\n</TransfWatermark>\n</TransfWatermarks>\n"
            u"<TransfRedirects>\n<RedirectEnable>1</RedirectEnable>\n"
            u"<TransfRedirect>\n<PrintServerID>1</PrintServerID>\n<PrinterFromID>2</PrinterFromID>\n"
            u"<PrinterToID>3</PrinterToID>\n<ObjectType>4</ObjectType>\n<ObjectID>5</ObjectID>\n"
            u"<Relation>11</Relation>\n<Value>1.5</Value>\n</TransfRedirect>\n</TransfRedirects>\n"
            u"<TransfGrays>\n<GrayEnable>1</GrayEnable>\n"
            u"<TransfGray>\n<ObjectType>2</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>16</Relation>\n"
            u"<Value>0</Value>\n</TransfGray>\n"
            u"<TransfGray>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>10</Relation>\n"
            u"<Value>-1</Value>\n</TransfGray>\n</TransfGrays>\n");
}

TEST(TransformSettingsTest, SaveThenLoadGivesTheRecordBack) {
  TransformSettings s;
  s.ImagesIsSave = 1;
  s.SpoolerIsSave = 1;
  s.SpoolerArchiveSize = -12;
  s.SpoolerArchivePath = u"/srv/archive &amp; more";
  s.WatermarkEnable = 1;
  s.GrayEnable = 1;
  s.TransfImages = {{1, 20, 1000, 2, 3, 13, u"0.5"}, {}};
  s.TransfSpoolers = {{0, 0, 0, u"x"}};
  s.TransfWatermarks = {{u"A &amp; B \u00e9 %D", u"1.0", 3, u"Courier", 0, 100000, 4, 9, 99, u"&lt;"}, {}};
  s.TransfRedirects = {{-4, 7, 8, 0, 0, 10, u"1"}};
  s.TransfGrays = {{}, {3, 2, 18, u"0"}, {}};
  std::u16string saved = SaveTransformSettings(s);
  TransformSettings back = Loaded(saved);
  EXPECT_EQ(back, s) << Narrow(saved);
  EXPECT_EQ(SaveTransformSettings(back), saved);
}

TEST(TransformSettingsTest, LoadClampsEachFieldToItsFallback) {
  struct Case {
    std::u16string field;
    std::optional<std::u16string> value;  // nullopt: the element is missing
    std::u16string expect;
  };
  // Watermark fields, read back through the rule's saved text.
  Case watermark[] = {
      {u"WMGrayLevel", u"0.75", u"0.7"},       {u"WMGrayLevel", u"1", u"0.7"},     {u"WMGrayLevel", u"0.1", u"0.1"},
      {u"WMFontType", u"arial", u"Helvetica"}, {u"WMFontType", u"Arial", u"Arial"},
      {u"WMFontSize", u"2", u"12"},            {u"WMFontSize", u"101", u"12"},     {u"WMFontSize", u"100", u"100"},
      {u"WMBottomOffset", u"-1", u"20"},       {u"WMBottomOffset", {}, u"0"},      {u"WMLeftOffset", u"100001", u"20"},
      {u"WMText", {}, u""},                    {u"ObjectType", u"-2", u"0"},       {u"ObjectID", u"-9", u"0"},
      {u"Relation", u"-3", u"10"},             {u"Relation", {}, u"0"},            {u"Relation", u"99", u"99"},
      {u"Value", u"", u"0"},                   {u"Value", {}, u"0"},               {u"Value", u" 5 ", u"5"},
      {u"ObjectID", u"12abc", u"12"},          {u"ObjectID", u"abc", u"0"},
  };
  for (const Case& c : watermark) {
    std::u16string rule = u"<TransfWatermark><Note>x</Note>";
    if (c.value) rule += u"<" + c.field + u">" + *c.value + u"</" + c.field + u">";
    rule += u"</TransfWatermark>";
    TransformSettings s = Loaded(rule);
    ASSERT_EQ(s.TransfWatermarks.size(), 1u) << Narrow(rule);
    std::u16string saved = WriteTransfWatermark(s.TransfWatermarks[0]);
    std::u16string got = saved.substr(saved.find(u"<" + c.field + u">") + c.field.size() + 2);
    got = got.substr(0, got.find(u"</"));
    EXPECT_EQ(got, c.expect) << Narrow(rule);
  }

  // Page images.
  struct ImageCase {
    const char16_t* rule;
    TransfImage expect;
  } images[] = {
      {u"<ImagesType>3</ImagesType><ImagesSavePagesMaxCount>0</ImagesSavePagesMaxCount>"
       u"<ImagesSaveLongPixelLength>19</ImagesSaveLongPixelLength>",
       {0, 5, 150, 0, 0, 0, u"0"}},
      {u"<ImagesType>2</ImagesType><ImagesSavePagesMaxCount>21</ImagesSavePagesMaxCount>"
       u"<ImagesSaveLongPixelLength>1001</ImagesSaveLongPixelLength>",
       {2, 5, 150, 0, 0, 0, u"0"}},
      {u"<ImagesType>-1</ImagesType><ImagesSavePagesMaxCount>20</ImagesSavePagesMaxCount>"
       u"<ImagesSaveLongPixelLength>20</ImagesSaveLongPixelLength><Relation>9</Relation>",
       {0, 20, 20, 0, 0, 9, u"0"}},
  };
  for (const ImageCase& c : images) {
    TransformSettings s = Loaded(u"<TransfImage>" + std::u16string(c.rule) + u"</TransfImage>");
    ASSERT_EQ(s.TransfImages.size(), 1u);
    EXPECT_EQ(s.TransfImages[0], c.expect) << Narrow(c.rule);
  }

  // Redirect identifiers take any value, a missing one 0.
  TransformSettings r = Loaded(u"<TransfRedirect><PrinterFromID>-7</PrinterFromID></TransfRedirect>");
  ASSERT_EQ(r.TransfRedirects.size(), 1u);
  EXPECT_EQ(r.TransfRedirects[0], (TransfRedirect{0, -7, 0, 0, 0, 0, u"0"}));
}

TEST(TransformSettingsTest, SwitchesAndArchiveSettings) {
  struct Case {
    const char16_t* content;
    int32_t on;
  } cases[] = {{u"1", 1}, {u"  1 \n", 1}, {u"01", 0}, {u"2", 0}, {u"true", 0}, {u"", 0}};
  for (const Case& c : cases) {
    std::u16string v(c.content);
    TransformSettings s = Loaded(u"<ImagesIsSave>" + v + u"</ImagesIsSave><SpoolerIsSave>" + v +
                                 u"</SpoolerIsSave><WatermarkEnable>" + v + u"</WatermarkEnable><RedirectEnable>" +
                                 v + u"</RedirectEnable><GrayEnable>" + v + u"</GrayEnable>");
    for (int32_t sw : {s.ImagesIsSave, s.SpoolerIsSave, s.WatermarkEnable, s.RedirectEnable, s.GrayEnable})
      EXPECT_EQ(sw, c.on) << Narrow(v);
  }

  TransformSettings none = Loaded(u"no elements at all");
  EXPECT_EQ(none.SpoolerArchiveSize, 0);
  EXPECT_EQ(none.SpoolerArchivePath, u"");
  EXPECT_EQ(none.ImagesIsSave + none.SpoolerIsSave + none.WatermarkEnable + none.RedirectEnable + none.GrayEnable, 0);
  EXPECT_TRUE(none.TransfImages.empty() && none.TransfSpoolers.empty() && none.TransfWatermarks.empty() &&
              none.TransfRedirects.empty() && none.TransfGrays.empty());

  EXPECT_EQ(Loaded(u"<SpoolerArchiveSize>lots</SpoolerArchiveSize>").SpoolerArchiveSize, 0);
  EXPECT_EQ(Loaded(u"<SpoolerArchiveSize>-40</SpoolerArchiveSize>").SpoolerArchiveSize, -40);
  // The path is kept as it stands, blanks included.
  EXPECT_EQ(Loaded(u"<SpoolerArchivePath> /a b </SpoolerArchivePath>").SpoolerArchivePath, u" /a b ");
}

TEST(TransformSettingsTest, LoadNormalisesLineEndsTabsAndBlanksAtBrackets) {
  TransformSettings s = Loaded(u"<Transform>\r\n\t<TransfGrays >\r\n< GrayEnable>1</  GrayEnable   >\r\n"
                               u"<TransfGray><ObjectType>2</ObjectType><Value>\tA\tB x >y< z</Value></TransfGray>"
                               u"</TransfGrays></Transform>");
  EXPECT_EQ(s.GrayEnable, 1);
  ASSERT_EQ(s.TransfGrays.size(), 1u);
  EXPECT_EQ(s.TransfGrays[0].Value, u"AB x>y<z");
  EXPECT_EQ(s.TransfGrays[0].ObjectType, 2);
}

TEST(TransformSettingsTest, RulesAreReadWhereverTheyStandAndEmptyOnesArePassedOver) {
  // Outside their sections, in any order, inside a root of any name.
  TransformSettings s = Loaded(u"<x><TransfGray><ObjectID>1</ObjectID></TransfGray><TransfImages></TransfImages>"
                               u"<TransfSpooler><ObjectID>2</ObjectID></TransfSpooler>"
                               u"<TransfGray><ObjectID>3</ObjectID></TransfGray></x>");
  ASSERT_EQ(s.TransfGrays.size(), 2u);
  EXPECT_EQ(s.TransfGrays[1].ObjectID, 3);
  ASSERT_EQ(s.TransfSpoolers.size(), 1u);
  EXPECT_TRUE(s.TransfImages.empty());

  // An empty rule element is no rule, and the rules after it still load.
  s = Loaded(u"<TransfGray><ObjectID>1</ObjectID></TransfGray><TransfGray> \n </TransfGray>"
             u"<TransfGray><ObjectID>3</ObjectID></TransfGray>");
  ASSERT_EQ(s.TransfGrays.size(), 2u);
  EXPECT_EQ(s.TransfGrays[0].ObjectID, 1);
  EXPECT_EQ(s.TransfGrays[1].ObjectID, 3);
}

TEST(TransformSettingsTest, BuiltInDocumentLoads) {
  TransformSettings s = Loaded(BuiltInTransformDocument());
  EXPECT_EQ(s.ImagesIsSave + s.SpoolerIsSave + s.WatermarkEnable + s.RedirectEnable + s.GrayEnable, 0);
  ASSERT_EQ(s.TransfImages.size(), 1u);
  EXPECT_EQ(s.TransfImages[0], (TransfImage{0, 5, 150, 0, 0, 10, u"1"}));
  ASSERT_EQ(s.TransfWatermarks.size(), 1u);
  EXPECT_EQ(s.TransfWatermarks[0],
            (TransfWatermark{u"User - %U, Printer - %P, Computer - %C", u"0.7", 12, u"Helvetica", 20, 20, 0, 0, 10, u"1"}));
  ASSERT_EQ(s.TransfRedirects.size(), 1u);
  EXPECT_EQ(s.TransfRedirects[0], (TransfRedirect{0, 0, 0, 0, 0, 10, u"1"}));
  ASSERT_EQ(s.TransfSpoolers.size(), 1u);
  EXPECT_EQ(s.TransfSpoolers[0], (TransfItem{0, 0, 0, u"0"}));
  EXPECT_TRUE(s.TransfGrays.empty());
  EXPECT_EQ(s.SpoolerArchiveSize, 250);
  EXPECT_EQ(s.SpoolerArchivePath, TransformSettings().SpoolerArchivePath);
  EXPECT_NE(s.SpoolerArchivePath.find(u"Archive"), std::u16string::npos);
}

TEST(TransformSettingsTest, LegacySettingsMakeTheirRules) {
  LegacyTransformValues v;
  TransformSettings off = Loaded(LegacyTransformDocument(v));
  EXPECT_TRUE(off.TransfImages.empty() && off.TransfWatermarks.empty() && off.TransfSpoolers.empty());
  EXPECT_EQ(off.SpoolerArchiveSize, 250);
  EXPECT_EQ(off.SpoolerArchivePath, TransformSettings().SpoolerArchivePath);

  v = {1, 1, 9, 600, 1, u"Q&A <%U>", u"0.4", 20, u"Times", 3, 4, 1, 900};
  TransformSettings on = Loaded(LegacyTransformDocument(v));
  EXPECT_EQ(on.ImagesIsSave + on.WatermarkEnable + on.SpoolerIsSave, 3);
  EXPECT_EQ(on.RedirectEnable + on.GrayEnable, 0);
  ASSERT_EQ(on.TransfImages.size(), 1u);
  EXPECT_EQ(on.TransfImages[0], (TransfImage{1, 9, 600, 0, 0, 10, u"0"}));
  ASSERT_EQ(on.TransfWatermarks.size(), 1u);
  EXPECT_EQ(on.TransfWatermarks[0], (TransfWatermark{u"Q&amp;A &lt;%U&gt;", u"0.4", 20, u"Times", 3, 4, 0, 0, 10, u"0"}));
  EXPECT_EQ(on.SpoolerArchiveSize, 900);
}
