// One table of wrapper cases for every database back end.
//
// Each back end supplies a WrapperBackend: an adapter that does each step through its own
// wrapper classes (sqlite3x for SQLite, the CADO* classes over ODBC for server engines). The
// cases below are written once against that adapter and run on each back end:
//
//   std::unique_ptr<WrapperBackend> MakeMyBackend() { ... }
//   INSTANTIATE_TEST_SUITE_P(Engines, WrapperCaseTest,
//                            ::testing::Values(WrapperBackendMaker{"PostgreSQL", MakePgBackend},
//                                              WrapperBackendMaker{"MariaDB", MakeMariaBackend}),
//                            WrapperBackendName);
//
// Include this header in one source of each test program (it defines the tests).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/CharsetConvert.h"
#include "common/Format.h"

// A value handed to the wrapper as a parameter or field: NULL, integer, real or text.
using WrapperValue = std::variant<std::monostate, int64_t, double, std::u16string>;
using WrapperFields = std::vector<std::pair<std::u16string, WrapperValue>>;

// The rows of a query, read through the wrapper's typed getters. Columns count from 0.
class WrapperRows {
 public:
  virtual ~WrapperRows() = default;
  virtual bool Next() = 0;  // to the first row, then each next one; false past the last
  virtual bool IsNull(int column) = 0;
  virtual int GetInt(int column) = 0;
  virtual int64_t GetInt64(int column) = 0;
  virtual double GetDouble(int column) = 0;
  virtual std::u16string GetString(int column) = 0;
  // A date-time column as "YYYY-MM-DD hh:mm:ss".
  virtual std::u16string GetDateTime(int column) = 0;
};

class WrapperBackend {
 public:
  virtual ~WrapperBackend() = default;

  // Opens a database of this test's own, holding none of the tables the cases make.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;

  // Column types in the back end's dialect.
  virtual std::u16string IntegerType() { return u"integer"; }
  virtual std::u16string BigIntType() { return u"bigint"; }
  virtual std::u16string RealType() { return u"double precision"; }
  virtual std::u16string TextType() { return u"varchar(100)"; }
  virtual std::u16string DateTimeType() { return u"timestamp"; }

  // Runs one statement; the records it affected.
  virtual long Execute(const std::u16string& sql) = 0;
  virtual std::unique_ptr<WrapperRows> Query(const std::u16string& sql) = 0;
  // The number of rows of the query, and the first column of the rows on page `page` (from 1)
  // when the rows are cut into pages of `pageSize`.
  virtual long RecordCount(const std::u16string& sql) = 0;
  virtual std::vector<int64_t> Page(const std::u16string& sql, int pageSize, int page) = 0;
  // A new row with the fields, and a change of the row whose key column holds `key`. The values
  // travel as parameters or field values, never as SQL text.
  virtual void AddNew(const std::u16string& table, const WrapperFields& fields) = 0;
  virtual void Edit(const std::u16string& table, const std::u16string& keyColumn, int64_t key,
                    const WrapperFields& fields) = 0;

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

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

class WrapperCaseTest : public ::testing::TestWithParam<WrapperBackendMaker> {
 protected:
  void SetUp() override {
    db_ = GetParam().make();
    db_->Open();
  }
  void TearDown() override {
    if (db_ && db_->IsOpen()) db_->Close();
  }

  // A table of `rows` rows with ID 1..rows.
  void MakeNumbers(int rows) {
    db_->Execute(u"create table case_numbers (ID " + db_->IntegerType() + u" primary key, Name " + db_->TextType() + u")");
    for (int i = 1; i <= rows; ++i) db_->AddNew(u"case_numbers", {{u"ID", int64_t{i}}, {u"Name", Format(u"row %d", i)}});
  }
  long Count(const std::u16string& table) {
    auto rows = db_->Query(u"select count(*) from " + table);
    EXPECT_TRUE(rows->Next());
    return rows->GetInt(0);
  }

