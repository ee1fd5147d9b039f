// The SQLite schema run on a new database file: the tables and columns the data engine,
// the helper service and the set-up wizard use, their keys and defaults, the shipped rows,
// the indexes behind the lookups, and the shipped file the build makes from the script.

#include "testsupport/SchemaExpectations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

// A new temporary folder per test, removed again at its end.
static std::filesystem::path MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-schema-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class SqliteSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    db_ = Open(folder_ / "velmora4.s3db");
    // A throw-away file: no need to wait for the disk after each statement.
    ASSERT_EQ(Run("PRAGMA synchronous = OFF"), "");
    const std::string script = ReadSchemaScript("SQLiteCreate.sql");
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  void TearDown() override {
    sqlite3_close(db_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static sqlite3* Open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    return db;
  }

  // Runs one statement to its end; the empty text on success, else the engine's message.
  static std::string Run(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return std::string("prepare: ") + sqlite3_errmsg(db);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? std::string() : std::string("step: ") + sqlite3_errmsg(db);
  }
  std::string Run(const std::string& sql) { return Run(db_, sql); }

  // Every row of a query, each column as text ("NULL" for a NULL).
  static std::vector<std::vector<std::string>> Rows(sqlite3* db, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) { return Rows(db_, sql); }

  std::string Value(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "(no row)" : rows[0][0];
  }

  std::filesystem::path folder_;
  sqlite3* db_ = nullptr;
};

TEST_F(SqliteSchemaTest, ScriptMakesTheExpectedTablesAndColumns) {
  std::set<std::string> tables;
  for (const auto& row : Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    tables.insert(row[0]);
  }
  std::set<std::string> expected;
  for (const ExpectedTable& table : ExpectedTables()) expected.insert(table.name);
  // The document text index and the tables it keeps its index in.
  for (const char* table : {"EntriesDocumentFts", "EntriesDocumentFts_config", "EntriesDocumentFts_data",
                            "EntriesDocumentFts_idx"})
    expected.insert(table);
  EXPECT_EQ(tables, expected);

  for (const ExpectedTable& table : ExpectedTables()) {
    std::vector<std::string> columns;
    for (const auto& row : Rows("PRAGMA table_info(" + table.name + ")")) columns.push_back(row[1]);
    EXPECT_EQ(columns, table.columns) << table.name;
  }
}

// A row written with only its key gets the defaults of the server's row records.
TEST_F(SqliteSchemaTest, ColumnsLeftOutTakeTheRecordDefaults) {
  struct Case {
    const char* insert;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"INSERT INTO Users (ID, Name) VALUES (1, 'a')", "SELECT GroupID, QuotaID, Enabled, Removed FROM Users",
       "0|0|1|0"},
      {"INSERT INTO Computers (ID, Name) VALUES (1, 'a')", "SELECT Enabled, Removed FROM Computers", "1|0"},
      {"INSERT INTO Groups (ID, Name) VALUES (1, 'a')", "SELECT Enabled, Removed FROM Groups", "0|0"},
      {"INSERT INTO Printers (ID, Name) VALUES (1, 'a')",
       "SELECT Enabled, Removed, Monitored, Status, StatusJob, Networked FROM Printers", "1|0|0|0|0|0"},
      {"INSERT INTO PaperCosts (ID, PaperID, PrinterID) VALUES (1, 9, 1)",
       "SELECT GrayCost, ColorCost, DGrayCost, DColorCost FROM PaperCosts", "50|80|80|150"},
      {"INSERT INTO Quotas (ID) VALUES (1)",
       "SELECT Account, AccountType, IsUpdate, UpdateType, UpdateMuch, UpdateWhen FROM Quotas", "0|0|0|0|0|0"},
      {"INSERT INTO Restrictions (ID) VALUES (1)",
       "SELECT IsPagesOver, PagesOver, IsSizeOver, SizeMegOver, IsDocTitle, IsColor, IsDuplex FROM Restrictions",
       "0|10|0|1.0|0|0|0"},
      {"INSERT INTO PaidCards (ID, CardCode) VALUES (1, 'c')",
       "SELECT PCValue, IsUsed, UserID, ComputerID FROM PaidCards", "0|0|0|0"},
      {"INSERT INTO AccessServers (ID) VALUES (1)", "SELECT Level, Enabled FROM AccessServers", "-1|0"},
      {"INSERT INTO AccessUsers (ID) VALUES (1)", "SELECT Level, Enabled FROM AccessUsers", "-1|0"},
      {"INSERT INTO Entries (DTime) VALUES ('2024-05-01 07:15:00')",
       "SELECT DateID, UserID, TotalPages, Copies, Color, Duplex, JobSize, Cost, Status, Reason FROM Entries",
       "0|0|0|0|0|0|0|0|0|0"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.insert), "") << c.insert;
    const auto rows = Rows(c.query);
    ASSERT_EQ(rows.size(), 1u) << c.query;
    std::string joined;
    for (const std::string& value : rows[0]) joined += (joined.empty() ? "" : "|") + value;
    EXPECT_EQ(joined, c.expected) << c.query;
  }
}

// The print log and the event logs take their ids from the database, and an id is never
// given twice, not even after the newest rows were deleted.
TEST_F(SqliteSchemaTest, EngineAssignedIdsAreNeverReused) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Run("INSERT INTO Entries (ID,DateID,DTime,Status) VALUES (NULL,20240501,'2024-05-01 07:15:00',1)"), "");
    ASSERT_EQ(Run("INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-05-01 07:15:00.000', '3', 'x')"),
              "");
  }
  EXPECT_EQ(Value("SELECT last_insert_rowid() FROM Entries"), "3");
  ASSERT_EQ(Run("DELETE FROM Entries WHERE ID = 3"), "");
  ASSERT_EQ(Run("DELETE FROM EventEntries WHERE ID = 3"), "");
  ASSERT_EQ(Run("INSERT INTO Entries (ID,DateID,DTime,Status) VALUES (NULL,20240501,'2024-05-01 07:16:00',1)"), "");
  EXPECT_EQ(Value("SELECT last_insert_rowid() FROM Entries"), "4");
  ASSERT_EQ(Run("INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-05-01 07:16:00.000', '3', 'y')"),
            "");
  EXPECT_EQ(Value("SELECT MAX(ID) FROM EventEntries"), "4");
}

