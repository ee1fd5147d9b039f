#include "dataaccess/sqlite3x.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/tests/ScratchDir.h"

using namespace sqlite3x;

namespace {

// The message of the database_error the action throws; fails the test when it throws none.
std::u16string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const database_error& e) {
    EXPECT_STREQ(e.what(), WideToUtf8NoThrow(e.message()).c_str());
    return e.message();
  }
  ADD_FAILURE() << "no database_error thrown";
  return u"<none>";
}

std::string Utf8(const std::u16string& s) { return WideToUtf8NoThrow(s); }

class Sqlite3xTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_.open(dir_.wfile("test.s3db"));
    con_.execute(u"create table t (id integer primary key, name text, amount real, data blob)");
    con_.execute(u"insert into t values (1, 'one', 1.5, x'00ff')");
    con_.execute(u"insert into t values (2, 'two', null, null)");
    con_.execute(u"insert into t values (3, null, 3.25, null)");
  }
  int Count() { return con_.executeint(u"select count(*) from t"); }

  ScratchDir dir_;
  sqlite3_connection con_;
};

TEST_F(Sqlite3xTest, ErrorTextsAreExact) {
  sqlite3_connection closed;
  sqlite3_command unprepared(con_);
  sqlite3_cursor none;
  struct Case {
    const char* what;
    std::function<void()> action;
    std::u16string expected;
  } cases[] = {
      {"closed execute", [&] { closed.execute(u"select 1"); }, u"database is not open"},
      {"closed changecount", [&] { closed.changecount(); }, u"database is not open"},
      {"closed busy timeout", [&] { closed.setbusytimeout(10); }, u"database is not open"},
      {"no row", [&] { con_.executeint(u"select id from t where id > 99"); }, u"nothing to read"},
      {"no row string", [&] { con_.executestring(u"select name from t where id > 99"); }, u"nothing to read"},
      {"bad sql", [&] { con_.execute(u"selec 1"); },
       u"sqlite3_command::prepare([selec 1]) failed. Reason=[near \"selec\": syntax error]"},
      {"missing table", [&] { sqlite3_command c(con_, u"select * from nowhere"); },
       u"sqlite3_command::prepare([select * from nowhere]) failed. Reason=[no such table: nowhere]"},
      {"unprepared colcount", [&] { unprepared.colcount(); },
       u"sqlite3_command::colcount(): statement has not been prepared"},
      {"closed step", [&] { none.step(); }, u"sqlite3_cursor::step(): reader is closed"},
      {"closed reset", [&] { none.reset(); }, u"sqlite3_cursor::reset(): reader is closed"},
      {"closed colcount", [&] { none.colcount(); }, u"sqlite3_cursor::colcount(): reader is closed"},
      {"closed getint", [&] { none.getint(-1); }, u"sqlite3_cursor::getint(-1): reader is closed"},
      {"closed getstring", [&] { none.getstring(0); }, u"sqlite3_cursor::string(0): reader is closed"},
      {"duplicate key", [&] { con_.execute(u"insert into t (id) values (1)"); },
       u"Connection: UNIQUE constraint failed: t.id"},
      {"null handle", [&] { sqlite3_connection c(static_cast<::sqlite3*>(nullptr)); },
       u"sqlite3_connection(sqlite3*) ctor was passed a null db handle."},
      {"open fails", [&] { sqlite3_connection c(dir_.wfile("missing/x.s3db")); },
       u"unable to open database " + dir_.wfile("missing/x.s3db")},
      {"table exists", [&] { table_generator(con_, u"T"); }, u"table_generator() db table 'T' already exists."},
      {"no fields", [&] { table_generator(con_, u"fresh")(); },
       u"table_generator::operator(): cannot create a table with no fields. Try using operator()(string) to add "
       u"fields."},
  };
  for (auto& c : cases) EXPECT_EQ(Utf8(ErrorOf(c.action)), Utf8(c.expected)) << c.what;
  EXPECT_EQ(Count(), 3);
}

