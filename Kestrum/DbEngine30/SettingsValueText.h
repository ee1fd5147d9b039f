// Reading numbers out of stored setting texts: the leading number of the text, as the
// settings tables and XML attributes hold them. Nothing throws; a text without a number is 0.
#pragma once

#include <cstdint>
#include <string_view>

// The leading decimal integer after optional blanks and sign; saturates at the 32-bit limits.
int32_t LeadingInt(std::u16string_view text);

// The leading decimal number (blanks, sign, digits, fraction, exponent) in single precision.
float LeadingFloat(std::u16string_view text);
