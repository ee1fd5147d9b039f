// One table of wrapper cases for every database back end.
//
// Each back end supplies a WrapperBackend: an adapter that does each step through its own
// wrapper classes (sqlite3x for SQLite files, the CADO* classes over ODBC for PostgreSQL and
// MariaDB). The cases below are written once against that adapter; a test program
// instantiates them for its back ends:
//
//   INSTANTIATE_TEST_SUITE_P(Files, WrapperCaseTest,
//                            ::testing::Values(WrapperBackendMaker{"SQLite", MakeSqliteBackend}),
//                            WrapperBackendName);
//
// Include this header in one source of each test program (it defines the tests).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"

struct WrapperDate {
  int year, month, day, hour, minute, second;
};

// A value handed to the wrapper as a parameter or field: NULL, integer, real, text or date.
using WrapperValue = std::variant<std::monostate, int64_t, double, std::u16string, WrapperDate>;
using WrapperFields = std::vector<std::pair<std::u16string, WrapperValue>>;

// Column kinds of the cases' tables; each back end names its own type for them.
enum class WrapperColumn { Key, Integer, BigInt, Real, Decimal, Text, Date };

// The rows of a query, read through the wrapper's typed getters, from the first row on.
// Columns are named in lower case (PostgreSQL folds unquoted names).
class WrapperRows {
 public:
  virtual ~WrapperRows() = default;
  virtual bool IsEof() = 0;
  virtual void MoveNext() = 0;
  virtual bool IsNull(const std::u16string& column) = 0;
  // NULL reads as 0, 0.0 and the empty text.
  virtual int32_t GetInt(const std::u16string& column) = 0;
  virtual int64_t GetInt64(const std::u16string& column) = 0;
  virtual double GetDouble(const std::u16string& column) = 0;
  virtual std::u16string GetText(const std::u16string& column) = 0;
  // A date-time column as "YYYY-MM-DD hh:mm:ss"; empty for NULL.
  virtual std::u16string GetDateText(const std::u16string& column) = 0;
};

struct WrapperPage {
  int32_t pageCount = 0;
  std::vector<int64_t> ids;  // the first column of the page's rows
};

class WrapperBackend {
 public:
  virtual ~WrapperBackend() = default;

  // Opens the back end's database. Empty on success, else why it is not available (a test
  // service that is not running): the case then skips, or fails under CI=true.
  virtual std::string Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;

  // The back end's type for a column kind (Key: an integer primary key the cases fill).
  virtual std::u16string ColumnType(WrapperColumn kind) = 0;

  // Runs one statement that returns no rows; the records it affected. Failures throw.
  virtual int64_t Execute(const std::u16string& sql) = 0;
  virtual std::unique_ptr<WrapperRows> Query(const std::u16string& sql) = 0;
  // The number of rows of the query, and page `page` (from 1) of its rows cut into pages.
  virtual int64_t RecordCount(const std::u16string& sql) = 0;
  virtual WrapperPage Page(const std::u16string& sql, int32_t pageSize, int32_t page) = 0;
  // A new row with the fields (AddNew/Update on ADO), and a change of the row whose key
  // column holds `key` (Edit/Update). Values travel as parameters or fields, never as SQL text.
  virtual void AddNew(const std::u16string& table, const WrapperFields& fields) = 0;
  virtual void Edit(const std::u16string& table, const std::u16string& keyColumn, int64_t key,
                    const WrapperFields& fields) = 0;

  // The transaction guard of the wrapper family: Begin makes one, Commit and Rollback end it,
  // LeaveGuard lets it go out of scope (rolling back what it still holds).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void LeaveGuard() = 0;
  // A second guard begun on the connection while the first one is active. A guard that
  // retries pauses (on an injected clock) until the first one commits after
  // `commitFirstAfterPauses` pauses, and then holds the transaction: answers its pauses. A
  // guard that does not retry throws: answers the error text, and the first stays active.
  virtual std::variant<int, std::u16string> BeginWhileActive(int commitFirstAfterPauses) = 0;

  // Runs the action and answers the message of the wrapper family's own exception when it threw
  // one, nothing when it threw nothing. Any other exception passes through and fails the case.
  virtual std::optional<std::u16string> FailureOf(const std::function<void()>& action) = 0;
  // Tries to open a database that refuses the client (a wrong password for engines with
  // logins, an unopenable file for SQLite), with `password` among the credentials. Answers the
  // error text the wrapper reported, nothing when the open succeeded.
  virtual std::optional<std::u16string> RefusedOpenText(const std::u16string& password) = 0;

