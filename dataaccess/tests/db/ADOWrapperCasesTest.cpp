// One table of wrapper cases, run against every registered back end (ADOWrapperBackend.h):
// open, execute with records affected, record count and paging, typed reads, adding and
// changing rows, a failed statement and a refused login.
#include <gtest/gtest.h>

#include "common/CharsetConvert.h"
#include "common/Format.h"
#include "dataaccess/tests/db/ADOTestServices.h"
#include "dataaccess/tests/db/ADOWrapperBackend.h"

namespace {

class WrapperCases : public ::testing::TestWithParam<WrapperBackendEntry> {
 protected:
  void SetUp() override {
    m_backend = GetParam().make();
    const std::string missing = m_backend->Connect();
    if (!missing.empty()) {
      if (ADOTestUnderCI()) FAIL() << missing << " (CI=true: services must run)";
      GTEST_SKIP() << missing;
    }
  }
  void TearDown() override {
    if (!m_table.empty() && m_backend) m_backend->ExecuteExpectingError(u"DROP TABLE " + m_table);
  }

  // A fresh table "<id Key>, <columns...>".
  void CreateTable(const char* stem, const std::vector<std::pair<std::u16string, WrapperColumn>>& columns) {
    m_table = ADOUniqueTableName(stem);
    std::u16string sql = u"CREATE TABLE " + m_table + u" (id " + m_backend->ColumnType(WrapperColumn::Key);
    for (const auto& [name, kind] : columns) sql += u", " + name + u" " + m_backend->ColumnType(kind);
    m_backend->Execute(sql + u")");
  }

