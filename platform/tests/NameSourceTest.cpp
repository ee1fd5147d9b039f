#include "platform/names/NameSource.h"

#include <gtest/gtest.h>

TEST(NameSourceTest, LoginDefsUidRange) {
  struct Case {
    const char* text;
    uint32_t min, max;
  } cases[] = {
      {"", 1000, 60000},
      {"# comment\nUID_MIN\t\t 500\nUID_MAX  29999 # local policy\n", 500, 29999},
      {"UID_MIN 0x3e8\nUID_MAX 070000\n", 1000, 28672},
      {"UID_MIN -5\nUID_MAX abc\n", 1000, 60000},
      {"UID_MIN 70000\n", 1000, 60000},  // an empty range falls back
      {"#UID_MIN 5\nSYS_UID_MIN 100\nUID_MIN\n", 1000, 60000},
  };
  for (const Case& c : cases) {
    UidRange r = ParseLoginDefsUidRange(c.text);
    EXPECT_EQ(r.min, c.min) << c.text;
    EXPECT_EQ(r.max, c.max) << c.text;
  }
}

TEST(NameSourceTest, ScopedSourceIsRestored) {
  struct Fixed : NameSource {
    bool HostName(std::string& n) override { return n = "fixed", true; }
    bool CanonicalName(const std::string&, std::string&) override { return false; }
    bool ReverseLookupIPv4(const std::string&, std::string&) override { return false; }
    std::vector<AccountEntry> Accounts() override { return {}; }
    UidRange UserUidRange() override { return {}; }
  } fixed;
  NameSource* system = &CurrentNameSource();
  {
    ScopedNameSource installed(fixed);
    EXPECT_EQ(&CurrentNameSource(), &fixed);
  }
  EXPECT_EQ(&CurrentNameSource(), system);
}