  // How the wrapper reads a real column as a 32-bit integer: SQLite cuts toward zero, the ADO
  // variant conversions round half to even.
  enum class RealToInt { Truncate, RoundHalfEven };
  virtual RealToInt RealToIntRule() = 0;
};

// A back end of the case table: its name (letters and digits, shown in the test names) and how
// to make its adapter, once for each case.
struct WrapperBackendMaker {
  std::string name;
  std::function<std::unique_ptr<WrapperBackend>()> make;
};
inline void PrintTo(const WrapperBackendMaker& maker, std::ostream* out) { *out << maker.name; }
inline std::string WrapperBackendName(const ::testing::TestParamInfo<WrapperBackendMaker>& info) {
  return info.param.name;
}

// A table name no other test process uses at the same time (the servers are shared).
inline std::u16string WrapperTableName(const char* stem) {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}() % 100000;
  return Utf8ToWide(FormatA("case_%s_%d_%u_%d", stem, static_cast<int>(getpid()), salt, counter++));
}

class WrapperCaseTest : public ::testing::TestWithParam<WrapperBackendMaker> {
 protected:
  void SetUp() override {
    db_ = GetParam().make();
    const std::string missing = db_->Open();
    if (!missing.empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << missing << " (CI=true: services must run)";
      GTEST_SKIP() << missing;
    }
  }
  void TearDown() override {
    if (!db_) return;
    if (!db_->IsOpen() && !tables_.empty() && !db_->Open().empty()) return;
    for (const auto& table : tables_) db_->FailureOf([&] { db_->Execute(u"drop table " + table); });
    if (db_->IsOpen()) db_->Close();
  }

  // A fresh table "id <Key>, <columns...>", dropped after the case.
  std::u16string MakeTable(const char* stem, const std::vector<std::pair<std::u16string, WrapperColumn>>& columns) {
    std::u16string table = WrapperTableName(stem);
    std::u16string sql = u"create table " + table + u" (id " + db_->ColumnType(WrapperColumn::Key);
    for (const auto& [name, kind] : columns) sql += u", " + name + u" " + db_->ColumnType(kind);
    db_->Execute(sql + u")");
    tables_.push_back(table);
    return table;
  }
  // A table of `rows` rows with id 1..rows.
  std::u16string MakeNumbers(int rows) {
    std::u16string table = MakeTable("numbers", {{u"name", WrapperColumn::Text}});
    for (int i = 1; i <= rows; ++i) db_->AddNew(table, {{u"id", int64_t{i}}, {u"name", Format(u"row %d", i)}});
    return table;
  }
  int64_t Count(const std::u16string& table) { return db_->RecordCount(u"select id from " + table); }

  std::unique_ptr<WrapperBackend> db_;
  std::vector<std::u16string> tables_;
};

TEST_P(WrapperCaseTest, OpensAndClosesAndRefusesStatementsWhenClosed) {
  const std::u16string table = MakeNumbers(1);
  EXPECT_TRUE(db_->IsOpen());
  db_->Close();
  EXPECT_FALSE(db_->IsOpen());
  auto failure = db_->FailureOf([&] { db_->Execute(u"delete from " + table); });
  ASSERT_TRUE(failure.has_value()) << "a statement on a closed connection must throw";
  EXPECT_FALSE(failure->empty());
  ASSERT_EQ(db_->Open(), "");
  EXPECT_TRUE(db_->IsOpen());
  EXPECT_EQ(Count(table), 1);
}

TEST_P(WrapperCaseTest, ExecuteReportsRecordsAffected) {
  const std::u16string table = MakeTable("exec", {{u"n", WrapperColumn::Integer}});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(db_->Execute(Format(u"insert into %s values (%d, %d)", table, i, i)), 1);
  EXPECT_EQ(db_->Execute(u"update " + table + u" set n = n + 10 where id <= 3"), 3);
  // Rows that match but keep their value count too: conditional updates rely on it.
  EXPECT_EQ(db_->Execute(u"update " + table + u" set n = n where id >= 4"), 2);
  EXPECT_EQ(db_->Execute(u"update " + table + u" set n = 0 where id > 100"), 0);
  EXPECT_EQ(db_->Execute(u"delete from " + table + u" where id = 99"), 0);
  EXPECT_EQ(db_->Execute(u"delete from " + table + u" where id = 5"), 1);
  EXPECT_EQ(Count(table), 4);
}

