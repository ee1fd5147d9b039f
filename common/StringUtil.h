// The text functions called everywhere: trimming, splitting, replacing, shortening to a
// column width, reading and replacing content between markers, XML escaping, the "\u" form
// in which API requests carry XML in form fields, hex and base64 forms of bytes, SQL quoting,
// number formatting and MD5 in hex. None of them throws or reports failure; all are
// reentrant. Functions ending in "A" work on narrow (byte) text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The base64 alphabet of RFC 4648, "=" being the padding.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The text without blank characters (space, line feed, tab, carriage return) at either end.
std::u16string TrimWhitespace(std::u16string_view text);
std::string TrimWhitespaceA(std::string_view text);

// Appends the pieces of text between non-overlapping occurrences of separator to list (never
// clearing it); empty pieces only when keepEmpty. Returns the number of separators found. A
// text without the separator, an empty text or an empty separator appends nothing and gives 0.
int32_t SplitText(std::u16string_view text, std::u16string_view separator, std::vector<std::u16string>& list,
                  bool keepEmpty);
int32_t SplitTextA(std::string_view text, std::string_view separator, std::vector<std::string>& list,
                   bool keepEmpty);

// Replaces every occurrence of search, left to right; an inserted replacement is never
// searched again. An empty search text changes nothing.
void ReplaceAll(std::u16string& text, std::u16string_view search, std::u16string_view replacement);
void ReplaceAllA(std::string& text, std::string_view search, std::string_view replacement);

// The trimmed text; when longer than n, its first n - 4 characters and "..." (n - 1 in all).
// Callers pass n of 50 to 255.
std::u16string ShortenText(std::u16string_view text, int32_t n);
// As ShortenText, keeping the extension: the first characters, "..." in place of the last
// dot, and the extension, n - 1 characters in all. An extension that leaves no room is cut
// like any other text.
std::u16string ShortenFileName(std::u16string_view text, int32_t n);

// Marker operations. The closing marker is searched from the end of the opening marker found,
// or from the start of the text when the opening marker is missing.

// The text between open and close, or empty when either is missing.
std::u16string ExtractBetween(std::u16string_view text, std::u16string_view open, std::u16string_view close);
// As ExtractBetween with open searched from position; position is set to where open was
// found (not behind it), or -1. A negative position finds nothing.
std::u16string ExtractBetweenFrom(std::u16string_view text, int32_t& position, std::u16string_view open,
                                  std::u16string_view close);
// As ExtractBetween with open searched from the anchor's own position; empty when any of the
// three is missing.
std::u16string ExtractBetweenAfter(std::u16string_view text, std::u16string_view anchor, std::u16string_view open,
                                   std::u16string_view close);
// The text up to the end of open (nothing when open is missing), then content, then the text
// from close to the end (nothing when close is missing).
std::u16string ReplaceTagContent(std::u16string_view text, std::u16string_view open, std::u16string_view close,
                                 std::u16string_view content);
// As ReplaceTagContent with open searched from the anchor's position; when the anchor or open
// is missing the first part is empty.
std::u16string ReplaceTagContentAfter(std::u16string_view text, std::u16string_view anchor, std::u16string_view open,
                                      std::u16string_view close, std::u16string_view content);

// & < > ' " as entities.
std::u16string XmlEscape(std::u16string_view text);
// As XmlEscape, with every line feed turned into a space (carriage returns stay).
std::u16string XmlEscapeSingleLine(std::u16string_view text);
// The five entities back as characters, "&amp;" first (so "&amp;lt;" becomes "<"). Numeric
// character references stay as they are.
std::u16string XmlUnescape(std::u16string_view text);

// Every UTF-16 unit as "\u" and four lower-case hex digits.
std::string EscapeUnicode(std::u16string_view text);
// Splits the text at every "\u" and reads each piece of exactly four hex digits (either case)
// as one UTF-16 unit; pieces of any other length or with a non-hex digit are skipped. A text
// without "\u" gives the empty text.
std::u16string UnescapeUnicode(std::string_view text);

// Pairs of hex digits (either case, first digit high) as bytes; a last odd digit is dropped.
// Decoding ends at the first pair holding a character that is not a hex digit.
std::string HexToBytes(std::string_view hex);
// Every byte as two upper-case hex digits.
std::string BytesToHex(std::string_view bytes);

// Standard base64 with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Reads groups of four characters; an "=" ends decoding, missing padding is not required.
// Characters outside the alphabet (line breaks, blanks) are skipped; a last lone character
// carries too few bits for a byte and is dropped.
std::string Base64Decode(std::string_view text);

// Ready to stand between single quotes in SQL: two adjacent apostrophes are first taken as
// one already quoted, then every apostrophe is doubled. Only for texts the system builds
// itself: values from outside are bound as parameters, never quoted into statement text.
std::u16string SqlEscapeQuotes(std::u16string_view text);

// "%.<digits>f": the value with that many decimals (negative digits count as 0).
std::u16string FloatToTextDigits(double value, int32_t digits);

// MD5 of the text up to its first NUL byte as 32 upper-case hex digits.
std::string Md5Hex(const std::string& text);
