// The documents connectors post: a form field holding the XML message with every UTF-16 unit
// written as "\u" and four hex digits.
#pragma once

#include <string>

#include "Kestrum/http/HttpBackend.h"

class CXmlDocument;

// The decoded text of the field (empty when it is missing or does not convert), parsed into
// the document; the parse result is left to the caller.
std::u16string DecodeConnectorDocument(const ApiParamMap& params, const std::u16string& field, CXmlDocument& doc);
// The value of a parameter, empty when it is missing.
const std::u16string& ApiParam(const ApiParamMap& params, const std::u16string& name);