TEST_P(WrapperCaseTest, CountsRecordsAndReadsPages) {
  const std::u16string table = MakeNumbers(45);
  const std::u16string query = u"select id, name from " + table + u" order by id";
  EXPECT_EQ(db_->RecordCount(query), 45);
  struct {
    int32_t size, page, count;
    std::vector<int64_t> ids;
  } pages[] = {
      {10, 1, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {10, 2, 5, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {10, 5, 5, {41, 42, 43, 44, 45}},
      {20, 2, 3, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}},
      {20, 3, 3, {41, 42, 43, 44, 45}},
  };
  for (const auto& p : pages) {
    WrapperPage got = db_->Page(query, p.size, p.page);
    EXPECT_EQ(got.ids, p.ids) << "page " << p.page << " of " << p.size;
    EXPECT_EQ(got.pageCount, p.count) << "pages of " << p.size;
  }
  const std::u16string none = u"select id from " + table + u" where id > 1000";
  EXPECT_EQ(db_->RecordCount(none), 0);
  EXPECT_TRUE(db_->Query(none)->IsEof());
}

TEST_P(WrapperCaseTest, TypedReadsOfValuesAndNulls) {
  const std::u16string table = MakeTable("types", {{u"i", WrapperColumn::Integer},
                                                   {u"b", WrapperColumn::BigInt},
                                                   {u"r", WrapperColumn::Real},
                                                   {u"t", WrapperColumn::Text}});
  const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \u4E2D\u6587 \U0001F5A8 'q' \"d\"";
  db_->AddNew(table, {{u"id", int64_t{1}},
                      {u"i", int64_t{-2147483647 - 1}},
                      {u"b", int64_t{9007199254740993}},
                      {u"r", -1234.5625},
                      {u"t", text}});
  db_->AddNew(table, {{u"id", int64_t{2}}, {u"i", {}}, {u"b", {}}, {u"r", {}}, {u"t", {}}});

  auto rows = db_->Query(u"select i, b, r, t from " + table + u" order by id");
  ASSERT_FALSE(rows->IsEof());
  for (auto c : {u"i", u"b", u"r", u"t"}) EXPECT_FALSE(rows->IsNull(c)) << WideToUtf8(c);
  EXPECT_EQ(rows->GetInt(u"i"), -2147483647 - 1);
  EXPECT_EQ(rows->GetInt64(u"b"), int64_t{9007199254740993});
  EXPECT_EQ(rows->GetDouble(u"r"), -1234.5625);
  EXPECT_EQ(rows->GetText(u"t"), text);
  rows->MoveNext();
  ASSERT_FALSE(rows->IsEof());
  for (auto c : {u"i", u"b", u"r", u"t"}) EXPECT_TRUE(rows->IsNull(c)) << WideToUtf8(c);
  EXPECT_EQ(rows->GetInt(u"i"), 0);
  EXPECT_EQ(rows->GetInt64(u"b"), 0);
  EXPECT_EQ(rows->GetDouble(u"r"), 0.0);
  EXPECT_EQ(rows->GetText(u"t"), u"");
  rows->MoveNext();
  EXPECT_TRUE(rows->IsEof());
}

TEST_P(WrapperCaseTest, TypedReadsAcrossColumnKinds) {
  const std::u16string table = MakeTable("kinds", {{u"i", WrapperColumn::Integer},
                                                   {u"t", WrapperColumn::Text},
                                                   {u"d", WrapperColumn::Date},
                                                   {u"m", WrapperColumn::Decimal},
                                                   {u"f", WrapperColumn::Real}});
  db_->Execute(u"insert into " + table + u" values (1, null, null, null, null, null)");
  db_->Execute(u"insert into " + table + u" values (2, -42, 'Zo\u00eb', '2024-03-05 07:08:09', 12.50, 2.5)");
  db_->Execute(u"insert into " + table + u" values (3, 7, '', '1999-12-31 23:59:59', -0.05, 3.5)");
  auto rows = db_->Query(u"select i, t, d, m, f from " + table + u" order by id");

  for (auto column : {u"i", u"t", u"d", u"m", u"f"}) EXPECT_TRUE(rows->IsNull(column)) << WideToUtf8(column);
  EXPECT_EQ(rows->GetDateText(u"d"), u"");
  EXPECT_EQ(rows->GetDouble(u"m"), 0.0);

  rows->MoveNext();
  EXPECT_EQ(rows->GetInt(u"i"), -42);
  EXPECT_EQ(rows->GetText(u"i"), u"-42");
  EXPECT_EQ(rows->GetText(u"t"), u"Zo\u00eb");
  EXPECT_EQ(rows->GetDateText(u"d"), u"2024-03-05 07:08:09");
  EXPECT_DOUBLE_EQ(rows->GetDouble(u"m"), 12.5);
  EXPECT_EQ(rows->GetText(u"m"), u"12.5");
  EXPECT_EQ(rows->GetDouble(u"f"), 2.5);

  rows->MoveNext();
  EXPECT_FALSE(rows->IsNull(u"t"));  // an empty text is not NULL
  EXPECT_EQ(rows->GetText(u"t"), u"");
  EXPECT_EQ(rows->GetDateText(u"d"), u"1999-12-31 23:59:59");
  EXPECT_DOUBLE_EQ(rows->GetDouble(u"m"), -0.05);
  rows->MoveNext();
  EXPECT_TRUE(rows->IsEof());
}

TEST_P(WrapperCaseTest, RealsReadAsIntegersFollowTheWrappersRule) {
  struct {
    double stored;
    int truncated;
    int halfEven;
  } cases[] = {{2.5, 2, 2}, {3.5, 3, 4}, {2.7, 2, 3}, {-2.5, -2, -2}, {-2.7, -2, -3}, {0.49, 0, 0}};
  const std::u16string table = MakeTable("reals", {{u"r", WrapperColumn::Real}});
  int64_t id = 0;
  for (const auto& c : cases) db_->AddNew(table, {{u"id", ++id}, {u"r", c.stored}});
  auto rows = db_->Query(u"select r from " + table + u" order by id");
  const bool truncate = db_->RealToIntRule() == WrapperBackend::RealToInt::Truncate;
  for (const auto& c : cases) {
    ASSERT_FALSE(rows->IsEof());
    EXPECT_EQ(rows->GetInt(u"r"), truncate ? c.truncated : c.halfEven) << c.stored;
    rows->MoveNext();
  }
}

TEST_P(WrapperCaseTest, AddNewAndEditRoundTrip) {
  const std::u16string table = MakeTable("edit", {{u"n", WrapperColumn::Integer},
                                                  {u"name", WrapperColumn::Text},
                                                  {u"d", WrapperColumn::Date}});
  // Text that would break a statement if it were pasted into the SQL.
  const std::u16string hostile = u"O'Brien'); drop table " + table + u"; --";
  db_->AddNew(table, {{u"id", int64_t{1}},
                      {u"n", int64_t{70000}},
                      {u"name", std::u16string(u"Caf\u00e9 \u2603 'quoted'")},
                      {u"d", WrapperDate{2023, 7, 1, 12, 30, 15}}});
  db_->AddNew(table, {{u"id", int64_t{2}}, {u"name", std::u16string(u"second")}});
  db_->AddNew(table, {{u"id", int64_t{3}}, {u"name", hostile}});

  auto rows = db_->Query(u"select id, n, name, d from " + table + u" order by id");
  EXPECT_EQ(rows->GetInt(u"n"), 70000);
  EXPECT_EQ(rows->GetText(u"name"), u"Caf\u00e9 \u2603 'quoted'");
  EXPECT_EQ(rows->GetDateText(u"d"), u"2023-07-01 12:30:15");
  rows->MoveNext();
  EXPECT_TRUE(rows->IsNull(u"n"));  // not assigned: the column's default
  rows->MoveNext();
  EXPECT_EQ(rows->GetText(u"name"), hostile);

  db_->Edit(table, u"id", 1, {{u"name", std::u16string(u"first \u00E9dited")}, {u"n", WrapperValue{}}});
  db_->Edit(table, u"id", 2, {{u"name", WrapperValue{}}, {u"d", WrapperDate{1999, 12, 31, 23, 59, 59}}});
  rows = db_->Query(u"select id, n, name, d from " + table + u" order by id");
  EXPECT_EQ(rows->GetText(u"name"), u"first \u00E9dited");
  EXPECT_TRUE(rows->IsNull(u"n"));
  EXPECT_EQ(rows->GetDateText(u"d"), u"2023-07-01 12:30:15");  // untouched columns stay
  rows->MoveNext();
  EXPECT_TRUE(rows->IsNull(u"name"));
  EXPECT_EQ(rows->GetDateText(u"d"), u"1999-12-31 23:59:59");
  rows->MoveNext();
  EXPECT_EQ(rows->GetInt(u"id"), 3);
  EXPECT_EQ(rows->GetText(u"name"), hostile);  // other rows stay
  rows->MoveNext();
  EXPECT_TRUE(rows->IsEof());
}

TEST_P(WrapperCaseTest, TransactionGuardCommitsRollsBackAndRetries) {
  const std::u16string table = MakeNumbers(1);
  db_->Begin();
  db_->AddNew(table, {{u"id", int64_t{2}}, {u"name", std::u16string(u"rolled back")}});
  db_->Rollback();
  db_->LeaveGuard();
  EXPECT_EQ(Count(table), 1);

  db_->Begin();
  db_->AddNew(table, {{u"id", int64_t{2}}, {u"name", std::u16string(u"left open")}});
  db_->LeaveGuard();  // out of scope without a commit
  EXPECT_EQ(Count(table), 1);

  db_->Begin();
  db_->AddNew(table, {{u"id", int64_t{2}}, {u"name", std::u16string(u"committed")}});
  db_->Commit();
  db_->LeaveGuard();
  EXPECT_EQ(Count(table), 2);

  // A failed statement inside a transaction: roll back, then the retry commits all of it.
  db_->Begin();
  db_->AddNew(table, {{u"id", int64_t{3}}, {u"name", std::u16string(u"three")}});
  auto failure = db_->FailureOf([&] { db_->AddNew(table, {{u"id", int64_t{1}}}); });
  ASSERT_TRUE(failure.has_value()) << "a duplicate key must throw";
  db_->Rollback();
  db_->LeaveGuard();
  EXPECT_EQ(Count(table), 2);
  db_->Begin();
  db_->AddNew(table, {{u"id", int64_t{3}}, {u"name", std::u16string(u"three")}});
  db_->AddNew(table, {{u"id", int64_t{4}}, {u"name", std::u16string(u"four")}});
  db_->Commit();
  db_->LeaveGuard();
  EXPECT_EQ(Count(table), 4);

  // A second guard on a connection whose transaction is still open.
  db_->Begin();
  db_->AddNew(table, {{u"id", int64_t{5}}, {u"name", std::u16string(u"first guard")}});
  auto second = db_->BeginWhileActive(3);
  if (auto* pauses = std::get_if<int>(&second)) {
    EXPECT_EQ(*pauses, 3) << "the guard retries until the other transaction ends";
    db_->AddNew(table, {{u"id", int64_t{6}}, {u"name", std::u16string(u"second guard")}});
    db_->Rollback();  // the second guard's own work only
    db_->LeaveGuard();
    EXPECT_EQ(Count(table), 5);
  } else {
    EXPECT_FALSE(std::get<std::u16string>(second).empty());
    db_->Commit();  // the first guard is unharmed
    db_->LeaveGuard();
    EXPECT_EQ(Count(table), 5);
  }
}

TEST_P(WrapperCaseTest, FailedStatementsThrowWithTheDriversMessage) {
  const std::u16string table = MakeNumbers(1);
  const std::u16string missing = WrapperTableName("missing");
  auto query = db_->FailureOf([&] { db_->Query(u"select * from " + missing); });
  ASSERT_TRUE(query.has_value());
  EXPECT_NE(query->find(missing), std::u16string::npos) << WideToUtf8NoThrow(*query);
  auto insert = db_->FailureOf([&] { db_->Execute(u"insert into " + missing + u" values (1)"); });
  ASSERT_TRUE(insert.has_value());
  EXPECT_NE(insert->find(missing), std::u16string::npos) << WideToUtf8NoThrow(*insert);

  auto syntax = db_->FailureOf([&] { db_->Execute(u"updat " + table + u" set name = 'x'"); });
  ASSERT_TRUE(syntax.has_value());
  EXPECT_NE(syntax->find(u"updat"), std::u16string::npos) << WideToUtf8NoThrow(*syntax);

  auto duplicate = db_->FailureOf([&] { db_->Execute(u"insert into " + table + u" (id, name) values (1, 'again')"); });
  ASSERT_TRUE(duplicate.has_value());
  EXPECT_FALSE(duplicate->empty());
  EXPECT_EQ(Count(table), 1);  // nothing half done
}

TEST_P(WrapperCaseTest, RefusedOpenGivesATextWithoutThePassword) {
  const std::u16string password = Utf8ToWide(FormatA("Wr0ng-%u-pw", std::random_device{}()));
  auto text = db_->RefusedOpenText(password);
  ASSERT_TRUE(text.has_value()) << "the open must be refused";
  EXPECT_FALSE(text->empty());
  EXPECT_EQ(text->find(password), std::u16string::npos) << WideToUtf8NoThrow(*text);
}
