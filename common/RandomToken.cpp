#include "common/RandomToken.h"

#include <cstdint>

#include "platform/random/RandomBytes.h"

namespace {

const char16_t kAlphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const unsigned kAlphabetSize = 62;
// Bytes from here up are dropped, so that every character is equally likely (248 = 4 * 62).
const unsigned kByteLimit = 256 - 256 % kAlphabetSize;

}  // namespace

std::u16string MakeRandomToken(int count) {
  std::u16string token;
  if (count <= 0) return token;
  token.reserve(static_cast<size_t>(count));
  uint8_t bytes[64];
  while (token.size() < static_cast<size_t>(count)) {
    if (!FillRandomBytes(bytes, sizeof bytes)) return {};
    for (uint8_t b : bytes) {
      if (b >= kByteLimit) continue;
      token += kAlphabet[b % kAlphabetSize];
      if (token.size() == static_cast<size_t>(count)) break;
    }
  }
  return token;
}