TEST_F(Sqlite3xTest, IndexChecksNameTheGetterAndTheIndex) {
  sqlite3_command cmd(con_, u"select id, name from t order by id");
  sqlite3_cursor cur = cmd.executecursor();
  ASSERT_TRUE(cur.step());
  struct Case {
    std::function<void()> action;
    const char16_t* expected;
  } cases[] = {
      {[&] { cur.getint(2); }, u"sqlite3_cursor::getint(2): index out of range"},
      {[&] { cur.getint64(-1); }, u"sqlite3_cursor::getint64(-1): index out of range"},
      {[&] { cur.getdouble(7); }, u"sqlite3_cursor::getdouble(7): index out of range"},
      {[&] { cur.isnull(2); }, u"sqlite3_cursor::isnull(2): index out of range"},
      {[&] { cur.getstring(2); }, u"sqlite3_cursor::string(2): index out of range"},
      {[&] { cur.getblob(-3); }, u"sqlite3_cursor::string(-3): index out of range"},
      {[&] { cur.getcolumnname(2); }, u"sqlite3_cursor::string(2): index out of range"},
  };
  for (auto& c : cases) EXPECT_EQ(Utf8(ErrorOf(c.action)), Utf8(c.expected));
  EXPECT_EQ(cur.getcolumnname(1), u"name");
  EXPECT_EQ(cur.colcount(), 2);
}

TEST_F(Sqlite3xTest, TypedReadsAndNulls) {
  sqlite3_command cmd(con_, u"select id, name, amount, data from t order by id");
  sqlite3_cursor cur = cmd.executecursor();
  ASSERT_TRUE(cur.step());
  EXPECT_EQ(cur.getint(0), 1);
  EXPECT_EQ(cur.getstring(1), u"one");
  EXPECT_EQ(cur.getdouble(2), 1.5);
  EXPECT_EQ(cur.getblob(3), std::string("\x00\xff", 2));
  int size = 0;
  const void* bytes = cur.getblob(3, size);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(static_cast<const unsigned char*>(bytes)[1], 0xFF);
  const char16_t* text = cur.getstring(1, size);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::u16string(text, 3), u"one");

  ASSERT_TRUE(cur.step());
  EXPECT_TRUE(cur.isnull(2));
  EXPECT_EQ(cur.getdouble(2), 0.0);
  EXPECT_EQ(cur.getblob(3), "");
  ASSERT_TRUE(cur.step());
  EXPECT_TRUE(cur.isnull(1));
  EXPECT_EQ(cur.getstring(1), u"");
  EXPECT_EQ(cur.getint(1), 0);
  EXPECT_FALSE(cur.step());

  EXPECT_EQ(con_.executeint64(u"select 9007199254740993"), int64_t{9007199254740993});
  EXPECT_EQ(con_.executedouble(u"select amount from t where id = 3"), 3.25);
  EXPECT_EQ(con_.executestring(u"select name from t where id = 2"), u"two");
  EXPECT_EQ(con_.executeblob(u"select data from t where id = 1"), std::string("\x00\xff", 2));
}

TEST_F(Sqlite3xTest, BoundTextKeepsEveryCharacter) {
  sqlite3_command insert(con_, u"insert into t (id, name, data) values (?, ?, ?)");
  const std::u16string ten = u"0123456789";
  insert.bind(1, 10);
  insert.bind(2, ten);
  insert.bind(3);
  insert.execute();
  EXPECT_EQ(con_.executeint(u"select length(name) from t where id = 10"), 10);

  // A reused command: the reset after the last run lets it run again with new values.
  const std::u16string wide = u"a\u00E9\u20AC\U0001F5A8'; drop table t; --";
  insert.bind(1, int64_t{11});
  insert.bind(2, wide.c_str());
  insert.bind(3, "\0\1\2", 3);
  insert.execute();
  insert.bind(1, 12);
  insert.bind(2, u"abcdef", 3);
  insert.bind(3, static_cast<const char16_t*>(nullptr));
  insert.execute();
  EXPECT_EQ(con_.changecount(), 1);
  EXPECT_EQ(con_.lastinsertid(), 12);

  EXPECT_EQ(con_.executestring(u"select name from t where id = 11"), wide);
  EXPECT_EQ(con_.executeblob(u"select data from t where id = 11"), std::string("\0\1\2", 3));
  EXPECT_EQ(con_.executestring(u"select name from t where id = 12"), u"abc");
  EXPECT_EQ(con_.executeint(u"select data is null from t where id = 12"), 1);
}

