// Small readers and writers that the directory administration handlers share: the reply
// declaration, list parameters of names or ids, numeric parameters and plain XML elements.
#pragma once

#include "Kestrum/http/HttpBackend.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::u16string_view kAdminDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

// The entries of a list parameter: the pieces between separators, trimmed, empty ones dropped.
// A lone entry without any separator is an entry too.
std::vector<std::u16string> AdminListEntries(std::u16string_view text, std::u16string_view separator);
// The integer or floating reading of a parameter that is numeric text; false (value untouched)
// for a missing, empty or other text.
bool AdminNumericInt(const ApiParamMap& params, const std::u16string& name, int32_t& value);
bool AdminNumericDouble(const ApiParamMap& params, const std::u16string& name, double& value);
// "<name>" value "</name>"; the value is written as given.
std::u16string AdminElement(std::u16string_view name, std::u16string_view value);
