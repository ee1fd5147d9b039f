#include "Grisholt/JobTransform.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

JobTransform Parsed(const std::u16string& text) {
  JobTransform t;
  ParseJobTransform(t, text);
  return t;
}

TEST(JobTransformTest, EmptyTextSwitchesEverythingOff) {
  JobTransform on;
  on.WMEnable = on.RedirectEnable = on.ImagesEnable = on.SpoolerEnable = on.GrayEnable = 1;
  ParseJobTransform(on, u"");
  EXPECT_EQ(JobTransform{}, on);
}

TEST(JobTransformTest, InstructionsAndTheirChecks) {
  struct Case {
    const char* name;
    std::u16string text;
    std::function<void(JobTransform&)> expect;  // changes from the defaults
  } cases[] = {
      {"bare watermark", u"<TransfWatermark></TransfWatermark>",
       [](JobTransform& t) { t.WMEnable = 1, t.WMText = u"", t.WMBottomOffset = 0, t.WMLeftOffset = 0; }},
      {"watermark values",
       u"<TransfWatermark><WMText> Draft\tcopy </WMText><WMGrayLevel> 0.5 </WMGrayLevel><WMFontSize>12pt</WMFontSize>"
       u"<WMFontType>Times</WMFontType><WMBottomOffset>200000</WMBottomOffset><WMLeftOffset>-1</WMLeftOffset>"
       u"</TransfWatermark>",
       [](JobTransform& t) {
         t.WMEnable = 1, t.WMText = u"Draftcopy", t.WMGrayLevel = u"0.5", t.WMFontType = u"Times";
         t.WMBottomOffset = 20, t.WMLeftOffset = 20;
       }},
      {"bad grey level, font and size",
       u"<TransfWatermark><WMText>x</WMText><WMGrayLevel>0,5</WMGrayLevel><WMFontType>arial</WMFontType>"
       u"<WMFontSize>101</WMFontSize><WMBottomOffset>5</WMBottomOffset><WMLeftOffset>6</WMLeftOffset>"
       u"</TransfWatermark>",
       [](JobTransform& t) { t.WMEnable = 1, t.WMText = u"x", t.WMBottomOffset = 5, t.WMLeftOffset = 6; }},
      {"text with a blank before >", u"<TransfWatermark><WMText>a >b</WMText><WMFontSize>2</WMFontSize>",
       [](JobTransform& t) { t.WMEnable = 1, t.WMText = u"a>b", t.WMBottomOffset = 0, t.WMLeftOffset = 0; }},
      {"bare images", u"<TransfImage/><TransfImage></TransfImage>", [](JobTransform& t) { t.ImagesEnable = 1; }},
      {"image values",
       u"<TransfImage><ImagesType>2</ImagesType><ImagesSavePagesMaxCount>20</ImagesSavePagesMaxCount>"
       u"<ImagesSaveLongPixelLength>20</ImagesSaveLongPixelLength></TransfImage>",
       [](JobTransform& t) {
         t.ImagesEnable = 1, t.ImagesType = 2, t.ImagesSavePagesMaxCount = 20, t.ImagesSaveLongPixelLength = 20;
       }},
      {"image values out of range",
       u"<TransfImage><ImagesType>3</ImagesType><ImagesSavePagesMaxCount>21</ImagesSavePagesMaxCount>"
       u"<ImagesSaveLongPixelLength>1001</ImagesSaveLongPixelLength></TransfImage>",
       [](JobTransform& t) { t.ImagesEnable = 1; }},
      {"grey with blanks in its tag", u"< TransfGray  ></TransfGray>", [](JobTransform& t) { t.GrayEnable = 1; }},
      {"grey in lower case", u"<transfgray></transfgray>", [](JobTransform&) {}},
      {"spooler with an attribute", u"<TransfSpooler a=\"1\"></TransfSpooler>", [](JobTransform&) {}},
      {"spooler", u"<TransfSpooler>\r\n</TransfSpooler>", [](JobTransform& t) { t.SpoolerEnable = 1; }},
      {"printer outside the redirect", u"<Printer> Laser 2 </Printer><TransfRedirect></TransfRedirect>",
       [](JobTransform& t) { t.RedirectEnable = 1, t.RedirectPrinter = u"Laser 2"; }},
      {"printer without a redirect", u"<Printer>Laser 2</Printer>", [](JobTransform&) {}},
  };
  for (Case& c : cases) {
    JobTransform expected;
    c.expect(expected);
    EXPECT_EQ(expected, Parsed(c.text)) << c.name;
  }
  for (const char16_t* level : {u"0.75", u".5", u"0.0"}) {
    EXPECT_EQ(u"0.7", Parsed(u"<TransfWatermark><WMGrayLevel>" + std::u16string(level) + u"</WMGrayLevel>").WMGrayLevel);
  }
}

TEST(JobTransformTest, CopiesAreIndependent) {
  JobTransform job = Parsed(u"<TransfRedirect><Printer>A</Printer></TransfRedirect>");
  JobTransform copy = job;
  job.RedirectPrinter = u"B";
  EXPECT_EQ(u"A", copy.RedirectPrinter);
}

}  // namespace
