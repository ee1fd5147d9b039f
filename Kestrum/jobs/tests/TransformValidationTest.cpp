#include "Kestrum/jobs/TransformValidation.h"

#include <gtest/gtest.h>

#include "Kestrum/jobs/TransformSettings.h"
#include "common/XmlTagValue.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A document that passes: one rule of every kind, the console's root around it.
std::u16string GoodDocument() {
  TransformSettings s;
  s.SpoolerArchivePath = u"/srv/archive";
  s.TransfImages.push_back({});
  s.TransfSpoolers.push_back({});
  s.TransfWatermarks.push_back({});
  s.TransfRedirects.push_back({1, 2, 3, 0, 0, 10, u"0"});
  s.TransfGrays.push_back({});
  return u"<Transform>\n" + SaveTransformSettings(s) + u"</Transform>";
}

// GoodDocument with the first `from` replaced by `to`.
std::u16string With(std::u16string_view from, std::u16string_view to) {
  std::u16string doc = GoodDocument();
  size_t at = doc.find(from);
  EXPECT_NE(at, std::u16string::npos) << Narrow(std::u16string(from));
  if (at != std::u16string::npos) doc.replace(at, from.size(), to);
  return doc;
}

}  // namespace

TEST(TransformValidationTest, SwitchAndArchiveFaults) {
  struct Case {
    std::u16string from, to;
    std::u16string fault;
  } cases[] = {
      {u"", u"", u""},
      {u"<WatermarkEnable>0</WatermarkEnable>", u"", u"Empty tag WatermarkEnable"},
      {u"<WatermarkEnable>0<", u"<WatermarkEnable> \r\n\t <", u"Empty tag WatermarkEnable"},
      {u"<WatermarkEnable>0<", u"<WatermarkEnable>2<", u"Wrong value for tag WatermarkEnable"},
      {u"<WatermarkEnable>0<", u"<WatermarkEnable>\n 1 \n<", u""},
      {u"<ImagesIsSave>0</ImagesIsSave>", u"", u"Empty tag ImagesIsSave"},
      {u"<ImagesIsSave>0<", u"<ImagesIsSave>true<", u"Wrong value for tag ImagesIsSave"},
      {u"<SpoolerIsSave>0</SpoolerIsSave>", u"", u"Empty tag SpoolerIsSave"},
      {u"<SpoolerIsSave>0<", u"<SpoolerIsSave>01<", u"Wrong value for tag SpoolerIsSave"},
      {u"<SpoolerArchiveSize>250</SpoolerArchiveSize>", u"", u"Empty tag SpoolerArchiveSize"},
      {u">250<", u">  <", u"Empty tag SpoolerArchiveSize"},
      {u">250<", u">0<", u"Wrong value for tag SpoolerArchiveSize"},
      {u">250<", u">-3<", u"Wrong value for tag SpoolerArchiveSize"},
      {u">250<", u">10000000<", u""},
      {u">250<", u">10000001<", u"Wrong value for tag SpoolerArchiveSize"},
      {u">250<", u">99999999999<", u"Wrong value for tag SpoolerArchiveSize"},
      {u">250<", u">12MB<", u""},
      {u"<SpoolerArchivePath>/srv/archive</SpoolerArchivePath>", u"", u"Empty tag SpoolerArchivePath"},
      {u">/srv/archive<", u">\t<", u"Empty tag SpoolerArchivePath"},
      {u"<RedirectEnable>0</RedirectEnable>", u"", u"Empty tag RedirectEnable"},
      {u"<RedirectEnable>0<", u"<RedirectEnable>yes<", u"Wrong value for tag RedirectEnable"},
      {u"<GrayEnable>0</GrayEnable>", u"", u"Empty tag GrayEnable"},
      {u"<GrayEnable>0<", u"<GrayEnable>-1<", u"Wrong value for tag GrayEnable"},
  };
  for (const Case& c : cases) {
    std::u16string doc = c.from.empty() ? GoodDocument() : With(c.from, c.to);
    EXPECT_EQ(CheckTransformSettingsValues(doc), c.fault) << Narrow(doc);
  }
}

TEST(TransformValidationTest, RuleItemFaults) {
  struct Case {
    std::u16string from, to;
    std::u16string fault;
  } cases[] = {
      // Watermark fields in the order they are checked.
      {u"<WMText>", u"<WMTxt>", u"Not found tag <WMText>"},
      {u"</WMText>", u"</WMTxt>", u"Not found tag </WMText>"},
      {u"<WMText>User - %U, Printer - %P, Computer - %C<", u"<WMText> <", u"Empty tag <WMText>"},
      {u"<WMFontSize>12<", u"<WMFontSize>12pt<", u"Non int tag <WMFontSize>"},
      {u"<WMGrayLevel>0.7<", u"<WMGrayLevel>dark<", u""},  // value lists are the load's business
      {u"<WMFontType>Helvetica<", u"<WMFontType>Comic<", u""},
      // Page image: a sign is no int; blanks round the value are trimmed, blanks inside are not.
      {u"<ImagesType>0<", u"<ImagesType>-1<", u"Non int tag <ImagesType>"},
      {u"<TransfImage>\n<ImagesType>0</ImagesType>\n<ImagesSavePagesMaxCount>5<",
       u"<TransfImage>\n<ImagesType>0</ImagesType>\n<ImagesSavePagesMaxCount> 5<", u""},
      {u"<TransfImage>\n<ImagesType>0</ImagesType>\n<ImagesSavePagesMaxCount>5<",
       u"<TransfImage>\n<ImagesType>0</ImagesType>\n<ImagesSavePagesMaxCount>5 5<", u"Non int tag <ImagesSavePagesMaxCount>"},
      // Spool-file and grey items: ObjectID first.
      {u"<TransfSpooler>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>",
       u"<TransfSpooler>\n<ObjectType>0</ObjectType>\n<ObjectID>-1</ObjectID>", u"Non int tag <ObjectID>"},
      {u"<TransfGray>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n", u"<TransfGray>\n",
       u"Not found tag <ObjectID>"},
      {u"<TransfGray>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>10<",
       u"<TransfGray>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>5<", u""},
      // Redirect: ObjectType before ObjectID.
      {u"<PrinterToID>3</PrinterToID>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n",
       u"<PrinterToID>3</PrinterToID>\n", u"Not found tag <ObjectType>"},
      {u"<PrintServerID>1</PrintServerID>", u"<PrintServerID></PrintServerID>", u"Empty tag <PrintServerID>"},
      {u"<TransfRedirect>\n<PrintServerID>1</PrintServerID>\n<PrinterFromID>2</PrinterFromID>\n<PrinterToID>3<"
       u"/PrinterToID>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>10</Relation>\n<Value>0<",
       u"<TransfRedirect>\n<PrintServerID>1</PrintServerID>\n<PrinterFromID>2</PrinterFromID>\n<PrinterToID>3<"
       u"/PrinterToID>\n<ObjectType>0</ObjectType>\n<ObjectID>0</ObjectID>\n<Relation>10</Relation>\n<Value>\n<",
       u"Empty tag <Value>"},
  };
  for (const Case& c : cases) {
    std::u16string doc = With(c.from, c.to);
    EXPECT_EQ(CheckTransformSettingsValues(doc), c.fault) << Narrow(doc);
  }
}

