// Statements prepared once per ODBC session and reads grouped into one transaction, on both
// ODBC test services.
#include "dataaccess/ADOConnection.h"

#include <gtest/gtest.h>

#include "dataaccess/ADOCommand.h"
#include "dataaccess/tests/db/ADOServerTest.h"

namespace {

class ADOPreparedStatementTest : public ADOServerTest {
 protected:
  CADOConnection& Connection() { return *m_db.GetActiveConnection(); }

  // Column 0 of the first row of a statement with one integer parameter of the given ADO type.
  int64_t One(const std::u16string& sql, int64_t value, int32_t type = ADOTypeInteger) {
    std::vector<CADOBinding> params(1);
    params[0].value = type == ADOTypeBigInt ? CADOVariant::FromI8(value) : CADOVariant::FromI4(static_cast<int32_t>(value));
    params[0].adoType = type;
    CADOResult result = Connection().Run(sql, &params, true, u"test");
    if (result.rows.empty()) return -1;
    CADOVariant v;
    EXPECT_EQ(result.rows[0][0].ChangeType(CADOVariant::I8, v), 0);
    return v.GetInteger();
  }
  int32_t Insert(const std::u16string& table, int32_t id, const std::u16string& text) {
    std::vector<CADOBinding> params(2);
    params[0].value = CADOVariant::FromI4(id);
    params[0].adoType = ADOTypeInteger;
    params[1].value = CADOVariant::FromText(text);
    params[1].adoType = ADOTypeVarWChar;
    params[1].size = static_cast<int64_t>(text.size());
    return static_cast<int32_t>(
        Connection().Run(u"INSERT INTO " + table + u" (id, v) VALUES (?, ?)", &params, false, u"test").recordsAffected);
  }
  int64_t CountFromAnotherSession(const std::u16string& table) {
    CADODatabase other;
    EXPECT_TRUE(other.Open(m_cs));
    CADOResult result = other.GetActiveConnection()->Run(u"SELECT COUNT(*) FROM " + table, nullptr, true, u"test");
    CADOVariant v;
    result.rows.at(0).at(0).ChangeType(CADOVariant::I8, v);
    return v.GetInteger();
  }
};

// One text with the same parameter types is prepared once and run again with new values (of
// new lengths too); other parameter types make another statement; the statements follow the
// session into the warm sessions and back.
TEST_P(ADOPreparedStatementTest, AStatementIsPreparedOncePerSession) {
  const auto t = MakeTable("prep", u"id int PRIMARY KEY, v varchar(200)");
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Insert(t, i, std::u16string(static_cast<size_t>(i * 30), u'a' + i)), 1);
  const auto start = Connection().PreparedStatementCounts();
  EXPECT_EQ(start.prepared, 1u);  // the insert
  EXPECT_EQ(start.reused, 4u);

  const std::u16string length = u"SELECT " + std::u16string(IsPostgres() ? u"length(v)" : u"char_length(v)") + u" FROM " + t +
                                u" WHERE id = ?";
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(One(length, i), i * 30) << i;
  EXPECT_EQ(One(length, 9), -1);
  EXPECT_EQ(One(length, 3, ADOTypeBigInt), 90);
  auto counts = Connection().PreparedStatementCounts();
  EXPECT_EQ(counts.prepared - start.prepared, 2u);  // the integer's and the big integer's
  EXPECT_EQ(counts.reused - start.reused, 5u);

  const bool warm = CADOConnection::WarmSessions();
  CADOConnection::SetWarmSessions(true);
  m_db.Close();
  ASSERT_TRUE(m_db.Open(m_cs));
  EXPECT_TRUE(Connection().OpenedWarm());
  EXPECT_EQ(One(length, 4), 120);
  EXPECT_EQ(Connection().PreparedStatementCounts().prepared, counts.prepared);
  EXPECT_EQ(Connection().PreparedStatementCounts().reused, counts.reused + 1);
  CADOConnection::SetWarmSessions(warm);
}

