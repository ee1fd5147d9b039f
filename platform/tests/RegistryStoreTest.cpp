#include "platform/registry/RegistryStore.h"

#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

class RegistryStoreTest : public ::testing::Test {
 protected:
  std::string KeyFolder(const std::string& path) const { return env_.registry() + "/HKEY_LOCAL_MACHINE/" + path; }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool SetDword(const RegKey& key, std::u16string_view name, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return key.SetValue(name, REG_DWORD, b, 4);
  }
  TestEnvironment env_;
};

TEST_F(RegistryStoreTest, KeysAreFoldersAndOpeningNeverCreates) {
  EXPECT_FALSE(RegKey::Open(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4").IsOpen());
  EXPECT_FALSE(fs::exists(KeyFolder("Software")));
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4"));
  EXPECT_TRUE(fs::is_directory(KeyFolder("Software/Brannoch/Velmora4")));
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4");
  ASSERT_TRUE(key.IsOpen());
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\brannoch\\VELMORA4\\").IsOpen());  // case, trailing "\"
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"").IsOpen());
  EXPECT_FALSE(RegKey::Open(HKEY_LOCAL_MACHINE, u"Software\\\\Brannoch").IsOpen());
  EXPECT_FALSE(RegKey::Open(HKEY_CURRENT_USER, u"Software\\Brannoch\\Velmora4").IsOpen());
  EXPECT_FALSE(key.OpenSubkey(u"Missing").IsOpen());

  ASSERT_TRUE(SetDword(key, u"LogEnable", 1));
  EXPECT_EQ(ReadFile(KeyFolder("Software/Brannoch/Velmora4/.values")), "REGEDIT4\n\n\"LogEnable\"=dword:00000001\n");
}

TEST_F(RegistryStoreTest, NamesCannotLeaveTheirParent) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software"));
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\..\\.values\\a/b\\100%"));
  EXPECT_TRUE(fs::is_directory(KeyFolder("Software/%2E./%2Evalues/a%2Fb/100%25")));
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"Software\\..\\.values\\a/b\\100%").IsOpen());
  std::vector<std::u16string> names;
  ASSERT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"Software").EnumSubkeys(names));
  EXPECT_EQ(names, std::vector<std::u16string>{u".."});
  EXPECT_FALSE(fs::exists(env_.registry() + "/.values"));
}

TEST_F(RegistryStoreTest, ValuesKeepTypeAndBytes) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"K"));
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"K");
  uint8_t q[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(key.SetValue(u"Q", REG_QWORD, q, 8));
  ASSERT_TRUE(SetDword(key, u"D", 7));
  ASSERT_TRUE(SetDword(key, u"d", 9));  // the same value: names ignore case
  RegValue v;
  ASSERT_TRUE(key.QueryValue(u"q", v));
  EXPECT_EQ(v.type, REG_QWORD);
  EXPECT_EQ(v.data, std::vector<uint8_t>(q, q + 8));
  ASSERT_TRUE(key.QueryValue(u"D", v));
  EXPECT_EQ(v.name, u"D");
  EXPECT_EQ(v.data, (std::vector<uint8_t>{9, 0, 0, 0}));
  std::vector<RegValue> all;
  ASSERT_TRUE(key.QueryValues(all));
  EXPECT_EQ(all.size(), 2u);
  EXPECT_FALSE(key.QueryValue(u"Missing", v));

  EXPECT_TRUE(key.DeleteValue(u"Q"));
  EXPECT_FALSE(key.DeleteValue(u"Q"));
  EXPECT_FALSE(key.QueryValue(u"Q", v));
}

TEST_F(RegistryStoreTest, CorruptValuesFileReadsAsNoValuesAndIsKept) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"K"));
  std::string file = KeyFolder("K/.values");
  for (const char* content : {"garbage\n\"A\"=dword:1\n", "REGEDIT4\n\"A\"=dword:1\n\"B\"=dword:zz\n"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"K");
    RegValue v;
    EXPECT_FALSE(key.QueryValue(u"A", v));
    EXPECT_FALSE(SetDword(key, u"A", 2));  // no write over a file someone must repair
    EXPECT_EQ(ReadFile(file), content);
  }
  fs::remove(file);
  fs::create_directory(file);  // not a file at all
  RegValue v;
  EXPECT_FALSE(RegKey::Open(HKEY_LOCAL_MACHINE, u"K").QueryValue(u"A", v));
  std::vector<std::u16string> names;
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"K").EnumSubkeys(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"K"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"K");
      for (int i = 0; i < 20; ++i) {
        std::u16string name = u"V" + std::u16string(1, char16_t(u'a' + t)) + std::u16string(1, char16_t(u'a' + i));
        SetDword(key, name, uint32_t(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<RegValue> all;
  ASSERT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"K").QueryValues(all));
  EXPECT_EQ(all.size(), 120u);
  for (const auto& e : fs::directory_iterator(KeyFolder("K")))
    EXPECT_EQ(e.path().filename(), ".values");  // no temporary file left
}

