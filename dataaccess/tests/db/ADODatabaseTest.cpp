#include "dataaccess/ADODatabase.h"

#include <gtest/gtest.h>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOServerTest.h"

namespace {

class ADODatabaseTest : public ADOServerTest {
 protected:
  // The service's connection string with its secrets replaced (or dropped when empty).
  std::u16string WithPassword(const std::u16string& password) const {
    std::u16string cs;
    for (const auto& a : ADOParseConnectionString(m_cs)) {
      if (ADOIsSecretKey(a.key) && password.empty()) continue;
      cs += a.key + u"=" + (ADOIsSecretKey(a.key) ? u"{" + password + u"}" : a.value) + u";";
    }
    return cs;
  }

  int64_t Count(const std::u16string& table) {
    CADORecordset rs(&m_db);
    EXPECT_TRUE(rs.Open(u"SELECT COUNT(*) FROM " + table));
    long n = -1;
    rs.GetFieldValue(0, n);
    return n;
  }
};

TEST_P(ADODatabaseTest, OpensWithTheStoredOrAGivenString) {
  CADODatabase db;
  EXPECT_FALSE(db.IsOpen());
  db.Close();  // closing a closed connection does nothing
  db.SetConnectionString(m_cs);
  db.SetConnectionTimeout(10);
  ASSERT_TRUE(db.Open());
  EXPECT_TRUE(db.IsOpen());
  EXPECT_EQ(db.GetConnectionString(), m_cs);

  // A given string, with the ADO bridge's provider in front, replaces the stored one.
  const std::u16string bridged = u"Provider=MSDASQL;" + WithPassword(Password());
  ASSERT_TRUE(db.Open(bridged));  // an open connection is closed first
  EXPECT_EQ(db.GetConnectionString(), bridged);
  db.Close();
  EXPECT_FALSE(db.IsOpen());
  ASSERT_TRUE(db.Open());
  EXPECT_TRUE(db.IsOpen());

  // User and password as arguments.
  CADODatabase byArgument;
  ASSERT_TRUE(byArgument.Open(WithPassword(u""), u"", Password()));
  EXPECT_TRUE(byArgument.IsOpen());
}

TEST_P(ADODatabaseTest, RefusedLoginKeepsTheErrorWithThePasswordHidden) {
  const std::u16string wrong = ADOWrongPassword();
  const std::u16string cs = WithPassword(wrong);
  for (int byArgument = 0; byArgument < 2; ++byArgument) {
    CADODatabase db;
    std::u16string message;
    int32_t code = 0;
    try {
      if (byArgument)
        db.Open(WithPassword(u""), u"", wrong);
      else
        db.Open(cs);
      ADD_FAILURE() << "a wrong password was accepted";
    } catch (const CADOException& e) {
      message = e.GetErrorMessage();
      code = e.GetError();
    }
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(static_cast<uint32_t>(code), ADOErrUnspecified);
    EXPECT_EQ(db.GetLastError(), ADOErrUnspecified);
    // The driver's own words reach the caller.
    const std::string words = WideToUtf8(message);
    EXPECT_TRUE(words.find(IsPostgres() ? "password authentication failed" : "Access denied") != std::string::npos)
        << words;
    EXPECT_EQ(db.GetLastErrorDescription(), message);

    const std::u16string text = db.GetLastErrorString();
    const std::u16string stored = byArgument ? WithPassword(u"") : cs;
    EXPECT_EQ(text.rfind(u"Connection String = " + ADOHidePassword(stored) + u"\n", 0), 0u) << WideToUtf8(text);
    EXPECT_NE(text.find(u"\nCADODataBase Error\n\tCode = 80004005\n\tCode meaning = Unspecified error\n\tSource = "),
              std::u16string::npos)
        << WideToUtf8(text);
    EXPECT_NE(text.find(u"\tDescription = " + message + u"\n"), std::u16string::npos);
    EXPECT_EQ(text.find(wrong), std::u16string::npos) << WideToUtf8(text);
    EXPECT_EQ(message.find(wrong), std::u16string::npos);
    if (!byArgument) {
      EXPECT_NE(text.find(u"PWD=***"), std::u16string::npos);
    }
  }
}

TEST_P(ADODatabaseTest, ExecuteCountsRowsAndRaisesTheDriversError) {
  const auto t = MakeTable("exec", u"id int PRIMARY KEY, n int");
  ASSERT_TRUE(m_db.Execute(u"INSERT INTO " + t + u" VALUES (1, 1), (2, 2), (3, 3)"));
  EXPECT_EQ(m_db.GetRecordsAffected(), 3);
  ASSERT_TRUE(m_db.Execute(u"DELETE FROM " + t + u" WHERE id = 42"));
  EXPECT_EQ(m_db.GetRecordsAffected(), 0);

  try {
    m_db.Execute(u"INSERT INTO " + t + u" VALUES (1, 1)");  // duplicate key
    ADD_FAILURE() << "a duplicate key was accepted";
  } catch (const CADOException& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.GetError()), ADOErrIntegrity);
    EXPECT_FALSE(e.GetErrorMessage().empty());
  }
  EXPECT_EQ(m_db.GetRecordsAffected(), 0);
  try {
    m_db.Execute(u"SELEKT nonsense");
    ADD_FAILURE() << "a broken statement ran";
  } catch (const CADOException& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.GetError()), ADOErrCommandSyntax);
    const std::u16string text = m_db.GetLastErrorString();
    EXPECT_NE(text.find(u"CADODataBase Error\n\tCode = 80040e14\n\tCode meaning = IDispatch error #3092\n"),
              std::u16string::npos)
        << WideToUtf8(text);
    EXPECT_EQ(text.find(Password()), std::u16string::npos);
  }
  // The connection stays usable after a failed statement.
  EXPECT_TRUE(m_db.Execute(u"UPDATE " + t + u" SET n = 0"));
  EXPECT_EQ(m_db.GetRecordsAffected(), 3);
}