  std::unique_ptr<WrapperBackend> m_backend;
  std::u16string m_table;
};

TEST_P(WrapperCases, ExecuteReportsRecordsAffected) {
  CreateTable("exec", {{u"n", WrapperColumn::Integer}});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(m_backend->Execute(Format(u"INSERT INTO %s VALUES (%d, %d)", m_table, i, i)), 1);
  EXPECT_EQ(m_backend->Execute(u"UPDATE " + m_table + u" SET n = n + 10 WHERE id <= 3"), 3);
  // Rows that match but keep their value count too: conditional updates rely on it.
  EXPECT_EQ(m_backend->Execute(u"UPDATE " + m_table + u" SET n = n WHERE id >= 4"), 2);
  EXPECT_EQ(m_backend->Execute(u"DELETE FROM " + m_table + u" WHERE id = 99"), 0);
  EXPECT_EQ(m_backend->Execute(u"DELETE FROM " + m_table + u" WHERE id = 5"), 1);
}

TEST_P(WrapperCases, RecordCountAndPaging) {
  CreateTable("page", {{u"n", WrapperColumn::Integer}});
  for (int i = 1; i <= 45; ++i) m_backend->Execute(Format(u"INSERT INTO %s VALUES (%d, %d)", m_table, i, i * 10));
  auto rows = m_backend->Query(u"SELECT id, n FROM " + m_table + u" ORDER BY id");
  EXPECT_EQ(rows->RecordCount(), 45u);

  EXPECT_EQ(rows->GoToPage(20, 2), 3);
  std::vector<int> page;
  for (int i = 0; i < 20 && !rows->IsEof(); ++i, rows->MoveNext()) page.push_back(rows->GetInt(u"id"));
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(page.front(), 21);
  EXPECT_EQ(page.back(), 40);

  rows->GoToPage(20, 3);
  int last = 0, count = 0;
  for (; !rows->IsEof(); rows->MoveNext(), ++count) last = rows->GetInt(u"id");
  EXPECT_EQ(count, 5);
  EXPECT_EQ(last, 45);

  auto none = m_backend->Query(u"SELECT id FROM " + m_table + u" WHERE id > 1000");
  EXPECT_EQ(none->RecordCount(), 0u);
  EXPECT_TRUE(none->IsEof());
}

TEST_P(WrapperCases, TypedReads) {
  CreateTable("typed", {{u"i", WrapperColumn::Integer},
                        {u"t", WrapperColumn::Text},
                        {u"d", WrapperColumn::Date},
                        {u"m", WrapperColumn::Decimal},
                        {u"f", WrapperColumn::Double}});
  m_backend->Execute(u"INSERT INTO " + m_table + u" VALUES (1, NULL, NULL, NULL, NULL, NULL)");
  m_backend->Execute(u"INSERT INTO " + m_table +
                     u" VALUES (2, -42, 'Zo\u00eb', '2024-03-05 07:08:09', 12.50, 2.5)");
  m_backend->Execute(u"INSERT INTO " + m_table + u" VALUES (3, 7, '', '1999-12-31 23:59:59', -0.05, 3.5)");
  auto rows = m_backend->Query(u"SELECT * FROM " + m_table + u" ORDER BY id");
  ASSERT_EQ(rows->RecordCount(), 3u);

  // Nulls read as the outputs' zero values.
  for (auto column : {u"i", u"t", u"d", u"m", u"f"}) EXPECT_TRUE(rows->IsNull(column)) << WideToUtf8(column);
  EXPECT_EQ(rows->GetInt(u"i"), 0);
  EXPECT_EQ(rows->GetText(u"t"), u"");
  EXPECT_EQ(rows->GetDateText(u"d"), u"");
  EXPECT_EQ(rows->GetDouble(u"m"), 0.0);

  rows->MoveNext();
  EXPECT_FALSE(rows->IsNull(u"i"));
  EXPECT_EQ(rows->GetInt(u"i"), -42);
  EXPECT_EQ(rows->GetText(u"i"), u"-42");
  EXPECT_EQ(rows->GetText(u"t"), u"Zo\u00eb");
  EXPECT_EQ(rows->GetDateText(u"d"), u"2024-03-05 07:08:09");
  EXPECT_DOUBLE_EQ(rows->GetDouble(u"m"), 12.5);
  EXPECT_EQ(rows->GetText(u"m"), u"12.5");
  EXPECT_EQ(rows->GetDouble(u"f"), 2.5);
  const bool even = m_backend->Traits().roundsHalfToEven;
  EXPECT_EQ(rows->GetInt(u"f"), 2);

  rows->MoveNext();
  EXPECT_FALSE(rows->IsNull(u"t"));  // an empty text is not NULL
  EXPECT_EQ(rows->GetText(u"t"), u"");
  EXPECT_EQ(rows->GetDateText(u"d"), u"1999-12-31 23:59:59");
  EXPECT_DOUBLE_EQ(rows->GetDouble(u"m"), -0.05);
  EXPECT_EQ(rows->GetInt(u"f"), even ? 4 : 3);
  rows->MoveNext();
  EXPECT_TRUE(rows->IsEof());
}

TEST_P(WrapperCases, AddNewAndEditRoundTrip) {
  CreateTable("edit", {{u"n", WrapperColumn::Integer}, {u"name", WrapperColumn::Text}, {u"d", WrapperColumn::Date}});
  m_backend->AddRow(m_table, {{u"id", int64_t{1}},
                              {u"n", int64_t{70000}},
                              {u"name", std::u16string(u"Caf\u00e9 \u2603 'quoted'")},
                              {u"d", WrapperDate{2023, 7, 1, 12, 30, 15}}});
  m_backend->AddRow(m_table, {{u"id", int64_t{2}}, {u"name", std::u16string(u"second")}});

  auto rows = m_backend->Query(u"SELECT * FROM " + m_table + u" ORDER BY id");
  ASSERT_EQ(rows->RecordCount(), 2u);
  EXPECT_EQ(rows->GetInt(u"n"), 70000);
  EXPECT_EQ(rows->GetText(u"name"), u"Caf\u00e9 \u2603 'quoted'");
  EXPECT_EQ(rows->GetDateText(u"d"), u"2023-07-01 12:30:15");
  rows->MoveNext();
  EXPECT_TRUE(rows->IsNull(u"n"));  // not assigned: the column's default

  m_backend->EditRow(m_table, u"id", 1, {{u"name", std::u16string(u"changed")}, {u"n", WrapperValue{}}});
  rows = m_backend->Query(u"SELECT * FROM " + m_table + u" ORDER BY id");
  EXPECT_EQ(rows->GetText(u"name"), u"changed");
  EXPECT_TRUE(rows->IsNull(u"n"));
  EXPECT_EQ(rows->GetDateText(u"d"), u"2023-07-01 12:30:15");  // untouched columns stay
  rows->MoveNext();
  EXPECT_EQ(rows->GetText(u"name"), u"second");  // other rows stay
}

TEST_P(WrapperCases, FailedStatementRaisesTheDriversMessage) {
  const std::u16string missing = ADOUniqueTableName("missing");
  auto message = m_backend->ExecuteExpectingError(u"INSERT INTO " + missing + u" VALUES (1)");
  ASSERT_TRUE(message.has_value()) << "the failed statement raised nothing";
  EXPECT_NE(message->find(missing), std::u16string::npos) << WideToUtf8(*message);
}

TEST_P(WrapperCases, RefusedLoginHidesThePassword) {
  const std::u16string password = ADOWrongPassword();
  auto text = m_backend->RefusedLoginErrorText(password);
  if (!text) GTEST_SKIP() << "this back end has no logins";
  EXPECT_FALSE(text->empty());
  EXPECT_EQ(text->find(password), std::u16string::npos) << WideToUtf8(*text);
}

INSTANTIATE_TEST_SUITE_P(Backends, WrapperCases, ::testing::ValuesIn(WrapperBackends()),
                         [](const ::testing::TestParamInfo<WrapperBackendEntry>& info) { return info.param.name; });

}  // namespace