TEST_F(Sqlite3xTest, OnlyTheFirstStatementOfATextRuns) {
  con_.execute(u"insert into t (id) values (20); insert into t (id) values (21)");
  EXPECT_EQ(con_.executeint(u"select count(*) from t where id in (20, 21)"), 1);
  // A query run through execute reads no row and succeeds.
  con_.execute(u"select * from t");
  // A text holding no statement has nothing to run.
  con_.execute(u"  -- nothing here");
  EXPECT_EQ(Utf8(ErrorOf([&] { con_.executeint(u""); })), "nothing to read");
}

TEST_F(Sqlite3xTest, CursorCopiesShareTheStatementUntilTheLastCloses) {
  sqlite3_command cmd(con_, u"select id from t order by id");
  sqlite3_cursor first = cmd.executecursor();
  ASSERT_TRUE(first.step());
  EXPECT_EQ(first.getint(0), 1);
  {
    sqlite3_cursor copy(first);
    copy.close();  // another reader remains: no reset
  }
  ASSERT_TRUE(first.step());
  EXPECT_EQ(first.getint(0), 2);

  sqlite3_cursor assigned;
  assigned = first;
  assigned = assigned;  // assigning a cursor to itself keeps it
  first.close();
  ASSERT_TRUE(assigned.step());
  EXPECT_EQ(assigned.getint(0), 3);
  assigned.close();  // the last one: reset, so the next cursor starts over
  EXPECT_EQ(Utf8(ErrorOf([&] { assigned.step(); })), "sqlite3_cursor::step(): reader is closed");

  sqlite3_cursor again = cmd.executecursor();
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.getint(0), 1);
  again.reset();
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.getint(0), 1);
}

TEST_F(Sqlite3xTest, StatementsSurviveASchemaChange) {
  sqlite3_command select(con_, u"select * from t where id = 1");
  EXPECT_EQ(select.colcount(), 4);
  con_.execute(u"alter table t add column extra integer default 7");
  con_.execute(u"create index t_name on t(name)");
  {
    sqlite3_cursor cur = select.executecursor();
    ASSERT_TRUE(cur.step());
    EXPECT_EQ(cur.colcount(), 5);
    EXPECT_EQ(cur.getint(4), 7);
  }
  sqlite3_command insert(con_, u"insert into t (id, name) values (?, ?)");
  con_.execute(u"drop index t_name");
  insert.bind(1, 30);
  insert.bind(2, std::u16string(u"after"));
  insert.execute();
  EXPECT_EQ(con_.executestring(u"select name from t where id = 30"), u"after");
}

