#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The caches ReloadChanged may touch, by the flag that reloads them.
enum Cache { kComputers, kGroups, kPrinters, kPrintServers, kUsers, kAccessUsers, kProfiles, kAccessServers,
             kQuotas, kRestrictions, kPaperTypes, kPaidCards, kPaperCosts, kCacheCount };

class CacheReloadTest : public WebTest {
 protected:
  std::array<size_t, kCacheCount> Sizes() {
    return {web_->ComputerCache.Get()->size(),   web_->GroupCache.Get()->size(),
            web_->PrinterCache.Get()->size(),    web_->PrintServerCache.Get()->size(),
            web_->UserCache.Get()->size(),       web_->AccessUserCache.Get()->size(),
            web_->AccessProfileCache.Get()->size(), web_->AccessServerCache.Get()->size(),
            web_->QuotaCache.Get()->size(),      web_->RestrictionCache.Get()->size(),
            web_->PaperTypeCache.Get()->size(),  web_->PaidCardCache.Get()->size(),
            web_->PaperCostCache.Get()->size()};
  }
  // One more row behind every cache (paper types: one row fewer).
  void AddRows() {
    uint32_t computer = Engine().AddNewComputer(0, 0, 0, u"PS01", 1);
    ASSERT_NE(computer, 0u);
    ASSERT_NE(Engine().AddNewGroup(0, 0, u"Group", 1), 0u);
    ASSERT_NE(Engine().AddNewPrinter(0, computer, 0, 0, u"Printer", 1, 0, 0, u"", 0, CAmount{}, CAmount{}, 0,
                                     CAmount{}, CAmount{}, 0, CAmount{}, CAmount{}, 0, 0, 0, 0, 1),
              0u);
    uint32_t user = AddUser(u"User");
    ASSERT_NE(user, 0u);
    AddAccount(user, u"pw");
    ASSERT_TRUE(Engine().AddNewAccessServers(computer, PasswordMd5Hex(u"c"), 1, 2));
    ASSERT_NE(Engine().AddNewQuota(CAmount{}, 0, 0, 0, CAmount{}, 0), 0u);
    ASSERT_NE(Engine().AddNewRestriction(0, 0, 0, 0, 0, u"", 0, 0), 0u);
    Engine().LeaseDbLiteWrite()->execute(u"DELETE FROM PaperTypes WHERE ID = 1");
    ASSERT_NE(Engine().AddNewPaidCard(u"CARD1", CAmount{1000}, now_ + 1000), 0u);
    uint32_t id = 0;
    PaperCostRecord cost;
    cost.PrinterID = 1;
    cost.PaperID = 1;
    ASSERT_TRUE(Engine().AddNewPaperCost(cost, id));
  }
};

TEST_F(CacheReloadTest, EachFlagReloadsExactlyItsCaches) {
  web_->Load();
  auto before = Sizes();
  AddRows();
  EXPECT_EQ(Sizes(), before);

  web_->ReloadChanged(CacheReloadFlags{});
  EXPECT_EQ(Sizes(), before) << "no flag, no reload";

  struct Case {
    CacheReloadFlags flags;
    std::vector<Cache> reloaded;
  };
  const Case cases[] = {
      {{.ReloadComputers = 1}, {kComputers}},
      {{.ReloadGroups = 1}, {kGroups}},
      {{.ReloadPrinters = 1}, {kPrinters}},
      {{.ReloadPrintServers = 1}, {kPrintServers}},
      {{.ReloadUsers = 1}, {kUsers}},
      {{.ReloadAccessUsers = 1}, {kAccessUsers, kProfiles}},
      {{.ReloadAccessServers = 1}, {kAccessServers}},
      {{.ReloadQuotas = 1}, {kQuotas}},
      {{.ReloadRestrictions = 1}, {kRestrictions}},
      {{.ReloadPaperTypes = 1}, {kPaperTypes}},
      {{.ReloadPaidCards = 1}, {kPaidCards}},
      {{.ReloadPaperCosts = 1}, {kPaperCosts}},
  };
  auto expected = before;
  for (const Case& c : cases) {
    for (Cache cache : c.reloaded) expected[cache] = cache == kPaperTypes ? before[cache] - 1 : before[cache] + 1;
    web_->ReloadChanged(c.flags);
    EXPECT_EQ(Sizes(), expected) << "after reloading cache " << c.reloaded[0];
  }
}

