#include "deskutil/NativeRegistry.h"

#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

static const char16_t kKey[] = u"Software\\Brannoch\\Velmora4";

class NativeRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kKey)); }
  void SetRaw(std::u16string_view name, uint32_t type, std::vector<uint8_t> data) {
    ASSERT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, kKey).SetValue(name, type, data.data(), data.size()));
  }
  std::string KeyFolder() const { return env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4"; }
  TestEnvironment env_;
};

TEST_F(NativeRegistryTest, ReadersGiveTheDataOrTheDefault) {
  SetRaw(u"Five", REG_DWORD, {5, 0, 0, 0});
  SetRaw(u"Quad", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  SetRaw(u"Short", REG_BINARY, {0x34, 0x12});
  SetRaw(u"Empty", REG_SZ, {0, 0});
  SetRaw(u"Lang", REG_SZ, {'d', 0, 'e', 0, 0, 0});
  SetRaw(u"One", REG_SZ, {'1', 0, 0, 0});
  SetRaw(u"Two", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  struct Case {
    const char16_t* key;
    const char16_t* name;
    bool dwordOk;
    uint32_t dword;
    bool textOk;
    std::u16string text;
  } cases[] = {
      {kKey, u"Five", true, 5, true, u"\u0005"},
      {kKey, u"fIVE", true, 5, true, u"\u0005"},  // names match without regard to case
      {u"software\\BRANNOCH\\velmora4", u"Five", true, 5, true, u"\u0005"},
      {kKey, u"Quad", false, 77, true, u"\u0001"},  // longer than four bytes: no DWORD
      {kKey, u"Short", true, 0x1234, true, u"\u1234"},
      {kKey, u"Empty", true, 0, true, u""},
      {kKey, u"One", true, 49, true, u"1"},  // type not examined: any four bytes
      {kKey, u"Lang", false, 77, true, u"de"},
      {kKey, u"Two", false, 77, true, u"a"},            // up to the first NUL
      {kKey, u"Missing", false, 77, false, u"default"},
      {u"Software\\Brannoch\\Nowhere", u"Five", false, 77, false, u"default"},
      {u"Software\\\\Brannoch", u"Five", false, 77, false, u"default"},
  };
  for (const Case& c : cases) {
    uint32_t dword = 1;
    EXPECT_EQ(RegGetDwordNative(HKEY_LOCAL_MACHINE, c.key, c.name, dword, 77), c.dwordOk) << testing::PrintToString(std::u16string(c.name));
    EXPECT_EQ(dword, c.dword) << testing::PrintToString(std::u16string(c.name));
    std::u16string text = u"junk";
    EXPECT_EQ(RegGetStringNative(HKEY_LOCAL_MACHINE, c.key, c.name, text, u"default"), c.textOk);
    EXPECT_EQ(text, c.text);
  }
  std::string narrow = "junk";
  EXPECT_TRUE(RegGetStringNativeA(HKEY_LOCAL_MACHINE, "Software\\Brannoch\\Velmora4", "Lang", narrow, "en"));
  EXPECT_EQ(narrow, "de");
  EXPECT_FALSE(RegGetStringNativeA(HKEY_LOCAL_MACHINE, "Software\\Brannoch\\Velmora4", "Missing", narrow, "en"));
  EXPECT_EQ(narrow, "en");
}

TEST_F(NativeRegistryTest, WritersWriteTypedValuesIntoExistingKeysOnly) {
  ASSERT_TRUE(RegSetDwordNative(HKEY_LOCAL_MACHINE, kKey, u"RunAssistant", 0xFFFFFFFEu));
  ASSERT_TRUE(RegSetStringNative(HKEY_LOCAL_MACHINE, kKey, u"Lang", u"zh-CN"));
  RegValue value;
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, kKey);
  ASSERT_TRUE(key.QueryValue(u"RunAssistant", value));
  EXPECT_EQ(value.type, REG_DWORD);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(key.QueryValue(u"Lang", value));
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{'z', 0, 'h', 0, '-', 0, 'C', 0, 'N', 0, 0, 0}));

  EXPECT_TRUE(RegDeleteValueNative(HKEY_LOCAL_MACHINE, kKey, u"lang"));
  EXPECT_FALSE(RegDeleteValueNative(HKEY_LOCAL_MACHINE, kKey, u"Lang"));
  std::u16string text;
  EXPECT_FALSE(RegGetStringNative(HKEY_LOCAL_MACHINE, kKey, u"Lang", text, u"en"));

  const char16_t missing[] = u"Software\\Brannoch\\VelmoraConnector4";
  EXPECT_FALSE(RegSetDwordNative(HKEY_LOCAL_MACHINE, missing, u"X", 1));
  EXPECT_FALSE(RegSetStringNative(HKEY_LOCAL_MACHINE, missing, u"X", u"1"));
  EXPECT_FALSE(RegDeleteValueNative(HKEY_LOCAL_MACHINE, missing, u"X"));
  EXPECT_FALSE(RegKey::Open(HKEY_LOCAL_MACHINE, missing).IsOpen());
}

// A machine-wide key the user may only read: the full-rights operations fail as for a missing
// key, the read-rights reader still reads it.
TEST_F(NativeRegistryTest, KeyTheUserMayOnlyReadActsAsMissing) {
  ASSERT_TRUE(RegSetDwordNative(HKEY_LOCAL_MACHINE, kKey, u"Five", 5));
  ASSERT_TRUE(RegSetStringNative(HKEY_LOCAL_MACHINE, kKey, u"Lang", u"de"));
  namespace fs = std::filesystem;
  // Readable by everyone, writable by nobody but root.
  fs::permissions(env_.registry() + "/..", fs::perms(0755));
  ASSERT_EQ(chmod(KeyFolder().c_str(), 0555), 0);

  // Each check is one bit; the set bits are the failures.
  auto checks = [] {
    int failed = 0;
    uint32_t dword = 0;
    std::u16string text;
    if (RegGetDwordNative(HKEY_LOCAL_MACHINE, kKey, u"Five", dword, 9) || dword != 9) failed |= 1;
    if (RegGetStringNative(HKEY_LOCAL_MACHINE, kKey, u"Lang", text, u"en") || text != u"en") failed |= 2;
    if (RegSetDwordNative(HKEY_LOCAL_MACHINE, kKey, u"Five", 6)) failed |= 4;
    if (RegDeleteValueNative(HKEY_LOCAL_MACHINE, kKey, u"Five")) failed |= 8;
    if (RegGetStringRead(HKEY_LOCAL_MACHINE, kKey, u"Lang", text, u"en") != 1 || text != u"de") failed |= 16;
    return failed;
  };
  int failed;
  if (geteuid() != 0) {
    failed = checks();
  } else {
    // Root may write anything: ask as an ordinary account instead.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(128);
      _exit(checks());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    failed = WEXITSTATUS(status);
  }
  EXPECT_EQ(failed, 0);
  chmod(KeyFolder().c_str(), 0755);
  uint32_t dword = 0;
  EXPECT_TRUE(RegGetDwordNative(HKEY_LOCAL_MACHINE, kKey, u"Five", dword, 9));
  EXPECT_EQ(dword, 5u);
}
