#include "Kestrum/DbWeb30/ListSearch.h"

#include "common/TextNumber.h"

#include <cmath>

namespace {

char16_t FoldChar(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

}  // namespace

int32_t ParseSearchOper(std::u16string_view name) {
  static constexpr std::u16string_view kNames[] = {u"bw", u"eq", u"ne", u"lt", u"le", u"gt", u"ge",
                                                   u"ew", u"cn", u"bn", u"in", u"ni", u"en", u"nc"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (name == kNames[i]) return static_cast<int32_t>(i + 1);
  }
  return kSearchNone;
}

std::u16string FoldAsciiCase(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = FoldChar(c);
  return folded;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldChar(a[i]), y = FoldChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool MatchText(std::u16string_view value, std::u16string_view search, int32_t oper) {
  const std::u16string v = FoldAsciiCase(value), s = FoldAsciiCase(search);
  const size_t found = v.find(s);
  const bool endsWith = s.size() <= v.size() && v.compare(v.size() - s.size(), s.size(), s) == 0;
  switch (oper) {
    case kSearchBeginsWith: return found == 0;
    case kSearchEqual: return v == s;
    case kSearchNotEqual: return v != s;
    case kSearchLess: return v < s;
    case kSearchLessOrEqual: return v <= s;
    case kSearchGreater: return v > s;
    case kSearchGreaterOrEqual: return v >= s;
    case kSearchEndsWith: return endsWith;
    case kSearchContains:
    case kSearchIn: return found != std::u16string::npos;
    case kSearchNotBeginsWith: return found != 0;
    case kSearchNotIn:
    case kSearchNotContains: return found == std::u16string::npos;
    case kSearchNotEndsWith: return !endsWith;
    default: return true;
  }
}

namespace {

template <typename T>
bool MatchNumber(T value, T search, int32_t oper) {
  switch (oper) {
    case kSearchEqual: return value == search;
    case kSearchNotEqual: return value != search;
    case kSearchLess: return value < search;
    case kSearchLessOrEqual: return value <= search;
    case kSearchGreater: return value > search;
    case kSearchGreaterOrEqual: return value >= search;
    default: return true;
  }
}

}  // namespace

bool MatchFloat(float value, float search, int32_t oper) { return MatchNumber(value, search, oper); }
bool MatchInt(int32_t value, int32_t search, int32_t oper) { return MatchNumber(value, search, oper); }

int32_t SearchTextToInt(std::u16string_view text) { return WideTextToInt(text); }
float SearchTextToFloat(std::u16string_view text) { return static_cast<float>(WideTextToDouble(text)); }