// Every other table is given its ids by the server or the wizard; an id is a key, so a
// second row with it is refused (a second seed of groups 1 to 3 fails instead of doubling
// them).
TEST_F(SqliteSchemaTest, GivenIdsAreKeys) {
  for (const ExpectedTable& table : ExpectedTables()) {
    if (table.columns.front() != "ID" || EngineAssignsId(SchemaEngine::SQLite, table.name)) continue;
    SCOPED_TRACE(table.name);
    const std::string insert = "INSERT INTO " + table.name + " (ID) VALUES (7000)";
    ASSERT_EQ(Run(insert), "");
    EXPECT_NE(Run(insert).find("UNIQUE constraint failed"), std::string::npos);
  }
  ASSERT_EQ(Run("INSERT INTO PaperCosts (ID, PrinterID, PaperID) VALUES (100, 1, 9)"), "");
  EXPECT_NE(Run("INSERT INTO PaperCosts (ID, PrinterID, PaperID) VALUES (101, 1, 9)"), "")
      << "one paper cost per printer and paper";
}

TEST_F(SqliteSchemaTest, SettingsHoldTheRowsTheWizardUpdates) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : Rows("SELECT SName, SValue FROM Settings ORDER BY rowid")) rows.emplace_back(row[0], row[1]);
  EXPECT_EQ(rows, ExpectedSettingsRows());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM SettingsBig"), "0");
}

// The paper catalogue: one paper type per named paper code, under the code as its id and
// with the connector's name, plus the paper type of every other code (paper number 0).
TEST_F(SqliteSchemaTest, PaperTypesCoverEveryNamedPaperCode) {
  std::map<int, std::vector<std::string>> papers;
  for (const auto& row : Rows("SELECT ID, Name, PaperID, WHin, WHmm, GrayCost, ColorCost, DGrayCost, DColorCost, "
                              "Format FROM PaperTypes")) {
    papers[std::stoi(row[0])] = row;
  }
  ASSERT_EQ(papers.size(), PaperCodeNames().size() + 1);
  std::set<std::string> paperNumbers;
  for (const auto& [id, row] : papers) {
    SCOPED_TRACE(row[1]);
    EXPECT_TRUE(paperNumbers.insert(row[2]).second) << "paper number given twice";
    EXPECT_EQ(row[5] + row[6] + row[7] + row[8], "0000") << "prices start at the settings' defaults";
    EXPECT_FALSE(row[9].empty());
    // Both sizes read as two positive numbers, the same paper in inches and millimetres.
    float win = 0, hin = 0, wmm = 0, hmm = 0;
    ASSERT_EQ(std::sscanf(row[3].c_str(), "%f x %f", &win, &hin), 2);
    ASSERT_EQ(std::sscanf(row[4].c_str(), "%f x %f", &wmm, &hmm), 2);
    EXPECT_GT(wmm, 0);
    EXPECT_GT(hmm, 0);
    // Each size is rounded to hundredths of its unit.
    EXPECT_NEAR(win * 25.4f, wmm, 0.14f);
    EXPECT_NEAR(hin * 25.4f, hmm, 0.14f);
  }
  for (const auto& [code, name] : PaperCodeNames()) {
    ASSERT_TRUE(papers.count(code)) << code;
    EXPECT_EQ(papers[code][1], name);
    EXPECT_EQ(papers[code][2], std::to_string(code));
  }
  EXPECT_EQ(Value("SELECT Name FROM PaperTypes WHERE PaperID = 0"), "Custom");
  EXPECT_EQ(Value("SELECT WHmm FROM PaperTypes WHERE PaperID = 9"), "210.00 x 297.00");
  EXPECT_EQ(Value("SELECT WHmm FROM PaperTypes WHERE PaperID = 1"), "215.90 x 279.40");
}

// ---- The set-up wizard's seed, statement by statement ----

struct SeedCase {
  int installConnector;
  int quotaMode;
};

class SqliteSeedTest : public SqliteSchemaTest, public ::testing::WithParamInterface<SeedCase> {};

