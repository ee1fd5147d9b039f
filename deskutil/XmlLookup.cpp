#include "deskutil/XmlLookup.h"

#include "xml/XmlDocument.h"

bool ReplyHasError(const std::u16string& reply) {
  CXmlDocument doc;
  if (!doc.ParseText(reply)) return true;
  if (!doc.FindNextElement()) return true;
  return doc.GetName() == u"velmo30" && !doc.GetAttribute(u"error").empty();
}

bool FindXmlElementTextAfter(const std::u16string& xml, std::u16string_view anchor, std::u16string_view tag,
                             std::u16string& text) {
  CXmlDocument doc;
  doc.ParseText(xml);
  bool anchorMet = false;
  const bool found = WalkElementsBelowRoot(doc, [&](const CXmlDocument& d) {
    const std::u16string name = d.GetName();
    if (name == anchor) anchorMet = true;  // tested together with the tag: the anchor itself qualifies
    return anchorMet && name == tag;
  });
  if (!found) return false;
  text = doc.GetText();
  return true;
}
