#include "Kestrum/jobs/TransformSettings.h"

#include <initializer_list>

#include "common/TextNumber.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "platform/process/ProgramFolder.h"

// The program folder's "Archive", as XML text like every text of the document.
static std::u16string DefaultArchivePath() {
  try {
    return XmlEscape(Utf8ToWide(GetProgramFolder()) + u"/Archive");
  } catch (...) {
    return u"Archive";  // a folder name that is not UTF-8 cannot be shown anyway
  }
}

TransformSettings::TransformSettings() : SpoolerArchivePath(DefaultArchivePath()) {}

// ---------------------------------------------------------------------------------------
// Writing

static std::u16string Tag(std::u16string_view name, std::u16string_view value) {
  std::u16string line;
  line.reserve(name.size() * 2 + value.size() + 6);
  line += u'<';
  line += name;
  line += u'>';
  line += value;
  line += u"</";
  line += name;
  line += u">\n";
  return line;
}

static std::u16string Tag(std::u16string_view name, int32_t value) { return Tag(name, IntToText(value)); }

static std::u16string Switch(std::u16string_view name, int32_t value) { return Tag(name, value == 1 ? u"1" : u"0"); }

template <typename Rule>
static std::u16string CommonFields(const Rule& r) {
  return Tag(u"ObjectType", r.ObjectType) + Tag(u"ObjectID", r.ObjectID) + Tag(u"Relation", r.Relation) +
         Tag(u"Value", r.Value);
}

static std::u16string Element(std::u16string_view name, const std::u16string& fields) {
  return u"<" + std::u16string(name) + u">\n" + fields + u"</" + std::u16string(name) + u">\n";
}

std::u16string WriteTransfItem(const TransfItem& item, std::u16string_view elementName) {
  return Element(elementName, CommonFields(item));
}

std::u16string WriteTransfImage(const TransfImage& item) {
  return Element(u"TransfImage", Tag(u"ImagesType", item.ImagesType) +
                                     Tag(u"ImagesSavePagesMaxCount", item.ImagesSavePagesMaxCount) +
                                     Tag(u"ImagesSaveLongPixelLength", item.ImagesSaveLongPixelLength) +
                                     CommonFields(item));
}

std::u16string WriteTransfWatermark(const TransfWatermark& item) {
  return Element(u"TransfWatermark", Tag(u"WMText", item.WMText) + Tag(u"WMGrayLevel", item.WMGrayLevel) +
                                         Tag(u"WMFontSize", item.WMFontSize) + Tag(u"WMFontType", item.WMFontType) +
                                         Tag(u"WMBottomOffset", item.WMBottomOffset) +
                                         Tag(u"WMLeftOffset", item.WMLeftOffset) + CommonFields(item));
}

std::u16string WriteTransfRedirect(const TransfRedirect& item) {
  return Element(u"TransfRedirect", Tag(u"PrintServerID", item.PrintServerID) +
                                        Tag(u"PrinterFromID", item.PrinterFromID) +
                                        Tag(u"PrinterToID", item.PrinterToID) + CommonFields(item));
}

std::u16string SaveTransformSettings(const TransformSettings& s) {
  std::u16string doc = u"<TransfImages>\n" + Switch(u"ImagesIsSave", s.ImagesIsSave);
  for (const TransfImage& r : s.TransfImages) doc += WriteTransfImage(r);
  doc += u"</TransfImages>\n<TransfSpoolers>\n";
  doc += Switch(u"SpoolerIsSave", s.SpoolerIsSave);
  doc += Tag(u"SpoolerArchiveSize", s.SpoolerArchiveSize);
  doc += Tag(u"SpoolerArchivePath", s.SpoolerArchivePath);
  for (const TransfItem& r : s.TransfSpoolers) doc += WriteTransfItem(r, u"TransfSpooler");
  doc += u"</TransfSpoolers>\n<TransfWatermarks>\n";
  doc += Switch(u"WatermarkEnable", s.WatermarkEnable);
  for (const TransfWatermark& r : s.TransfWatermarks) doc += WriteTransfWatermark(r);
  doc += u"</TransfWatermarks>\n<TransfRedirects>\n";
  doc += Switch(u"RedirectEnable", s.RedirectEnable);
  for (const TransfRedirect& r : s.TransfRedirects) doc += WriteTransfRedirect(r);
  doc += u"</TransfRedirects>\n<TransfGrays>\n";
  doc += Switch(u"GrayEnable", s.GrayEnable);
  for (const TransfItem& r : s.TransfGrays) doc += WriteTransfItem(r, u"TransfGray");
  doc += u"</TransfGrays>\n";
  return doc;
}

// ---------------------------------------------------------------------------------------
// Reading

