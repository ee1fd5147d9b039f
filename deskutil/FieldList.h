// Fields of a text separated by one character: the comma-separated lists of the translation
// texts and the "|"-separated arguments of the desktop programs.
#pragma once

#include <string>
#include <vector>

// Empties the list and refills it with every field of the text, each trimmed of white space
// (IsWideSpace) at both ends. Empty fields are kept: "a, b ,,c" gives a, b, "", c; "a," gives
// a and ""; an empty text gives one empty field.
void SplitList(const std::u16string& text, std::vector<std::u16string>& list, char16_t separator);

// The field at index (from 0), untrimmed. True and the field in out when it exists; false and
// an empty out when the text has fewer fields (or the index is negative); false and out
// untouched when source is null.
bool ExtractField(std::u16string& out, const char16_t* source, int index, char16_t separator);

// The wide-character space test of the C runtime: blank, tab, line feed, vertical tab, form
// feed, carriage return and the other characters of Unicode's White_Space property (U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsWideSpace(char16_t c);
