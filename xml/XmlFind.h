// Look-ups of one value in an XML text: the text or an attribute of the first element of a
// name anywhere below the root element.
//
// The search visits the elements below the first top-level element in document order, each
// element before its children and the children before the element's next sibling. The root
// element itself is never compared, so looking for the root's own name finds nothing. Names
// are compared exactly, case included. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

#include "xml/XmlDocument.h"

// Walks the elements below the root from the document's start, making each the current
// element and calling match(doc) on it. Stops at the first for which match gives true, which
// stays current, and gives true; false when the walk ends. Moves doc's position.
template <class Match>
bool WalkElementsBelowRoot(CXmlDocument& doc, Match&& match) {
  doc.ResetPosition();
  // The first top-level element becomes current and its first child the child position.
  if (!doc.FindNextChild()) return false;
  doc.EnterElement();
  for (;;) {
    if (match(doc)) return true;
    if (doc.FindNextChild()) {
      doc.EnterElement();
      continue;
    }
    // No child: the next sibling of this element or of the nearest ancestor that has one.
    for (;;) {
      if (!doc.LeaveElement()) return false;
      if (doc.FindNextChild()) {
        doc.EnterElement();
        break;
      }
    }
  }
}

// The text of the first element named tag (references decoded) into text: true. false with
// text untouched when there is none. Searches a copy, so doc's position is kept.
bool FindElementText(const CXmlDocument& doc, std::u16string_view tag, std::u16string& text);

// At the first element named tag, value receives its attribute's decoded value ("" when the
// attribute is absent) and the result is whether that value is non-empty; later elements of
// the name are not looked at. false with value untouched when there is no such element.
bool FindElementAttribute(const CXmlDocument& doc, std::u16string_view tag, std::u16string_view attribute,
                          std::u16string& value);

// As FindElementText and FindElementAttribute on the parsed xml. The parse is not judged:
// a damaged text is searched as far as the parser recovered it.
bool FindXmlElementText(const std::u16string& xml, std::u16string_view tag, std::u16string& text);
bool FindXmlAttribute(const std::u16string& xml, std::u16string_view tag, std::u16string_view attribute,
                      std::u16string& value);

// From the first element named parent on (that element included), the text of the first element
// named child, references decoded: true. false with text untouched when there is none or the
// text does not parse. Holds one product's entry among several in one document.
bool FindXmlChildText(const std::u16string& xml, std::u16string_view parent, std::u16string_view child,
                      std::u16string& text);
