// Search conditions of the console's lists: the grid protocol's operator names and the three
// matchers that test one cell value against the searched value.
//
// Texts are compared with only the letters A to Z folded to lower case; every other character
// compares by its UTF-16 code unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Operator codes of the grid protocol's operator names.
enum SearchOper : int32_t {
  kSearchNone = 0,  // an unknown name: every value matches
  kSearchBeginsWith = 1,         // "bw"
  kSearchEqual = 2,              // "eq"
  kSearchNotEqual = 3,           // "ne"
  kSearchLess = 4,               // "lt"
  kSearchLessOrEqual = 5,        // "le"
  kSearchGreater = 6,            // "gt"
  kSearchGreaterOrEqual = 7,     // "ge"
  kSearchEndsWith = 8,           // "ew"
  kSearchContains = 9,           // "cn"
  kSearchNotBeginsWith = 10,     // "bn"
  kSearchIn = 11,                // "in", tested as "cn"
  kSearchNotIn = 12,             // "ni", tested as "nc"
  kSearchNotEndsWith = 13,       // "en"
  kSearchNotContains = 14,       // "nc"
};

// The code of an operator name, compared exactly (case-sensitive); 0 for any other name.
int32_t ParseSearchOper(std::u16string_view name);

// The text with A to Z folded to a to z.
std::u16string FoldAsciiCase(std::u16string_view text);
// Code-unit order of the folded texts: negative, 0 or positive.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

// The value against the searched text by the operator; an unknown code matches.
bool MatchText(std::u16string_view value, std::u16string_view search, int32_t oper);
// The six relations of codes 2 to 7 (false with a NaN, except "ne"); every other code matches.
bool MatchFloat(float value, float search, int32_t oper);
bool MatchInt(int32_t value, int32_t search, int32_t oper);

// The searched value of a numeric column read as the C library reads numbers: "abc" is 0.
int32_t SearchTextToInt(std::u16string_view text);
float SearchTextToFloat(std::u16string_view text);
