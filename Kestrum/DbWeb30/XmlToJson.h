// Generic conversion of an XML reply to JSON, for the API paths that have a "_json" form.
#pragma once

#include <string>
#include <string_view>

// The document as one JSON object: each element becomes a member named after it, holding null
// (empty element), a string (text alone), or an object of "@"-named attributes and its children;
// a name that repeats among siblings collects its values in an array. Every value is a string,
// an object, an array or null. Text is UTF-8 in and out and every character is kept. Text that
// is not well formed gives the empty text.
std::string XmlToJson(std::string_view xml);

// A handler's wide XML reply as wide JSON text, through UTF-8 both ways so that every
// character is kept. Empty when the reply is not well formed.
std::u16string XmlReplyToJson(const std::u16string& reply);
