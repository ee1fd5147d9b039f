// Group look-ups and group auto-discovery over fixture passwd and group files, read through
// NSS with nss_wrapper preloaded into a child run of the test (never this machine's accounts).
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/WindowsGroups.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/auth/tests/PreloadedChild.h"
#include "common/Registry.h"

#include <algorithm>

class WindowsGroupsTest : public EngineTest {
 protected:
  // Runs the test body in a child that sees only the fixture accounts; true in that child.
  bool InFixtureNss() {
    if (InPreloadedChild()) return true;
    std::ofstream(env_ / "passwd") << "alice:x:2001:3001::/home/alice:/bin/false\n"
                                      "bob:x:2002:3002::/home/bob:/bin/false\n"
                                      "PC01$:x:2003:3003::/nonexistent:/bin/false\n"
                                      "carol:x:2004:3009::/home/carol:/bin/false\n";
    std::ofstream(env_ / "group") << "wheel:x:10:alice,bob,carol\n"
                                     "none:x:3000:alice\n"
                                     "Sales:x:3001:\n"
                                     "Staff:x:3002:alice,bob\n"
                                     "Workstations:x:3003:\n"
                                     "sales:x:3004:bob\n"
                                     "Sales:x:3005:carol\n";
    RunCurrentTestPreloaded({"libnss_wrapper.so"}, {{"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
                                                    {"NSS_WRAPPER_PASSWD", env_ / "passwd"},
                                                    {"NSS_WRAPPER_GROUP", env_ / "group"}});
    return false;
  }
};

TEST(SameAccountNameTest, MatchesQualifiedAndBareNames) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool same;
  } cases[] = {
      {u"CORP\\alice", u"alice", true}, {u"alice", u"CORP\\ALICE", true}, {u"PC01$", u"CORP\\PC01$", true},
      {u"corp.local", u"local", true},  {u"xalice", u"alice", false},     {u"", u"", false},
      {u"alice", u"", false},           {u"Alice", u"aLICE", true},       {u"CORP/alice", u"alice", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameAccountName(c.a, c.b), c.same) << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
}

TEST_F(WindowsGroupsTest, GroupsAreListedOnceWithoutNoneAndFoundByMembership) {
  if (!InFixtureNss()) return;
  std::vector<std::u16string> groups{u"stale"};
  EXPECT_TRUE(EnumWindowsGroups(u".", groups, true));
  EXPECT_EQ(groups, (std::vector<std::u16string>{u"Sales", u"Staff", u"Workstations", u"sales"}));
  // Primary group first in list order, then listed members; qualified names match bare ones.
  EXPECT_EQ(FindWindowsGroupOfAccount(u"alice"), u"Sales");
  EXPECT_EQ(FindWindowsGroupOfAccount(u"CORP\\bob"), u"Staff");
  EXPECT_EQ(FindWindowsGroupOfAccount(u"pc01$"), u"Workstations");
  EXPECT_EQ(FindWindowsGroupOfAccount(u"carol"), u"Sales") << "the second group of one name is not listed twice";
  EXPECT_EQ(FindWindowsGroupOfAccount(u"nobody"), u"");
  EXPECT_EQ(FindWindowsGroupOfAccount(u""), u"");
}

// System groups (ids below the setting, 1000 unless set) are no account groups.
TEST_F(WindowsGroupsTest, SystemGroupsAreLeftOut) {
  if (!InFixtureNss()) return;
  std::vector<std::u16string> groups;
  EnumWindowsGroups(u".", groups, true);
  EXPECT_EQ(std::count(groups.begin(), groups.end(), u"wheel"), 0);
  EXPECT_EQ(FindWindowsGroupOfAccount(u"bob"), u"Staff");
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"GroupMinimumId", 3002), 1);
  EXPECT_EQ(FindWindowsGroupOfAccount(u"alice"), u"Staff");
  EnumWindowsGroups(u".", groups, true);
  EXPECT_EQ(groups, (std::vector<std::u16string>{u"Staff", u"Workstations", u"sales", u"Sales"}));
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"GroupMinimumId", 0), 1);
  EXPECT_EQ(FindWindowsGroupOfAccount(u"alice"), u"wheel");
}

TEST_F(WindowsGroupsTest, AutoDiscoveryCreatesOneGroupWithItsRestrictionAndQuota) {
  if (!InFixtureNss()) return;
  SetValue(u"DBType", u"sqlite");
  CreateDatabase(logs_ + "/velmora4.s3db");
  CDbEngine engine;
  engine.GetSettingsStore().Update(nullptr, [](ServerSettings& s) { s.GroupAutoDiscovery = 0; });
  ASSERT_EQ(engine.GetServerSettings()->GroupAutoDiscovery, 0);
  EXPECT_EQ(engine.GetGroupIdByObjectName(u""), 0u);
  EXPECT_EQ(engine.GetGroupIdByObjectName(u"bob"), 0u) << "discovery is off";
  EXPECT_EQ(engine.GetGroupIdByObjectName(u"nobody"), 0u);
  ASSERT_EQ(engine.AddNewGroup(0, 0, u"STAFF", 1), 1u);
  EXPECT_EQ(engine.GetGroupIdByObjectName(u"CORP\\bob"), 1u) << "an existing group, any case";

  engine.GetSettingsStore().Update(nullptr, [](ServerSettings& s) {
    s.GroupAutoDiscovery = 1;
    s.GroupUnknownRestrict = 1;
    s.DefGroupRestrictionPagesOver = 42;
    s.DefGroupQuotaAccount = CAmount{1500};
  });
  ASSERT_EQ(engine.GetServerSettings()->GroupAutoDiscovery, 1);
  const uint32_t id = engine.GetGroupIdByObjectName(u"PC01$");
  ASSERT_EQ(id, 2u);
  EXPECT_EQ(engine.GetGroupIdByObjectName(u"pc01$"), 2u) << "found, not made again";
  GroupRecord g;
  ASSERT_TRUE(engine.QuickGetGroup(2, g));
  EXPECT_EQ(g.Name, u"Workstations");
  EXPECT_EQ(g.Enabled, 1);
  sqlite3x::sqlite3_connection db(LiteFile());
  EXPECT_EQ(db.executeint(u"SELECT COUNT(*) FROM Restrictions"), 1);
  EXPECT_EQ(db.executeint(u"SELECT PagesOver FROM Restrictions WHERE ID = " + Utf8ToWide(std::to_string(g.RestrictionID))), 42);
  EXPECT_EQ(db.executeint(u"SELECT Account FROM Quotas WHERE ID = " + Utf8ToWide(std::to_string(g.QuotaID))), 1500);
  EXPECT_EQ(db.executeint(u"SELECT COUNT(*) FROM Quotas"), 1);
}
