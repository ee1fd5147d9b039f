// Number texts of the desktop programs beside those of common/Amount.h (IntToText, FloatToText).
#pragma once

#include <cstdint>
#include <string>

// "%u".
std::u16string UIntToText(uint32_t value);
// "first/second", each "%.3f", or "NA" when negative: 1.5 and -1 give "1.500/NA".
std::u16string FormatRatio(float first, float second);
// "first/second", each "%u", or "NA" when negative: 3 and 4 give "3/4".
std::u16string FormatRatioUInt(int32_t first, int32_t second);
