#include "Kestrum/DbWeb30/ListSort.h"

#include "Kestrum/DbWeb30/ListSearch.h"

#include <limits>

int32_t ShellSortGaps(int32_t (&table)[kShellSortGapSlots], int64_t count) {
  for (int s = 0; s < kShellSortGapSlots; ++s) {
    int64_t gap;
    if (s % 2 == 0) {
      gap = 9 * (int64_t{1} << s) - 9 * (int64_t{1} << (s / 2)) + 1;
    } else {
      gap = 8 * (int64_t{1} << s) - 6 * (int64_t{1} << ((s + 1) / 2)) + 1;
    }
    // No list comes near the 32-bit limit before the filling stops; the clamp keeps the
    // table's entries meaningful even so.
    table[s] = static_cast<int32_t>(std::min<int64_t>(gap, std::numeric_limits<int32_t>::max()));
    if (3 * gap >= count || gap >= std::numeric_limits<int32_t>::max()) return s > 0 ? s - 1 : 0;
  }
  return kShellSortGapSlots - 1;
}

bool CompareTextNoCase(std::u16string_view a, std::u16string_view b, int32_t direction) {
  const int order = CompareNoCase(a, b);
  return direction == kSortAscending ? order > 0 : order < 0;
}

bool CompareInts(int32_t a, int32_t b, int32_t direction) { return direction == kSortAscending ? a > b : a < b; }

bool CompareSums(int64_t a, int64_t b, int32_t direction) { return direction == kSortAscending ? a > b : a < b; }

bool CompareFloats(float a, float b, int32_t direction) {
  if (a == b) return false;
  return direction == kSortAscending ? a > b : !(a > b);
}

bool CompareTimes(time_t a, time_t b, int32_t direction) { return direction == kSortAscending ? a > b : a < b; }

bool LessNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) < 0; }
bool GreaterNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) > 0; }
