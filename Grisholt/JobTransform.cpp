#include "Grisholt/JobTransform.h"

#include <string_view>

#include "common/StringUtil.h"
#include "common/TextNumber.h"

static std::u16string Value(const std::u16string& text, std::u16string_view name) {
  const std::u16string open = u"<" + std::u16string(name) + u">";
  const std::u16string close = u"</" + std::u16string(name) + u">";
  return TrimWhitespace(ExtractBetween(text, open, close));
}

static int32_t Number(const std::u16string& text, std::u16string_view name) {
  return WideTextToInt(Value(text, name));
}

static bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

void ParseJobTransform(JobTransform& t, std::u16string text) {
  ReplaceAll(text, u"\r", u"");
  ReplaceAll(text, u"\n", u"");
  ReplaceAll(text, u"\t", u"");
  for (int pass = 0; pass < 3; ++pass) {
    ReplaceAll(text, u" >", u">");
    ReplaceAll(text, u"< ", u"<");
    ReplaceAll(text, u"</ ", u"</");
  }
  auto has = [&text](std::u16string_view tag) { return text.find(tag) != std::u16string::npos; };

  t.ImagesEnable = has(u"<TransfImage>") ? 1 : 0;
  if (t.ImagesEnable) {
    t.ImagesType = Number(text, u"ImagesType");
    t.ImagesSavePagesMaxCount = Number(text, u"ImagesSavePagesMaxCount");
    t.ImagesSaveLongPixelLength = Number(text, u"ImagesSaveLongPixelLength");
    if (!InRange(t.ImagesType, 0, 2)) t.ImagesType = 0;
    if (!InRange(t.ImagesSavePagesMaxCount, 1, 20)) t.ImagesSavePagesMaxCount = 5;
    if (!InRange(t.ImagesSaveLongPixelLength, 20, 1000)) t.ImagesSaveLongPixelLength = 150;
  }

  t.SpoolerEnable = has(u"<TransfSpooler>") ? 1 : 0;

  t.WMEnable = has(u"<TransfWatermark>") ? 1 : 0;
  if (t.WMEnable) {
    t.WMText = Value(text, u"WMText");
    t.WMGrayLevel = Value(text, u"WMGrayLevel");
    t.WMFontSize = Number(text, u"WMFontSize");
    t.WMFontType = Value(text, u"WMFontType");
    t.WMBottomOffset = Number(text, u"WMBottomOffset");
    t.WMLeftOffset = Number(text, u"WMLeftOffset");
    static constexpr std::u16string_view kLevels[] = {u"0.1", u"0.2", u"0.3", u"0.4", u"0.5",
                                                       u"0.6", u"0.7", u"0.8", u"0.9", u"1.0"};
    bool level = false;
    for (std::u16string_view l : kLevels) level = level || t.WMGrayLevel == l;
    if (!level) t.WMGrayLevel = u"0.7";
    if (!InRange(t.WMFontSize, 3, 100)) t.WMFontSize = 12;
    if (t.WMFontType != u"Courier" && t.WMFontType != u"Helvetica" && t.WMFontType != u"Times" &&
        t.WMFontType != u"Arial")
      t.WMFontType = u"Helvetica";
    if (!InRange(t.WMBottomOffset, 0, 100000)) t.WMBottomOffset = 20;
    if (!InRange(t.WMLeftOffset, 0, 100000)) t.WMLeftOffset = 20;
  }

  t.RedirectEnable = has(u"<TransfRedirect>") ? 1 : 0;
  if (t.RedirectEnable) t.RedirectPrinter = Value(text, u"Printer");

  t.GrayEnable = has(u"<TransfGray>") ? 1 : 0;
}
