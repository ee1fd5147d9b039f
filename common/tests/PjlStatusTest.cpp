#include "common/PjlStatus.h"

#include <gtest/gtest.h>

TEST(PjlStatusTest, SingleCodesAndRanges) {
  struct Case {
    int32_t code;
    const char16_t* text;
  } cases[] = {
      {10001, u"Ready (Online)"},
      {10031, u"Engine Cleaning"},
      {10008, u"Unknown PJL Error"},
      {10009, u"Unknown PJL Error"},
      {10012, u"Unknown PJL Error"},
      {0, u"Unknown PJL Error"},
      {-12001, u"Unknown PJL Error"},
      {11000, u"Background Paper Loading"},
      {11999, u"Background Paper Loading"},
      {12001, u"Tray Open"},
      {12002, u"Tray Lifting"},
      {12999, u"Tray Open"},
      {15001, u"Output Bin Full"},
      {15002, u"Output Bin Open"},
      {15003, u"Output Bin Broken"},
      {15010, u"Output Bin Error"},
      {15999, u"Output Bin Error"},
      {16000, u"Unknown PJL Error"},
      {20000, u"PJL Parser Errors"},
      {25999, u"PJL Parser Warnings"},
      {27500, u"PJL Semantic Errors"},
      {30016, u"PJL Auto-Continuable Conditions"},
      {32000, u"PJL File System Errors"},
      {35078, u"Potential Operator Intervention Conditions"},
      {40021, u"Operator Intervention Conditions"},
      {41202, u"Foreground Paper Loading"},
      {42000, u"Paper Jam"},
      {43999, u"Optional (External) Paper Handling Device"},
      {50000, u"Hardware Error"},
      {51000, u"Unknown PJL Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(PjlStatusText(c.code), c.text) << c.code;
}
