#include "Kestrum/DbEngine30/DbEngine.h"

#include "platform/text/CharsetConvert.h"

#include <gtest/gtest.h>

namespace {

// Six sources (user, computer, printer and their groups), all with a restriction id, none
// limiting; a job of 5 black-and-white simplex pages of 1000 bytes.
struct Scene {
  uint32_t ids[6] = {1, 2, 3, 4, 5, 6};
  RestrictionRecord records[6];
  EntryRecord entry;
  Scene() {
    entry.TotalPages = 5;
    entry.JobSize = 1000;
    entry.Document = u"Quarterly figures.xlsx";
    entry.Status = 1;
  }
  int32_t Check() { return CDbEngine::CheckRestrictions(ids, records, entry); }
};

}  // namespace

TEST(RestrictionCheckTest, EachLimitRefusesWithItsCode) {
  struct Case {
    const char* what;
    int source;
    void (*limit)(RestrictionRecord&);
    void (*job)(EntryRecord&);
    JobReason reason;  // 0: passes
  } cases[] = {
      {"11 pages over 10", 0, [](RestrictionRecord& r) { r.IsPagesOver = 1; r.PagesOver = 10; },
       [](EntryRecord& e) { e.TotalPages = 11; }, 20},
      {"10 pages at 10", 0, [](RestrictionRecord& r) { r.IsPagesOver = 1; r.PagesOver = 10; },
       [](EntryRecord& e) { e.TotalPages = 10; }, 0},
      {"limit off", 0, [](RestrictionRecord& r) { r.PagesOver = 1; }, [](EntryRecord& e) { e.TotalPages = 11; }, 0},
      {"1 MB + 1 byte", 5, [](RestrictionRecord& r) { r.IsSizeOver = 1; r.SizeMegOver = 1.0f; },
       [](EntryRecord& e) { e.JobSize = 1048577; }, 71},
      {"exactly 1 MB", 5, [](RestrictionRecord& r) { r.IsSizeOver = 1; r.SizeMegOver = 1.0f; },
       [](EntryRecord& e) { e.JobSize = 1048576; }, 0},
      {"colour not allowed", 1, [](RestrictionRecord& r) { r.IsColor = 1; }, [](EntryRecord& e) { e.Color = 1; }, 32},
      {"black and white allowed", 1, [](RestrictionRecord& r) { r.IsColor = 1; }, [](EntryRecord&) {}, 0},
      {"only colour", 1, [](RestrictionRecord& r) { r.IsColor = 2; }, [](EntryRecord&) {}, 34},
      {"duplex not allowed", 2, [](RestrictionRecord& r) { r.IsDuplex = 1; }, [](EntryRecord& e) { e.Duplex = 1; },
       45},
      {"only duplex", 3, [](RestrictionRecord& r) { r.IsDuplex = 2; }, [](EntryRecord&) {}, 56},
      {"title", 4, [](RestrictionRecord& r) { r.IsDocTitle = 1; r.DocTitle = u"figures"; }, [](EntryRecord&) {}, 63},
      {"title list off", 4, [](RestrictionRecord& r) { r.DocTitle = u"figures"; }, [](EntryRecord&) {}, 0},
      {"colour before title", 2,
       [](RestrictionRecord& r) { r.IsColor = 1; r.IsDocTitle = 1; r.DocTitle = u"figures"; },
       [](EntryRecord& e) { e.Color = 1; }, 42},
      {"duplex before title", 2,
       [](RestrictionRecord& r) { r.IsDuplex = 1; r.IsDocTitle = 1; r.DocTitle = u"figures"; },
       [](EntryRecord& e) { e.Duplex = 1; }, 45},
      {"pages of a negative count", 0, [](RestrictionRecord& r) { r.IsPagesOver = 1; r.PagesOver = 10; },
       [](EntryRecord& e) { e.TotalPages = -1; }, 20},
  };
  for (const auto& c : cases) {
    Scene s;
    c.limit(s.records[c.source]);
    c.job(s.entry);
    EXPECT_EQ(s.Check(), c.reason != 0 ? 1 : 0) << c.what;
    EXPECT_EQ(s.entry.Reason, c.reason) << c.what;
    EXPECT_EQ(s.entry.Status, c.reason != 0 ? 0 : 1) << c.what;
  }
}

TEST(RestrictionCheckTest, SourcesInOrderAndZeroIdsSkipped) {
  Scene s;
  s.entry.TotalPages = 11;
  s.entry.Color = 1;
  s.records[0].IsPagesOver = 1;
  s.records[2].IsColor = 1;
  EXPECT_EQ(s.Check(), 1);
  EXPECT_EQ(s.entry.Reason, 20);

  Scene skipped;
  skipped.entry.TotalPages = 11;
  skipped.entry.Color = 1;
  skipped.records[0].IsPagesOver = 1;
  skipped.records[2].IsColor = 1;
  skipped.ids[0] = 0;
  EXPECT_EQ(skipped.Check(), 1);
  EXPECT_EQ(skipped.entry.Reason, 42);
  skipped.entry.Reason = 0;
  skipped.ids[2] = 0;
  EXPECT_EQ(skipped.Check(), 0);
}

TEST(RestrictionCheckTest, EarlierReasonRefusesUntested) {
  Scene s;
  s.entry.Reason = 110;
  EXPECT_EQ(s.Check(), 1);
  EXPECT_EQ(s.entry.Status, 0);
  EXPECT_EQ(s.entry.Reason, 110);
}

TEST(RestrictionCheckTest, TitleFilter) {
  const struct {
    const char16_t* title;
    const char16_t* patterns;
    int32_t match;
  } cases[] = {
      {u"Monthly REPORT.pdf", u"report; Invoice", 1},
      {u"invoice 12", u"report; Invoice", 1},
      {u"Inv", u"report; Invoice", 0},
      {u"anything", u"", 0},
      {u"anything", u";;", 0},
      {u"Xerox test", u"x", 1},
      {u"box", u"x", 1},
      {u"nothing", u"x", 0},
      {u"xx abc yy", u"abc;  ;def", 1},
      {u"def", u"abc;  ;def", 1},
      {u"  ", u"abc;  ;def", 0},
      {u"a b", u"abc;  ;def", 0},
      {u"\u00e9t\u00e9", u"\u00c9", 0},
      {u"\u00c9t\u00e9", u"\u00c9", 1},
      {u"budget\t", u"\r\n get \t", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CDbEngine::MatchDocTitleFilter(c.title, c.patterns), c.match)
        << WideToUtf8NoThrow(c.title) << " / " << WideToUtf8NoThrow(c.patterns);
}
