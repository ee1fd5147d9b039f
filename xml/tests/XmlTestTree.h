// Renders a document's element table as text, for comparing shapes in tests.
#pragma once

#include <cctype>
#include <string>

#include "platform/text/CharsetConvert.h"
#include "xml/XmlDocument.h"

// "a(b! c*)": names in document order, children in parentheses; "!" marks an element without
// end tag, "*" an element carrying the fault mark. With layout, each name is followed by
// "@start+length[startTag,endTag]".
inline std::string XmlTree(const CXmlDocument& doc, bool layout = false, int parent = 0) {
  std::string out;
  const ElementEntry* p = doc.ElementAt(parent);
  if (!p) return out;
  for (int e = p->firstChild; e; e = doc.ElementAt(e)->nextSibling) {
    const ElementEntry& el = *doc.ElementAt(e);
    if (!out.empty()) out += ' ';
    out += WideToUtf8NoThrow(doc.NameAt(e));
    if (layout)
      out += "@" + std::to_string(el.start) + "+" + std::to_string(el.length) + "[" +
             std::to_string(el.startTagLength) + "," + std::to_string(el.endTagLength) + "]";
    if (el.flags & kElementNoEndTag) out += '!';
    if (el.flags & kElementFault) out += '*';
    if (el.parent != parent) out += "<bad parent>";
    const std::string children = XmlTree(doc, layout, e);
    if (!children.empty()) out += "(" + children + ")";
  }
  return out;
}

// A short label of a test text that is safe in a test name: letters and digits, "." for the rest.
inline std::string XmlCaseLabel(const std::u16string& text) {
  std::string label;
  for (char16_t c : text.substr(0, 40))
    label += (c < 0x80 && std::isalnum(static_cast<unsigned char>(c))) ? static_cast<char>(c) : '.';
  return label.empty() ? "empty" : label;
}

// The table of an edited document must equal the table a fresh parse of its text builds.
inline std::string XmlReparsedTree(const CXmlDocument& doc) {
  CXmlDocument fresh;
  fresh.ParseText(doc.GetDocumentText());
  return XmlTree(fresh, true);
}
