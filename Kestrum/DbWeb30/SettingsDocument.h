// The settings document: every global setting of the server as one element of
//   <velmo30><settings> ... </settings></velmo30>
// written from the settings record. The console reads it ("/querysettings") and posts its
// elements back by name ("/updatesettings", SettingsUpdate.h), so the element table below is
// the vocabulary of both.
#pragma once

#include "Kestrum/DbEngine30/ServerSettings.h"
#include "Kestrum/DbEngine30/SettingsKeys.h"

#include <span>
#include <string>
#include <string_view>

// How an element's value is written (and, inverted, read back by the update).
enum class SettingsForm {
  Switch,     // "1" when the value is not 0
  Flag,       // "1" only when the value is exactly 1
  Integer,    // "%li"
  Amount,     // CAmount::Format, "%i.%.3u"
  Decimal,    // "%.3f"
  Text,       // the text, escaped for element content
  Secret,     // a password: kPasswordPlaceholder stands for a stored value, never the value
  Script,     // the text in a CDATA section
  Markup,     // text holding an XML fragment: written as markup when it is well-formed
  Notifiers,  // the notifier settings' document
  Transform,  // the transformation rules' sections (the element is their root)
  LocalTime,  // "%04d-%02d-%02d %02d:%02d:%02d" in local time
};

struct SettingsElement {
  std::u16string_view name;
  SettingsForm form;
  SettingsField field;  // monostate for Notifiers and Transform
};

// The 153 elements in document order.
std::span<const SettingsElement> SettingsDocumentElements();
// The element of a name (exact), or nullptr.
const SettingsElement* FindSettingsElement(std::u16string_view name);

// The element's value as the document holds it (escaped, CDATA-wrapped or markup).
std::u16string SettingsElementValue(const ServerSettings& settings, const SettingsElement& element);

// The whole document: the declaration, <velmo30>, <settings>, one line per element and the
// closing tags (no line end after the last). Always well-formed: plain texts are escaped, the
// script's CDATA section is split around any "]]>" it holds, a stored fragment that is not
// well-formed is written as text, and characters XML cannot carry become U+FFFD.
std::u16string WriteSettingsDocument(const ServerSettings& settings);
