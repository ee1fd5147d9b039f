#include "platform/image/ImageProbe.h"

namespace {

uint32_t Byte(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }
uint32_t Be16(std::string_view b, size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
uint32_t Le16(std::string_view b, size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }
uint32_t Be32(std::string_view b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }

ImageSize Jpeg(std::string_view b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (Byte(b, at) != 0xFF) return {};
    const uint32_t marker = Byte(b, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const uint32_t length = Be16(b, at + 2);
    // Start-of-frame markers carry the size; C4, C8 and CC are tables.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return {};
      return {static_cast<int32_t>(Be16(b, at + 7)), static_cast<int32_t>(Be16(b, at + 5))};
    }
    if (length < 2) return {};
    at += 2 + length;
  }
  return {};
}

}  // namespace

ImageSize ProbeImageSize(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && b.substr(12, 4) == "IHDR") {
    const uint32_t w = Be32(b, 16), h = Be32(b, 20);
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return {};
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
  }
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return {static_cast<int32_t>(Le16(b, 6)), static_cast<int32_t>(Le16(b, 8))};
  if (b.size() >= 4 && Byte(b, 0) == 0xFF && Byte(b, 1) == 0xD8) return Jpeg(b);
  return {};
}