// The seed statements of the wizard in their order, with the parameters file's defaults.
static std::vector<std::string> SeedStatements(const SeedCase& seed) {
  std::vector<std::string> out;
  const auto quota = [](int n) {
    return "insert into quotas (ID, Account, AccountType, IsUpdate, UpdateType, UpdateMuch, UpdateWhen) values (" +
           std::to_string(n) + ", 0, 0, 0, 0, 0, 0)";
  };
  const auto restriction = [](int n) {
    return "insert into restrictions (ID, IsPagesOver, PagesOver, IsSizeOver, SizeMegOver, IsDocTitle, DocTitle, "
           "IsColor, IsDuplex) values (" +
           std::to_string(n) + ", 0, 0, 0, 0, 0, '', 0, 0)";
  };
  const auto setting = [](const std::string& name, const std::string& value) {
    return "UPDATE Settings set SValue='" + value + "' Where SName='" + name + "'";
  };
  for (int n = 1; n <= 3; ++n) out.push_back(quota(n));
  for (int n = 1; n <= 3; ++n) out.push_back(restriction(n));
  out.push_back("insert into groups (ID, QuotaID, RestrictionID, Name, Enabled, Removed) values (1, 1, 1, 'Users', 1, 0)");
  out.push_back("insert into groups (ID, QuotaID, RestrictionID, Name, Enabled, Removed) values (2, 2, 2, 'Printers', 1, 0)");
  out.push_back("insert into groups (ID, QuotaID, RestrictionID, Name, Enabled, Removed) values (3, 3, 3, 'Computers', 1, 0)");
  out.push_back(setting("DefUserGroupID", "1"));
  out.push_back(setting("DefPrinterGroupID", "2"));
  out.push_back(setting("DefComputerGroupID", "3"));
  const std::string info =
      "<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookie></cookie><cookieexpired>2011-01-01 "
      "00:00:00.000</cookieexpired><ismobile>false</ismobile><colorscheme>0</colorscheme><lastreports></lastreports>"
      "</access>";
  const std::string accessUser =
      "insert into accessusers (ID, Level, Enabled, Pass, LastLog, Info) values (1, 1, 1, 'secret', NULL, '" + info +
      "')";
  if (seed.installConnector == 1) {
    out.push_back(quota(4));
    out.push_back(quota(5));
    out.push_back(restriction(4));
    out.push_back(restriction(5));
    out.push_back("insert into computers (ID, GroupID, QuotaID, RestrictionID, Name, Enabled, Removed) values (1, 3, 4, "
                  "4, 'SERVER-01', 1, 0)");
    out.push_back("insert into users (ID, GroupID, QuotaID, RestrictionID, Name, Enabled, Removed) values (1, 1, 5, 5, "
                  "'admin', 1, 0)");
    out.push_back("insert into accessservers (ID, Level, Enabled, Pass, LastLog) values (1, 2, 1, "
                  "'d41d8cd98f00b204e9800998ecf8427e', NULL)");
    out.push_back(accessUser);
  } else {
    out.push_back(quota(4));
    out.push_back(restriction(4));
    out.push_back("insert into users (ID, GroupID, QuotaID, RestrictionID, Name, Enabled, Removed) values (1, 1, 4, 4, "
                  "'admin', 1, 0)");
    out.push_back(accessUser);
  }
  if (seed.quotaMode != 1) {
    for (const char* name : {"DefUserQuotaAccountType", "DefGroupQuotaAccountType", "DefComputerQuotaAccountType",
                             "DefPrinterQuotaAccountType"}) {
      out.push_back(setting(name, "0"));
    }
    out.push_back(setting("DefPrinterMonitored", "1"));
  }
  const std::pair<const char*, const char*> fromFile[] = {
      {"DefUserQuotaAccountType", "0"},       {"DefUserQuotaIsUpdate", "1"},
      {"DefUserQuotaUpdateType", "0"},        {"DefUserQuotaUpdateWhen", "1"},
      {"DefUserQuotaAccount", "50.00"},       {"DefUserQuotaUpdateMuch", "50.00"},
      {"DefPrinterQuotaAccountType", "1"},    {"DefPrinterQuotaIsUpdate", "1"},
      {"DefPrinterQuotaUpdateType", "0"},     {"DefPrinterQuotaUpdateWhen", "1"},
      {"DefPrinterQuotaAccount", "200.00"},   {"DefPrinterQuotaUpdateMuch", "200.00"},
      {"DefComputerQuotaAccountType", "1"},   {"DefComputerQuotaIsUpdate", "1"},
      {"DefComputerQuotaUpdateType", "0"},    {"DefComputerQuotaUpdateWhen", "1"},
      {"DefComputerQuotaAccount", "50.00"},   {"DefComputerQuotaUpdateMuch", "50.00"},
  };
  for (const auto& [name, value] : fromFile) out.push_back(setting(name, value));
  return out;
}

TEST_P(SqliteSeedTest, EveryStatementOfTheSeedFindsItsTableColumnsAndSettingsRow) {
  const SeedCase seed = GetParam();
  for (const std::string& statement : SeedStatements(seed)) {
    // The wizard runs every statement in a transaction of its own.
    ASSERT_EQ(Run("begin"), "");
    ASSERT_EQ(Run(statement), "") << statement;
    ASSERT_EQ(Run("commit"), "");
    EXPECT_EQ(sqlite3_changes(db_), 1) << "the statement must change exactly one row: " << statement;
  }

  const bool connector = seed.installConnector == 1;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Quotas"), connector ? "5" : "4");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Restrictions"), connector ? "5" : "4");
  EXPECT_EQ(Value("SELECT group_concat(Name, ',') FROM (SELECT Name FROM Groups ORDER BY ID)"),
            "Users,Printers,Computers");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Computers"), connector ? "1" : "0");
  EXPECT_EQ(Value("SELECT QuotaID || '/' || RestrictionID FROM Users WHERE ID = 1"), connector ? "5/5" : "4/4");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AccessServers"), connector ? "1" : "0");
  EXPECT_EQ(Rows("SELECT Level, Enabled, LastLog FROM AccessUsers"),
            (std::vector<std::vector<std::string>>{{"1", "1", "NULL"}}));
  EXPECT_EQ(Value("SELECT SValue FROM Settings WHERE SName = 'DefGroupQuotaAccountType'"),
            seed.quotaMode != 1 ? "0" : "1");
  EXPECT_EQ(Value("SELECT SValue FROM Settings WHERE SName = 'DefPrinterMonitored'"), seed.quotaMode != 1 ? "1" : "0");
  EXPECT_EQ(Value("SELECT SValue FROM Settings WHERE SName = 'DefPrinterQuotaAccount'"), "200.00");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM Settings"), std::to_string(ExpectedSettingsRows().size()));

  // The keep-data path of a later run finds the rows it refreshes.
  for (const std::string& statement :
       {std::string("UPDATE Users set Name='root' where ID = 1"),
        std::string("UPDATE accessservers set Pass='0cc175b9c0f1b6a831c399e269772661' where ID = 1"),
        std::string("UPDATE accessusers set Pass='other' where ID = 1")}) {
    ASSERT_EQ(Run(statement), "") << statement;
  }
  EXPECT_EQ(Value("SELECT Name FROM Users WHERE ID = 1"), "root");
}

INSTANTIATE_TEST_SUITE_P(ConnectorAndQuotaModes, SqliteSeedTest,
                         ::testing::Values(SeedCase{1, 0}, SeedCase{0, 0}, SeedCase{1, 1}, SeedCase{0, 1}),
                         [](const ::testing::TestParamInfo<SeedCase>& info) {
                           return "Connector" + std::to_string(info.param.installConnector) + "QuotaMode" +
                                  std::to_string(info.param.quotaMode);
                         });

