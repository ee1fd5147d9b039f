#include "Grisholt/ConnectorUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Grisholt/tests/ConnectorTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"

namespace {

class ConnectorUtilTest : public ::testing::Test {
 protected:
  ConnectorEnvironment env_;
};

TEST_F(ConnectorUtilTest, SettingsComeFromTheConnectorKeyThenTheProductKey) {
  uint32_t value = 0;
  EXPECT_EQ(0, ConnectorGetDword(u"ConnectorWait", value, 30));
  EXPECT_EQ(30u, value);
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ConnectorWait", 12));
  EXPECT_EQ(1, ConnectorGetDword(u"ConnectorWait", value, 30));
  EXPECT_EQ(12u, value);
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorWait", 7));
  EXPECT_EQ(1, ConnectorGetDword(u"ConnectorWait", value, 30));
  EXPECT_EQ(7u, value);

  std::string host;
  EXPECT_EQ(0, ConnectorGetStringA("ConnectorHost", host, "localhost"));
  EXPECT_EQ("localhost", host);
  ASSERT_EQ(1, ConnectorSetString(u"ConnectorHost", u"printhub"));
  EXPECT_EQ(1, ConnectorGetStringA("ConnectorHost", host, "localhost"));
  EXPECT_EQ("printhub", host);
}

TEST(ConnectorUtilNoKeyTest, WritesFallBackToTheProductKeyAndNeverCreateAKey) {
  ConnectorEnvironment env(false);
  ASSERT_EQ(1, ConnectorSetDword(u"PrsMode", 1));
  uint32_t value = 0;
  EXPECT_EQ(1, RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PrsMode", value, 0));
  EXPECT_EQ(1u, value);
  EXPECT_FALSE(std::filesystem::exists(env.ConnectorKeyFolder()));
}

TEST_F(ConnectorUtilTest, PasswordOnlyFromAPrivateValuesFile) {
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", u"s3cret"));
  const std::string values = env_.ConnectorKeyFolder() + "/.values";
  ASSERT_EQ(0, chmod(values.c_str(), 0644));
  EXPECT_EQ("", ConnectorHostPassword());
  ASSERT_EQ(0, chmod(values.c_str(), 0600));
  EXPECT_EQ("s3cret", ConnectorHostPassword());
}

TEST_F(ConnectorUtilTest, XmlLookUpsTakeTheFirstElementInDocumentOrder) {
  const std::u16string xml =
      u"<velmo30><a><result reason=\"\">inner</result></a><result reason=\"QUOTA\">outer</result></velmo30>";
  std::u16string text = u"unchanged";
  EXPECT_EQ(1, XmlGetElementText(xml, u"result", text));
  EXPECT_EQ(u"inner", text);
  EXPECT_EQ(1, XmlGetElementText(xml, u"velmo30", text));  // the root counts too
  text = u"unchanged";
  EXPECT_EQ(0, XmlGetElementText(xml, u"missing", text));
  EXPECT_EQ(u"unchanged", text);
  EXPECT_EQ(0, XmlGetAttribute(xml, u"result", u"reason", text));  // first one's is empty
  EXPECT_EQ(u"", text);

  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(u"<r><x id=\"1\">a&amp;b</x></r>"));
  EXPECT_EQ(1, XmlGetAttribute(doc, u"x", u"id", text));
  EXPECT_EQ(u"1", text);
  EXPECT_EQ(1, XmlGetElementText(doc, u"x", text));  // the same parsed document serves twice
  EXPECT_EQ(u"a&b", text);
}

TEST_F(ConnectorUtilTest, ErrorReplies) {
  struct Case {
    const char16_t* reply;
    int error;
  } cases[] = {
      {u"", 1},
      {u"<velmo30><a></velmo30>", 1},
      {u"<velmo30></velmo30>", 0},
      {u"<velmo30 error=\"1\"></velmo30>", 1},
      {u"<velmo30><error id=\"5\" explain=\"x\"/></velmo30>", 0},
      {u"<connectorsettings error=\"1\"/>", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, IsErrorReply(c.reply)) << WideToUtf8NoThrow(c.reply);
}

TEST_F(ConnectorUtilTest, TextAndTimeHelpers) {
  EXPECT_EQ(u"", Utf8ToWideOrEmpty("a\xC3"));
  EXPECT_EQ(u"\u00e9", Utf8ToWideOrEmpty("\xC3\xA9"));
  EXPECT_EQ("", WideToUtf8OrEmpty(std::u16string(1, u'\xD800')));
  EXPECT_TRUE(EndsWith(u"job_done", u"_done"));
  EXPECT_FALSE(EndsWith(u"one", u"_done"));
  EXPECT_EQ(u"18446744073709551615", UInt64ToText(UINT64_MAX));

  SYSTEMTIME a = {2024, 3, 4, 7, 12, 0, 0, 900}, b = {2024, 3, 4, 7, 12, 0, 0, 0}, c = {2024, 3, 4, 7, 12, 0, 2, 0};
  EXPECT_EQ(0, SecondsBetween(a, b));
  EXPECT_EQ(0, SecondsBetween(b, a));
  EXPECT_EQ(2, SecondsBetween(c, b));

  std::u16string stamp;
  EXPECT_EQ(1, TimeStampText(time(nullptr), stamp));
  EXPECT_EQ(23u, stamp.size());
  EXPECT_TRUE(EndsWith(stamp, u".000"));

  EXPECT_EQ(u"\\\\" + LocalComputerName(), QualifiedComputerName());
}

TEST_F(ConnectorUtilTest, TemporaryFilesLiveInAPrivateFolder) {
  // The unit's cache folder when systemd names one, never the shared temporary folder.
  const std::filesystem::path cache = std::filesystem::path(WideToUtf8NoThrow(GetTempDirectory())).parent_path() / "cache";
  std::filesystem::create_directories(cache);
  setenv("CACHE_DIRECTORY", cache.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("CACHE_DIRECTORY"); }
  } unset;
  EXPECT_EQ(0u, GetTempDirectory().find(Utf8ToWideOrEmpty(cache.string() + "/spool-")));
  int fd = -1;
  std::u16string path = MakeTempFile(u"RSND", fd);
  ASSERT_GE(fd, 0);
  close(fd);
  std::u16string folder = GetTempDirectory();
  EXPECT_EQ(0u, path.find(folder + u"/RSN"));
  struct stat st;
  ASSERT_EQ(0, stat(WideToUtf8NoThrow(folder).c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(0u, GetFileSizeByName(path));

  // Age is measured from the last change; the limit itself still keeps a file.
  const std::string dir = WideToUtf8NoThrow(folder);
  const time_t now = 1700000000;
  for (auto [name, age] : {std::pair{"CNV_keep", 3600}, std::pair{"CNV_old", 3601}, std::pair{"PRE_old", 9000}}) {
    std::ofstream(dir + "/" + name) << "x";
    struct timeval times[2] = {{now - age, 0}, {now - age, 0}};
    ASSERT_EQ(0, utimes((dir + "/" + name).c_str(), times));
  }
  DeleteOldTempFiles(folder, u"CNV", 3600, now);
  EXPECT_TRUE(std::filesystem::exists(dir + "/CNV_keep"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/CNV_old"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/PRE_old"));

  // A folder someone else may enter is not used.
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  EXPECT_EQ(u"", GetTempDirectory());
  EXPECT_EQ(u"", MakeTempFile(u"CNV", fd));
  EXPECT_EQ(-1, fd);
}

TEST_F(ConnectorUtilTest, ScopeLockIsReentrantForItsThread) {
  CGlobalMutexLock outer(u"Log");
  CGlobalMutexLock inner(u"Log");  // must not block
  SUCCEED();
}

}  // namespace
