#include "deskutil/NumberText.h"

#include "common/Format.h"

std::u16string UIntToText(uint32_t value) { return Format(u"%u", value); }

std::u16string FormatRatio(float first, float second) {
  auto part = [](float v) { return v < 0 ? std::u16string(u"NA") : Format(u"%.3f", v); };
  return part(first) + u"/" + part(second);
}

std::u16string FormatRatioUInt(int32_t first, int32_t second) {
  auto part = [](int32_t v) { return v < 0 ? std::u16string(u"NA") : Format(u"%u", static_cast<uint32_t>(v)); };
  return part(first) + u"/" + part(second);
}
