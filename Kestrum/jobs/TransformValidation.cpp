#include "Kestrum/jobs/TransformValidation.h"

#include <initializer_list>
#include <utility>

#include "common/TextNumber.h"
#include "Kestrum/jobs/TransformSettings.h"
#include "common/XmlTagValue.h"
#include "common/StringUtil.h"
#include "xml/XmlDocument.h"

namespace {

struct Field {
  const char16_t* name;
  bool isInt;
};

std::u16string CheckFields(std::u16string_view item, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    std::u16string name(f.name), message;
    if (!ValidateXmlTagValue(item, u"<" + name + u">", u"</" + name + u">", f.isInt ? u"int" : u"string", message))
      return message;
  }
  return {};
}

// The value of a switch or setting: the first element of that name, trimmed.
std::u16string Value(std::u16string_view doc, std::u16string_view name) {
  std::u16string n(name);
  return TrimWhitespace(ExtractBetween(doc, u"<" + n + u">", u"</" + n + u">"));
}

std::u16string CheckSwitch(std::u16string_view doc, std::u16string_view name) {
  std::u16string value = Value(doc, name);
  if (value.empty()) return u"Empty tag " + std::u16string(name);
  if (value != u"0" && value != u"1") return u"Wrong value for tag " + std::u16string(name);
  return {};
}

// Every item of one element, wherever it stands, in document order. An empty item is passed
// over, as the load passes it over; the walk ends where no further item is found.
std::u16string CheckItems(std::u16string_view doc, std::u16string_view element,
                          std::u16string (*check)(std::u16string_view)) {
  std::u16string open = u"<" + std::u16string(element) + u">", close = u"</" + std::u16string(element) + u">";
  int32_t position = 0;
  for (;;) {
    std::u16string item = TrimWhitespace(ExtractBetweenFrom(doc, position, open, close));
    if (position < 0) return {};
    if (!item.empty()) {
      std::u16string fault = check(item);
      if (!fault.empty()) return fault;
    }
    ++position;
  }
}

}  // namespace

std::u16string CheckTransfWatermark(std::u16string_view item) {
  return CheckFields(item, {{u"WMText", false},
                            {u"WMGrayLevel", false},
                            {u"WMFontSize", true},
                            {u"WMFontType", false},
                            {u"WMBottomOffset", true},
                            {u"WMLeftOffset", true},
                            {u"ObjectID", true},
                            {u"ObjectType", true},
                            {u"Relation", true},
                            {u"Value", false}});
}

std::u16string CheckTransfImage(std::u16string_view item) {
  return CheckFields(item, {{u"ImagesType", true},
                            {u"ImagesSavePagesMaxCount", true},
                            {u"ImagesSaveLongPixelLength", true},
                            {u"ObjectID", true},
                            {u"ObjectType", true},
                            {u"Relation", true},
                            {u"Value", false}});
}

std::u16string CheckTransfItem(std::u16string_view item) {
  return CheckFields(item, {{u"ObjectID", true}, {u"ObjectType", true}, {u"Relation", true}, {u"Value", false}});
}

// Here the object type is checked before its identifier.
std::u16string CheckTransfRedirect(std::u16string_view item) {
  return CheckFields(item, {{u"PrintServerID", true},
                            {u"PrinterFromID", true},
                            {u"PrinterToID", true},
                            {u"ObjectType", true},
                            {u"ObjectID", true},
                            {u"Relation", true},
                            {u"Value", false}});
}

std::u16string CheckTransformSettingsValues(std::u16string_view doc) {
  std::u16string fault;
  if (!(fault = CheckSwitch(doc, u"WatermarkEnable")).empty()) return fault;
  if (!(fault = CheckItems(doc, u"TransfWatermark", CheckTransfWatermark)).empty()) return fault;
  if (!(fault = CheckSwitch(doc, u"ImagesIsSave")).empty()) return fault;
  if (!(fault = CheckItems(doc, u"TransfImage", CheckTransfImage)).empty()) return fault;
  if (!(fault = CheckSwitch(doc, u"SpoolerIsSave")).empty()) return fault;

  std::u16string size = Value(doc, u"SpoolerArchiveSize");
  if (size.empty()) return u"Empty tag SpoolerArchiveSize";
  int32_t megabytes = WideTextToInt(size);
  if (megabytes < 1 || megabytes > 10000000) return u"Wrong value for tag SpoolerArchiveSize";
  if (Value(doc, u"SpoolerArchivePath").empty()) return u"Empty tag SpoolerArchivePath";
  if (!(fault = CheckItems(doc, u"TransfSpooler", CheckTransfItem)).empty()) return fault;

  if (!(fault = CheckSwitch(doc, u"RedirectEnable")).empty()) return fault;
  if (!(fault = CheckItems(doc, u"TransfRedirect", CheckTransfRedirect)).empty()) return fault;
  if (!(fault = CheckSwitch(doc, u"GrayEnable")).empty()) return fault;
  return CheckItems(doc, u"TransfGray", CheckTransfItem);
}

std::u16string TransformSettings::ValidateTransformSettings(std::u16string_view text) {
  CXmlDocument doc;
  doc.ParseText(std::u16string(text));
  if (!doc.IsDocumentValid()) return u"Not well-formed XML Transform settings";
  return CheckTransformSettingsValues(text);
}
