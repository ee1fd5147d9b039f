#include "Kestrum/DbEngine30/JobReasons.h"

#include "platform/text/CharsetConvert.h"

#include <gtest/gtest.h>

TEST(JobReasonsTest, PipelineNamesOfAssignedCodes) {
  const struct {
    JobReason code;
    const char16_t* name;
  } cases[] = {
      {0, u"OK"},
      {1, u"NO_CODE"},
      {10, u"QUOTA_USER"},
      {12, u"QUOTA_PRINTER"},
      {15, u"QUOTA_PRINTERGROUP"},
      {20, u"RESTRICTION_PAGESOVER_USER"},
      {23, u"RESTRICTION_DOCTITLE_USER"},
      {24, u"RESTRICTION_ONLYCOLOR_USER"},
      {32, u"RESTRICTION_COLOR_COMPUTER"},
      {34, u"RESTRICTION_ONLYCOLOR_COMPUTER"},
      {46, u"RESTRICTION_ONLYDUPLEX_PRINTER"},
      {51, u"RESTRICTION_SIZEOVER_USERGROUP"},
      {65, u"RESTRICTION_DUPLEX_COMPUTERGROUP"},
      {70, u"RESTRICTION_PAGESOVER_PRINTERGROUP"},
      {76, u"RESTRICTION_ONLYDUPLEX_PRINTERGROUP"},
      {100, u"UNKNOWN_USER"},
      {102, u"UNKNOWN_PRINTER"},
      {103, u"DISABLE_USER"},
      {105, u"DISABLE_PRINTER"},
      {110, u"SCRIPT"},
      {120, u"CANCEL_USER"},
      {130, u"PRINTER_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReasonCodeName(c.code), c.name) << c.code;
}

TEST(JobReasonsTest, UnassignedCodesHaveNoName) {
  for (JobReason code : {-1, 2, 9, 16, 19, 27, 29, 37, 57, 69, 77, 99, 106, 111, 119, 121, 129, 131, 1000})
    EXPECT_EQ(ReasonCodeName(code), u"NO_CODE") << code;
}

TEST(JobReasonsTest, MapHoldsTheFiftyNineCodesAndDiffersInThree) {
  std::map<JobReason, std::u16string> map{{5, u"stale"}, {999, u"other"}};
  BuildReasonCodeMap(map);
  BuildReasonCodeMap(map);
  EXPECT_EQ(map.size(), 59u);
  EXPECT_EQ(map.count(5), 0u);
  EXPECT_EQ(map.count(999), 0u);

  EXPECT_EQ(map.at(1), u"PRS_ADMINISTRATOR");
  EXPECT_EQ(map.at(70), u"REASON_RESTRICTION_PAGESOVER_PRINTERGROUP");
  EXPECT_EQ(map.at(130), u"REASON_PRINTER_ERROR");

  // Every other code has the pipeline's name, and the map has exactly the assigned codes.
  int differing = 0;
  for (JobReason code = -5; code <= 140; ++code) {
    const auto it = map.find(code);
    const std::u16string pipeline = ReasonCodeName(code);
    if (it == map.end()) {
      EXPECT_TRUE(pipeline == u"NO_CODE") << code;
      continue;
    }
    if (it->second != pipeline) {
      ++differing;
      EXPECT_TRUE(code == 1 || code == 70 || code == 130) << code;
    }
  }
  EXPECT_EQ(differing, 3);
}
