// Readable lines for system error codes.
#pragma once

#include <cstdint>
#include <string>

// The text unchanged when the code is 0; otherwise the text, a line feed when the text is not
// empty, and the line "Operation failed with error %d: %s" for the code.
std::u16string AppendErrorText(const std::u16string& text, uint32_t code);
