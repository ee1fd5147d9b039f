#include "Grisholt/JobTransform.h"

#include <string_view>
#include <utility>

#include "common/StringUtil.h"
#include "common/TextNumber.h"

static std::u16string Value(const std::u16string& text, std::u16string_view name) {
  const std::u16string open = u"<" + std::u16string(name) + u">";
  const std::u16string close = u"</" + std::u16string(name) + u">";
  return TrimWhitespace(ExtractBetween(text, open, close));
}

// The character data of an element back to its characters, in one pass, so that a text that
// itself reads like an entity ("&amp;lt;") comes back as written ("&lt;"). An unknown or
// malformed reference stays as it stands.
static std::u16string DecodeXmlText(const std::u16string& text) {
  static constexpr std::pair<std::u16string_view, char16_t> kEntities[] = {
      {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
  std::u16string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (text[at] != u'&') {
      out += text[at++];
      continue;
    }
    const std::u16string_view rest = std::u16string_view(text).substr(at);
    bool done = false;
    for (const auto& [entity, character] : kEntities) {
      if (rest.substr(0, entity.size()) != entity) continue;
      out += character;
      at += entity.size();
      done = true;
      break;
    }
    const size_t end = rest.find(u';');
    if (!done && rest.size() > 3 && rest[1] == u'#' && end != std::u16string_view::npos && end <= 10) {
      const bool hex = rest[2] == u'x' || rest[2] == u'X';
      const std::u16string_view digits = rest.substr(hex ? 3 : 2, end - (hex ? 3 : 2));
      uint32_t code = 0;
      bool valid = !digits.empty();
      for (char16_t c : digits) {
        uint32_t d = 16;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        if (d >= (hex ? 16u : 10u)) valid = false;
        code = code * (hex ? 16 : 10) + d;
      }
      valid = valid && code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      if (valid) {
        if (code >= 0x10000) {
          code -= 0x10000;
          out += static_cast<char16_t>(0xD800 + (code >> 10));
          out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
          out += static_cast<char16_t>(code);
        }
        at += end + 1;
        done = true;
      }
    }
    if (!done) out += text[at++];
  }
  return out;
}

// A text value: the element's character data with its references decoded.
static std::u16string TextValue(const std::u16string& text, std::u16string_view name) {
  return DecodeXmlText(Value(text, name));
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
    t.WMText = TextValue(text, u"WMText");
    t.WMGrayLevel = TextValue(text, u"WMGrayLevel");
    t.WMFontSize = Number(text, u"WMFontSize");
    t.WMFontType = TextValue(text, u"WMFontType");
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
  if (t.RedirectEnable) t.RedirectPrinter = TextValue(text, u"Printer");

  t.GrayEnable = has(u"<TransfGray>") ? 1 : 0;
}