// ---- The data engine's statements ----

// The statements of the engine's SQLite operations, filled with sample values, in an order
// in which each finds the rows it needs. Each must prepare and run on the schema.
static const char* const kEngineStatements[] = {
    // Settings
    "Select SName, SValue from Settings",
    "Select SName, SValue from SettingsBig",
    "DELETE FROM Settings WHERE SName = 'NetPrinter_Count_HP 4050'",
    "INSERT INTO Settings (SName, SValue) VALUES ('NetPrinter_Count_HP 4050','1200')",
    "SELECT SValue FROM Settings WHERE SName = 'NetPrinter_Count_HP 4050'",
    "DELETE FROM SettingsBig WHERE SName = 'News'",
    "INSERT INTO SettingsBig (SName, SValue) VALUES ('News','Welcome')",
    "SELECT SValue FROM SettingsBig WHERE SName = 'News'",
    // Computers
    "SELECT MAX(ID) FROM Computers",
    "INSERT INTO Computers (ID,Name,GroupID,QuotaID,RestrictionID,Enabled,Removed) VALUES (2,'pc-7',3,4,4,1,0)",
    "SELECT Name FROM Computers WHERE ID = 2",
    "UPDATE Computers SET GroupID = 3 WHERE ID = 2",
    "UPDATE Computers SET QuotaID = 4 WHERE ID = 2",
    "UPDATE Computers SET RestrictionID = 4 WHERE ID = 2",
    "UPDATE Computers SET Enabled = 1 WHERE ID = 2",
    "UPDATE Computers SET Name = 'pc-7' WHERE ID = 2",
    "SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Computers WHERE ID = 2",
    "SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Computers WHERE UPPER(Name) = UPPER('PC-7')",
    "SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Computers",
    // Users
    "SELECT MAX(ID) FROM Users",
    "INSERT INTO Users (ID,Name,GroupID,QuotaID,RestrictionID,Enabled,Removed) VALUES (2,'bob',1,4,4,1,0)",
    "SELECT Name FROM Users WHERE ID = 2",
    "UPDATE Users SET GroupID = 1 WHERE ID = 2",
    "UPDATE Users SET QuotaID = 4 WHERE ID = 2",
    "UPDATE Users SET RestrictionID = 4 WHERE ID = 2",
    "UPDATE Users SET Enabled = 1 WHERE ID = 2",
    "UPDATE Users SET Name = 'bob' WHERE ID = 2",
    "SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Users WHERE ID = 2",
    "SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Users WHERE UPPER(Name) = UPPER('BOB')",
    "SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Users",
    // Groups
    "SELECT MAX(ID) FROM Groups",
    "INSERT INTO Groups (ID,Name,QuotaID,RestrictionID,Enabled,Removed) VALUES (4,'Staff',1,1,1,0)",
    "SELECT Name,QuotaID,RestrictionID,Enabled,Removed FROM Groups WHERE ID = 4",
    "SELECT ID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Groups WHERE ID = 4",
    "SELECT ID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Groups WHERE UPPER(Name) = UPPER('staff')",
    "SELECT ID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Groups",
    "SELECT Name FROM Groups WHERE ID = 4",
    "UPDATE Groups SET QuotaID = 1 WHERE ID = 4",
    "UPDATE Groups SET RestrictionID = 1 WHERE ID = 4",
    "UPDATE Groups SET Enabled = 1 WHERE ID = 4",
    "UPDATE Groups SET Name = 'Staff' WHERE ID = 4",
    // Printers
    "SELECT MAX(ID) FROM Printers",
    "INSERT INTO Printers (ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Name,Status,StatusJob,"
    "StatusLast,Networked,Info) VALUES (1,2,1,4,4,1,0,0,'HP 4050',0,0,'2024-05-01 07:15:00.000',0,'<?xml version "
    "=\"1.0\" encoding=\"utf-8\"?><printer><alias></alias></printer>')",
    "SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Name,Info FROM Printers WHERE ID = 1",
    "SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Name,Info FROM Printers WHERE ID = 1 "
    "AND ComputerID = 1",
    "SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Networked,Name,Info FROM Printers "
    "WHERE UPPER(Name) = UPPER('HP 4050') AND ComputerID < 1",
    "SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Networked,Name,Info FROM Printers "
    "WHERE UPPER(Name) = UPPER('HP 4050') AND ComputerID = 1",
    "SELECT ID,GroupID,ComputerID,RestrictionID,QuotaID,Enabled,Removed,Monitored,Networked,Name,Info FROM Printers",
    "SELECT Name FROM Printers WHERE ID = 1",
    "UPDATE Printers SET GroupID = 2 WHERE ID = 1",
    "UPDATE Printers SET QuotaID = 4 WHERE ID = 1",
    "UPDATE Printers SET RestrictionID = 4 WHERE ID = 1",
    "UPDATE Printers SET Enabled = 1 WHERE ID = 1",
    "UPDATE Printers SET Monitored = 0 WHERE ID = 1",
    "UPDATE Printers SET Networked = 0 WHERE ID = 1",
    "UPDATE Printers SET Info = '<printer></printer>' WHERE ID = 1",
    "UPDATE Printers SET Status = 0 WHERE ID = 1",
    "UPDATE Printers SET StatusJob = 0 WHERE ID = 1",
    "UPDATE Printers SET StatusLast = '2024-05-01 07:16:00.000' WHERE ID = 1",
    // Paper types and paper costs
    "SELECT ID FROM PaperTypes WHERE ID = 9",
    "UPDATE PaperTypes SET Name = 'A4 Sheet' WHERE ID = 9",
    "UPDATE PaperTypes SET Format = '210 x 297 mm' WHERE ID = 9",
    "UPDATE PaperTypes SET PaperID = 9 WHERE ID = 9",
    "UPDATE PaperTypes SET GrayCost = 80 WHERE ID = 9",
    "UPDATE PaperTypes SET ColorCost = 200 WHERE ID = 9",
    "UPDATE PaperTypes SET DGrayCost = 120 WHERE ID = 9",
    "UPDATE PaperTypes SET DColorCost = 300 WHERE ID = 9",
    "SELECT ID,Name,Format,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost,WHin,WHmm FROM PaperTypes WHERE PaperID = 9",
    "SELECT ID,Name,Format,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost,WHin,WHmm FROM PaperTypes",
    "SELECT MAX(ID) FROM PaperCosts",
    "INSERT INTO PaperCosts (ID,PaperID,PrinterID,GrayCost,ColorCost,DGrayCost,DColorCost) VALUES (1,9,1,50,80,80,150)",
    "SELECT ID,PrinterID,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost FROM PaperCosts WHERE PrinterID = 1 AND "
    "PaperID = 9",
    "SELECT GrayCost FROM PaperCosts WHERE PrinterID = 1 AND PaperID = 9",
    "UPDATE PaperCosts SET GrayCost = 60 WHERE PrinterID = 1 AND PaperID = 9",
    "UPDATE PaperCosts SET ColorCost = 90 WHERE PrinterID = 1 AND PaperID = 9",
    "UPDATE PaperCosts SET DGrayCost = 90 WHERE PrinterID = 1 AND PaperID = 9",
    "UPDATE PaperCosts SET DColorCost = 160 WHERE PrinterID = 1 AND PaperID = 9",
    "SELECT ID,PrinterID,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost FROM PaperCosts",
    // Quotas
    "SELECT MAX(ID) FROM Quotas",
    "INSERT INTO Quotas (ID,AccountType,IsUpdate,UpdateType,UpdateWhen,Account,UpdateMuch) VALUES (6,1,0,0,0,50000,0)",
    "SELECT ID,Account,AccountType,IsUpdate,UpdateType,UpdateMuch,UpdateWhen FROM Quotas WHERE ID = 6",
    "SELECT Account,AccountType,IsUpdate,UpdateType,UpdateMuch,UpdateWhen FROM Quotas WHERE ID = 6",
    "SELECT ID,AccountType,IsUpdate,UpdateType,UpdateWhen,Account,UpdateMuch FROM Quotas",
    "SELECT ID FROM Quotas WHERE ID = 6",
    "UPDATE Quotas SET Account = 49920 WHERE ID = 6",
    "UPDATE Quotas SET AccountType = 1 WHERE ID = 6",
    "UPDATE Quotas SET IsUpdate = 1 WHERE ID = 6",
    "UPDATE Quotas SET UpdateType = 0 WHERE ID = 6",
    "UPDATE Quotas SET UpdateMuch = 50000 WHERE ID = 6",
    "UPDATE Quotas SET UpdateWhen = 2 WHERE ID = 6",
    // Restrictions
    "SELECT MAX(ID) FROM Restrictions",
    "INSERT INTO Restrictions (ID,IsPagesOver,PagesOver,IsSizeOver,SizeMegOver,IsDocTitle,DocTitle,IsColor,IsDuplex) "
    "VALUES (6,1,10,0,1.000000,0,'',0,0)",
    "SELECT ID FROM Restrictions WHERE ID = 6",
    "UPDATE Restrictions SET IsPagesOver = 1 WHERE ID = 6",
    "UPDATE Restrictions SET PagesOver = 20 WHERE ID = 6",
    "UPDATE Restrictions SET IsSizeOver = 1 WHERE ID = 6",
    "UPDATE Restrictions SET SizeMegOver = 2.500000 WHERE ID = 6",
    "UPDATE Restrictions SET IsDocTitle = 1 WHERE ID = 6",
    "UPDATE Restrictions SET DocTitle = 'secret' WHERE ID = 6",
    "UPDATE Restrictions SET IsColor = 2 WHERE ID = 6",
    "UPDATE Restrictions SET IsDuplex = 1 WHERE ID = 6",
    "SELECT IsPagesOver,PagesOver,IsSizeOver,SizeMegOver,IsDocTitle,DocTitle,IsColor,IsDuplex FROM Restrictions WHERE "
    "ID = 6",
    "SELECT ID,IsPagesOver,PagesOver,IsSizeOver,SizeMegOver,IsDocTitle,DocTitle,IsColor,IsDuplex FROM Restrictions",
    // Prepaid cards
    "SELECT MAX(ID) FROM PaidCards",
    "INSERT INTO PaidCards (ID,CardCode,PCValue,IsUsed,UserID,ComputerID,Created,Used,Expired) VALUES "
    "(1,'AB12CD34EF56',5000,0,0,0,'2024-03-05 14:07:09.000','2024-03-05 14:07:09.000','2025-03-05 00:00:00.000')",
    "SELECT ID FROM PaidCards WHERE ID = 1",
    "UPDATE PaidCards SET CardCode = 'AB12CD34EF56' WHERE ID = 1",
    "UPDATE PaidCards SET PCValue = 5000 WHERE ID = 1",
    "UPDATE PaidCards SET IsUsed = 1 WHERE ID = 1",
    "UPDATE PaidCards SET UserID = 2 WHERE ID = 1",
    "UPDATE PaidCards SET ComputerID = 0 WHERE ID = 1",
    "UPDATE PaidCards SET Created = '2024-03-05 14:07:09.000' WHERE ID = 1",
    "UPDATE PaidCards SET Used = '2024-03-06 09:00:00.000' WHERE ID = 1",
    "UPDATE PaidCards SET Expired = '2025-03-05 00:00:00.000' WHERE ID = 1",
    "SELECT ID,CardCode,PCValue,IsUsed,UserID,ComputerID,Created,Used,Expired FROM PaidCards WHERE CardCode = "
    "'AB12CD34EF56'",
    "SELECT ID,CardCode,PCValue,IsUsed,UserID,ComputerID,Created,Used,Expired FROM PaidCards",
    "DELETE FROM PaidCards WHERE ID=1",
    // Access accounts, and the helper service's lists and password change
    "SELECT ID FROM AccessServers WHERE ID = 2",
    "INSERT INTO AccessServers (ID,Level,Enabled,Pass,LastLog) VALUES (2,2,1,'','2024-03-05 14:07:09.000')",
    "SELECT Enabled FROM AccessServers WHERE ID = 2",
    "UPDATE AccessServers SET Level = 2 WHERE ID = 2",
    "UPDATE AccessServers SET Enabled = 1 WHERE ID = 2",
    "UPDATE AccessServers SET Pass = 'd41d8cd98f00b204e9800998ecf8427e' WHERE ID = 2",
    "UPDATE AccessServers SET LastLog = '2024-03-05 14:07:09.000' WHERE ID = 2",
    "SELECT ID,Level,Enabled,Pass,LastLog FROM AccessServers",
    "SELECT ID FROM AccessUsers WHERE ID = 2",
    "INSERT INTO AccessUsers (ID,Level,Enabled,Pass,LastLog,Info) VALUES (2,0,1,'','2024-03-05 14:07:09.000','<?xml "
    "version =\"1.0\" encoding=\"utf-8\"?><access><cookies></cookies></access>')",
    "UPDATE AccessUsers SET Level = 0, Enabled = 1, Pass = 'x', Info = '<access/>', LastLog = '2024-03-05 "
    "14:07:09.000'   WHERE ID = 2",
    "SELECT Level,Enabled,Pass,LastLog,Info FROM AccessUsers WHERE ID = 2",
    "SELECT ID,Level,Enabled,Pass,LastLog,Info FROM AccessUsers",
    "SELECT DISTINCT Users.Name, Users.ID FROM Users JOIN AccessUsers ON Users.ID = AccessUsers.ID WHERE Users.Removed "
    "= 0 ORDER BY Users.Name ASC",
    "SELECT Computers.Name, Computers.ID FROM Computers JOIN Printers ON Computers.ID = Printers.ComputerID WHERE "
    "Computers.Removed = 0 GROUP BY Computers.Name, Computers.ID ORDER BY Computers.Name ASC",
    "UPDATE AccessUsers SET Pass = 'd41d8cd98f00b204e9800998ecf8427e' WHERE ID = 2",
    // Print log
    "INSERT INTO Entries (ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,"
    "Color,Duplex,JobSize,Cost,Status,Reason) VALUES (NULL,20240501,2,2,1,9,'Report.docx','RAW','2024-05-01 "
    "07:15:00',3,1,0,0,52311,240,1,0)",
    "SELECT last_insert_rowid() FROM Entries",
    "SELECT MAX(ID) FROM Entries",
    "SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,Duplex,"
    "JobSize,Cost,Status,Reason FROM Entries WHERE ID = 1",
    "UPDATE Entries SET Status = 1 WHERE ID = 1",
    "UPDATE Entries SET Reason = 1 WHERE ID = 1",
    "UPDATE Entries SET TotalPages = 4 WHERE ID = 1",
    "UPDATE Entries SET PaperTypeID = 9 WHERE ID = 1",
    "UPDATE Entries SET Cost = 320 WHERE ID = 1",
    "UPDATE Entries SET Color = 0 WHERE ID = 1",
    "SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,Duplex,"
    "JobSize,Cost,Status,Reason FROM Entries ORDER BY DTime DESC LIMIT 1 ",
    "SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,Duplex,"
    "JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND  (PrinterID IN "
    "(SELECT ID FROM Printers WHERE GroupID = 2) OR UserID IN (SELECT ID FROM Users WHERE GroupID = 2) OR ComputerID IN "
    "(SELECT ID FROM Computers WHERE GroupID = 2) ) ORDER BY DTime ASC",
    "SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,Duplex,"
    "JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND  PrinterID IN (SELECT "
    "ID FROM Printers WHERE ComputerID = 1) ORDER BY DTime ASC",
    "SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,Duplex,"
    "JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND UserID = 2 ORDER BY "
    "DTime ASC",
    "SELECT ID FROM Entries ORDER BY DTime DESC LIMIT 40",
    "SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC LIMIT 4000",
    "SELECT ID FROM Entries  WHERE  PrinterID = 1 AND UserID = 2 AND ComputerID = 2 AND PaperTypeID = 9 AND TotalPages "
    "<= 10 AND Color = 0 AND Duplex = 0 AND JobSize >= 1 AND Cost = 320 AND Status = 1 AND Reason = 1 AND PrinterID IN "
    "(SELECT ID FROM Printers WHERE ComputerID = 1) AND DateID >= 20240501 AND DateID <= 20240531 ORDER BY ID DESC",
    "SELECT DTime, Status, TotalPages FROM Entries WHERE  UserID = 2 AND DateID >= 20240501 AND DateID <= 20240531",
    "SELECT DateID, SUM(Cost) FROM Entries WHERE  DateID >= 20240501 AND DateID <= 20240531 AND Status = 1 GROUP BY "
    "DateID ORDER BY DateID ASC",
    "SELECT UserID, SUM(TotalPages) as Summa FROM Entries WHERE  DateID >= 20240501 AND DateID <= 20240531 AND Status "
    "= 1 GROUP BY UserID ORDER BY Summa DESC LIMIT 10",
    "SELECT SUM(TotalPages) FROM Entries WHERE  DateID >= 20240501 AND DateID <= 20240531 AND Status = 0 AND PrinterID "
    "= 1",
    "SELECT DTime FROM Entries ORDER BY DTime ASC LIMIT 1 ",
    "SELECT SUM(TotalPages) FROM Entries WHERE Status = 1",
    "SELECT SUM(TotalPages) FROM Entries WHERE  DTime > '2024-05-01 07:00:00'  AND PrinterID = 1 AND Status = 1",
    "SELECT SUM(TotalPages), SUM(Cost) FROM Entries WHERE  DateID >= 20240501 AND DateID <= 20240531 AND Status = 0",
    "SELECT UserID, SUM(TotalPages), SUM(Cost) FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND Status = "
    "1 GROUP BY UserID ORDER BY UserID",
    "SELECT PrinterID, SUM(TotalPages), SUM(Cost) FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND "
    "Status = 0 GROUP BY PrinterID ORDER BY PrinterID",
    "SELECT SUM(TotalPages), SUM(Cost), COUNT(DISTINCT PrinterID),  COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) "
    "FROM Entries WHERE  DateID = 20240501 AND CAST(strftime('%s', '2024-05-01 10:15:00.000') AS INTEGER) - "
    "CAST(strftime('%s', DTime) AS INTEGER) > 0  AND Status = 1",
    "SELECT SUM(TotalPages), SUM(Cost), COUNT(DISTINCT PrinterID),  COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) "
    "FROM Entries WHERE  DateID >= 20240401 AND DateID <= 20240501 AND CAST(strftime('%s', DTime) AS INTEGER) - "
    "CAST(strftime('%s', datetime(DTime, 'start of day')) AS INTEGER) < 36900  AND Status = 1 GROUP BY DateID",
    // Entry details
    "INSERT INTO EntriesExt (ID,Info) VALUES (1,'<Info><JobGUID>7F3A</JobGUID><Images></Images></Info>')",
    "SELECT ID,Info FROM EntriesExt WHERE ID = 1",
    "SELECT Info FROM EntriesExt WHERE ID = 1",
    "UPDATE EntriesExt SET Info = '<Info><JobGUID>7F3A</JobGUID><Images></Images></Info>' WHERE ID = 1",
    "SELECT EntriesExt.ID, EntriesExt.Info FROM EntriesExt LEFT OUTER JOIN Entries ON Entries.Id = EntriesExt.Id WHERE "
    "Entries.DateID >= 20240430 ORDER BY EntriesExt.ID ASC",
    "SELECT ID, Info FROM EntriesExt",
    // Clean-up
    "SELECT Entries.DateID, count(Entries.id)*60 + sum(length(Entries.Document))*2 + sum(length(Entries.Datatype))*2 + "
    "sum(length(EntriesExt.Info))*2 FROM Entries LEFT OUTER JOIN EntriesExt ON Entries.Id = EntriesExt.Id GROUP BY "
    "Entries.DateID ORDER BY Entries.DateID DESC",
    "SELECT MAX(ID) FROM Entries WHERE DateID = 20240501",
    "DELETE FROM Entries WHERE DateID <= 20240101",
    "DELETE FROM EntriesExt WHERE ID <= 0",
    "DELETE FROM EntriesExt WHERE ID = 1",
    "DELETE FROM Entries WHERE ID = 1",
    // Event logs
    "INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-05-01 07:15:00.000', '3', 'Computer added pc-7')",
    "Select DateTime, EventID, Info from EventEntries  WHERE CAST(strftime('%Y', DateTime) AS INTEGER) = 2024 AND "
    "CAST(strftime('%m', DateTime) AS INTEGER) = 5 AND CAST(strftime('%d', DateTime) AS INTEGER) = 1",
    "Select DateTime, EventID, UserName, ComputerName, Info from ClientEventEntries  WHERE CAST(strftime('%Y', DateTime) "
    "AS INTEGER) = 2024 AND CAST(strftime('%m', DateTime) AS INTEGER) = 5 AND CAST(strftime('%d', DateTime) AS INTEGER) "
    "= 1",
    "DELETE FROM EventEntries WHERE DateTime < date('2024-04-01')",
    "DELETE FROM ClientEventEntries WHERE DateTime < date('2024-04-01')",
    // Computer and user removal, last: the rows above refer to them
    "UPDATE Computers SET Name = 'pc-7 - removed at 05/01/24 07:20:00' WHERE ID = 2",
    "UPDATE Computers SET Removed = 1 WHERE ID = 2",
    "UPDATE Users SET Name = 'bob - removed at 05/01/24 07:20:00' WHERE ID = 2",
    "UPDATE Users SET Removed = 1 WHERE ID = 2",
    "UPDATE Groups SET Name = 'Staff - removed at 05/01/24 07:20:00' WHERE ID = 4",
    "UPDATE Groups SET Removed = 1 WHERE ID = 4",
    "UPDATE Printers SET Name = 'HP 4050 - removed at 05/01/24 07:20:00' WHERE ID = 1",
    "UPDATE Printers SET Removed = 1 WHERE ID = 1",
};