// A job that only charged has its charged rows read again by the next reader, not the table;
// a job that also created an object reloads the table.
TEST_F(CacheReloadTest, ChargedQuotasAreReadAgainRowByRow) {
  const uint32_t charged = Engine().AddNewQuota(CAmount{1000}, 1, 0, 0, CAmount{}, 0);
  const uint32_t other = Engine().AddNewQuota(CAmount{500}, 1, 0, 0, CAmount{}, 0);
  web_->Load();
  const size_t rows = web_->QuotaCache.Get()->size();
  {
    auto lite = Engine().LeaseDbLiteWrite();
    lite->execute(u"UPDATE Quotas SET Account = Account - 100");
  }
  ASSERT_NE(Engine().AddNewQuota(CAmount{}, 0, 0, 0, CAmount{}, 0), 0u);

  web_->ReloadChanged(CacheReloadFlags{.ReloadQuotas = 1, .ChargedQuotas = {charged}});
  auto quotas = web_->QuotaCache.Get();
  EXPECT_EQ(quotas->size(), rows);
  EXPECT_EQ(quotas->at(charged).Account.value, 900);
  EXPECT_EQ(quotas->at(other).Account.value, 500);

  web_->ReloadChanged(CacheReloadFlags{.ReloadUsers = 1, .ReloadQuotas = 1, .ChargedQuotas = {charged}});
  quotas = web_->QuotaCache.Get();
  EXPECT_EQ(quotas->size(), rows + 1);
  EXPECT_EQ(quotas->at(other).Account.value, 400);
}

TEST_F(CacheReloadTest, SettingsReloadOnlyWhenFlaggedOrNotLoaded) {
  web_->Load();
  ASSERT_EQ(web_->Settings()->PrsMode, 0);
  ASSERT_EQ(Engine().SetStringToSettings(u"PrsMode", u"1"), 1);
  web_->Load();  // settings loaded already: kept
  EXPECT_EQ(web_->Settings()->PrsMode, 0);
  web_->ReloadChanged(CacheReloadFlags{.ReloadComputers = 1});
  EXPECT_EQ(web_->Settings()->PrsMode, 0);
  web_->ReloadChanged(CacheReloadFlags{.ReloadSettings = 1});
  EXPECT_EQ(web_->Settings()->PrsMode, 1);
}

TEST_F(CacheReloadTest, PrintServersStayAfterTheirPrinterIsGone) {
  AddRows();
  web_->Load();
  ASSERT_EQ(web_->PrintServerCache.Get()->size(), 1u);
  {
    auto lite = Engine().LeaseDbLiteWrite();
    lite->execute(u"DELETE FROM Printers");
    lite->execute(u"DELETE FROM AccessServers");
  }
  web_->ReloadChanged(CacheReloadFlags{.ReloadPrinters = 1, .ReloadPrintServers = 1, .ReloadAccessServers = 1});
  EXPECT_EQ(web_->PrintServerCache.Get()->size(), 1u);
}

// Both listeners took the login switch and the logo the tests set.
void ExpectLoginAndLogoSwitches(CListenerSwitchSet& tls, CListenerSwitchSet& plain) {
  for (CListenerSwitchSet* set : {&tls, &plain}) {
    ListenerSwitches values = set->Get();
    EXPECT_TRUE(values.noLogin);
    EXPECT_EQ(values.logoUse, 1);
    EXPECT_EQ(values.logoLink, u"https://example.test/");
    EXPECT_EQ(values.logoFile, u"logo.png");
  }
}

TEST_F(CacheReloadTest, LoadAppliesTheSwitchesOfTwoListeners) {
  CListenerSwitchSet tls, plain, clients;
  std::atomic<bool> cookieAuth{false};
  web_->AttachHttpSwitches({&tls, &plain, &clients, &cookieAuth});
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", 1), 1);
  Engine().LoadSettings();
  ChangeSettings([](ServerSettings& s) {
    s.CustomLogoUse = 1;
    s.CustomLogoLink = u"https://example.test/";
    s.CustomLogoFileSource = u"logo.png";
  });
  web_->Load();
  ExpectLoginAndLogoSwitches(tls, plain);
  ListenerSwitches untouched = clients.Get();
  EXPECT_FALSE(untouched.noLogin);
  EXPECT_EQ(untouched.logoUse, 0);
  EXPECT_TRUE(cookieAuth);  // UserCookieAuth defaults to 1
}