TEST_P(ADODatabaseTest, TransactionsCommitRollBackAndRefuseNesting) {
  const auto t = MakeTable("tx", u"id int PRIMARY KEY");
  m_db.BeginTransaction();
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (1)");
  m_db.RollbackTransaction();
  EXPECT_EQ(Count(t), 0);

  m_db.BeginTransaction();
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (2)");
  try {
    m_db.BeginTransaction();
    ADD_FAILURE() << "a second transaction began";
  } catch (const CADOComError& e) {
    EXPECT_EQ(e.Error(), ADOErrTransactionExists);
  }
  m_db.CommitTransaction();
  EXPECT_EQ(Count(t), 1);
  EXPECT_THROW(m_db.CommitTransaction(), CADOComError);

  // Closing with a transaction open rolls it back.
  m_db.BeginTransaction();
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (3)");
  m_db.Close();
  ASSERT_TRUE(m_db.Open());
  EXPECT_EQ(Count(t), 1);
}

// A closed connection's session waits warm for the next open of the same string and mode: the
// server keeps one session, a transaction left open is rolled back first; another mode gets a
// session of its own; with warm sessions off every close ends its session.
TEST_P(ADODatabaseTest, AClosedSessionIsTakenAgainWarm) {
  // Off unless a program asks for them (the server's engine does).
  EXPECT_FALSE(CADOConnection::WarmSessions());
  CADOConnection::SetWarmSessions(true);
  auto session = [&](CADODatabase& db) {
    CADORecordset rs(&db);
    EXPECT_TRUE(rs.Open(IsPostgres() ? u"SELECT pg_backend_pid()" : u"SELECT CONNECTION_ID()"));
    long id = 0;
    rs.GetFieldValue(0, id);
    return id;
  };
  const auto t = MakeTable("warm", u"id int PRIMARY KEY");
  CADODatabase db;
  db.SetConnectionString(m_cs);
  ASSERT_TRUE(db.Open());
  const long first = session(db);
  db.BeginTransaction();
  db.Execute(u"INSERT INTO " + t + u" VALUES (1)");
  db.Close();
  ASSERT_TRUE(db.Open());
  EXPECT_TRUE(db.GetActiveConnection()->OpenedWarm());
  EXPECT_EQ(session(db), first);
  EXPECT_EQ(Count(t), 0);
  db.Close();

  CADODatabase reader;
  reader.SetConnectionMode(CADODatabase::connectModeRead);
  ASSERT_TRUE(reader.Open(m_cs));
  EXPECT_NE(session(reader), first);
  reader.Close();

  CADOConnection::SetWarmSessions(false);
  EXPECT_EQ(CADOConnection::WarmSessionCount(), 0u);
  ASSERT_TRUE(db.Open());
  EXPECT_FALSE(db.GetActiveConnection()->OpenedWarm());
  const long cold = session(db);
  EXPECT_NE(cold, first);
  db.Close();
  ASSERT_TRUE(db.Open());
  EXPECT_NE(session(db), cold);
  db.Close();
}

TEST_P(ADODatabaseTest, ConnectionFailuresOfAClosedConnection) {
  CADODatabase db;
  EXPECT_THROW(db.Execute(u"SELECT 1"), CADOException);
  EXPECT_EQ(db.GetLastError(), ADOErrConnectionUnusable);
  EXPECT_EQ(db.GetLastErrorString().rfind(u"Connection String = \n", 0), 0u);
  EXPECT_THROW(db.BeginTransaction(), CADOComError);
  CADORecordset rs(&db);
  EXPECT_THROW(rs.Open(u"SELECT 1"), CADOException);
}

ADO_INSTANTIATE_SERVERS(ADODatabaseTest);

}  // namespace
