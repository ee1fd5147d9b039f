#include <gtest/gtest.h>

#include "dataaccess/ADORowset.h"

namespace {

TEST(ADOInsertStatementTest, EachEngineGivesTheRowBackItsOwnWay) {
  EXPECT_EQ(ADOResyncFormOf(u"PostgreSQL", u"15.0.18"), ADOResyncForm::Returning);
  EXPECT_EQ(ADOResyncFormOf(u"MariaDB", u"10.11.000019"), ADOResyncForm::Returning);
  EXPECT_EQ(ADOResyncFormOf(u"MariaDB", u"10.4.000031"), ADOResyncForm::LastInsertId);
  EXPECT_EQ(ADOResyncFormOf(u"MySQL", u"8.0.36"), ADOResyncForm::LastInsertId);
  EXPECT_EQ(ADOResyncFormOf(u"Microsoft SQL Server", u"16.00.1000"), ADOResyncForm::OutputInserted);
  EXPECT_EQ(ADOResyncFormOf(u"Oracle", u"19.0.0"), ADOResyncForm::None);

  const std::vector<std::u16string> cols = {u"\"Name\"", u"\"Pages\""};
  const std::vector<std::u16string> back = {u"\"ID\"", u"\"Name\"", u"\"Pages\""};
  EXPECT_EQ(ADOInsertStatement(u"PostgreSQL", ADOResyncForm::Returning, u"Entries", cols, back),
            u"INSERT INTO Entries (\"Name\", \"Pages\") VALUES (?, ?) RETURNING \"ID\", \"Name\", \"Pages\"");
  EXPECT_EQ(ADOInsertStatement(u"Microsoft SQL Server", ADOResyncForm::OutputInserted, u"Entries", cols, back),
            u"INSERT INTO Entries (\"Name\", \"Pages\") OUTPUT INSERTED.\"ID\", INSERTED.\"Name\", INSERTED.\"Pages\" "
            u"VALUES (?, ?)");
  EXPECT_EQ(ADOInsertStatement(u"Microsoft SQL Server", ADOResyncForm::OutputInserted, u"T", {}, {u"[ID]"}),
            u"INSERT INTO T OUTPUT INSERTED.[ID] DEFAULT VALUES");
  EXPECT_EQ(ADOInsertStatement(u"MySQL", ADOResyncForm::LastInsertId, u"T", {}, {}), u"INSERT INTO T () VALUES ()");
  EXPECT_EQ(ADOInsertStatement(u"Oracle", ADOResyncForm::None, u"T", {u"\"A\""}, {}), u"INSERT INTO T (\"A\") VALUES (?)");
}

}  // namespace
