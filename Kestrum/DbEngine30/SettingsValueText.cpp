#include "Kestrum/DbEngine30/SettingsValueText.h"

#include <charconv>
#include <limits>
#include <string>

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

}  // namespace

int32_t LeadingInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

float LeadingFloat(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  std::string ascii;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') ascii += '-';
    ++i;
  }
  // Only the characters a decimal number can hold; from_chars stops where the number ends.
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    bool exponentSign = (c == u'+' || c == u'-') && !ascii.empty() && (ascii.back() == 'e' || ascii.back() == 'E');
    if ((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || exponentSign)
      ascii += static_cast<char>(c);
    else
      break;
  }
  float value = 0;
  auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::general);
  if (result.ec != std::errc()) return 0;
  return value;
}
