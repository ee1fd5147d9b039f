#include "common/FileExists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/text/CharsetConvert.h"

namespace {

class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/velmora-fileexists-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    std::ofstream(root_ + "/job_0001.spl") << "x";
    std::ofstream(root_ + "/Stra\xc3\x9f" "e.txt") << "x";
    std::ofstream(root_ + "/.hidden") << "x";
    mkdir((root_ + "/out").c_str(), 0700);
    mkdir((root_ + "/empty").c_str(), 0700);
    ASSERT_EQ(0, symlink((root_ + "/nowhere").c_str(), (root_ + "/dangling").c_str()));
  }
  void TearDown() override {
    std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::u16string Path(const std::string& tail) { return Utf8ToWide(root_ + tail); }

  std::string root_;
};

}  // namespace

TEST_F(FileExistsTest, PathsAndPatterns) {
  struct Case {
    const char* tail;
    int found;
  } cases[] = {
      {"/job_0001.spl", 1},      {"\\job_0001.spl", 1},   // back-slashes are separators
      {"/JOB_0001.SPL", 0},      {"/out", 1},             // folders are found too
      {"/dangling", 1},          {"/missing.spl", 0},
      {"/*.spl", 1},             {"/job_????.spl", 1},    {"/job_???.spl", 0},
      {"/*.pdf", 0},             {"/*.*", 1},             {"/j*1.s*", 1},
      {"/Stra\xc3\x9f" "e.*", 1}, {"/empty/*", 0},         // "." and ".." are not entries
      {"/empty/*.*", 0},         {"/.h*", 1},
      {"/out/", 0},              {"/missing/*", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(Path(c.tail)), c.found) << c.tail;
  EXPECT_EQ(FileExists(u""), 0);
}
