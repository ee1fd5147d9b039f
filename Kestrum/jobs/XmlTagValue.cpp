#include "Kestrum/jobs/XmlTagValue.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "common/StringUtil.h"

static bool IsWholeFloat(std::u16string_view value) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string narrow;
  for (char16_t c : value) {
    if (c == 0 || c >= 0x80) return false;
    narrow += static_cast<char>(c);
  }
  char* end = nullptr;
  strtod_l(narrow.c_str(), &end, cLocale);
  return end != narrow.c_str() && *end == '\0';
}

static bool IsDigits(std::u16string_view value) {
  if (value.empty()) return false;
  for (char16_t c : value)
    if (c < u'0' || c > u'9') return false;
  return true;
}

bool ValidateXmlTagValue(std::u16string_view text, std::u16string_view open, std::u16string_view close,
                         std::u16string_view kind, std::u16string& message) {
  if (text.find(open) == std::u16string_view::npos) {
    message = u"Not found tag " + std::u16string(open);
    return false;
  }
  if (text.find(close) == std::u16string_view::npos) {
    message = u"Not found tag " + std::u16string(close);
    return false;
  }
  std::u16string value = ExtractBetween(text, open, close);
  if (TrimWhitespace(value).empty()) {
    message = u"Empty tag " + std::u16string(open);
    return false;
  }
  if ((kind == u"float" || kind == u"double") && !IsWholeFloat(value)) {
    message = u"Non float tag " + std::u16string(open);
    return false;
  }
  if (kind == u"int" && !IsDigits(value)) {
    message = u"Non int tag " + std::u16string(open);
    return false;
  }
  message = u"OK";
  return true;
}
