#include "platform/event/NamedEvent.h"

#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

class NamedEventTest : public ::testing::Test {
 protected:
  TestEnvironment env_;
};

TEST_F(NamedEventTest, CreateSetResetAndRemove) {
  const char16_t* name = u"Global\\VELMORAWEBSRVLOG";
  EXPECT_FALSE(NamedEventExists(name));
  EXPECT_FALSE(NamedEventIsSignalled(name));
  EXPECT_FALSE(NamedEventSet(name));  // only an existing event changes
  EXPECT_FALSE(NamedEventExists(name));
  {
    auto event = NamedEvent::Create(name, false);
    ASSERT_TRUE(event);
    EXPECT_TRUE(NamedEventExists(name));
    EXPECT_FALSE(NamedEventIsSignalled(name));
    EXPECT_TRUE(event->Set());
    EXPECT_TRUE(NamedEventIsSignalled(name));
    EXPECT_TRUE(NamedEventReset(name));
    EXPECT_FALSE(event->IsSignalled());
    EXPECT_TRUE(NamedEventSet(name));
    EXPECT_TRUE(event->IsSignalled());

    std::string path = env_.run() + "/VELMORAWEBSRVLOG.event";
    EXPECT_EQ(event->FilePath(), path);
    EXPECT_EQ(std::filesystem::file_size(path), 1u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(NamedEventExists(name));
  EXPECT_FALSE(NamedEventIsSignalled(name));
}

TEST_F(NamedEventTest, CreateOverridesAStaleState) {
  auto first = NamedEvent::Create(u"Global\\E", true);
  ASSERT_TRUE(first);
  auto second = NamedEvent::Create(u"Global\\E", false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(NamedEventIsSignalled(u"Global\\E"));
}

TEST_F(NamedEventTest, OnlyTheByteOneIsSignalled) {
  auto event = NamedEvent::Create(u"Global\\F", false);
  ASSERT_TRUE(event);
  for (const char* content : {"", "x", "0", "1junk"}) {
    std::ofstream(event->FilePath(), std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(NamedEventIsSignalled(u"Global\\F"), content[0] == '1') << content;
    EXPECT_TRUE(NamedEventExists(u"Global\\F"));
  }
}

TEST_F(NamedEventTest, NoRuntimeFolderNoEvent) {
  setenv("VELMORA_RUN_DIR", (env_ / "missing/run").c_str(), 1);
  EXPECT_EQ(NamedEvent::Create(u"Global\\G", true), nullptr);
  EXPECT_FALSE(NamedEventIsSignalled(u"Global\\G"));
}

TEST_F(NamedEventTest, AFlagOthersMayWriteIsNeverSignalled) {
  auto event = NamedEvent::Create(u"Global\\G", true);
  ASSERT_TRUE(event);
  ASSERT_EQ(chmod(event->FilePath().c_str(), 0622), 0);
  EXPECT_FALSE(NamedEventIsSignalled(u"Global\\G"));
  EXPECT_TRUE(NamedEventExists(u"Global\\G"));
  ASSERT_EQ(chmod(event->FilePath().c_str(), 0644), 0);
  EXPECT_TRUE(NamedEventIsSignalled(u"Global\\G"));
}
