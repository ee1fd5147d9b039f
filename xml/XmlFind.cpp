#include "xml/XmlFind.h"

static bool FindTextIn(CXmlDocument& doc, std::u16string_view tag, std::u16string& text) {
  if (!WalkElementsBelowRoot(doc, [tag](const CXmlDocument& d) { return d.GetName() == tag; })) return false;
  text = doc.GetText();
  return true;
}

static bool FindAttributeIn(CXmlDocument& doc, std::u16string_view tag, std::u16string_view attribute,
                            std::u16string& value) {
  if (!WalkElementsBelowRoot(doc, [tag](const CXmlDocument& d) { return d.GetName() == tag; })) return false;
  value = doc.GetAttribute(attribute);
  return !value.empty();
}

bool FindElementText(const CXmlDocument& doc, std::u16string_view tag, std::u16string& text) {
  CXmlDocument copy(doc);
  return FindTextIn(copy, tag, text);
}

bool FindElementAttribute(const CXmlDocument& doc, std::u16string_view tag, std::u16string_view attribute,
                          std::u16string& value) {
  CXmlDocument copy(doc);
  return FindAttributeIn(copy, tag, attribute, value);
}

bool FindXmlElementText(const std::u16string& xml, std::u16string_view tag, std::u16string& text) {
  CXmlDocument doc;
  doc.ParseText(xml);
  return FindTextIn(doc, tag, text);
}

bool FindXmlAttribute(const std::u16string& xml, std::u16string_view tag, std::u16string_view attribute,
                      std::u16string& value) {
  CXmlDocument doc;
  doc.ParseText(xml);
  return FindAttributeIn(doc, tag, attribute, value);
}

bool FindXmlChildText(const std::u16string& xml, std::u16string_view parent, std::u16string_view child,
                      std::u16string& text) {
  CXmlDocument doc;
  if (!doc.ParseText(xml)) return false;
  bool inside = false;
  auto match = [&](const CXmlDocument& d) {
    if (!inside && d.GetName() == parent) inside = true;
    return inside && d.GetName() == child;
  };
  if (!WalkElementsBelowRoot(doc, match)) return false;
  text = doc.GetText();
  return true;
}
