// The restriction check of the job pipeline: the first limit a job breaks refuses it.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/StringUtil.h"

#include <algorithm>

// Reason bases of the six sources, in the order they are tested.
static constexpr int32_t kSourceBase[6] = {20, 30, 40, 50, 60, 70};
static constexpr float kBytesPerMegabyte = 1048576.0f;

static std::u16string LowerAsciiLetters(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// The kind of the first limit of the record that the job breaks, or -1.
static int32_t BrokenLimit(const RestrictionRecord& r, const EntryRecord& entry) {
  if (r.IsPagesOver != 0 && static_cast<uint32_t>(r.PagesOver) < static_cast<uint32_t>(entry.TotalPages))
    return kRestrictPagesOver;
  if (r.IsSizeOver != 0 &&
      static_cast<float>(static_cast<uint32_t>(entry.JobSize)) / kBytesPerMegabyte > r.SizeMegOver)
    return kRestrictSizeOver;
  if (r.IsColor == 1 && entry.Color != 0) return kRestrictColor;
  if (r.IsColor == 2 && entry.Color == 0) return kRestrictOnlyColor;
  if (r.IsDuplex == 1 && entry.Duplex != 0) return kRestrictDuplex;
  if (r.IsDuplex == 2 && entry.Duplex == 0) return kRestrictOnlyDuplex;
  // Tested last although its code is 3: a job breaking the colour or duplex rule as well is
  // refused for that.
  if (r.IsDocTitle != 0 && CDbEngine::MatchDocTitleFilter(entry.Document, r.DocTitle) == 1) return kRestrictDocTitle;
  return -1;
}

int32_t CDbEngine::CheckRestrictions(const uint32_t (&ids)[6], const RestrictionRecord (&records)[6],
                                     EntryRecord& entry) {
  if (entry.Reason != 0) {
    entry.Status = 0;
    return 1;
  }
  for (int i = 0; i < 6; ++i) {
    if (ids[i] == 0) continue;
    const int32_t kind = BrokenLimit(records[i], entry);
    if (kind < 0) continue;
    entry.Reason = kSourceBase[i] + kind;
    entry.Status = 0;
    return 1;
  }
  return 0;
}

int32_t CDbEngine::MatchDocTitleFilter(std::u16string title, std::u16string patterns) {
  patterns = TrimWhitespace(patterns);
  if (!patterns.empty() && patterns.back() != u';') patterns += u';';
  title = TrimWhitespace(LowerAsciiLetters(std::move(title)));
  patterns = TrimWhitespace(LowerAsciiLetters(std::move(patterns)));
  std::vector<std::u16string> pieces;
  SplitText(patterns, u";", pieces, false);
  for (const auto& piece : pieces) {
    const std::u16string pattern = TrimWhitespace(piece);
    if (pattern.empty()) continue;
    if (title.find(pattern) != std::u16string::npos) return 1;
  }
  return 0;
}
