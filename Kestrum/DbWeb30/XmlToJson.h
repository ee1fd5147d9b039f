// Generic conversion of an XML reply to JSON, for the API paths that have a "_json" form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The document as one JSON object: each element becomes a member named after it, holding null
// (empty element), a string (text alone), or an object of "@"-named attributes and its children;
// a name that repeats among siblings collects its values in an array. Every value is a string,
// an object, an array or null. Text is UTF-8 in and out and every character is kept. Text that
// is not well formed, or nested deeper than kMaxXmlToJsonDepth elements, gives the empty text.
std::string XmlToJson(std::string_view xml);
inline constexpr size_t kMaxXmlToJsonDepth = 256;

// A handler's wide XML reply as wide JSON text, through UTF-8 both ways so that every
// character is kept. A reply that can't be converted gives kJsonConversionError, never an
// empty text.
std::u16string XmlReplyToJson(const std::u16string& reply);
inline constexpr char16_t kJsonConversionError[] = u"{\"error\":\"The reply could not be converted to JSON.\"}";
