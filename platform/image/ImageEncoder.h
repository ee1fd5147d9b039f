// Pictures encoded by MIME type: "image/png" (libpng), "image/jpeg" (libjpeg, with a quality
// of 1 to 100) and "image/gif" (giflib, colours mapped onto a fixed 256-colour palette).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The width x height picture of 32-bit ARGB pixels (blue in bits 0-7, alpha ignored), rows
// `stride` bytes apart, as an image file of that type; "" for another type or a failure.
std::string EncodeImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                        std::u16string_view mimeType, int32_t quality);
