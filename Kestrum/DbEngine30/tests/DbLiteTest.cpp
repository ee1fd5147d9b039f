#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DbLiteDatabase.h"

#include "Kestrum/DbEngine30/GetHour.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "dataaccess/sqlite3x.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

class DbLiteTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
  }
  static int CountEntries(sqlite3x::sqlite3_connection& db, const std::u16string& where = u"1=1") {
    return db.executeint(u"SELECT COUNT(*) FROM Entries WHERE " + where);
  }
  static void InsertEntry(sqlite3x::sqlite3_connection& db, int user, int batch, int seq) {
    sqlite3x::sqlite3_command insert(
        db, u"INSERT INTO Entries (DateID, UserID, PrinterID, TotalPages, DTime) VALUES (20240501, ?, ?, ?, "
            u"'2024-05-01 07:15:00.000')");
    insert.bind(1, user);
    insert.bind(2, batch);
    insert.bind(3, seq);
    insert.execute();
  }
};

TEST_F(DbLiteTest, SamePathKeepsTheConnectionOtherPathReplacesIt) {
  CDbEngine engine;
  sqlite3x::sqlite3_connection* first = &*engine.LeaseDbLiteWrite();
  EXPECT_TRUE(engine.LoadDbLite(engine.GetDbLitePath()));
  EXPECT_EQ(&*engine.LeaseDbLiteWrite(), first);

  // The server opens only a database that is there: the set-up wizard makes it.
  std::u16string other = Utf8ToWide(env_ / "other.s3db");
  EXPECT_FALSE(engine.LoadDbLite(other));
  EXPECT_NE(0, access((env_ / "other.s3db").c_str(), F_OK));
  sqlite3x::sqlite3_connection(other).close();
  EXPECT_TRUE(engine.LoadDbLite(engine.GetDbLitePath()));
  {
    // An operation still running on the first file finishes there.
    auto old = engine.LeaseDbLiteRead();
    EXPECT_TRUE(engine.LoadDbLite(other));
    EXPECT_EQ(CountEntries(*old), 0);
  }
  auto write = engine.LeaseDbLiteWrite();
  EXPECT_EQ(write->path(), other);
  write->execute(u"CREATE TABLE Marker (ID INTEGER)");
  EXPECT_EQ(engine.LeaseDbLiteRead()->executeint(u"SELECT COUNT(*) FROM sqlite_master WHERE name = 'Marker'"), 1);
}

TEST_F(DbLiteTest, FailedOpenIsReportedAndLeavesNoConnection) {
  CDbEngine engine;
  EXPECT_FALSE(engine.LoadDbLite(Utf8ToWide(env_ / "missing/velmora4.s3db")));
  EXPECT_EQ(engine.GetLastErrorCode(), -1);
  EXPECT_EQ(engine.GetLastErrorText(), u"unable to open database " + Utf8ToWide(env_ / "missing/velmora4.s3db"));
  EXPECT_EQ(LoggedTexts().size(), 1u);
  EXPECT_THROW(engine.LeaseDbLiteWrite(), sqlite3x::database_error);
  EXPECT_THROW(engine.LeaseDbLiteRead(), sqlite3x::database_error);
  EXPECT_TRUE(engine.LoadDbLite(engine.GetDbLitePath()));
  EXPECT_EQ(CountEntries(*engine.LeaseDbLiteRead()), 0);
}

TEST_F(DbLiteTest, GetHour) {
  CDbEngine engine;
  struct Case {
    const char16_t* argument;
    const char16_t* result;
  } cases[] = {
      {u"'2024-05-01 07:15:00'", u"7"}, {u"'23:59'", u"23"},      {u"'7:15'", u"NULL"},
      {u"'ab:cd'", u"0"},               {u"'2024-05-01'", u"NULL"}, {u"NULL", u"NULL"},
      {u"12", u"NULL"},                 {u"' 7:30'", u"7"},       {u"'12:30:45'", u"12"},
  };
  for (bool reader : {false, true}) {
    for (const Case& c : cases) {
      std::u16string sql = std::u16string(u"SELECT IFNULL(gethour(") + c.argument + u"), 'NULL')";
      std::u16string got = reader ? engine.LeaseDbLiteRead()->executestring(sql)
                                  : engine.LeaseDbLiteWrite()->executestring(sql);
      EXPECT_EQ(got, c.result) << WideToUtf8(sql);
    }
  }
}

TEST_F(DbLiteTest, ReadersSeeOnlyCommittedRowsAndWritersTheirOwn) {
  CDbEngine engine;
  std::promise<void> inserted, checked;
  std::thread writer([&] {
    auto write = engine.LeaseDbLiteWrite();
    sqlite3x::sqlite3_transaction transaction(*write);
    InsertEntry(*write, 1, 1, 1);
    // Inside its own write lease an operation reads its own rows.
    EXPECT_EQ(CountEntries(*engine.LeaseDbLiteRead()), 1);
    inserted.set_value();
    checked.get_future().wait();
    transaction.commit();
  });
  inserted.get_future().wait();
  EXPECT_EQ(CountEntries(*engine.LeaseDbLiteRead()), 0);
  checked.set_value();
  writer.join();
  EXPECT_EQ(CountEntries(*engine.LeaseDbLiteRead()), 1);
}

