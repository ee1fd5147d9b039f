#include "deskutil/UserName.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

TEST(UserNameTest, EffectiveUserLowerCased) {
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  std::string expected = entry->pw_name;
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  std::u16string name = GetCurrentUserName();
  EXPECT_EQ(std::string(name.begin(), name.end()), expected);
  EXPECT_FALSE(name.empty());
}
