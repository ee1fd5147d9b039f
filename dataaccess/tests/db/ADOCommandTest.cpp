#include "dataaccess/ADOCommand.h"

#include <gtest/gtest.h>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOServerTest.h"

namespace {

class ADOCommandTest : public ADOServerTest {};

TEST_P(ADOCommandTest, TextCommandsCountRowsAndTakeTheOptionsAsType) {
  auto t = MakeTable("cmd", u"id int PRIMARY KEY");
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (1), (2), (3)");
  // As the set-up wizard runs its statements.
  CADOCommand cmd(&m_db, u"", CADOCommand::typeCmdStoredProc);
  cmd.SetText(u"DELETE FROM " + t + u" WHERE id >= 2");
  cmd.SetType(CADOCommand::typeCmdText);
  EXPECT_TRUE(cmd.Execute(1));
  EXPECT_EQ(cmd.GetRecordsAffected(), 2);
  EXPECT_EQ(cmd.GetType(), 1);

  CADOCommand typed(&m_db, u"DELETE FROM " + t, CADOCommand::typeCmdStoredProc);
  EXPECT_TRUE(typed.Execute(1));
  EXPECT_EQ(typed.GetType(), 1);
  EXPECT_EQ(typed.GetRecordsAffected(), 1);

  CADOCommand broken(&m_db, u"DELETE FROM nowhere_" + t, CADOCommand::typeCmdText);
  EXPECT_THROW(broken.Execute(1), CADOException);
  EXPECT_EQ(broken.GetLastErrorString().rfind(u"CADOCommand Error\n\tCode = ", 0), 0u);
  EXPECT_NE(broken.GetLastErrorString().find(u"nowhere_" + t), std::u16string::npos);

  CADOCommand unbound(nullptr, u"SELECT 1");
  EXPECT_THROW(unbound.Execute(), CADOException);
  EXPECT_EQ(unbound.GetLastError(), ADOErrConnectionUnusable);
}

TEST_P(ADOCommandTest, ParametersCarryValuesOfEveryKind) {
  auto t = MakeTable("params", u"id int PRIMARY KEY, name varchar(60), d " + TimestampType() + u", f " +
                                   DoubleType() + u", m decimal(12,4), note varchar(10)");
  CADOCommand cmd(&m_db, u"INSERT INTO " + t + u" (id, name, d, f, m, note) VALUES (?, ?, ?, ?, ?, ?)");
  EXPECT_TRUE(cmd.AddParameter(u"id", ADOTypeInteger, CADOParameter::paramInput, 4, 7L));
  // Values stay values: quotes and statement text inside them change nothing.
  EXPECT_TRUE(cmd.AddParameter(u"name", ADOTypeVarWChar, CADOParameter::paramInput, 60,
                               std::u16string(u"O'Brien'); DELETE FROM x; -- \u00e9\U0001F5A8")));
  EXPECT_TRUE(cmd.AddParameter(u"d", ADOTypeDate, CADOParameter::paramInput, 8, CADODateTime(2024, 3, 5, 7, 8, 9)));
  EXPECT_TRUE(cmd.AddParameter(u"f", ADOTypeDouble, CADOParameter::paramInput, 8, 2.25));
  CADOParameter money(ADOTypeNumeric, 0, CADOParameter::paramInput, u"m");
  money.SetPrecision(12);
  money.SetScale(4);
  CADODecimal d;
  CADODecimal::FromText("12345678.1234", d);
  EXPECT_TRUE(money.SetValue(CADOVariant::FromDecimal(d)));
  EXPECT_TRUE(cmd.AddParameter(&money));
  CADOParameter note(ADOTypeVarWChar, 0, CADOParameter::paramInput, u"note");
  EXPECT_TRUE(note.SetValue(std::u16string()));  // an empty text parameter is NULL
  EXPECT_TRUE(cmd.AddParameter(&note));
  ASSERT_TRUE(cmd.Execute());
  EXPECT_EQ(cmd.GetRecordsAffected(), 1);

  CADOCommand query(&m_db, u"SELECT * FROM " + t + u" WHERE id = ?");
  query.AddParameter(u"id", ADOTypeInteger, CADOParameter::paramInput, 4, 7);
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Execute(&query));
  ASSERT_EQ(rs.GetRecordCount(), 1u);
  std::u16string s;
  rs.GetFieldValue(u"name", s);
  EXPECT_EQ(s, u"O'Brien'); DELETE FROM x; -- \u00e9\U0001F5A8");
  rs.GetFieldValue(u"d", s);
  EXPECT_EQ(s, u"2024-03-05 07:08:09");
  double f = 0;
  rs.GetFieldValue(u"f", f);
  EXPECT_EQ(f, 2.25);
  rs.GetFieldValue(u"m", s);
  EXPECT_EQ(s, u"12345678.1234");
  EXPECT_TRUE(rs.IsFieldNull(u"note"));
}

TEST_P(ADOCommandTest, ProcedureResultsComeBackIntoTheParameters) {
  const std::u16string name = ADOUniqueTableName("add_one");
  if (IsPostgres()) {
    m_db.Execute(u"CREATE FUNCTION " + name + u"(i integer) RETURNS integer AS $$ SELECT i + 1 $$ LANGUAGE sql");
  } else {
    m_db.Execute(u"CREATE PROCEDURE " + name + u"(IN i int, OUT r int) SET r = i + 1");
  }
  struct Drop {
    CADODatabase& db;
    std::u16string what;
    ~Drop() {
      try {
        db.Execute(what);
      } catch (const CADOException&) {
      }
    }
  } drop{m_db, (IsPostgres() ? u"DROP FUNCTION " : u"DROP PROCEDURE ") + name};
  CADOCommand cmd(&m_db, name, CADOCommand::typeCmdStoredProc);
  CADOParameter in(ADOTypeInteger, 4, CADOParameter::paramInput, u"i");
  in.SetValue(41L);
  CADOParameter out(ADOTypeInteger, 4, IsPostgres() ? CADOParameter::paramReturnValue : CADOParameter::paramOutput,
                    u"r");
  if (IsPostgres()) cmd.AddParameter(&out);
  cmd.AddParameter(&in);
  if (!IsPostgres()) cmd.AddParameter(&out);
  ASSERT_TRUE(cmd.Execute(CADOCommand::typeCmdStoredProc));
  long r = 0;
  EXPECT_TRUE(out.GetValue(r));
  EXPECT_EQ(r, 42);
}

ADO_INSTANTIATE_SERVERS(ADOCommandTest);

}  // namespace