// A statement that fails is dropped and prepared afresh; the session goes on.
TEST_P(ADOPreparedStatementTest, AFailedStatementIsPreparedAfresh) {
  const auto t = MakeTable("prepfail", u"id int PRIMARY KEY, v varchar(20)");
  ASSERT_EQ(Insert(t, 1, u"x"), 1);
  EXPECT_THROW(Insert(t, 1, u"y"), CADOComError);  // the key is taken
  ASSERT_EQ(Insert(t, 2, u"z"), 1);
  const auto counts = Connection().PreparedStatementCounts();
  EXPECT_EQ(counts.prepared, 2u);  // the first insert's, and again after the failed run dropped it
  EXPECT_EQ(counts.reused, 0u);
  EXPECT_EQ(CountFromAnotherSession(t), 2);
}

// Grouped reads share one transaction on PostgreSQL and run on their own on MariaDB; either
// way a change ends them and commits on its own, reads that went well end by a commit, a
// failed read leaves the next one working, each read sees what others committed before it,
// and a transaction that joins the reads commits them with its changes as one.
TEST_P(ADOPreparedStatementTest, GroupedReadsAreOneTransactionAndChangesStayTheirOwn) {
  const auto t = MakeTable("group", u"id int PRIMARY KEY, v varchar(20)");
  ASSERT_EQ(Insert(t, 1, u"a"), 1);
  const std::u16string byId = u"SELECT id FROM " + t + u" WHERE id = ?";
  CADOConnection& c = Connection();
  const bool grouped = IsPostgres();
  c.SetGroupedReads(true);
  auto before = c.PreparedStatementCounts();
  EXPECT_EQ(One(byId, 1), 1);
  EXPECT_EQ(c.InGroupedReads(), grouped);
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(One(byId, 2), -1);
  {
    CADODatabase other;  // committed elsewhere between two reads: the second sees it
    ASSERT_TRUE(other.Open(m_cs));
    other.Execute(u"INSERT INTO " + t + u" (id, v) VALUES (2, 'b')");
  }
  EXPECT_EQ(One(byId, 2), 2);
  auto after = c.PreparedStatementCounts();
  EXPECT_EQ(after.transactions - before.transactions, grouped ? 1u : 0u);
  EXPECT_EQ(after.autocommitted - before.autocommitted, grouped ? 0u : 3u);

  ASSERT_EQ(Insert(t, 3, u"c"), 1);  // ends the reads and commits by itself
  EXPECT_FALSE(c.InGroupedReads());
  EXPECT_EQ(c.PreparedStatementCounts().rolledBack, before.rolledBack);  // the reads ended by a commit
  EXPECT_EQ(CountFromAnotherSession(t), 3);

  EXPECT_THROW(c.Run(u"SELECT id FROM nowhere_" + t, nullptr, true, u"test"), CADOComError);
  EXPECT_FALSE(c.InGroupedReads());
  EXPECT_EQ(c.PreparedStatementCounts().rolledBack, before.rolledBack + (grouped ? 1u : 0u));
  EXPECT_EQ(One(byId, 3), 3);

  before = c.PreparedStatementCounts();
  c.JoinGroupedReads();
  c.BeginTrans();
  EXPECT_TRUE(c.InTransaction());
  EXPECT_FALSE(c.InGroupedReads());
  ASSERT_EQ(Insert(t, 4, u"d"), 1);
  EXPECT_EQ(CountFromAnotherSession(t), 3);
  c.CommitTrans();
  // The reads' own, or one of its own where the reads had none.
  EXPECT_EQ(c.PreparedStatementCounts().transactions, before.transactions + (grouped ? 0u : 1u));
  EXPECT_EQ(CountFromAnotherSession(t), 4);

  before = c.PreparedStatementCounts();
  EXPECT_EQ(One(byId, 4), 4);
  c.BeginTrans();  // not joined: the reads end, a transaction of its own begins
  EXPECT_EQ(c.PreparedStatementCounts().transactions, before.transactions + (grouped ? 2u : 1u));
  EXPECT_EQ(c.PreparedStatementCounts().rolledBack, before.rolledBack);
  c.RollbackTrans();
  EXPECT_EQ(c.PreparedStatementCounts().rolledBack, before.rolledBack + 1);
  c.SetGroupedReads(false);
  EXPECT_EQ(One(byId, 1), 1);
  EXPECT_FALSE(c.InGroupedReads());
}

ADO_INSTANTIATE_SERVERS(ADOPreparedStatementTest);

}  // namespace
