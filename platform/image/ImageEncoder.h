// Pictures encoded by MIME type: "image/png" (libpng), "image/jpeg" (libjpeg, with a quality
// of 1 to 100), "image/gif" (giflib, colours mapped onto a fixed 256-colour palette) and
// "image/bmp" (a file header before the packed bitmap below).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The width x height picture of 32-bit ARGB pixels (blue in bits 0-7, alpha ignored), rows
// `stride` bytes apart, as an image file of that type; "" for another type or a failure.
std::string EncodeImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                        std::u16string_view mimeType, int32_t quality);

// The picture as a packed device-independent bitmap, the form metafiles and BMP files carry:
// a 40-byte BITMAPINFOHEADER (24 bits a pixel, uncompressed, rows bottom-up) and the rows,
// blue-green-red, each padded to 4 bytes. "" for a picture without pixels or one whose rows
// would not fit in 4 GiB.
std::string EncodeDib(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride);
