#include "Grisholt/ConnectorSettings.h"

#include <gtest/gtest.h>

#include "Grisholt/tests/ConnectorTestSupport.h"

namespace {

class ConnectorSettingsTest : public ::testing::Test {
 protected:
  static uint32_t Registry(const char16_t* name, RegRoot root = HKEY_LOCAL_MACHINE,
                           std::u16string_view key = kConnectorKey) {
    uint32_t value = 0xDEAD;
    RegGetDword(root, key, name, value, 0xDEAD);
    return value;
  }
  ConnectorEnvironment env_;
};

TEST_F(ConnectorSettingsTest, ReadersApplyTheirDefaultsAndRanges) {
  struct Case {
    const char16_t* name;
    int64_t stored;  // -1: not stored
    uint32_t (*reader)();
    uint32_t expected;
  } cases[] = {
      {u"PrsQueryPause", -1, ReadPrsQueryPause, 5},       {u"PrsQueryPause", 0, ReadPrsQueryPause, 0},
      {u"PrsQueryPause", 61, ReadPrsQueryPause, 10},      {u"PrsPrintIfEndTime", 3, ReadPrsPrintIfEndTime, 2},
      {u"PrsPrintIfEndTime", 0, ReadPrsPrintIfEndTime, 0}, {u"PrsWaitSeconds", 2000, ReadPrsWaitSeconds, 180},
      {u"PrsWaitSeconds", 0, ReadPrsWaitSeconds, 180},    {u"PrsWaitSeconds", 1000, ReadPrsWaitSeconds, 1000},
      {u"ConnectorHostNotAvail", -1, ReadConnectorHostNotAvail, 1},
  };
  for (const Case& c : cases) {
    RegKey::Open(HKEY_LOCAL_MACHINE, kConnectorKey).DeleteValue(c.name);
    if (c.stored >= 0) {
      ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, c.name, uint32_t(c.stored)));
    }
    EXPECT_EQ(c.expected, c.reader()) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                      << " " << c.stored;
  }
  EXPECT_EQ(1, ReadRecalcEnable());
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"RecalcEnable", 2));
  EXPECT_EQ(0, ReadRecalcEnable());
}

TEST_F(ConnectorSettingsTest, ApplyingADocumentWritesTheSevenValues) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(
      u"<connectorsettings><DefWhenCheckUpdate>3</DefWhenCheckUpdate><AutoUpdate>1</AutoUpdate>"
      u"<PrsMode>2</PrsMode><PrsWaitSeconds>2000</PrsWaitSeconds><PrsPrintIfEndTime>1</PrsPrintIfEndTime>"
      u"<PrsQueryPause> 7x</PrsQueryPause><RecalcEnable>abc</RecalcEnable>"
      u"<x><PrsMode>0</PrsMode></x></connectorsettings>"));
  std::atomic<int32_t> recalc{1};
  ApplyConnectorSettings(doc, recalc);
  EXPECT_EQ(1u, Registry(u"PrsMode"));  // 2 is "on"; the later element does not count
  EXPECT_EQ(2000u, Registry(u"PrsWaitSeconds"));
  EXPECT_EQ(180u, ReadPrsWaitSeconds());  // stored as sent, checked at use
  EXPECT_EQ(1u, Registry(u"PrsPrintIfEndTime"));
  EXPECT_EQ(7u, Registry(u"PrsQueryPause"));
  EXPECT_EQ(0u, Registry(u"RecalcEnable"));
  EXPECT_EQ(0, recalc.load());
  EXPECT_EQ(1u, Registry(u"AutoUpdate"));
  EXPECT_EQ(3u, Registry(u"DefWhenCheckUpdate"));

  // Missing elements leave the values alone.
  CXmlDocument partial;
  ASSERT_TRUE(partial.ParseText(u"<updateconnectorsettings><RecalcEnable>1</RecalcEnable></updateconnectorsettings>"));
  ApplyConnectorSettings(partial, recalc);
  EXPECT_EQ(1, recalc.load());
  EXPECT_EQ(2000u, Registry(u"PrsWaitSeconds"));
}

TEST(ConnectorSettingsNoKeyTest, WithoutTheConnectorKeyTheProductKeyTakesTheValues) {
  ConnectorEnvironment env(false);
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(u"<connectorsettings><PrsQueryPause>9</PrsQueryPause></connectorsettings>"));
  std::atomic<int32_t> recalc{1};
  ApplyConnectorSettings(doc, recalc);
  uint32_t value = 0;
  EXPECT_EQ(1, RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PrsQueryPause", value, 0));
  EXPECT_EQ(9u, value);
}

}  // namespace
