#include "platform/text/Utf16Text.h"

#include <cstdint>

#include "platform/text/CharsetConvert.h"

bool PlatformUtf8ToUtf16(std::string_view utf8, std::u16string& out) {
  out.assign(utf8.size(), u'\0');
  const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
  char16_t* dst = out.data();
  if (Utf8ToUtf16(&src, src + utf8.size(), &dst, out.data() + out.size(), StrictConversion) != ConvertOk) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return true;
}

std::string PlatformUtf16ToUtf8(std::u16string_view text, bool* exact) {
  std::string out(text.size() * 3, '\0');
  const char16_t* src = text.data();
  auto* begin = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* dst = begin;
  bool clean = Utf16ToUtf8(&src, src + text.size(), &dst, begin + out.size(), StrictConversion) == ConvertOk;
  if (exact) *exact = clean;
  if (!clean) return WideCharsToUtf8(text.data(), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(dst - begin));
  return out;
}