TEST_F(Sqlite3xTest, FailedStepCarriesSqlitesMessageAndTheCommandRunsAgain) {
  sqlite3_command insert(con_, u"insert into t (id, name) values (?, 'x')");
  insert.bind(1, 1);
  EXPECT_EQ(Utf8(ErrorOf([&] { insert.execute(); })), "Connection: UNIQUE constraint failed: t.id");
  insert.bind(1, 40);
  insert.execute();
  EXPECT_EQ(Count(), 4);

  con_.execute(u"create table c (v integer check (v > 0))");
  sqlite3_command check(con_, u"insert into c values (-1)");
  sqlite3_cursor cur = check.executecursor();
  EXPECT_EQ(Utf8(ErrorOf([&] { cur.step(); })), "Connection: CHECK constraint failed: v > 0");
  EXPECT_EQ(Utf8(ErrorOf([&] { cur.reset(); })), "sqlite3_cursor::reset() db error: CHECK constraint failed: v > 0");

  // finalize after a failed step reports the failure, and the statement is gone all the same
  // (SQLite has freed it): nothing is finalized twice.
  sqlite3_command again(con_, u"insert into c values (-2)");
  sqlite3_cursor open = again.executecursor();
  EXPECT_THROW(open.step(), database_error);
  EXPECT_EQ(Utf8(ErrorOf([&] { again.finalize(); })), "Connection: CHECK constraint failed: v > 0");
  EXPECT_EQ(Utf8(ErrorOf([&] { again.colcount(); })), "sqlite3_command::colcount(): statement has not been prepared");
  again.finalize();
  again.prepare(u"insert into c values (3)");
  again.execute();
  EXPECT_EQ(con_.executeint(u"select count(*) from c"), 1);
}

// Statements the connection holds, kept ones included.
int LiveStatements(sqlite3_connection& con) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(con.db(), nullptr); s; s = sqlite3_next_stmt(con.db(), s)) ++n;
  return n;
}

TEST_F(Sqlite3xTest, KeptStatementsAreReusedAndComeBackClean) {
  const std::u16string select = u"select name from t where id = ?";
  {
    sqlite3_command first(con_, select);
    first.bind(1, 1);
    EXPECT_EQ(first.executestring(), u"one");
  }
  const int kept = LiveStatements(con_);
  {
    // The kept statement comes back with no value bound: the parameter reads as NULL.
    sqlite3_command again(con_, select);
    EXPECT_EQ(LiveStatements(con_), kept);
    sqlite3_cursor cur = again.executecursor();
    EXPECT_FALSE(cur.step());
    // Two commands with one text at once each have their own statement.
    sqlite3_command second(con_, select);
    second.bind(1, 2);
    EXPECT_EQ(second.executestring(), u"two");
  }
  // A statement half-read when its command goes holds no read lock afterwards.
  {
    sqlite3_command all(con_, u"select id from t");
    sqlite3_cursor cur = all.executecursor();
    ASSERT_TRUE(cur.step());
  }
  for (sqlite3_stmt* s = sqlite3_next_stmt(con_.db(), nullptr); s; s = sqlite3_next_stmt(con_.db(), s))
    EXPECT_EQ(sqlite3_stmt_busy(s), 0);
  // A statement given back with its failure still pending is reported and not kept.
  const int before = LiveStatements(con_);
  {
    sqlite3_command dup(con_, u"insert into t (id) values (1)");
    sqlite3_cursor open = dup.executecursor();
    EXPECT_THROW(open.step(), database_error);
    EXPECT_THROW(dup.finalize(), database_error);
  }
  EXPECT_EQ(LiveStatements(con_), before);
  // Kept statements do not keep the connection from closing.
  con_.close();
  EXPECT_EQ(con_.db(), nullptr);
}

TEST_F(Sqlite3xTest, TransactionsCommitRollBackAndRollBackWhenLeft) {
  {
    sqlite3_transaction tx(con_);
    con_.execute(u"insert into t (id) values (50)");
  }  // left without commit
  EXPECT_EQ(Count(), 3);
  {
    sqlite3_transaction tx(con_, false);
    tx.begin();
    con_.execute(u"insert into t (id) values (51)");
    tx.commit();
  }
  EXPECT_EQ(Count(), 4);
  {
    sqlite3_transaction tx(con_);
    con_.execute(u"insert into t (id) values (52)");
    tx.rollback();
  }
  EXPECT_EQ(Count(), 4);
}

