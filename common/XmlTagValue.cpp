#include "common/XmlTagValue.h"

#include <cstdlib>
#include <locale.h>

#include "common/StringUtil.h"

static bool IsDecimalNumber(std::u16string_view value) {
  if (value.empty()) return false;
  for (char16_t c : value)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Read in the C locale, so a program that switched to the user's locale still takes "1.5".
static bool IsWholeFloat(std::u16string_view value) {
  std::string narrow;
  for (char16_t c : value) {
    if (c == 0 || c > 0x7F) return false;  // never part of a number
    narrow += static_cast<char>(c);
  }
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) return false;
  const char* begin = narrow.c_str();
  char* end = nullptr;
  strtod_l(begin, &end, c_locale);
  return end != begin && *end == '\0';
}

bool ValidateXmlTagValue(std::u16string_view text, std::u16string_view open, std::u16string_view close,
                         std::u16string_view type, std::u16string& message) {
  if (text.find(open) == std::u16string_view::npos) {
    message = u"Not found tag " + std::u16string(open);
    return false;
  }
  if (text.find(close) == std::u16string_view::npos) {
    message = u"Not found tag " + std::u16string(close);
    return false;
  }
  // The type test reads the value trimmed: " 12 " is a whole number.
  const std::u16string value = TrimWhitespace(ExtractBetween(text, open, close));
  if (value.empty()) {
    message = u"Empty tag " + std::u16string(open);
    return false;
  }
  if ((type == u"float" || type == u"double") && !IsWholeFloat(value)) {
    message = u"Non float tag " + std::u16string(open);
    return false;
  }
  if (type == u"int" && !IsDecimalNumber(value)) {
    message = u"Non int tag " + std::u16string(open);
    return false;
  }
  message = u"OK";
  return true;
}
