// The check of one tagged value in an XML fragment, as the job transformation rules are
// checked before they are stored.
#pragma once

#include <string>
#include <string_view>

// Checks the value between the first open and the next close in text. type "int": only the
// digits 0-9 (no sign, no blanks); "float" or "double": a number the C library reads whole;
// any other type: just not empty. The emptiness test trims blanks, the type tests do not.
// true with message "OK"; else false and message "Not found tag ", "Empty tag ", "Non int
// tag " or "Non float tag " followed by the tag in question (close for a missing close,
// else open).
bool ValidateXmlTagValue(std::u16string_view text, std::u16string_view open, std::u16string_view close,
                         std::u16string_view type, std::u16string& message);
