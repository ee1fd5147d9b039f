// Console access accounts, connector accounts and the print-server list on SQLite and PostgreSQL.
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

#include <atomic>
#include <thread>

class AccessAccountTest : public DirectoryTest {
 protected:
  uint32_t AddPrinter(const std::u16string& name, uint32_t computer) {
    return engine_->AddNewPrinter(1, computer, 2, 3, name, 1, 0, 0, u"", 1, CAmount{9}, CAmount{21}, 30, CAmount{8},
                                  CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 1, 0, 0, 1);
  }
  static time_t At(const char16_t* text) {
    time_t t = 0;
    ParseDateTimeText(text, t);
    return t;
  }
};
VELMORA_DIRECTORY_BACKENDS(AccessAccountTest);

TEST_P(AccessAccountTest, ServerAccountsAddChangeAndLoad) {
  const time_t before = time(nullptr);
  EXPECT_TRUE(engine_->AddNewAccessServers(7, u" 0123abc ", 1, 2));
  EXPECT_FALSE(engine_->AddNewAccessServers(7, u"other", 0, 0)) << "the id has a row";
  EXPECT_TRUE(engine_->AddNewAccessServers(8, u"it's'); DROP TABLE AccessServers; --", 2, 2));
  EXPECT_TRUE(engine_->AddNewAccessServers(9, u"", -1, 2)) << "no Computers row needed";

  std::map<uint32_t, AccessAccountRecord> servers{{99, {}}};
  ASSERT_TRUE(engine_->LoadAccessServers(servers));
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[7].Pass, u"0123abc");
  EXPECT_EQ(servers[7].Enabled, 1);
  EXPECT_EQ(servers[7].Level, 2);
  EXPECT_GE(servers[7].LastLog, before - 1);
  EXPECT_EQ(servers[7].Info, kDefaultAccessInfo);
  EXPECT_EQ(servers[8].Pass, u"it's'); DROP TABLE AccessServers; --");
  EXPECT_EQ(servers[8].Enabled, 0);
  EXPECT_EQ(servers[9].Enabled, 0);

  const time_t stamp = At(u"2024-03-05 14:07:09");
  ASSERT_TRUE(engine_->ChangeAccessServers(7, u"ffff ", 0, 1, stamp));
  EXPECT_FALSE(engine_->ChangeAccessServers(42, u"x", 1, 2, stamp));
  EXPECT_EQ(LoggedCount(u"nothing to read"), IsSqlite() ? 1 : 0);
  if (IsSqlite()) {
    EXPECT_EQ(Scalar(u"SELECT LastLog FROM AccessServers WHERE ID = 7"), u"2024-03-05 14:07:09.000");
  }
  ASSERT_TRUE(engine_->LoadAccessServers(servers));
  EXPECT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[7].Pass, u"ffff");
  EXPECT_EQ(servers[7].Enabled, 0);
  EXPECT_EQ(servers[7].Level, 1);
  EXPECT_EQ(servers[7].LastLog, stamp);
}

