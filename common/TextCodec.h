// Text whose encoding is announced by a byte-order mark: detection, decoding to UTF-16 and
// encoding from it. The ANSI code page is Windows-1252. All functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Also the index of the table of byte-order marks.
enum class TextEncoding : int32_t {
  Ansi = 0,     // no mark
  Utf8 = 1,     // EF BB BF
  Utf16LE = 2,  // FF FE
  Utf16BE = 3,  // FE FF
};

// The encoding of one text, as found by DetectTextEncoding or as chosen by a caller.
struct TextEncodingInfo {
  TextEncoding encoding = TextEncoding::Ansi;
  bool hasBom = false;   // the text begins, or is to begin, with the encoding's mark
  size_t bomLength = 0;  // bytes that decoding skips at the start
  bool detected = false; // true only when DetectTextEncoding found a mark

  TextEncodingInfo() = default;
  // bomLength is the mark's length when hasBom is true, else 0.
  TextEncodingInfo(TextEncoding encoding, bool hasBom);
};

struct DecodedText {
  bool ok = true;       // false when the conversion failed; the text is then empty
  std::u16string text;
};

struct EncodedText {
  bool ok = true;                // false when the conversion failed; the bytes are then empty
  std::string bytes;             // the mark included
  bool usedDefaultChar = false;  // Ansi only: some character was written as "?"
};

// The byte-order mark of an encoding (empty for Ansi).
std::string ByteOrderMark(TextEncoding encoding);

// Looks for the marks of Utf8, Utf16LE and Utf16BE, in this order; a text without one keeps
// defaultEncoding. A UTF-32LE mark reads as the Utf16LE mark.
TextEncodingInfo DetectTextEncoding(const std::string& bytes, TextEncoding defaultEncoding);
TextEncodingInfo DetectTextEncodingBytes(const void* bytes, TextEncoding defaultEncoding, size_t count);

// Skips info.bomLength bytes (whatever hasBom says) and decodes the rest. Ansi and UTF-16 never
// fail (a last odd byte of UTF-16 is ignored); ill-formed UTF-8 becomes U+FFFD, one per maximal
// ill-formed subpart.
DecodedText DecodeText(const std::string& bytes, const TextEncodingInfo& info);
// count -1: measured with TextByteLength.
DecodedText DecodeTextBytes(const void* bytes, int64_t count, TextEncoding encoding, size_t bomLength);

// The mark (when info.hasBom) followed by the encoded text. Unpaired surrogates become U+FFFD
// in UTF-8 and "?" in Ansi.
EncodedText EncodeText(const std::u16string& text, const TextEncodingInfo& info);
// count -1: up to the first 0000 unit.
EncodedText EncodeTextChars(const char16_t* units, TextEncoding encoding, bool hasBom, int64_t count);

// Bytes up to the first NUL byte (Ansi, Utf8) or twice the units up to the first 0000 unit
// (the UTF-16 encodings).
size_t TextByteLength(const void* bytes, TextEncoding encoding);

// Writes each pair of bytes in the opposite order; a last odd byte is left alone. source and
// target may be the same.
void SwapBytePairs(const void* source, void* target, size_t count);
