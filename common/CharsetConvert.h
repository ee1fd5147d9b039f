// Conversions between the program's UTF-16 text, UTF-8 and the ANSI code page
// (Windows-1252 on this platform).
#pragma once

#include <string>

// ANSI to UTF-16. length is in bytes, -1 meaning up to the terminating NUL. Never fails:
// an empty result stands for an empty input.
std::u16string AnsiToWide(const char* text, int length);
// UTF-16 to ANSI; characters the code page lacks become "?". length -1: up to the NUL.
std::string WideToAnsi(const char16_t* text, int length);
std::u16string AnsiStringToWide(const std::string& text);
std::string WideToAnsiString(const std::u16string& text);

// UTF-16 to UTF-8 that never fails: unpaired surrogates become U+FFFD.
std::string WideCharsToUtf8(const char16_t* text, int length);
std::string WideToUtf8NoThrow(const std::u16string& text);

// Strict UTF-8 pair: ill-formed input throws a std::exception whose what() is "La falla!".
// The result ends at the first NUL.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
