#include "Kestrum/DbEngine30/PrinterSettingsXml.h"

#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <climits>

void SetPrinterSettings(PrinterRecord& r, std::u16string alias, int32_t pct, CAmount pcsgc, CAmount pcscc,
                        int32_t pcsdd, CAmount pcqgc, CAmount pcqcc, int32_t pcqdd, CAmount pclgc, CAmount pclcc,
                        int32_t pcldd, int32_t bw, int32_t hv, int32_t ig, time_t cntrst, int32_t svimgs) {
  r.alias = std::move(alias);
  r.pct = pct;
  r.pcsgc = pcsgc;
  r.pcscc = pcscc;
  r.pcsdd = pcsdd;
  r.pcqgc = pcqgc;
  r.pcqcc = pcqcc;
  r.pcqdd = pcqdd;
  r.pclgc = pclgc;
  r.pclcc = pclcc;
  r.pcldd = pcldd;
  r.bw = bw;
  r.hv = hv;
  r.ig = ig;
  r.cntrst = cntrst;
  r.svimgs = svimgs;
}

static uint32_t Switch(int32_t v) { return v == 1 ? 1u : 0u; }
static uint32_t Unsigned(int32_t v) { return static_cast<uint32_t>(v); }
// The printer's own prices are kept in 32 bits in its settings text, as they always were (a
// negative one written as its unsigned form): one beyond that is written at the nearest end,
// never wrapped.
static uint32_t Price(CAmount v) {
  return Unsigned(static_cast<int32_t>(std::clamp<int64_t>(v.value, INT32_MIN, INT32_MAX)));
}

std::u16string PrinterSettingsToXml(const PrinterRecord& r) {
  std::u16string reset;
  TimeToTextMs(r.cntrst, reset);
  return Format(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><printer><alias>%s</alias><bw>%u</bw><hv>%u</hv><ig>%u</ig>"
      u"<cntrst>%s</cntrst><pct>%u</pct><pcsgc>%u</pcsgc><pcscc>%u</pcscc><pcsdd>%u</pcsdd><pcqgc>%u</pcqgc>"
      u"<pcqcc>%u</pcqcc><pcqdd>%u</pcqdd><pclgc>%u</pclgc><pclcc>%u</pclcc><pcldd>%u</pcldd>"
      u"<svimgs>%u</svimgs></printer>",
      XmlEscape(r.alias), Switch(r.bw), Switch(r.hv), Switch(r.ig), reset, Unsigned(r.pct), Price(r.pcsgc),
      Price(r.pcscc), Unsigned(r.pcsdd), Price(r.pcqgc), Price(r.pcqcc), Unsigned(r.pcqdd),
      Price(r.pclgc), Price(r.pclcc), Unsigned(r.pcldd), Switch(r.svimgs));
}

// The decimal integer the text begins with (blanks and a sign allowed), as the C library's
// conversion reads it, kept inside 32 bits; 0 without one.
static int32_t LeadingInteger(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > int64_t{INT_MAX} + 1) value = int64_t{INT_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(value);
}

// The first element named exactly name below parent, depth first in document order; 0: none.
static int FindBelow(const CXmlDocument& doc, int parent, const std::u16string& name) {
  for (int e = doc.FindMatchingElement(parent, 0, {}); e != 0; e = doc.FindMatchingElement(parent, e, {})) {
    if (doc.NameAt(e) == name) return e;
    if (int found = FindBelow(doc, e, name)) return found;
  }
  return 0;
}

bool PrinterSettingsFromXml(PrinterRecord& r, std::u16string text) {
  CXmlDocument doc;
  if (!doc.ParseText(text) || !doc.IsDocumentValid()) return false;
  doc.ResetPosition();
  if (!doc.FindNextElement()) return false;
  const int root = doc.GetCurrentPosition();
  auto read = [&](const char16_t* name, const char16_t* missing) {
    int e = FindBelow(doc, root, name);
    return e ? doc.TextAt(e) : std::u16string(missing);
  };
  auto flag = [&](const char16_t* name, const char16_t* missing) {
    return LeadingInteger(read(name, missing)) != 0 ? 1 : 0;
  };
  auto number = [&](const char16_t* name, const char16_t* missing) { return LeadingInteger(read(name, missing)); };

  r.alias = TrimWhitespace(read(u"alias", u""));
  r.pct = number(u"pct", u"0");
  r.pcsgc = CAmount{number(u"pcsgc", u"8")};
  r.pcscc = CAmount{number(u"pcscc", u"20")};
  r.pcsdd = number(u"pcsdd", u"25");
  r.pcqgc = CAmount{number(u"pcqgc", u"8")};
  r.pcqcc = CAmount{number(u"pcqcc", u"20")};
  r.pcqdd = number(u"pcqdd", u"25");
  r.pclgc = CAmount{number(u"pclgc", u"120")};
  r.pclcc = CAmount{number(u"pclcc", u"450")};
  r.pcldd = number(u"pcldd", u"25");
  r.bw = flag(u"bw", u"0");
  r.hv = flag(u"hv", u"0");
  r.ig = flag(u"ig", u"0");
  time_t reset = TimeFromDateId(20210101);
  if (!ParseDateTimeText(read(u"cntrst", u""), reset)) reset = TimeFromDateId(20210101);
  r.cntrst = reset;
  r.svimgs = flag(u"svimgs", u"1");
  return true;
}
