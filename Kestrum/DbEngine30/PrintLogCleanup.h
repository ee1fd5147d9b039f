// The rules that pick the cut-off day of the print-log clean-up, kept apart from the database
// work so that they can be checked against any calendar.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// DefLogMaxReached values that select the age rule; every other value selects the size rule.
inline bool IsAgeCleanupRule(int32_t rule) { return rule == 2 || rule == 4; }

// Age rule: the local day at `days` × 24 hours before the local midnight of `today` (a DateID).
// That day and all earlier ones go. A summer-time change among the kept days keeps one more.
int32_t AgeRuleCutOffDay(int32_t today, int32_t days);

// Size rule: `days` holds each day's estimated size in bytes, newest day first. The first day at
// which the running total passes the limit (maxSizeMb MB) is the cut-off day; 0 when the total
// never passes it. Sums are 64-bit, so limits of 4096 MB and more work.
int32_t SizeRuleCutOffDay(const std::vector<std::pair<int32_t, int64_t>>& days, int32_t maxSizeMb);

// The estimate per day, newest first: 60 bytes a row and two a character of document name,
// data type and details text. A day without any details row estimates as NULL (read as 0).
// lengthFunction is the dialect's name of the text-length function.
std::u16string CleanupEstimateSql(const std::u16string& lengthFunction);

// The details text with its Images element emptied: the text up to and including the first
// "<Images", then ">", then the text from the next "</Images>" on. False, and the text left
// alone, when the element is missing, not closed, or already holds fewer than 2 characters
// once trimmed (the empty "<Images></Images>").
bool StripPageImages(const std::u16string& info, std::u16string& stripped);
