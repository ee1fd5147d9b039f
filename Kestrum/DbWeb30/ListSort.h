// Sorting of the console's lists: the in-place Shell sort that every list shares, its gap
// sequence, and the small comparators the list comparators are built from.
//
// A comparator answers true when its first element must come after its second. Direction 1 is
// ascending (true when the first key is greater); any other direction is descending (true
// when the first key is smaller). Equal keys answer false.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int32_t kSortAscending = 1;
inline constexpr int32_t kSortDescending = 0;
inline constexpr int kShellSortGapSlots = 40;

// Fills table with Sedgewick's 1986 increments (1, 5, 19, 41, 109, ...) up to the first one g
// with 3 * g >= count and returns the index of the largest gap to sort with: lists of up to 15
// elements use the gap 1 alone, 16 to 57 the gaps 5 and 1, and so on.
int32_t ShellSortGaps(int32_t (&table)[kShellSortGapSlots], int64_t count);

// Sorts items in place. after(a, b) answers whether a must come after b. Not stable: elements
// that compare false both ways may change places.
template <typename T, typename After>
void ShellSort(std::vector<T>& items, After&& after) {
  int32_t gaps[kShellSortGapSlots];
  const int64_t n = static_cast<int64_t>(items.size());
  for (int32_t k = ShellSortGaps(gaps, n); k >= 0; --k) {
    const int64_t gap = gaps[k];
    for (int64_t i = gap; i < n; ++i) {
      T t = std::move(items[i]);
      int64_t j = i - gap;
      while (j >= 0 && after(items[j], t)) {
        items[j + gap] = std::move(items[j]);
        j -= gap;
      }
      items[j + gap] = std::move(t);
    }
  }
}

// Texts with A to Z folded, then by UTF-16 code unit.
bool CompareTextNoCase(std::u16string_view a, std::u16string_view b, int32_t direction);
bool CompareInts(int32_t a, int32_t b, int32_t direction);
bool CompareSums(int64_t a, int64_t b, int32_t direction);  // 64-bit totals
// Descending answers true also when either value is a NaN.
bool CompareFloats(float a, float b, int32_t direction);
bool CompareTimes(time_t a, time_t b, int32_t direction);

// "Less than" predicates for std::sort of whole event-log lines: ascending with LessNoCase,
// descending with GreaterNoCase.
bool LessNoCase(std::u16string_view a, std::u16string_view b);
bool GreaterNoCase(std::u16string_view a, std::u16string_view b);