TEST_F(SqliteSchemaTest, EveryEngineStatementRunsOnTheSchema) {
  for (const std::string& statement : SeedStatements(SeedCase{1, 0})) ASSERT_EQ(Run(statement), "") << statement;
  for (const char* statement : kEngineStatements) EXPECT_EQ(Run(statement), "") << statement;
  // The removals and the day condition of the event log found their rows.
  EXPECT_EQ(Value("SELECT Removed FROM Printers WHERE ID = 1"), "1");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM EventEntries WHERE CAST(strftime('%d', DateTime) AS INTEGER) = 1"), "1");
}

// Times are stored as the engine writes them and compared as texts.
TEST_F(SqliteSchemaTest, TimesKeepTheTextTheEngineWrote) {
  ASSERT_EQ(Run("INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-05-01 00:00:00.000', '10', 'a')"), "");
  ASSERT_EQ(Run("INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-04-30 23:59:59.000', '10', 'b')"), "");
  ASSERT_EQ(Run("DELETE FROM EventEntries WHERE DateTime < date('2024-05-01')"), "");
  EXPECT_EQ(Value("SELECT Info || ' ' || typeof(DateTime) || ' ' || DateTime FROM EventEntries"),
            "a text 2024-05-01 00:00:00.000");
}

// ---- Indexes behind the lookups of the job path and the print-log lists ----

