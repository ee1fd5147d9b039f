// One table of directory cases run on every back end: SQLite (a fresh file from the shipped
// script) and PostgreSQL (a fresh database from its script on the test service).
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

#include <atomic>
#include <thread>

class DirectoryDbTest : public EngineTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (GetParam() == "sqlite") {
      SetValue(u"DBType", u"sqlite");
      CreateDatabase(logs_ + "/velmora4.s3db");
    } else {
      svc_ = ADOLoadTestService("postgres");
      VELMORA_REQUIRE_SERVICE(svc_);
      const std::u16string base = Utf8ToWide(svc_.Get("VELMORA_PG_ODBC"));
      database_ = ADOUniqueTableName("dir");
      admin_.Open(base, u"", u"");
      ASSERT_TRUE(admin_.Execute(u"CREATE DATABASE " + database_));
      std::u16string conn = base;
      ReplaceAll(conn, u"Database=" + Utf8ToWide(svc_.Get("VELMORA_PG_DATABASE")) + u";", u"Database=" + database_ + u";");
      CADODatabase db;
      ASSERT_TRUE(db.Open(conn, u"", u""));
      std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/PostgreSQLCreate.sql");
      std::stringstream script;
      script << in.rdbuf();
      std::vector<std::u16string> statements;
      SplitText(Utf8ToWide(script.str()), u";", statements, false);
      for (auto& s : statements)
        if (!TrimWhitespace(s).empty()) db.Execute(s);
      db.Close();
      SetValue(u"DBType", u"postgresql");
      SetValue(u"DBConnString", conn);
    }
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    if (!database_.empty() && admin_.IsOpen()) ADODropTestDatabase(admin_, database_, true);
  }
  // Server events of the kind "3" (object added).
  int AddedEvents() {
    int n = 0;
    std::u16string sql = u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '3'";
    if (GetParam() == "sqlite") {
      sqlite3x::sqlite3_connection db(LiteFile());
      n = db.executeint(sql);
    } else {
      SetFreeConnOnExit guard(&engine_->GetADOConn(), engine_->GetDbType());
      guard.connection = engine_->GetADOConn().LoadDb4Read(engine_->GetConnectionString());
      CADORecordset rs(guard.Database());
      rs.Open(sql, CADORecordset::openQuery);
      long v = 0;
      rs.GetFieldValue(0, v);
      n = static_cast<int>(v);
    }
    return n;
  }

  ADOTestService svc_;
  CADODatabase admin_;
  std::u16string database_;
  std::unique_ptr<CDbEngine> engine_;
};

TEST_P(DirectoryDbTest, ComputersAreStoredBareAndHandedOutInUncForm) {
  CDbEngine& e = *engine_;
  EXPECT_EQ(e.AddNewComputer(0, 0, 0, u"\\\\pc-7", 1), 1u);
  EXPECT_EQ(e.AddNewComputer(0, 0, 0, u"PC-7", 1), 0u) << "a case-different duplicate";
  EXPECT_EQ(e.AddNewComputer(0, 0, 0, u"   ", 1), 0u);
  EXPECT_EQ(e.AddNewComputer(0, 0, 0, u"o'hara\\lab", 1), 2u);
  EXPECT_EQ(AddedEvents(), 2);
  for (const char16_t* name : {u"PC-7", u"pc-7", u"\\\\PC-7", u" \\\\pc-7 "}) {
    UserComputerRecord r;
    uint32_t id = 99;
    ASSERT_TRUE(e.QuickGetComputerByName(name, r, id)) << WideToUtf8(name);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(r.Name, u"\\\\PC-7");
  }
  UserComputerRecord r;
  uint32_t id = 0;
  ASSERT_TRUE(e.QuickGetComputerByName(u"O'HARALAB", r, id));
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(r.Name, u"\\\\O'HARALAB");

  ASSERT_TRUE(e.ChangeComputer(2, 5, 6, 7, u"o'hara\\2", 2));
  ASSERT_TRUE(e.QuickGetComputer(2, r));
  EXPECT_EQ(r.Name, u"\\\\O'HARA2");
  EXPECT_EQ(r.Enabled, 0);
  EXPECT_EQ(r.GroupID, 5);
  EXPECT_FALSE(e.ChangeComputer(77, 0, 0, 0, u"x", 1));

  UserComputerRecord untouched;
  untouched.Name = u"kept";
  EXPECT_FALSE(e.QuickGetComputer(77, untouched));
  EXPECT_EQ(untouched.Name, u"kept");

  ASSERT_TRUE(e.RemoveComputer(1));
  EXPECT_FALSE(e.RemoveComputer(1)) << "already removed";
  EXPECT_FALSE(e.RemoveComputer(55));
  std::map<uint32_t, UserComputerRecord> all{{9, {}}};
  ASSERT_TRUE(e.LoadComputers(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].Removed, 1);
  EXPECT_NE(all[1].Name.find(u" - REMOVED AT "), std::u16string::npos) << "UNC form is in capitals";

  EXPECT_EQ(e.AddNewComputer(0, 0, 0, u"pc-7", 1), 3u) << "re-added under a new ID";
  ASSERT_TRUE(e.QuickGetComputerByName(u"PC-7", r, id));
  EXPECT_EQ(id, 3u);
}