static std::u16string Open(std::u16string_view name) { return u"<" + std::u16string(name) + u">"; }
static std::u16string Close(std::u16string_view name) { return u"</" + std::u16string(name) + u">"; }

static std::u16string TextField(std::u16string_view text, std::u16string_view name) {
  return TrimWhitespace(ExtractBetween(text, Open(name), Close(name)));
}

static int32_t IntField(std::u16string_view text, std::u16string_view name) {
  return WideTextToInt(TextField(text, name));
}

static int32_t InRange(int32_t value, int32_t low, int32_t high, int32_t fallback) {
  return value >= low && value <= high ? value : fallback;
}

static std::u16string OneOf(std::u16string value, std::initializer_list<const char16_t*> accepted,
                            const char16_t* fallback) {
  for (const char16_t* a : accepted)
    if (value == a) return value;
  return fallback;
}

template <typename Rule>
static void ReadCommonFields(Rule& r, std::u16string_view text) {
  r.ObjectType = IntField(text, u"ObjectType");
  r.ObjectID = IntField(text, u"ObjectID");
  r.Relation = IntField(text, u"Relation");
  r.Value = TextField(text, u"Value");
  if (r.ObjectType < 0) r.ObjectType = 0;
  if (r.ObjectID < 0) r.ObjectID = 0;
  if (r.Relation < 0) r.Relation = 10;
  if (r.Value.empty()) r.Value = u"0";
}

void ReadTransfItem(TransfItem& item, std::u16string_view text) { ReadCommonFields(item, text); }

void ReadTransfImage(TransfImage& item, std::u16string_view text) {
  item.ImagesType = InRange(IntField(text, u"ImagesType"), 0, 2, 0);
  item.ImagesSavePagesMaxCount = InRange(IntField(text, u"ImagesSavePagesMaxCount"), 1, 20, 5);
  item.ImagesSaveLongPixelLength = InRange(IntField(text, u"ImagesSaveLongPixelLength"), 20, 1000, 150);
  ReadCommonFields(item, text);
}

void ReadTransfWatermark(TransfWatermark& item, std::u16string_view text) {
  item.WMText = TextField(text, u"WMText");
  item.WMGrayLevel = OneOf(TextField(text, u"WMGrayLevel"),
                           {u"0.1", u"0.2", u"0.3", u"0.4", u"0.5", u"0.6", u"0.7", u"0.8", u"0.9", u"1.0"}, u"0.7");
  item.WMFontSize = InRange(IntField(text, u"WMFontSize"), 3, 100, 12);
  item.WMFontType = OneOf(TextField(text, u"WMFontType"), {u"Courier", u"Helvetica", u"Times", u"Arial"}, u"Helvetica");
  item.WMBottomOffset = InRange(IntField(text, u"WMBottomOffset"), 0, 100000, 20);
  item.WMLeftOffset = InRange(IntField(text, u"WMLeftOffset"), 0, 100000, 20);
  ReadCommonFields(item, text);
}

void ReadTransfRedirect(TransfRedirect& item, std::u16string_view text) {
  item.PrintServerID = IntField(text, u"PrintServerID");
  item.PrinterFromID = IntField(text, u"PrinterFromID");
  item.PrinterToID = IntField(text, u"PrinterToID");
  ReadCommonFields(item, text);
}

static int32_t SwitchField(std::u16string_view doc, std::u16string_view name) {
  return TextField(doc, name) == u"1" ? 1 : 0;
}

// Every rule element of one kind, in document order, wherever it stands. An element with no
// content is passed over; the rules behind it are still read.
template <typename Rule, typename Reader>
static std::vector<Rule> ReadRules(std::u16string_view doc, std::u16string_view elementName, Reader read) {
  std::vector<Rule> rules;
  std::u16string open = Open(elementName), close = Close(elementName);
  int32_t position = 0;
  for (;;) {
    std::u16string text = TrimWhitespace(ExtractBetweenFrom(doc, position, open, close));
    if (position < 0) break;
    if (!text.empty()) {
      Rule rule;
      read(rule, text);
      rules.push_back(std::move(rule));
    }
    ++position;
  }
  return rules;
}

