// The check of one tagged value inside a text of the system's own documents.
#pragma once

#include <string>
#include <string_view>

// Checks the value between the first open tag of text and the first close tag after it.
// kind "int": one or more digits 0-9 and nothing else; "float" or "double": wholly a floating
// number; any other kind: only present and not blank. On failure message is, in this order of
// checks, "Not found tag " + open, "Not found tag " + close, "Empty tag " + open (the trimmed
// value is empty), "Non float tag " + open or "Non int tag " + open; on success "OK".
bool ValidateXmlTagValue(std::u16string_view text, std::u16string_view open, std::u16string_view close,
                         std::u16string_view kind, std::u16string& message);
