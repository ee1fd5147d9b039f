// A small reader for the flat XML texts the settings store checks itself: a root element with
// attributes and the attributes of its child elements. It reads well-formed documents only
// (one root, matching tags, quoted attributes, comments and the declaration allowed) and
// answers false for anything else. The full XML document class replaces it where the
// structure is richer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct SettingsXmlElement {
  std::u16string name;
  std::vector<std::pair<std::u16string, std::u16string>> attributes;  // values with entities undone
  std::vector<SettingsXmlElement> children;                           // direct children only

  // The attribute's value; "" when the element has none of that name.
  std::u16string Attribute(std::u16string_view attribute) const;
};

// Parses the text; false (root untouched) when it is not a well-formed document with exactly
// one root element.
bool ParseSettingsXml(std::u16string_view text, SettingsXmlElement& root);
