// Numbers read from the start of a text the way the C library's wide-string conversions read
// them: leading blanks skipped, an optional sign, then as many characters as form a number;
// whatever follows is ignored and a text without a number gives 0.
#pragma once

#include <cstdint>
#include <string_view>

// Decimal integer; values beyond the 32-bit range give INT32_MAX or INT32_MIN.
int32_t WideTextToInt(std::u16string_view text);
// Decimal floating number with "." as the point and an optional exponent, in any locale.
double WideTextToDouble(std::u16string_view text);
