#include "common/Registry.h"

#include "platform/text/CharsetConvert.h"

#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;


class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey)); }
  void SetRaw(std::u16string_view name, uint32_t type, std::vector<uint8_t> data) {
    ASSERT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, kProductKey).SetValue(name, type, data.data(), data.size()));
  }
  std::vector<uint8_t> Raw(std::u16string_view name) {
    RegValue v;
    EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, kProductKey).QueryValue(name, v));
    return v.data;
  }
  TestEnvironment env_;
};

TEST_F(RegistryTest, DwordReadsTheBytesOfAnyValueUpToFour) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"One", u"1"), 1);
  SetRaw(u"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  SetRaw(u"Short", REG_BINARY, {0x34, 0x12});
  SetRaw(u"Nothing", REG_BINARY, {});
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Neg", 0xFFFFFFFEu), 1);
  struct Case {
    const char16_t* name;
    int result;
    int value;
  } cases[] = {
      {u"One", 1, 49},  // "1" and its terminator: 31 00 00 00
      {u"Q", 0, -7},    // 8 bytes do not fit
      {u"Short", 1, 0x1234},
      {u"Nothing", 1, 0},
      {u"Neg", 1, -2},
      {u"Missing", 0, -7},
  };
  for (const Case& c : cases) {
    int v = 12345;
    EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, c.name, v, -7), c.result) << WideToUtf8(c.name);
    EXPECT_EQ(v, c.value) << WideToUtf8(c.name);
  }
  uint32_t u = 0;
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"neg", u, 3u), 1);
  EXPECT_EQ(u, 0xFFFFFFFEu);
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, u"Software\\Missing", u"Neg", u, 3u), 0);
  EXPECT_EQ(u, 3u);
}

TEST_F(RegistryTest, StringReadsAnyDataUpToItsFirstNul) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Empty", u""), 1);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Dir", u"C:\\Velmora \u20ac"), 1);
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Dword", 0x2A), 1);
  SetRaw(u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  SetRaw(u"Expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0});
  SetRaw(u"Odd", REG_SZ, {'a', 0, 'b'});  // no terminator, odd size
  struct Case {
    const char16_t* name;
    int result;
    std::u16string value;
  } cases[] = {
      {u"Empty", 1, u""},  // empty, not the default
      {u"Dir", 1, u"C:\\Velmora \u20ac"},
      {u"Dword", 1, u"*"},
      {u"Multi", 1, u"a"},
      {u"Expand", 1, u"%X%"},
      {u"Odd", 1, u"ab"},
      {u"Missing", 0, u"def"},
  };
  for (const Case& c : cases) {
    std::u16string out = u"stale";
    EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, c.name, out, u"def"), c.result) << WideToUtf8(c.name);
    EXPECT_EQ(out, c.value);
  }
  EXPECT_EQ(Raw(u"Empty"), (std::vector<uint8_t>{0, 0}));  // an empty REG_SZ is 2 bytes
  std::u16string out;
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Missing", u"Dir", out, u"def"), 0);
  EXPECT_EQ(out, u"def");
}

TEST_F(RegistryTest, NarrowReaderGivesAnsiText) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"Gr\u00fc\u00dfe \u20ac \u4e2d"), 1);
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Dword", 0x00434241), 1);
  std::string out;
  EXPECT_EQ(RegGetStringA(HKEY_LOCAL_MACHINE, "Software\\Brannoch\\Velmora4", "Lang", out, "x"), 1);
  EXPECT_EQ(out, "Gr\xFC\xDF" "e \x80 ?");
  EXPECT_EQ(RegGetStringA(HKEY_LOCAL_MACHINE, "Software\\Brannoch\\Velmora4", "Dword", out, "x"), 1);
  EXPECT_EQ(out, "ABC");
  EXPECT_EQ(RegGetStringA(HKEY_LOCAL_MACHINE, "Software\\Brannoch\\Velmora4", "Missing", out, "x"), 0);
  EXPECT_EQ(out, "x");
}

TEST_F(RegistryTest, WritersNeverCreateKeys) {
  EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\VelmoraConnector4", u"A", u"x"), 0);
  EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\VelmoraConnector4", u"A", 1), 0);
  EXPECT_EQ(RegSetDword(HKEY_CURRENT_USER, kProductKey, u"A", 1), 0);
  EXPECT_FALSE(fs::exists(env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4"));
  EXPECT_FALSE(fs::exists(env_.registry() + "/HKEY_CURRENT_USER"));
  int v;
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\VelmoraConnector4", u"A", v, 0), 0);
}

TEST_F(RegistryTest, WritesReplaceAndKeepOtherValues) {
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"MonitoringPeriod", 10), 1);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"en"), 1);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"de"), 1);
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", 5), 1);  // a value may change its type
  int v = 0;
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", v, 0), 1);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"MonitoringPeriod", v, 0), 1);
  EXPECT_EQ(v, 10);
}

TEST_F(RegistryTest, CorruptValuesFileReadsAsAbsent) {
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"LogEnable", 1), 1);
  std::ofstream(env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values", std::ios::trunc)
      << "REGEDIT4\n\"LogEnable\"=dword:1\n\"Broken\"=dword:\n";
  int v = 0;
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"LogEnable", v, 7), 0);
  EXPECT_EQ(v, 7);
  std::u16string s;
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogEnable", s, u"d"), 0);
  EXPECT_EQ(s, u"d");
  EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"LogEnable", 0), 0);
}

TEST_F(RegistryTest, EnumeratesSubkeys) {
  std::vector<std::u16string> list{u"stale"};
  EXPECT_EQ(RegEnumSubkeys(RegKey::Open(HKEY_LOCAL_MACHINE, kProductKey), list), 1);
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\VelmoraConnector4"));
  EXPECT_EQ(RegEnumSubkeys(RegKey::Open(HKEY_LOCAL_MACHINE, u"Software\\Brannoch"), list), 1);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"Velmora4", u"VelmoraConnector4"}));
  EXPECT_EQ(RegEnumSubkeys(HKEY_USERS, list), 1);  // no hive folder: no subkeys
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(RegEnumSubkeys(RegKey::Open(HKEY_LOCAL_MACHINE, u"Missing"), list), 1);
  EXPECT_TRUE(list.empty());
}