TEST_F(Sqlite3xTest, FailedCommitLeavesTheScopeActiveSoItRollsBack) {
  con_.execute(u"pragma foreign_keys = on");
  con_.execute(u"create table parent (id integer primary key)");
  con_.execute(u"create table child (pid integer references parent(id) deferrable initially deferred)");
  {
    sqlite3_transaction tx(con_);
    con_.execute(u"insert into child values (99)");
    EXPECT_EQ(Utf8(ErrorOf([&] { tx.commit(); })), "Connection: FOREIGN KEY constraint failed");
    EXPECT_EQ(sqlite3_get_autocommit(con_.db()), 0);  // still inside the transaction
  }
  EXPECT_EQ(sqlite3_get_autocommit(con_.db()), 1);
  EXPECT_EQ(con_.executeint(u"select count(*) from child"), 0);

  sqlite3_connection closed;
  EXPECT_EQ(Utf8(ErrorOf([&] { sqlite3_transaction tx(closed); })), "database is not open");
}

TEST_F(Sqlite3xTest, CloseWithALiveStatementReportsWhyAndLeaksNothing) {
  sqlite3_connection other;
  other.close();  // never opened: nothing
  other.open(dir_.wfile("other.s3db"));
  auto cmd = std::make_unique<sqlite3_command>(other, u"select 1");
  EXPECT_EQ(Utf8(ErrorOf([&] { other.close(); })),
            "Connection: unable to close due to unfinalized statements or unfinished backups");
  EXPECT_EQ(other.db(), nullptr);
  EXPECT_EQ(Utf8(ErrorOf([&] { other.execute(u"select 1"); })), "database is not open");
  cmd.reset();  // the last statement goes, and with it the handle (the leak check sees to it)
}

TEST_F(Sqlite3xTest, OpenClosesTheFirstHandleAndKeepsThePath) {
  sqlite3_connection a(dir_.wfile("a.s3db"));
  a.execute(u"create table x (v integer)");
  a.execute(u"begin immediate");  // holds the write lock of a.s3db
  a.open(dir_.wfile("b.s3db"));   // closing the first handle ends its transaction
  EXPECT_EQ(a.path(), dir_.wfile("b.s3db"));

  sqlite3_connection writer(dir_.wfile("a.s3db"));
  writer.execute(u"insert into x values (1)");  // would be SQLITE_BUSY if a.s3db were still locked

  EXPECT_THROW(a.open(dir_.wfile("missing/c.s3db")), database_error);
  EXPECT_EQ(a.path(), dir_.wfile("b.s3db"));  // only a successful open changes the path
  ASSERT_NE(a.db(), nullptr);                 // the failed handle stays, to ask why
  EXPECT_STREQ(sqlite3_errmsg(a.db()), "unable to open database file");
  a.close();

  sqlite3_connection temp(static_cast<const char16_t*>(nullptr));  // SQLite's private temporary database
  temp.execute(u"create table y (v integer)");
  EXPECT_EQ(temp.path(), u"");
}

class CountingConnection : public sqlite3_connection {
 public:
  using sqlite3_connection::open;
  int opened = 0;
  bool fail = false;

 protected:
  void after_open() override {
    ++opened;
    execute(u"pragma user_version = 5");
    if (fail) throw database_error(u"refused by after_open");
  }
};

TEST_F(Sqlite3xTest, AfterOpenRunsOnEveryOpenAndAFailureClosesAgain) {
  CountingConnection c;
  c.open(dir_.wfile("c.s3db"));
  EXPECT_EQ(c.opened, 1);
  EXPECT_EQ(c.executeint(u"pragma user_version"), 5);
  c.fail = true;
  EXPECT_EQ(Utf8(ErrorOf([&] { c.open(dir_.wfile("d.s3db")); })), "refused by after_open");
  EXPECT_EQ(c.db(), nullptr);
  EXPECT_EQ(c.path(), dir_.wfile("c.s3db"));

  ::sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("e.s3db").c_str(), &raw), SQLITE_OK);
  sqlite3_connection taken(raw);  // now owns the handle and closes it
  EXPECT_EQ(taken.db(), raw);
  EXPECT_EQ(taken.path(), u"");
}