// The settings load fails at start: the switches it sets stay at their defaults until a retry
// reads the settings, and then take them as a start that had read them would.
TEST_F(CacheReloadTest, ASettingsLoadRetriedAfterStartAppliesTheSwitches) {
  ASSERT_TRUE(Engine().LoadSettings());
  ChangeSettings([](ServerSettings& s) {
    s.CustomLogoUse = 1;
    s.CustomLogoLink = u"https://example.test/";
    s.CustomLogoFileSource = u"logo.png";
    s.UserCookieAuth = 1;
  });
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", 1), 1);
  web_.reset();
  web_ = std::make_unique<CDbWeb30>();  // a server starting: nothing loaded yet
  web_->ReloadRetryPause = std::chrono::milliseconds(20);
  CListenerSwitchSet tls, plain, clients;
  std::atomic<bool> cookieAuth{true};  // the server's built-in value
  web_->AttachHttpSwitches({&tls, &plain, &clients, &cookieAuth});
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE Settings RENAME TO SettingsAway");
  web_->Load();
  ASSERT_EQ(web_->Settings()->Loaded, 0);
  ASSERT_TRUE(web_->ReloadOwed());
  EXPECT_EQ(tls.Get().logoUse, 0);
  EXPECT_TRUE(cookieAuth.load());
  cookieAuth = false;  // so that the retry is seen to set it

  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE SettingsAway RENAME TO Settings");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (web_->ReloadOwed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(web_->ReloadOwed());
  EXPECT_EQ(web_->Settings()->Loaded, 1);
  ExpectLoginAndLogoSwitches(tls, plain);
  EXPECT_TRUE(cookieAuth.load());
  ListenerSwitches untouched = clients.Get();
  EXPECT_FALSE(untouched.noLogin);
  EXPECT_EQ(untouched.logoUse, 0);
}

// Readers walk the caches and check logins while reloads and updates replace them.
TEST_F(CacheReloadTest, ReloadsWhileSixteenThreadsRead) {
  AddRows();
  web_->Load();
  LoginCheck login;
  login.name = u"User";
  login.password = u"pw";
  ASSERT_TRUE(web_->CheckLogin(login));
  const std::u16string token = login.sessionToken;

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 200 && !stop; ++round) {
        auto users = web_->UserCache.Get();
        size_t named = 0;
        for (const auto& [id, user] : *users) named += user.Name.empty() ? 0 : 1;
        if (named != users->size()) ++failures;
        if (web_->ComputerCache.Get()->empty() || web_->PrinterCache.Get()->empty()) ++failures;
        if (t % 4 == 0) {
          LoginCheck check;
          check.sessionToken = token;
          if (!web_->CheckLogin(check)) ++failures;
        }
        if (web_->GetUserNameById(1).empty()) ++failures;
      }
    });
  }
  CacheReloadFlags all{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  for (int i = 0; i < 20; ++i) {
    web_->ReloadChanged(all);
    web_->UserCache.Update([](CDbWeb30::UserMap& map) { map[1000].Name = u"extra"; });
  }
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// The database goes away under every cache: each failed load keeps the copy it had, and the
// back end reads it again by itself once the tables are back, with no request asking.
TEST_F(CacheReloadTest, AFailedLoadKeepsTheLastCopyAndIsTriedAgainUntilItSucceeds) {
  web_->ReloadRetryPause = std::chrono::milliseconds(20);
  AddRows();
  web_->Load();
  ASSERT_FALSE(web_->ReloadOwed());
  const auto loaded = Sizes();
  for (size_t cache = 0; cache < kCacheCount; ++cache) ASSERT_GT(loaded[cache], 0u) << "cache " << cache;

  const char16_t* tables[] = {u"Computers", u"Groups",     u"Printers",     u"Users",  u"AccessUsers",
                              u"AccessServers", u"Quotas", u"Restrictions", u"PaperTypes", u"PaidCards",
                              u"PaperCosts", u"Settings"};
  auto rename = [&](bool away) {
    auto lite = Engine().LeaseDbLiteWrite();
    for (const char16_t* table : tables) {
      const std::u16string name(table), moved = name + u"Away";
      lite->execute(u"ALTER TABLE " + (away ? name : moved) + u" RENAME TO " + (away ? moved : name));
    }
  };
  rename(true);
  const CacheReloadFlags all{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  web_->ReloadChanged(all);
  EXPECT_EQ(Sizes(), loaded) << "a failed load publishes nothing";
  EXPECT_EQ(web_->Settings()->Loaded, 1);
  EXPECT_TRUE(web_->ReloadOwed());

  // A user made while the loads fail is seen once they pass again.
  {
    auto lite = Engine().LeaseDbLiteWrite();
    lite->execute(u"INSERT INTO UsersAway (ID,Name,GroupID,QuotaID,RestrictionID,Enabled,Removed) "
                  u"VALUES (500,'Later',0,0,0,1,0)");
  }
  rename(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (web_->ReloadOwed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(web_->ReloadOwed()) << "the owed loads were not made again";
  auto expected = loaded;
  expected[kUsers] += 1;
  EXPECT_EQ(Sizes(), expected);
  EXPECT_EQ(web_->UserCache.Get()->count(500), 1u);
}

}  // namespace
