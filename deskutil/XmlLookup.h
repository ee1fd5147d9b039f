// The desktop programs' look-ups in XML replies; FindXmlElementText and FindXmlAttribute
// come from the shared XML module.
#pragma once

#include <string>
#include <string_view>

#include "xml/XmlFind.h"

// true when reply is not a valid document (a fault, or not exactly one top-level element),
// or when its root is "velmo30" with a non-empty "error" attribute.
bool ReplyHasError(const std::u16string& reply);

// The text of the first element named tag that stands at or after the first element named
// anchor, in the walk of FindXmlElementText (the root is not compared): the anchor itself
// when tag and anchor are one name, else any later element, the anchor's descendants
// included. false with text untouched when there is none.
bool FindXmlElementTextAfter(const std::u16string& xml, std::u16string_view anchor, std::u16string_view tag,
                             std::u16string& text);