  std::unique_ptr<WrapperBackend> db_;
};

TEST_P(WrapperCaseTest, OpensAndClosesAndRefusesStatementsWhenClosed) {
  EXPECT_TRUE(db_->IsOpen());
  db_->Close();
  EXPECT_FALSE(db_->IsOpen());
  auto failure = db_->FailureOf([&] { db_->Execute(u"create table case_closed (ID integer)"); });
  ASSERT_TRUE(failure.has_value()) << "a statement on a closed connection must throw";
  EXPECT_FALSE(failure->empty());
  db_->Open();
  EXPECT_TRUE(db_->IsOpen());
}

TEST_P(WrapperCaseTest, ExecuteReportsRecordsAffected) {
  MakeNumbers(5);
  EXPECT_EQ(db_->Execute(u"update case_numbers set Name = 'x' where ID > 2"), 3);
  EXPECT_EQ(db_->Execute(u"update case_numbers set Name = 'y' where ID > 100"), 0);
  EXPECT_EQ(db_->Execute(u"delete from case_numbers where ID = 1"), 1);
  EXPECT_EQ(db_->Execute(u"insert into case_numbers (ID, Name) values (1, 'back')"), 1);
  EXPECT_EQ(Count(u"case_numbers"), 5);
}

TEST_P(WrapperCaseTest, CountsRecordsAndReadsPages) {
  MakeNumbers(45);
  const std::u16string query = u"select ID, Name from case_numbers order by ID";
  EXPECT_EQ(db_->RecordCount(query), 45);
  struct {
    int page;
    std::vector<int64_t> ids;
  } pages[] = {
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {2, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {5, {41, 42, 43, 44, 45}},
      {6, {}},
  };
  for (const auto& p : pages) EXPECT_EQ(db_->Page(query, 10, p.page), p.ids) << "page " << p.page;
  EXPECT_EQ(db_->RecordCount(u"select ID from case_numbers where ID > 1000"), 0);
}

TEST_P(WrapperCaseTest, TypedReadsOfValuesAndNulls) {
  db_->Execute(u"create table case_types (ID " + db_->IntegerType() + u" primary key, I " + db_->IntegerType() +
               u", B " + db_->BigIntType() + u", R " + db_->RealType() + u", T " + db_->TextType() + u")");
  const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \u4E2D\u6587 \U0001F5A8 'q' \"d\"";
  db_->AddNew(u"case_types", {{u"ID", int64_t{1}},
                              {u"I", int64_t{-2147483647 - 1}},
                              {u"B", int64_t{9007199254740993}},
                              {u"R", -1234.5625},
                              {u"T", text}});
  db_->AddNew(u"case_types", {{u"ID", int64_t{2}}, {u"I", {}}, {u"B", {}}, {u"R", {}}, {u"T", {}}});

  auto rows = db_->Query(u"select I, B, R, T from case_types order by ID");
  ASSERT_TRUE(rows->Next());
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(rows->IsNull(c)) << c;
  EXPECT_EQ(rows->GetInt(0), -2147483647 - 1);
  EXPECT_EQ(rows->GetInt64(1), int64_t{9007199254740993});
  EXPECT_EQ(rows->GetDouble(2), -1234.5625);
  EXPECT_EQ(rows->GetString(3), text);
  ASSERT_TRUE(rows->Next());
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(rows->IsNull(c)) << c;
  EXPECT_EQ(rows->GetString(3), u"");
  EXPECT_FALSE(rows->Next());
}

TEST_P(WrapperCaseTest, DatesReadBackAsWritten) {
  db_->Execute(u"create table case_dates (ID " + db_->IntegerType() + u" primary key, D " + db_->DateTimeType() + u")");
  db_->Execute(u"insert into case_dates (ID, D) values (1, '2026-03-09 07:05:00')");
  db_->Execute(u"insert into case_dates (ID, D) values (2, '1999-12-31 23:59:59')");
  db_->Execute(u"insert into case_dates (ID, D) values (3, null)");
  auto rows = db_->Query(u"select D from case_dates order by ID");
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetDateTime(0), u"2026-03-09 07:05:00");
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetDateTime(0), u"1999-12-31 23:59:59");
  ASSERT_TRUE(rows->Next());
  EXPECT_TRUE(rows->IsNull(0));
}

TEST_P(WrapperCaseTest, RealsReadAsIntegersFollowTheWrappersRule) {
  struct {
    double stored;
    int truncated;
    int halfEven;
  } cases[] = {{2.5, 2, 2}, {3.5, 3, 4}, {2.7, 2, 3}, {-2.5, -2, -2}, {-2.7, -2, -3}, {0.49, 0, 0}};
  db_->Execute(u"create table case_reals (ID " + db_->IntegerType() + u" primary key, R " + db_->RealType() + u")");
  int id = 0;
  for (const auto& c : cases) db_->AddNew(u"case_reals", {{u"ID", int64_t{++id}}, {u"R", c.stored}});
  auto rows = db_->Query(u"select R from case_reals order by ID");
  bool truncate = db_->RealToIntRule() == WrapperBackend::RealToInt::Truncate;
  for (const auto& c : cases) {
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(0), truncate ? c.truncated : c.halfEven) << c.stored;
  }
}