TEST_F(RegistryStoreTest, FileModeFollowsKeyFolderThenIsKept) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Secret"));
  chmod(KeyFolder("Secret").c_str(), 0700);
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"Secret");
  ASSERT_TRUE(SetDword(key, u"A", 1));
  struct stat st;
  ASSERT_EQ(stat(KeyFolder("Secret/.values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(KeyFolder("Secret/.values").c_str(), 0640);
  ASSERT_TRUE(SetDword(key, u"B", 1));
  ASSERT_EQ(stat(KeyFolder("Secret/.values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A key owned by a service's account stays that account's when root (the helper service) writes
// into it: otherwise the service could no longer read its own private values.
TEST_F(RegistryStoreTest, RootWriteKeepsTheKeyOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another account";
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Service"));
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"Service");
  ASSERT_TRUE(SetDword(key, u"A", 1));
  const std::string values = KeyFolder("Service/.values");
  ASSERT_EQ(chown(KeyFolder("Service").c_str(), 4321, 4322), 0);
  ASSERT_EQ(chown(values.c_str(), 4321, 4322), 0);
  chmod(values.c_str(), 0600);
  ASSERT_TRUE(SetDword(key, u"LogEnable", 1));
  struct stat st;
  ASSERT_EQ(stat(values.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A key of secrets: its own folder 0700 (parents 0755), and a private value makes the whole
// values file 0600 again, whatever mode it had.
TEST_F(RegistryStoreTest, PrivateKeyAndPrivateValue) {
  ASSERT_TRUE(RegistryCreatePrivateKey(HKEY_LOCAL_MACHINE, u"Product\\Secrets"));
  struct stat st;
  ASSERT_EQ(stat(KeyFolder("Product").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(KeyFolder("Product/Secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Open"));
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, u"Open");
  ASSERT_TRUE(SetDword(key, u"A", 1));
  EXPECT_FALSE(key.ValuesArePrivate());
  const uint8_t text[] = {'p', 0, 'w', 0, 0, 0};
  ASSERT_TRUE(key.SetPrivateValue(u"Pass", REG_SZ, text, sizeof text));
  ASSERT_EQ(stat(KeyFolder("Open/.values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(key.ValuesArePrivate());
  RegValue value;
  ASSERT_TRUE(key.QueryValue(u"A", value));  // the other values stay
}

TEST_F(RegistryStoreTest, EnumeratesSubkeysInOrder) {
  for (const char16_t* k : {u"Users\\S-1-5-20", u"Users\\b", u"Users\\A", u"Users\\c\\deep"})
    ASSERT_TRUE(RegistryCreateKey(HKEY_USERS, std::u16string(k).substr(6)));
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Empty"));
  std::vector<std::u16string> names{u"stale"};
  EXPECT_TRUE(RegKey(HKEY_USERS).EnumSubkeys(names));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"b", u"c", u"S-1-5-20"}));
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"Empty").EnumSubkeys(names));
  EXPECT_TRUE(names.empty());
  std::u16string long_name(255, u'x');
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Empty\\" + long_name));
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, u"Empty").EnumSubkeys(names));
  EXPECT_TRUE(names.empty());  // a name of 255 does not fit the 254 a caller can take
}

TEST_F(RegistryStoreTest, CurrentUserIsTheUsersOwn) {
  EXPECT_EQ(RegistryHiveFolder(HKEY_CURRENT_USER), env_.registry() + "/HKEY_CURRENT_USER");
  unsetenv("VELMORA_REGISTRY_DIR");
  setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
  EXPECT_EQ(RegistryHiveFolder(HKEY_CURRENT_USER), "/home/u/.cfg/velmora/registry/HKEY_CURRENT_USER");
  EXPECT_EQ(RegistryHiveFolder(HKEY_LOCAL_MACHINE), "/etc/velmora/registry/HKEY_LOCAL_MACHINE");
  unsetenv("XDG_CONFIG_HOME");
}
