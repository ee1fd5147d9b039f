#include "platform/runtime/RuntimeFolder.h"

#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(RuntimeFolderTest, NamesNeverLeaveTheFolder) {
  struct Case {
    std::u16string name;
    std::string file;
  } cases[] = {
      {u"Global\\VELMORAWEBSRVLOG", "VELMORAWEBSRVLOG.event"},
      {u"Local\\x", "x.event"},
      {u"Global\\..\\..\\etc\\passwd", "%2E%2E%5C%2E%2E%5Cetc%5Cpasswd.event"},
      {u"a/b c", "a%2Fb%20c.event"},
      {u"..", "%2E%2E.event"},
      {u"", "%.event"},
      {u"Gr\u00fc\u00df", "Gr%C3%BC%C3%9F.event"},
  };
  for (const Case& c : cases) EXPECT_EQ(RuntimeObjectFileName(c.name, ".event"), c.file);
}

TEST(RuntimeFolderTest, OverlongNamesStayShortAndDistinct) {
  std::u16string a(400, u'a'), b = a;
  b.back() = u'b';
  std::string fa = RuntimeObjectFileName(a, ".mutex"), fb = RuntimeObjectFileName(b, ".mutex");
  EXPECT_LT(fa.size(), 200u);
  EXPECT_NE(fa, fb);
}

TEST(RuntimeFolderTest, CreatedPrivateAndRefusedWhenOthersMayWrite) {
  TestEnvironment env;
  ASSERT_EQ(GetRuntimeFolder(), env.run());
  struct stat st;
  ASSERT_EQ(stat(env.run().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RuntimeObjectPath(u"Global\\X", ".mutex"), env.run() + "/X.mutex");

  chmod(env.run().c_str(), 0777);
  EXPECT_EQ(GetRuntimeFolder(), "");
  EXPECT_EQ(RuntimeObjectPath(u"Global\\X", ".mutex"), "");
}