TEST_P(WrapperCaseTest, AddNewAndEditRoundTrip) {
  MakeNumbers(2);
  // Text that would break a statement if it were pasted into the SQL.
  const std::u16string hostile = u"O'Brien'); drop table case_numbers; --";
  db_->AddNew(u"case_numbers", {{u"ID", int64_t{3}}, {u"Name", hostile}});
  db_->Edit(u"case_numbers", u"ID", 1, {{u"Name", std::u16string(u"first \u00E9dited")}});
  db_->Edit(u"case_numbers", u"ID", 2, {{u"Name", WrapperValue{}}});

  auto rows = db_->Query(u"select ID, Name from case_numbers order by ID");
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetString(1), u"first \u00E9dited");
  ASSERT_TRUE(rows->Next());
  EXPECT_TRUE(rows->IsNull(1));
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetInt(0), 3);
  EXPECT_EQ(rows->GetString(1), hostile);
  EXPECT_FALSE(rows->Next());
}

TEST_P(WrapperCaseTest, TransactionsCommitRollBackAndRetry) {
  MakeNumbers(1);
  db_->Begin();
  db_->AddNew(u"case_numbers", {{u"ID", int64_t{2}}, {u"Name", std::u16string(u"rolled back")}});
  db_->Rollback();
  EXPECT_EQ(Count(u"case_numbers"), 1);

  db_->Begin();
  db_->AddNew(u"case_numbers", {{u"ID", int64_t{2}}, {u"Name", std::u16string(u"committed")}});
  db_->Commit();
  EXPECT_EQ(Count(u"case_numbers"), 2);

  // A failed statement inside a transaction: roll back, then the retry commits all of it.
  db_->Begin();
  db_->AddNew(u"case_numbers", {{u"ID", int64_t{3}}, {u"Name", std::u16string(u"three")}});
  auto failure = db_->FailureOf([&] { db_->AddNew(u"case_numbers", {{u"ID", int64_t{1}}}); });
  ASSERT_TRUE(failure.has_value()) << "a duplicate key must throw";
  db_->Rollback();
  EXPECT_EQ(Count(u"case_numbers"), 2);
  db_->Begin();
  db_->AddNew(u"case_numbers", {{u"ID", int64_t{3}}, {u"Name", std::u16string(u"three")}});
  db_->AddNew(u"case_numbers", {{u"ID", int64_t{4}}, {u"Name", std::u16string(u"four")}});
  db_->Commit();
  EXPECT_EQ(Count(u"case_numbers"), 4);
}

TEST_P(WrapperCaseTest, FailedStatementsThrowWithTheDriversMessage) {
  MakeNumbers(1);
  auto missing = db_->FailureOf([&] { db_->Query(u"select * from case_missing_table")->Next(); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find(u"case_missing_table"), std::u16string::npos) << WideToUtf8NoThrow(*missing);

  auto syntax = db_->FailureOf([&] { db_->Execute(u"updat case_numbers set Name = 'x'"); });
  ASSERT_TRUE(syntax.has_value());
  EXPECT_NE(syntax->find(u"updat"), std::u16string::npos) << WideToUtf8NoThrow(*syntax);

  auto duplicate = db_->FailureOf([&] { db_->Execute(u"insert into case_numbers (ID, Name) values (1, 'again')"); });
  ASSERT_TRUE(duplicate.has_value());
  EXPECT_FALSE(duplicate->empty());
  EXPECT_EQ(Count(u"case_numbers"), 1);  // nothing half done
}

TEST_P(WrapperCaseTest, RefusedOpenGivesATextWithoutThePassword) {
  const std::u16string password = u"S3cr3t-pw-4711";
  auto text = db_->RefusedOpenText(password);
  ASSERT_TRUE(text.has_value()) << "the open must be refused";
  EXPECT_FALSE(text->empty());
  EXPECT_EQ(text->find(password), std::u16string::npos) << WideToUtf8NoThrow(*text);
}
