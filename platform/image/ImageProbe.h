// The size of an encoded picture, read from its header: PNG, GIF and JPEG. Nothing is decoded.
#pragma once

#include <cstdint>
#include <string_view>

struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The picture's size in pixels; 0 by 0 when the bytes are none of the three formats or end
// before the size.
ImageSize ProbeImageSize(std::string_view bytes);