void LoadTransformSettings(TransformSettings& s, std::u16string_view text) {
  std::u16string doc(text);
  ReplaceAll(doc, u"\r", u"");
  ReplaceAll(doc, u"\n", u"");
  ReplaceAll(doc, u"\t", u"");
  for (int round = 0; round < 3; ++round) {
    ReplaceAll(doc, u" >", u">");
    ReplaceAll(doc, u"< ", u"<");
    ReplaceAll(doc, u"</ ", u"</");
  }

  s.ImagesIsSave = SwitchField(doc, u"ImagesIsSave");
  s.TransfImages = ReadRules<TransfImage>(doc, u"TransfImage", ReadTransfImage);

  s.SpoolerIsSave = SwitchField(doc, u"SpoolerIsSave");
  s.SpoolerArchiveSize = WideTextToInt(ExtractBetween(doc, u"<SpoolerArchiveSize>", u"</SpoolerArchiveSize>"));
  s.SpoolerArchivePath = ExtractBetween(doc, u"<SpoolerArchivePath>", u"</SpoolerArchivePath>");
  s.TransfSpoolers = ReadRules<TransfItem>(doc, u"TransfSpooler", ReadTransfItem);

  s.WatermarkEnable = SwitchField(doc, u"WatermarkEnable");
  s.TransfWatermarks = ReadRules<TransfWatermark>(doc, u"TransfWatermark", ReadTransfWatermark);

  s.RedirectEnable = SwitchField(doc, u"RedirectEnable");
  s.TransfRedirects = ReadRules<TransfRedirect>(doc, u"TransfRedirect", ReadTransfRedirect);

  s.GrayEnable = SwitchField(doc, u"GrayEnable");
  s.TransfGrays = ReadRules<TransfItem>(doc, u"TransfGray", ReadTransfItem);
}

// ---------------------------------------------------------------------------------------

std::u16string BuiltInTransformDocument() {
  const std::u16string tabs(8, u'\t');
  return u"<TransfImages>\n<ImagesIsSave>0</ImagesIsSave>\n<TransfImage>\n<ObjectType>0</ObjectType>\n"
         u"<ObjectID>0</ObjectID>\n<ImagesType>0</ImagesType>\n<ImagesSavePagesMaxCount>5</ImagesSavePagesMaxCount>\n"
         u"<ImagesSaveLongPixelLength>150</ImagesSaveLongPixelLength>\n<Relation>10</Relation>\n<Value>1</Value>\n"
         u"</TransfImage>\n</TransfImages>\n" +
         tabs +
         u"<TransfWatermarks>\n<WatermarkEnable>0</WatermarkEnable>\n<TransfWatermark>\n<ObjectType>0</ObjectType>\n"
         u"<ObjectID>0</ObjectID>\n<WMText>User - %U, Printer - %P, Computer - %C</WMText>\n"
         u"<WMGrayLevel>0.7</WMGrayLevel>\n<WMFontType>Helvetica</WMFontType>\n<WMFontSize>12</WMFontSize>\n"
         u"<WMBottomOffset>20</WMBottomOffset>\n<WMLeftOffset>20</WMLeftOffset>\n<Relation>10</Relation>\n"
         u"<Value>1</Value>\n</TransfWatermark>\n</TransfWatermarks>\n" +
         tabs +
         u"<TransfRedirects>\n<RedirectEnable>0</RedirectEnable>\n<TransfRedirect>\n"
         u"<PrintServerID>0</PrintServerID>\n<PrinterFromID>0</PrinterFromID>\n<PrinterToID>0</PrinterToID>\n"
         u"<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>10</Relation>\n<Value>1</Value>\n"
         u"</TransfRedirect>\n</TransfRedirects>\n" +
         tabs + u"<TransfSpoolers>\n<SpoolerIsSave>0</SpoolerIsSave>\n<SpoolerArchiveSize>250</SpoolerArchiveSize>\n" +
         Tag(u"SpoolerArchivePath", DefaultArchivePath()) +
         u"<TransfSpooler>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n</TransfSpooler>\n</TransfSpoolers>\n";
}

std::u16string LegacyTransformDocument(const LegacyTransformValues& v) {
  TransformSettings s;
  s.ImagesIsSave = v.ImagesIsSave;
  if (v.ImagesIsSave) {
    TransfImage rule;
    rule.ImagesType = v.ImagesType;
    rule.ImagesSavePagesMaxCount = v.ImagesSavePagesMaxCount;
    rule.ImagesSaveLongPixelLength = v.ImagesSaveLongPixelLength;
    s.TransfImages.push_back(rule);
  }
  s.WatermarkEnable = v.WMEnable;
  if (v.WMEnable) {
    TransfWatermark rule;
    rule.WMText = XmlEscape(v.WMText);  // the document holds XML text
    rule.WMGrayLevel = XmlEscape(v.WMGrayLevel);
    rule.WMFontSize = v.WMFontSize;
    rule.WMFontType = XmlEscape(v.WMFontType);
    rule.WMBottomOffset = v.WMBottomOffset;
    rule.WMLeftOffset = v.WMLeftOffset;
    s.TransfWatermarks.push_back(rule);
  }
  s.SpoolerIsSave = v.SpoolerIsSave;
  s.SpoolerArchiveSize = v.MaximumSpoolerArchiveSize;
  return SaveTransformSettings(s);
}
