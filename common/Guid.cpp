#include "common/Guid.h"

#include <cstdint>

#include "common/Format.h"
#include "platform/random/RandomBytes.h"

std::u16string NewGuidTextDashed() {
  uint8_t b[16];
  if (!FillRandomBytes(b, sizeof b)) return {};
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  uint32_t data1 = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  uint16_t data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  uint16_t data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::u16string text = Format(u"%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
                               b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}
