#include "Quorreth/CountFindings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "QuorrethTestSupport.h"

namespace {

CountKey Key(int n) { return CountKey{std::string(32, static_cast<char>(n)), "sheet 0x0"}; }

// The findings kept are bounded: beyond the capacity the least recently used goes, and one
// looked up is used again.
TEST(CountFindingsTest, TheLeastRecentlyUsedGoesBeyondTheCapacity) {
  CCountFindings findings(3);
  for (int n = 1; n <= 3; ++n) findings.Keep(Key(n), CountFinding{n, std::to_string(n), "A4", ""});
  ASSERT_TRUE(findings.Find(Key(1)));
  findings.Keep(Key(4), CountFinding{4, "4", "A4", ""});
  EXPECT_EQ(findings.Size(), 3u);
  EXPECT_FALSE(findings.Find(Key(2)));
  for (int n : {1, 3, 4}) {
    std::optional<CountFinding> found = findings.Find(Key(n));
    ASSERT_TRUE(found) << n;
    EXPECT_EQ(found->pages, n);
  }
  // Kept again under the same key: replaced, not doubled.
  findings.Keep(Key(3), CountFinding{30, "30", "A4", ""});
  EXPECT_EQ(findings.Size(), 3u);
  EXPECT_EQ(findings.Find(Key(3))->pages, 30);
  // The same digest with other settings is another key.
  EXPECT_FALSE(findings.Find(CountKey{Key(3).digest, "sheet 2100x2970"}));
}

// A key is of the bytes and the settings: another byte, or other settings, another key; a
// document above the largest is not read for one.
TEST(CountFindingsTest, AKeyIsOfTheBytesAndTheSettings) {
  TestFolder folder;
  const std::string path = folder / "doc";
  auto keyOf = [&](const std::string& data, const std::string& settings, uint64_t largest, CountKey& key) {
    WriteWholeFile(path, data);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    DocumentStamp stamp, now;
    const bool made = ReadCountKey(fd, largest, settings, key, stamp);
    close(fd);
    EXPECT_TRUE(!made || (StampOf(path, now) && now == stamp));
    return made;
  };
  CountKey a, b, c, d, e;
  ASSERT_TRUE(keyOf("%!PS one", "s", 100, a));
  ASSERT_TRUE(keyOf("%!PS one", "s", 100, b));
  ASSERT_TRUE(keyOf("%!PS onf", "s", 100, c));
  ASSERT_TRUE(keyOf("%!PS one", "t", 100, d));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.digest.size(), 32u);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == d);
  EXPECT_FALSE(keyOf(std::string(101, 'x'), "s", 100, e));
  EXPECT_TRUE(keyOf(std::string(100, 'x'), "s", 100, e));
}

}  // namespace
