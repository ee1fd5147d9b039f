// Conversions between the program's UTF-16 text, UTF-8 and the ANSI code page
// (Windows-1252 on this platform).
//
// The ANSI conversions and the NoThrow UTF-8 conversions never fail. The strict UTF-8 pair
// (Utf8ToWide, WideToUtf8) throws on ill-formed input. Below them sits a family of
// resumable converters between UTF-8, UTF-16 and UTF-32 that report through a result code
// and their cursors and never throw. Every function here is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------
// ANSI (Windows-1252)

// ANSI to UTF-16. length is in bytes, -1 meaning up to the terminating NUL; with an explicit
// length embedded NULs are converted too. Every byte converts: the five bytes Windows-1252
// leaves undefined become the C1 control of the same value. Empty for empty input, a null
// text or a length below -1.
std::u16string AnsiToWide(const char* text, int length);
// UTF-16 to ANSI; a character the code page lacks becomes "?" (one per surrogate pair).
// length -1: up to the NUL.
std::string WideToAnsi(const char16_t* text, int length);
// As above; *usedDefaultChar (when not null) tells whether any "?" stands for a character
// the code page lacks.
std::string WideToAnsi(const char16_t* text, int length, bool* usedDefaultChar);
// The whole string, embedded NULs included.
std::u16string AnsiStringToWide(const std::string& text);
std::string WideToAnsiString(const std::u16string& text);

// ---------------------------------------------------------------------------------------
// UTF-8 that never fails

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD (EF BF BD). length is an explicit
// unit count; a negative length gives the empty string.
std::string WideCharsToUtf8(const char16_t* text, int length);
std::string WideToUtf8NoThrow(const std::u16string& text);

// ---------------------------------------------------------------------------------------
// Strict UTF-8 pair

// Ill-formed input (a cut-short or illegal UTF-8 sequence, an unpaired surrogate) throws an
// exception derived from std::exception whose what() is "La falla!", the same for every cause
// and both directions. The result ends at the first NUL.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

// ---------------------------------------------------------------------------------------
// Resumable converters
//
// Each takes a source cursor (read and advanced), the source end (exclusive), a target
// cursor (read and advanced), the target end (exclusive) and a mode. Characters are
// converted one at a time and only written whole. When a converter stops, both cursors are
// left at the start of the character that stopped it, so the caller can resume with more
// room or more input. UTF-8 is handled as bytes, UTF-16 as char16_t units, UTF-32 as
// char32_t values.

enum ConvertResult : int {
  ConvertOk = 0,        // the whole source was converted
  SourceExhausted = 1,  // the source ends inside a character
  TargetExhausted = 2,  // the target has no room for the next character
  SourceIllegal = 3,    // an ill-formed character, or one that strict mode refuses
};

// 0 is strict; any other value is lenient. Lenient mode lets unpaired surrogates through.
enum ConvertMode : int {
  StrictConversion = 0,
  LenientConversion = 1,
};

// UTF-8 input: illegal sequences (overlong forms, encoded surrogates, values above 10FFFF)
// give SourceIllegal in both modes.
ConvertResult Utf8ToUtf16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                          char16_t* targetEnd, ConvertMode mode);
ConvertResult Utf8ToUtf32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                          char32_t* targetEnd, ConvertMode mode);
// UTF-16 input: an unpaired surrogate gives SourceIllegal in strict mode and is taken as its
// own value in lenient mode; a high surrogate as the last unit gives SourceExhausted.
ConvertResult Utf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, ConvertMode mode);
ConvertResult Utf16ToUtf32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                           char32_t* targetEnd, ConvertMode mode);
// UTF-32 input: a surrogate value gives SourceIllegal in strict mode (lenient: Utf32ToUtf8
// encodes it unchanged, Utf32ToUtf16 writes U+FFFD). A value above 10FFFF does not stop the
// conversion: Utf32ToUtf8 writes U+FFFD and records SourceIllegal; Utf32ToUtf16 records
// SourceIllegal and writes nothing in strict mode, writes U+FFFD in lenient mode. A recorded
// SourceIllegal is returned unless a later stop replaces it.
ConvertResult Utf32ToUtf8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, ConvertMode mode);
ConvertResult Utf32ToUtf16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                           char16_t* targetEnd, ConvertMode mode);

// Whether the length bytes at source form one legal UTF-8 sequence (length 1 to 4).
// The caller guarantees that length bytes are readable.
bool IsLegalUtf8(const uint8_t* source, int length);
// Takes the length from the lead byte; false when the sequence would run past sourceEnd.
bool IsLegalUtf8Sequence(const uint8_t* source, const uint8_t* sourceEnd);

// Length of the maximal subpart of an ill-formed UTF-8 sequence at source: the lead byte and
// the following bytes that could still begin a legal sequence (at least 1). Decoders that
// replace ill-formed input write one U+FFFD per maximal subpart. source < sourceEnd.
size_t Utf8MaximalSubpart(const uint8_t* source, const uint8_t* sourceEnd);