TEST_F(SqliteSchemaTest, LookupsUseTheirIndex) {
  struct Case {
    const char* query;
    const char* index;  // as the query plan names it
  };
  const Case cases[] = {
      {"SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Users WHERE UPPER(Name) = UPPER('BOB')",
       "INDEX IX_Users_Name"},
      {"SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Computers WHERE UPPER(Name) = "
       "UPPER('PC-7')",
       "INDEX IX_Computers_Name"},
      {"SELECT ID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Groups WHERE UPPER(Name) = UPPER('Staff')",
       "INDEX IX_Groups_Name"},
      {"SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Networked,Name,Info FROM "
       "Printers WHERE UPPER(Name) = UPPER('HP') AND ComputerID = 3",
       "INDEX IX_Printers_Name"},
      {"SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Networked,Name,Info FROM "
       "Printers WHERE UPPER(Name) = UPPER('HP') AND ComputerID < 1",
       "INDEX IX_Printers_Name"},
      {"SELECT ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name FROM Users WHERE ID = 5",
       "USING INTEGER PRIMARY KEY"},
      {"SELECT ID,Name,Format,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost,WHin,WHmm FROM PaperTypes WHERE PaperID "
       "= 9",
       "INDEX IX_PaperTypes_PaperID"},
      {"SELECT ID,PrinterID,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost FROM PaperCosts WHERE PrinterID = 1 AND "
       "PaperID = 9",
       "INDEX UX_PaperCosts_Printer_Paper"},
      {"SELECT ID,CardCode,PCValue,IsUsed,UserID,ComputerID,Created,Used,Expired FROM PaidCards WHERE CardCode = 'X'",
       "INDEX IX_PaidCards_CardCode"},
      {"SELECT SValue FROM Settings WHERE SName = 'DefLogMaxDay'", "INDEX IX_Settings_SName"},
      {"SELECT SValue FROM SettingsBig WHERE SName = 'News'", "INDEX IX_SettingsBig_SName"},
      {"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       "Duplex,JobSize,Cost,Status,Reason FROM Entries ORDER BY DTime DESC LIMIT 1 ",
       "INDEX IX_Entries_DTime"},
      {"SELECT ID FROM Entries ORDER BY DTime DESC LIMIT 40", "INDEX IX_Entries_DTime"},
      {"SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC LIMIT 4000",
       "INDEX IX_Entries_Status_DTime"},
      {"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       "Duplex,JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND UserID = 2 "
       "ORDER BY DTime ASC",
       "INDEX IX_Entries_UserID_DateID"},
      {"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       "Duplex,JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND ComputerID "
       "= 2 ORDER BY DTime ASC",
       "INDEX IX_Entries_ComputerID_DateID"},
      {"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       "Duplex,JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND PrinterID = "
       "1 ORDER BY DTime ASC",
       "INDEX IX_Entries_PrinterID_DateID"},
      {"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       "Duplex,JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 ORDER BY DTime "
       "ASC",
       "INDEX IX_Entries_DateID"},
      {"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       "Duplex,JobSize,Cost,Status,Reason FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND  PrinterID "
       "IN (SELECT ID FROM Printers WHERE ComputerID = 1) ORDER BY DTime ASC",
       "INDEX IX_Printers_ComputerID"},
      {"SELECT ID FROM Entries WHERE  (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = 2) OR UserID IN (SELECT ID "
       "FROM Users WHERE GroupID = 2) OR ComputerID IN (SELECT ID FROM Computers WHERE GroupID = 2) ) ORDER BY ID DESC",
       "INDEX IX_Users_GroupID"},
      {"SELECT UserID, SUM(TotalPages), SUM(Cost) FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND "
       "Status = 1 GROUP BY UserID ORDER BY UserID",
       "USING INDEX"},
      {"SELECT MAX(ID) FROM Entries WHERE DateID = 20240501", "INDEX IX_Entries_DateID"},
      {"DELETE FROM Entries WHERE DateID <= 20240101", "INDEX IX_Entries_DateID"},
      {"DELETE FROM EventEntries WHERE DateTime < date('2024-04-01')", "INDEX IX_EventEntries_DateTime"},
      {"DELETE FROM ClientEventEntries WHERE DateTime < date('2024-04-01')", "INDEX IX_ClientEventEntries_DateTime"},
  };
  for (const Case& c : cases) {
    std::string plan;
    for (const auto& row : Rows(std::string("EXPLAIN QUERY PLAN ") + c.query)) plan += row.back() + "\n";
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.query << "\nplan:\n" << plan;
  }
}

