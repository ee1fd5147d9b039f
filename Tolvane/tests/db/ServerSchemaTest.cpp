// The PostgreSQL and MySQL (MariaDB) scripts run on a new database of the test servers,
// statement by statement as the set-up wizard cuts and runs them, through the CADO* wrappers.
// The catalog must then hold the tables, columns and indexes the SQLite database has, and the
// database the shipped rows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testsupport/SchemaExpectations.h"
#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct ServerCase {
  std::string service;  // the test service's name
  std::string prefix;   // of its details
  SchemaEngine engine;
  const char* script;
};
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.service; }

class ServerSchemaTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    try {
      Create();
    } catch (const CADOException& e) {
      FAIL() << WideToUtf8NoThrow(e.GetErrorMessage());
    }
  }

  void Create() {
    m_svc = ADOLoadTestService(GetParam().service);
    VELMORA_REQUIRE_SERVICE(m_svc);
    const std::u16string serviceString = Utf8ToWide(m_svc.Get(GetParam().prefix + "_ODBC"));
    ASSERT_TRUE(m_admin.Open(serviceString));

    // A database of this test's own, so that the script meets no tables of other tests.
    m_database = ADOUniqueTableName("schema");
    m_admin.Execute(u"CREATE DATABASE " + m_database + (IsPostgres() ? u"" : u" CHARACTER SET utf8mb4"));
    m_created = true;

    std::u16string cs;
    for (const auto& a : ADOParseConnectionString(serviceString)) {
      const bool database = Lower(WideToUtf8(a.key)) == "database";
      cs += a.key + u"=" + (database ? m_database : a.value) + u";";
    }
    ASSERT_TRUE(m_db.Open(cs));

    for (const std::string& statement : SplitScriptStatements(ReadSchemaScript(GetParam().script))) {
      try {
        m_db.Execute(Utf8ToWide(statement));
      } catch (const CADOException& e) {
        FAIL() << WideToUtf8NoThrow(e.GetErrorMessage()) << "\nin\n" << statement;
      }
    }
  }

  void TearDown() override {
    try {
      if (m_db.IsOpen()) m_db.Close();
    } catch (const CADOComError& e) {
      ADD_FAILURE() << WideToUtf8NoThrow(e.Description());
    }
    if (m_created) ADODropTestDatabase(m_admin, m_database, IsPostgres());
  }

  bool IsPostgres() const { return GetParam().engine == SchemaEngine::PostgreSQL; }

  // Every row of a query with `columns` columns, each as text ("NULL" for a NULL).
  std::vector<std::vector<std::string>> Rows(const std::u16string& sql, int columns) {
    std::vector<std::vector<std::string>> rows;
    CADORecordset rs(&m_db);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery)) << WideToUtf8NoThrow(sql);
    for (; !rs.IsEof(); rs.MoveNext()) {
      std::vector<std::string> row;
      for (int c = 0; c < columns; ++c) {
        std::u16string value;
        if (rs.IsFieldNull(c)) {
          row.push_back("NULL");
          continue;
        }
        EXPECT_TRUE(rs.GetFieldValue(c, value));
        row.push_back(WideToUtf8(value));
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::string Value(const std::u16string& sql) {
    const auto rows = Rows(sql, 1);
    return rows.empty() || rows[0].empty() ? "(no row)" : rows[0][0];
  }

  // The schema the tables are in, as the catalog names it.
  std::u16string SchemaFilter() const {
    return IsPostgres() ? u"table_schema = 'public'" : u"table_schema = DATABASE()";
  }

  ADOTestService m_svc;
  CADODatabase m_admin;
  CADODatabase m_db;
  std::u16string m_database;
  bool m_created = false;
};

TEST_P(ServerSchemaTest, ScriptMakesTheExpectedTablesAndColumns) {
  // PostgreSQL folds unquoted names to lower case, and so does MySQL with the lower-case
  // table names the wizard needs: names are compared without case.
  std::set<std::string> tables;
  for (const auto& row : Rows(u"SELECT table_name FROM information_schema.tables WHERE " + SchemaFilter(), 1))
    tables.insert(Lower(row[0]));
  std::set<std::string> expected;
  for (const ExpectedTable& table : ExpectedTables()) expected.insert(Lower(table.name));
  EXPECT_EQ(tables, expected);

  for (const ExpectedTable& table : ExpectedTables()) {
    std::vector<std::string> columns, wanted;
    for (const auto& row : Rows(u"SELECT column_name FROM information_schema.columns WHERE " + SchemaFilter() +
                                u" AND LOWER(table_name) = '" + Utf8ToWide(Lower(table.name)) +
                                u"' ORDER BY ordinal_position", 1))
      columns.push_back(Lower(row[0]));
    for (const std::string& c : ColumnsOnEngine(table, GetParam().engine)) wanted.push_back(Lower(c));
    EXPECT_EQ(columns, wanted) << table.name;
  }
}

TEST_P(ServerSchemaTest, ScriptMakesTheExpectedIndexes) {
  struct Found {
    std::string table;
    std::vector<std::string> columns;
    bool unique = false;
  };
  std::map<std::string, Found> found;
  if (IsPostgres()) {
    // Expression keys read back as "upper((name)::text)".
    for (const auto& row :
         Rows(u"SELECT c.relname, t.relname, CASE WHEN i.indisunique THEN 1 ELSE 0 END, k.n, pg_get_indexdef(i.indexrelid, k.n, false) "
              u"FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_class t ON t.oid = i.indrelid "
              u"JOIN pg_namespace s ON s.oid = t.relnamespace "
              u"CROSS JOIN LATERAL generate_series(1, i.indnkeyatts) AS k(n) "
              u"WHERE s.nspname = 'public' AND NOT i.indisprimary ORDER BY c.relname, k.n", 5)) {
      Found& f = found[row[0]];
      f.table = row[1];
      f.unique = row[2] == "1";
      std::string column;
      for (char ch : Lower(row[4]))
        if (ch != '(' && ch != ')' && ch != ' ') column += ch;
      if (const size_t cast = column.find("::text"); cast != std::string::npos) column = column.substr(0, cast) + ")";
      if (column.rfind("upper", 0) == 0) column.insert(5, "(");
      f.columns.push_back(column);
    }
  } else {
    for (const auto& row : Rows(u"SELECT index_name, table_name, non_unique, column_name FROM information_schema.statistics "
                                u"WHERE " + SchemaFilter() + u" AND index_name <> 'PRIMARY' "
                                u"ORDER BY index_name, seq_in_index", 4)) {
      Found& f = found[Lower(row[0])];
      f.table = Lower(row[1]);
      f.unique = row[2] == "0";
      f.columns.push_back(Lower(row[3]));
    }
  }

  std::set<std::string> names;
  for (const auto& [name, f] : found) names.insert(name);
  std::set<std::string> expectedNames;
  for (const ExpectedIndex& index : ExpectedIndexes(GetParam().engine)) expectedNames.insert(Lower(index.name));
  EXPECT_EQ(names, expectedNames);

  for (const ExpectedIndex& index : ExpectedIndexes(GetParam().engine)) {
    auto it = found.find(Lower(index.name));
    if (it == found.end()) continue;
    // An expression other than the upper-cased name reads back in the server's own spelling.
    if (!index.only.empty()) {
      EXPECT_EQ(it->second.columns.size(), index.columns.size()) << index.name;
      continue;
    }
    std::vector<std::string> columns;
    for (const std::string& c : index.columns) {
      const bool upper = c.rfind("UPPER(", 0) == 0;
      columns.push_back(Lower(upper && !IndexesUpperName(GetParam().engine) ? "Name" : c));
    }
    EXPECT_EQ(it->second.table, Lower(index.table)) << index.name;
    EXPECT_EQ(it->second.columns, columns) << index.name;
    EXPECT_EQ(it->second.unique, index.unique) << index.name;
  }
}

TEST_P(ServerSchemaTest, ScriptSeedsTheShippedRows) {
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& row : Rows(u"SELECT SName, SValue FROM Settings", 2)) settings.emplace_back(row[0], row[1]);
  auto expected = ExpectedSettingsRows();
  std::sort(settings.begin(), settings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM SettingsBig"), "0");

  std::map<int, std::string> papers;
  for (const auto& row : Rows(u"SELECT ID, Name, PaperID FROM PaperTypes", 3)) {
    if (row[1] != "Custom") {
      EXPECT_EQ(row[0], row[2]) << row[1];
    }
    papers[std::stoi(row[0])] = row[1];
  }
  EXPECT_EQ(papers.size(), PaperCodeNames().size() + 1);
  for (const auto& [code, name] : PaperCodeNames()) EXPECT_EQ(papers[code], name) << code;
  EXPECT_EQ(Value(u"SELECT Name FROM PaperTypes WHERE PaperID = 0"), "Custom");
  EXPECT_EQ(Value(u"SELECT WHmm FROM PaperTypes WHERE PaperID = 9"), "210.00 x 297.00");
  for (const ExpectedTable& table : ExpectedTables()) {
    if (table.name == "Settings" || table.name == "PaperTypes") continue;
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM " + Utf8ToWide(table.name == "Groups" && !IsPostgres() ? "`Groups`" : table.name)), "0")
        << table.name;
  }
}

// The database works for its writers: the wizard writes table names in lower case, the engine
// in mixed case, and both reach the same table; ids the engine leaves out are assigned and
// never given twice; columns left out take the record defaults; a given id is a key.
TEST_P(ServerSchemaTest, WizardAndEngineStatementsWork) {
  const std::u16string groups = IsPostgres() ? u"groups" : u"`groups`";
  // The wizard's literals carry the national prefix.
  const std::u16string text = u"N'";
  const std::u16string wizard[] = {
      u"insert into quotas (ID, Account, AccountType, IsUpdate, UpdateType, UpdateMuch, UpdateWhen) values (1, 0, 0, 0, 0, 0, 0)",
      u"insert into restrictions (ID, IsPagesOver, PagesOver, IsSizeOver, SizeMegOver, IsDocTitle, DocTitle, IsColor, IsDuplex) "
      u"values (1, 0, 0, 0, 0, 0, " + text + u"', 0, 0)",
      u"insert into " + groups + u" (ID, QuotaID, RestrictionID, Name, Enabled, Removed) values (1, 1, 1, " + text +
          u"Users', 1, 0)",
      u"insert into users (ID, GroupID, QuotaID, RestrictionID, Name, Enabled, Removed) values (1, 1, 1, 1, " + text +
          u"admin', 1, 0)",
      u"insert into accessusers (ID, ALevel, Enabled, Pass, LastLog, Info) values (1, 1, 1, " + text +
          u"x', NULL, " + text + u"<access/>')",
      u"UPDATE Settings set SValue='1' Where SName='DefUserGroupID'",
  };
  for (const std::u16string& statement : wizard) {
    m_db.Execute(statement);
    EXPECT_EQ(m_db.GetRecordsAffected(), 1) << WideToUtf8(statement);
  }
  EXPECT_EQ(Value(u"SELECT Name FROM " + std::u16string(IsPostgres() ? u"Groups" : u"`Groups`") + u" WHERE ID = 1"),
            "Users");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Quotas"), "1");
  EXPECT_EQ(Value(u"SELECT Enabled FROM AccessUsers WHERE ID = 1"), "1");
  EXPECT_EQ(Value(u"SELECT ID FROM Users WHERE UPPER(Name) = UPPER('ADMIN')"), "1");
  EXPECT_EQ(Value(u"SELECT SValue FROM Settings WHERE SName = 'DefUserGroupID'"), "1");

  // Record defaults of a row written with its key only.
  m_db.Execute(u"INSERT INTO Printers (ID, Name) VALUES (1, 'p')");
  EXPECT_EQ(Rows(u"SELECT Enabled, Removed, Monitored, Networked FROM Printers", 4),
            (std::vector<std::vector<std::string>>{{"1", "0", "0", "0"}}));
  m_db.Execute(u"INSERT INTO PaperCosts (ID, PaperID, PrinterID) VALUES (1, 9, 1)");
  EXPECT_EQ(Rows(u"SELECT GrayCost, ColorCost, DGrayCost, DColorCost FROM PaperCosts", 4),
            (std::vector<std::vector<std::string>>{{"50", "80", "80", "150"}}));

  // Assigned ids of the print log, never given twice.
  for (int i = 0; i < 3; ++i) m_db.Execute(u"INSERT INTO Entries (DateID, DTime, Status) VALUES (20240501, '2024-05-01 07:15:00', 1)");
  m_db.Execute(u"DELETE FROM Entries WHERE ID = 3");
  m_db.Execute(u"INSERT INTO Entries (DateID, DTime, Status) VALUES (20240501, '2024-05-01 07:16:00', 1)");
  EXPECT_EQ(Rows(u"SELECT ID FROM Entries ORDER BY ID", 1), (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"4"}}));
  m_db.Execute(u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-05-01 07:15:00', '3', 'x')");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM EventEntries"), "1");

  // Given ids are keys; one paper cost per printer and paper.
  EXPECT_THROW(m_db.Execute(u"INSERT INTO Users (ID, Name) VALUES (1, 'again')"), CADOException);
  EXPECT_THROW(m_db.Execute(u"INSERT INTO PaperCosts (ID, PaperID, PrinterID) VALUES (2, 9, 1)"), CADOException);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerSchemaTest,
                         ::testing::Values(ServerCase{"postgres", "VELMORA_PG", SchemaEngine::PostgreSQL,
                                                      "PostgreSQLCreate.sql"},
                                           ServerCase{"mariadb", "VELMORA_MARIADB", SchemaEngine::MySQL,
                                                      "MySQLCreate.sql"}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                           return info.param.engine == SchemaEngine::PostgreSQL ? std::string("PostgreSQL")
                                                                                : std::string("MariaDB");
                         });

}  // namespace