TEST_F(DbLiteTest, ReadConnectionsRefuseWritesAndLeftTransactionsAreRolledBack) {
  CDbEngine engine;
  EXPECT_THROW(InsertEntry(*engine.LeaseDbLiteRead(), 1, 1, 1), sqlite3x::database_error);
  {
    auto write = engine.LeaseDbLiteWrite();
    write->execute(u"BEGIN");
    InsertEntry(*write, 1, 1, 1);
  }
  auto write = engine.LeaseDbLiteWrite();
  EXPECT_TRUE(sqlite3_get_autocommit(write->db()));
  EXPECT_EQ(CountEntries(*write), 0);
}

// Eight threads write batches of rows through the engine, roll every fourth back and read
// after each batch. With one connection shared by all threads, a rollback would take other
// threads' rows with it and a reader would see batches half written.
TEST_F(DbLiteTest, EightThreadsLoseNothingAndSeeNoUncommittedRows) {
  constexpr int kThreads = 8, kBatches = 24, kRows = 5;
  CDbEngine engine;
  std::atomic<int> failures{0};
  auto worker = [&](int user) {
    int committed = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
      const bool rollBack = batch % 4 == 3;
      try {
        auto write = engine.LeaseDbLiteWrite();
        sqlite3x::sqlite3_transaction transaction(*write);
        for (int seq = 0; seq < kRows; ++seq) InsertEntry(*write, user, batch, seq);
        if (CountEntries(*engine.LeaseDbLiteRead(), u"UserID = " + IntToText(user)) != committed + kRows) ++failures;
        if (rollBack) {
          transaction.rollback();
        } else {
          transaction.commit();
          committed += kRows;
        }
      } catch (const sqlite3x::database_error& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
      auto read = engine.LeaseDbLiteRead();
      if (CountEntries(*read, u"UserID = " + IntToText(user)) != committed) ++failures;
      // Every visible batch is whole and none was rolled back.
      if (CountEntries(*read, u"PrinterID % 4 = 3") != 0) ++failures;
      sqlite3x::sqlite3_command partial(
          *read, u"SELECT COUNT(*) FROM (SELECT UserID, PrinterID FROM Entries GROUP BY UserID, PrinterID "
                 u"HAVING COUNT(*) <> 5)");
      if (partial.executeint() != 0) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int user = 1; user <= kThreads; ++user) threads.emplace_back(worker, user);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountEntries(*engine.LeaseDbLiteRead()), kThreads * (kBatches - kBatches / 4) * kRows);
}

// Eight threads hand in work at once: what is kept is committed, work that declines or throws
// is rolled back alone and its caller hears of it, and a thread that holds the write
// connection runs its work at once inside its own transaction.
TEST_F(DbLiteTest, SharedCommitsKeepOrDropEachWorkAlone) {
  constexpr int kThreads = 8, kWorks = 20, kRows = 3;
  auto db = std::make_shared<DbLiteDatabase>(Utf8ToWide(logs_ + "/velmora4.s3db"));
  std::atomic<int> failures{0};
  auto worker = [&](int user) {
    for (int work = 0; work < kWorks; ++work) {
      const bool decline = work % 4 == 1, fail = work % 5 == 2;
      bool thrown = false;
      try {
        db->RunInSharedCommit([&](sqlite3x::sqlite3_connection& c) {
          for (int seq = 0; seq < kRows; ++seq) InsertEntry(c, user, work, seq);
          if (fail) throw sqlite3x::database_error(u"work failed");
          return !decline;
        });
      } catch (const sqlite3x::database_error&) {
        thrown = true;
      }
      if (thrown != fail) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int user = 1; user <= kThreads; ++user) threads.emplace_back(worker, user);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  sqlite3x::sqlite3_connection check(Utf8ToWide(logs_ + "/velmora4.s3db"));
  int kept = 0;
  for (int work = 0; work < kWorks; ++work) kept += work % 4 != 1 && work % 5 != 2;
  EXPECT_EQ(CountEntries(check), kThreads * kept * kRows);
  EXPECT_EQ(CountEntries(check, u"PrinterID % 4 = 1 OR PrinterID % 5 = 2"), 0);

  {
    DbLiteWrite write(db);
    sqlite3x::sqlite3_transaction outer(*write);
    db->RunInSharedCommit([&](sqlite3x::sqlite3_connection& c) {
      InsertEntry(c, 99, 1, 1);
      return true;
    });
    EXPECT_EQ(CountEntries(*write, u"UserID = 99"), 1);
    outer.rollback();
  }
  EXPECT_EQ(CountEntries(check, u"UserID = 99"), 0);
}