TEST_F(Sqlite3xTest, ExecuteCallbackRunsEveryStatementAndReturnsSqlitesCode) {
  std::vector<std::string> seen;
  auto collect = [](void* arg, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(arg)->push_back(values[0] ? values[0] : "NULL");
    return 0;
  };
  std::u16string error;
  EXPECT_EQ(con_.executecallback(u"insert into t (id, name) values (60, 'sixty'); select name from t where id >= 3 "
                                 u"order by id",
                                 collect, &seen, error),
            SQLITE_OK);
  EXPECT_EQ(seen, (std::vector<std::string>{"NULL", "sixty"}));
  EXPECT_EQ(con_.executecallback(u"select * from nowhere", nullptr, nullptr, error), SQLITE_ERROR);
  EXPECT_EQ(error, u"no such table: nowhere");
  EXPECT_EQ(con_.executecallback(u"select 1", nullptr, nullptr), SQLITE_OK);

  sqlite3_connection closed;
  EXPECT_EQ(closed.executecallback(u"select 1", nullptr, nullptr), SQLITE_MISUSE);
}

TEST_F(Sqlite3xTest, TableGeneratorCreatesTheTable) {
  table_generator(con_, u"gen")(u"id integer primary key")(u"name text")();
  con_.execute(u"insert into gen (id, name) values (1, 'a')");
  EXPECT_EQ(con_.executestring(u"select name from gen"), u"a");
  // The name is a bound value in the look-up: a quote in it is only a character.
  EXPECT_NO_THROW(table_generator(con_, u"it's"));
  sqlite3_connection closed;
  EXPECT_EQ(Utf8(ErrorOf([&] { table_generator(closed, u"x"); })), "database is not open");
}

TEST(DatabaseErrorTest, TextIsBuiltOnceAndNeverThrows) {
  static_assert(std::is_nothrow_constructible_v<database_error, std::u16string_view>);
  static_assert(std::is_nothrow_copy_constructible_v<database_error>);
  database_error e(u"table '%s' at %s", u"Gr\u00FC\u00DFe", u"\u20AC");
  EXPECT_EQ(e.message(), u"table 'Gr\u00FC\u00DFe' at \u20AC");
  EXPECT_STREQ(e.what(), "table 'Gr\xC3\xBC\xC3\x9F" "e' at \xE2\x82\xAC");
  const char* before = e.what();
  database_error copy(e);
  EXPECT_EQ(copy.what(), before);  // copies share the text
  EXPECT_EQ(e.what(), before);     // and asking again builds nothing

  // An unpaired surrogate cannot become UTF-8: what() carries U+FFFD instead of throwing.
  database_error broken(std::u16string(u"bad \xD800 text"));
  EXPECT_STREQ(broken.what(), "bad \xEF\xBF\xBD text");
  EXPECT_EQ(broken.message(), std::u16string(u"bad \xD800 text"));

  database_error indexed(u"sqlite3_cursor::%s(%d): index out of range", u"getint", -5);
  EXPECT_STREQ(indexed.what(), "sqlite3_cursor::getint(-5): index out of range");

  // Nothing is cut: a long statement keeps SQLite's reason at the end.
  ScratchDir dir;
  sqlite3_connection con(dir.wfile("long.s3db"));
  std::u16string longSql = u"select " + std::u16string(3000, u'x') + u" from nowhere";
  std::u16string message;
  try {
    con.execute(longSql);
  } catch (const database_error& err) {
    message = err.message();
  }
  EXPECT_EQ(message, u"sqlite3_command::prepare([" + longSql + u"]) failed. Reason=[no such table: nowhere]");
}

}  // namespace