TEST(TransformValidationTest, ItemsAreFoundAnywhereAndCheckedInCategoryOrder) {
  // An item outside its section is checked all the same.
  std::u16string doc = GoodDocument();
  doc.insert(doc.find(u"</Transform>"), u"<TransfGray><ObjectID>x</ObjectID></TransfGray>");
  EXPECT_EQ(CheckTransformSettingsValues(doc), u"Non int tag <ObjectID>");

  // Two faulty items: the one of the earlier category (watermarks before images) is reported.
  doc = With(u"<ImagesType>0<", u"<ImagesType>a<");
  EXPECT_EQ(CheckTransformSettingsValues(doc), u"Non int tag <ImagesType>");
  doc.replace(doc.find(u"<WMFontSize>12<"), 15, u"<WMFontSize>b<");
  EXPECT_EQ(CheckTransformSettingsValues(doc), u"Non int tag <WMFontSize>");

  // Items are checked whatever their category's switch says.
  EXPECT_EQ(CheckTransformSettingsValues(With(u"<Relation>10<", u"<Relation>ten<")), u"Non int tag <Relation>");
}

TEST(TransformValidationTest, AnEmptyItemIsPassedOverLikeTheLoadDoes) {
  // The load reads the item behind an empty one, so the check looks at it too.
  std::u16string doc = GoodDocument();
  doc.insert(doc.find(u"</TransfGrays>"), u"<TransfGray> </TransfGray><TransfGray><ObjectID>1</ObjectID></TransfGray>");
  EXPECT_EQ(CheckTransformSettingsValues(doc), u"Not found tag <ObjectType>");

  // An opening tag with no closing tag after it ends the walk of its kind.
  doc = GoodDocument();
  doc.insert(doc.find(u"</Transform>") + 12, u"<TransfGray><ObjectID>x</ObjectID>");
  EXPECT_EQ(CheckTransformSettingsValues(doc), u"");
}

TEST(TransformValidationTest, ValidateXmlTagValueKinds) {
  struct Case {
    const char16_t* text;
    const char16_t* kind;
    bool ok;
    const char16_t* message;
  } cases[] = {
      {u"<a>12</a>", u"int", true, u"OK"},
      {u"<a>1 2</a>", u"int", false, u"Non int tag <a>"},
      {u"<a>+1</a>", u"int", false, u"Non int tag <a>"},
      {u"<a>1.5e3</a>", u"float", true, u"OK"},
      {u"<a> 1.5</a>", u"double", true, u"OK"},
      {u"<a>1.5 </a>", u"double", true, u"OK"},  // trimmed before the type test
      {u"<a>x</a>", u"float", false, u"Non float tag <a>"},
      {u"<a>anything</a>", u"string", true, u"OK"},
      {u"<a>\r\n</a>", u"string", false, u"Empty tag <a>"},
      {u"</a>", u"string", false, u"Not found tag <a>"},
      {u"<a>", u"string", false, u"Not found tag </a>"},
  };
  for (const Case& c : cases) {
    std::u16string message;
    EXPECT_EQ(ValidateXmlTagValue(c.text, u"<a>", u"</a>", c.kind, message), c.ok) << Narrow(c.text);
    EXPECT_EQ(message, c.message) << Narrow(c.text);
  }
}

TEST(TransformValidationTest, TheDocumentMustBeOneWellFormedElement) {
  const std::u16string bad = u"Not well-formed XML Transform settings";
  TransformSettings s;
  s.SpoolerArchivePath = u"/srv/archive";
  std::u16string sections = SaveTransformSettings(s);
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(u""), bad);
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(sections), bad);  // five top-level elements
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(u"<Anything>" + sections + u"</Anything>"), u"");
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(GoodDocument()), u"");
  // An unclosed element is no XML.
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(With(u"</TransfGrays>", u"")), bad);
  // Past the parse, the value checks decide.
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(With(u"<GrayEnable>0<", u"<GrayEnable>2<")),
            u"Wrong value for tag GrayEnable");
  EXPECT_EQ(TransformSettings::ValidateTransformSettings(u"<r/>"), u"Empty tag WatermarkEnable");
}