TEST_P(DirectoryDbTest, UsersKeepApostrophesAndBackslashesAndAreMarkedOnRemoval) {
  CDbEngine& e = *engine_;
  EXPECT_EQ(e.AddNewUser(1, 2, 3, u"  Alice ", 1), 1u);
  EXPECT_EQ(e.AddNewUser(0, 0, 0, u"ALICE", 1), 0u);
  EXPECT_EQ(e.AddNewUser(0, 0, 0, u"O'Neil", 1), 2u);
  EXPECT_EQ(e.AddNewUser(0, 0, 0, u"CORP\\bob", 1), 3u);
  EXPECT_EQ(e.AddNewUser(0, 0, 0, u"x'); DELETE FROM Users; --", 1), 4u);
  UserComputerRecord r;
  uint32_t id = 0;
  for (auto [name, want] : std::vector<std::pair<std::u16string, uint32_t>>{
           {u"alice", 1}, {u"o'neil", 2}, {u"corp\\BOB", 3}, {u"x'); delete from users; --", 4}}) {
    id = 0;
    ASSERT_TRUE(e.QuickGetUserByName(name, r, id)) << WideToUtf8(name);
    EXPECT_EQ(id, want);
  }
  EXPECT_EQ(r.Name, u"x'); DELETE FROM Users; --");
  ASSERT_TRUE(e.QuickGetUser(1, r));
  EXPECT_EQ(r.Name, u"Alice");
  EXPECT_EQ(r.GroupID, 1);

  ASSERT_TRUE(e.ChangeUser(2, 0, 0, 0, u"O'Neil \\ 2", 2));
  ASSERT_TRUE(e.QuickGetUser(2, r));
  EXPECT_EQ(r.Name, u"O'Neil \\ 2");
  EXPECT_EQ(r.Enabled, 0);

  ASSERT_TRUE(e.RemoveUser(2));
  EXPECT_FALSE(e.RemoveUser(2));
  ASSERT_TRUE(e.QuickGetUser(2, r));
  EXPECT_EQ(r.Removed, 1);
  EXPECT_EQ(r.Name.rfind(u"O'Neil \\ 2 - removed at ", 0), 0u) << WideToUtf8(r.Name);
  EXPECT_EQ(r.Name.size(), std::u16string(u"O'Neil \\ 2 - removed at 03/07/24 14:05:09").size());

  ASSERT_TRUE(e.RemoveUser(1));
  EXPECT_EQ(e.AddNewUser(0, 0, 0, u"alice", 1), 5u) << "the highest ID plus one";
  ASSERT_TRUE(e.QuickGetUserByName(u"ALICE", r, id));
  EXPECT_EQ(id, 5u);
  std::map<uint32_t, UserComputerRecord> users;
  ASSERT_TRUE(e.LoadUsers(users));
  EXPECT_EQ(users.size(), 5u);
  EXPECT_EQ(users[1].Removed, 1);
}

TEST_P(DirectoryDbTest, GroupsRefuseDuplicatesAndRemovalWhileInUse) {
  CDbEngine& e = *engine_;
  EXPECT_EQ(e.AddNewGroup(4, 5, u" Sales ", 1), 1u);
  EXPECT_EQ(e.AddNewGroup(0, 0, u"SALES", 1), 0u);
  EXPECT_EQ(e.AddNewGroup(0, 0, u"R&D 'lab'\\x", 1), 2u);
  GroupRecord g;
  uint32_t id = 0;
  ASSERT_TRUE(e.QuickGetGroupByName(u"r&d 'LAB'\\X", g, id));
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(g.Name, u"R&D 'lab'\\x");
  EXPECT_EQ(g.Enabled, 1);

  GroupRecord a, b, c;
  c.Name = u"as passed";
  e.QuickGetGroups(1, 2, 0, a, b, c);
  EXPECT_EQ(a.Name, u"Sales");
  EXPECT_EQ(a.QuotaID, 4);
  EXPECT_EQ(b.Name, u"R&D 'lab'\\x");
  EXPECT_EQ(c.Name, u"as passed");

  EXPECT_TRUE(e.ChangeGroup(99, 0, 0, u"nobody", 1)) << "an unknown ID changes nothing";
  ASSERT_TRUE(e.ChangeGroup(2, 7, 8, u"R&D 'lab'", 0));
  ASSERT_TRUE(e.QuickGetGroup(2, g));
  EXPECT_EQ(g.Name, u"R&D 'lab'");
  EXPECT_EQ(g.Enabled, 0);

  ASSERT_NE(e.AddNewUser(1, 0, 0, u"member", 1), 0u);
  EXPECT_FALSE(e.RemoveGroup(1)) << "a user belongs to it";
  EXPECT_FALSE(e.RemoveGroup(0));
  ASSERT_TRUE(e.RemoveGroup(2));
  EXPECT_FALSE(e.RemoveGroup(2));
  std::map<uint32_t, GroupRecord> groups;
  ASSERT_TRUE(e.LoadGroups(groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[2].Removed, 1);
  EXPECT_EQ(groups[2].Name.rfind(u"R&D 'lab' - removed at ", 0), 0u);
  EXPECT_EQ(e.AddNewGroup(0, 0, u"R&D 'lab'", 1), 3u) << "the bare name is free again";
}

TEST_P(DirectoryDbTest, ConcurrentAddsOfOneNameMakeOneRow) {
  constexpr int kThreads = 8;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      if (engine_->AddNewUser(0, 0, 0, i % 2 ? u"Twin" : u"TWIN", 1)) ++made;
      if (engine_->AddNewComputer(0, 0, 0, i % 2 ? u"\\\\ws1" : u"WS1", 1)) ++made;
      if (engine_->AddNewGroup(0, 0, i % 2 ? u"team" : u"Team", 1)) ++made;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 3);
  std::map<uint32_t, UserComputerRecord> users, computers;
  std::map<uint32_t, GroupRecord> groups;
  ASSERT_TRUE(engine_->LoadUsers(users));
  ASSERT_TRUE(engine_->LoadComputers(computers));
  ASSERT_TRUE(engine_->LoadGroups(groups));
  EXPECT_EQ(users.size() + computers.size() + groups.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Engines, DirectoryDbTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
