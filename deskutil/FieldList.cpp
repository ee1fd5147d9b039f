#include "deskutil/FieldList.h"

#include <string_view>

bool IsWideSpace(char16_t c) {
  if (c == u' ' || (c >= u'\t' && c <= u'\r')) return true;
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

static std::u16string_view TrimWideSpace(std::u16string_view s) {
  while (!s.empty() && IsWideSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsWideSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The fields of text in order, untrimmed; there is always at least one.
static std::vector<std::u16string_view> Fields(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t sep = text.find(separator, start);
    if (sep == std::u16string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, sep - start));
    start = sep + 1;
  }
}

void SplitList(const std::u16string& text, std::vector<std::u16string>& list, char16_t separator) {
  list.clear();
  for (std::u16string_view field : Fields(text, separator)) list.emplace_back(TrimWideSpace(field));
}

bool ExtractField(std::u16string& out, const char16_t* source, int index, char16_t separator) {
  if (!source) return false;
  out.clear();
  if (index < 0) return false;
  std::u16string_view text(source);
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t sep = text.find(separator, start);
    if (sep == std::u16string_view::npos) return false;
    start = sep + 1;
  }
  out.assign(text.substr(start, text.find(separator, start) - start));
  return true;
}