// ---- The shipped file ----

// The build makes Log/velmora4.s3db from the script: it must be that script's database,
// in WAL mode, with the shipped rows and nothing else.
TEST_F(SqliteSchemaTest, ShippedDatabaseIsTheScriptsDatabase) {
  const std::filesystem::path shipped = std::filesystem::path(VELMORA_BINARY_DIR) / "Tolvane" / "Log" / "velmora4.s3db";
  ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
  const std::filesystem::path copy = folder_ / "shipped.s3db";
  std::filesystem::copy_file(shipped, copy);
  sqlite3* db = Open(copy);
  // The command-line shell reads the script's lines without their carriage returns.
  const std::string objects =
      "SELECT type, name, tbl_name, replace(sql, char(13), '') FROM sqlite_master ORDER BY name";
  EXPECT_EQ(Rows(db, objects), Rows(objects));
  EXPECT_EQ(Rows(db, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_EQ(Rows(db, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  for (const ExpectedTable& table : ExpectedTables()) {
    const std::string all = "SELECT * FROM " + table.name + " ORDER BY 1, 2";
    EXPECT_EQ(Rows(db, all), Rows(all)) << table.name;
  }
  sqlite3_close(db);
}

// The server finds the same file in the Log folder beside its program.
TEST_F(SqliteSchemaTest, ServerFolderHoldsTheShippedDatabase) {
  const std::filesystem::path build(VELMORA_BINARY_DIR);
  const std::filesystem::path server = build / "Kestrum" / "Log" / "velmora4.s3db";
  ASSERT_TRUE(std::filesystem::exists(server)) << server;
  EXPECT_EQ(ReadScriptBytes(server.string()), ReadScriptBytes((build / "Tolvane" / "Log" / "velmora4.s3db").string()));
}