TEST_P(AccessAccountTest, ConsoleAccountsKeepProfilesAndNullsAlike) {
  const uint32_t user = engine_->AddNewUser(0, 0, 0, u"O'Brien", 1);
  const uint32_t bare = engine_->AddNewUser(0, 0, 0, u"NoAccount", 1);
  ASSERT_GT(user, 0u);
  const std::u16string info = u"<access><lastreports>it's</lastreports></access>";
  EXPECT_TRUE(engine_->AddNewAccessUsers(user, u"abc ", 1, 1, u" " + info + u" "));
  EXPECT_FALSE(engine_->AddNewAccessUsers(user, u"x", 0, 0, u""));

  AccessAccountRecord got;
  ASSERT_TRUE(engine_->QuickGetAccessUsers(static_cast<int32_t>(user), got));
  EXPECT_EQ(got.Pass, u"abc");
  EXPECT_EQ(got.Level, 1);
  EXPECT_EQ(got.Enabled, 1);
  EXPECT_EQ(got.Info, info);

  AccessAccountRecord prepared;
  prepared.Pass = u"mine";
  EXPECT_TRUE(engine_->QuickGetAccessUsers(static_cast<int32_t>(bare), prepared)) << "user without account";
  EXPECT_EQ(prepared.Pass, u"mine");
  EXPECT_FALSE(engine_->QuickGetAccessUsers(4242, prepared)) << "no such user";

  const time_t stamp = At(u"2024-03-05 14:07:09");
  EXPECT_TRUE(engine_->ChangeAccessUsers(user, u"d41d ", 2, 0, stamp, u"<a>'quoted'</a>"));
  EXPECT_FALSE(engine_->ChangeAccessUsers(4242, u"x", 1, 0, stamp, u"")) << "no row, nothing written";
  EXPECT_TRUE(engine_->ChangeAccessUsers(user, u"d41d ", 2, 0, stamp, u"<a>'quoted'</a>")) << "the same values again";
  ASSERT_TRUE(engine_->QuickGetAccessUsers(static_cast<int32_t>(user), got));
  EXPECT_EQ(got.Pass, u"d41d ");
  EXPECT_EQ(got.Enabled, 0);
  EXPECT_EQ(got.Level, 0);
  EXPECT_EQ(got.LastLog, stamp);
  EXPECT_EQ(got.Info, u"<a>'quoted'</a>");

  // A first row as the set-up wizard writes it: no LastLog, no Info.
  Exec(std::u16string(u"INSERT INTO AccessUsers (ID,") + (IsSqlite() ? u"Level" : u"ALevel") +
       u",Enabled,Pass) VALUES (100,1,1,'')");
  const time_t before = time(nullptr);
  std::map<uint32_t, AccessAccountRecord> users;
  ASSERT_TRUE(engine_->LoadAccessUsers(users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_GE(users[100].LastLog, before - 1) << "NULL reads as the moment of loading";
  EXPECT_EQ(users[100].Info, kDefaultAccessInfo);
  EXPECT_EQ(users[user].Info, u"<a>'quoted'</a>");
}

TEST_P(AccessAccountTest, ConcurrentAddsOfOneIdMakeOneRow) {
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (engine_->AddNewAccessServers(5, u"", 1, 2)) ++made;
      if (engine_->AddNewAccessUsers(5, u"", 1, 0, u"")) ++made;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 2);
}

TEST_P(AccessAccountTest, PrintServersComeFromPrintersAndAccounts) {
  const uint32_t twoPrinters = engine_->AddNewComputer(0, 0, 0, u"HOSTA", 1);
  const uint32_t printerAndAccount = engine_->AddNewComputer(0, 0, 0, u"HOSTB", 1);
  const uint32_t accountOnly = engine_->AddNewComputer(0, 0, 0, u"HOSTC", 1);
  const uint32_t neither = engine_->AddNewComputer(0, 0, 0, u"HOSTD", 1);
  ASSERT_GT(AddPrinter(u"P1", twoPrinters), 0u);
  ASSERT_GT(AddPrinter(u"P2", twoPrinters), 0u);
  ASSERT_GT(AddPrinter(u"P3", printerAndAccount), 0u);
  ASSERT_GT(AddPrinter(u"Nowhere", 0), 0u);
  ASSERT_TRUE(engine_->AddNewAccessServers(printerAndAccount, u"", 1, 2));
  ASSERT_TRUE(engine_->AddNewAccessServers(accountOnly, u"", 1, 2));
  ASSERT_TRUE(engine_->AddNewAccessServers(777, u"", 1, 2)) << "names no computer";

  std::map<uint32_t, UserComputerRecord> servers;
  servers[900].Name = u"\\\\EARLIER";
  ASSERT_TRUE(engine_->LoadPrintServers(servers));
  ASSERT_EQ(servers.size(), 4u);
  EXPECT_EQ(servers[twoPrinters].Name, u"\\\\HOSTA");
  EXPECT_EQ(servers[accountOnly].Name, u"\\\\HOSTC");
  EXPECT_TRUE(servers.count(printerAndAccount));
  EXPECT_FALSE(servers.count(neither));
  EXPECT_TRUE(servers.count(900)) << "an earlier entry stays";
}

class AccessAccountNoDbTest : public EngineTest {};

TEST_F(AccessAccountNoDbTest, WithoutDatabaseEverythingFailsAndMapsStay) {
  CDbEngine engine;
  ASSERT_FALSE(engine.IsDbConfigured());
  std::map<uint32_t, UserComputerRecord> servers{{1, {}}};
  EXPECT_FALSE(engine.LoadPrintServers(servers));
  EXPECT_EQ(servers.size(), 1u);
  std::map<uint32_t, AccessAccountRecord> accounts{{1, {}}};
  EXPECT_FALSE(engine.LoadAccessUsers(accounts));
  EXPECT_EQ(accounts.size(), 1u);
  EXPECT_FALSE(engine.AddNewAccessServers(1, u"", 1, 2));
}
