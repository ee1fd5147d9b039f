// The small text forms the print gate and its released-job store share: a job's lasting
// identity, and "name=value" lines (the door's request, the store's files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "urn:uuid:" and 36 characters of hexadecimal digits and dashes: also a safe file name.
bool UsableUuid(const std::string& uuid);

// ASCII letters in lower case; other bytes as they are.
std::string LowerAscii(std::string text);

// A decimal number of at most 32 bits, digits only.
bool ParseUnsigned32(const std::string& text, uint32_t& value);

// "name=value" lines into their parts (empty lines skipped); false for a line of another form.
bool ReadFieldLines(std::string_view text, std::vector<std::pair<std::string, std::string>>& fields);
