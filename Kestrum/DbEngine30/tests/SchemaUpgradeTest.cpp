#include "Kestrum/DbEngine30/SchemaUpgrade.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string Script(const std::string& folder, const char* file) {
  std::ifstream in(folder + "/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every step makes exactly what the engine's schema script makes, so that a database brought
// up to date and a new one are alike.
TEST(SchemaUpgradeTest, StepsMakeWhatEachEnginesScriptMakes) {
  const std::string folder = std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema";
  struct Engine {
    int32_t type;
    const char* script;
  } engines[] = {{kDbSqlite, "SQLiteCreate.sql"},     {kDbPostgreSql, "PostgreSQLCreate.sql"},
                 {kDbMySql, "MySQLCreate.sql"},       {kDbSqlServer, "SqlServerCreate.sql"},
                 {kDbOracle, "OracleCreate.sql"}};
  for (const Engine& engine : engines) {
    SCOPED_TRACE(engine.script);
    const std::string script = Script(folder, engine.script);
    ASSERT_FALSE(script.empty());
    for (const SchemaStep& step : SchemaUpgradeSteps()) {
      const std::string statement = WideToUtf8(SchemaStepStatement(step, engine.type));
      if (!SchemaStepApplies(step, engine.type)) {
        // A column widened elsewhere is the script's own here, of the width it has.
        if (step.kind == SchemaStep::kWiden) continue;
        EXPECT_EQ(script.find(" " + WideToUtf8(step.name) + " "), std::string::npos) << WideToUtf8(step.name);
        continue;
      }
      if ((step.kind == SchemaStep::kTable && statement.empty()) || step.optional) {
        // The totals per day are made by the upgrade at the server's first start, from the
        // entries already there, and an optional step where the database allows it: no script
        // makes them.
        EXPECT_EQ(script.find(" " + WideToUtf8(step.name) + " "), std::string::npos) << WideToUtf8(step.name);
      } else if (step.kind == SchemaStep::kWiden) {
        // The column is declared 64-bit by the script, as the step leaves it.
        const std::string type = WideToUtf8(engine.type == kDbPostgreSql  ? step.types.postgres
                                            : engine.type == kDbMySql     ? step.types.mysql
                                            : engine.type == kDbSqlServer ? step.types.sqlServer
                                                                          : step.types.oracle);
        EXPECT_NE(script.find("  " + WideToUtf8(step.name) + " " + type), std::string::npos) << statement;
      } else if (step.kind != SchemaStep::kColumn) {
        EXPECT_NE(script.find(statement + ";\r\n"), std::string::npos) << statement;
        for (const char16_t* then : step.then)
          EXPECT_NE(script.find(WideToUtf8(then) + ";\r\n"), std::string::npos) << WideToUtf8(then);
      } else {
        // "ALTER TABLE t ADD [COLUMN] c type" declares the column as the table's script does.
        const std::string name = WideToUtf8(step.name);
        std::string declared = statement.substr(statement.find(name + " "));
        if (engine.type == kDbOracle) declared.pop_back();  // "ADD (column type)"
        const bool declaredSo = script.find("  " + declared + ",\r\n") != std::string::npos ||
                                script.find("  " + declared + "\r\n") != std::string::npos;
        EXPECT_TRUE(declaredSo) << statement;
      }
      SqlArgs args;
      const std::u16string query = SchemaStepPresenceQuery(step, engine.type, args);
      EXPECT_EQ(static_cast<size_t>(std::count(query.begin(), query.end(), u'?')), args.size());
    }
  }
}

// A money column made 64-bit in place on every server engine, judged by its type first. SQL
// Server's batch cannot be run here: its text is what is checked.
TEST(SchemaUpgradeTest, MoneyColumnsAreWidenedInPlaceOnEveryServerEngine) {
  const auto& steps = SchemaUpgradeSteps();
  const auto account = std::find_if(steps.begin(), steps.end(), [](const SchemaStep& step) {
    return step.kind == SchemaStep::kWiden && std::u16string(step.table) == u"Quotas" &&
           std::u16string(step.name) == u"Account";
  });
  ASSERT_NE(account, steps.end());
  const auto costs = std::find_if(steps.begin(), steps.end(), [](const SchemaStep& step) {
    return step.kind == SchemaStep::kWiden && std::u16string(step.table) == u"PaperCosts" &&
           std::u16string(step.name) == u"DColorCost";
  });
  ASSERT_NE(costs, steps.end());
  struct Case {
    int32_t type;
    const SchemaStep* step;
    std::u16string statement;
    std::u16string typeTest;  // what the presence query asks of the column's type
  } cases[] = {
      {kDbPostgreSql, &*account, u"ALTER TABLE Quotas ALTER COLUMN Account TYPE BIGINT", u"data_type = 'bigint'"},
      {kDbMySql, &*account, u"ALTER TABLE Quotas MODIFY Account BIGINT DEFAULT 0 NOT NULL", u"LOWER(data_type) = 'bigint'"},
      {kDbOracle, &*account, u"ALTER TABLE Quotas MODIFY (Account NUMBER(19))", u"data_precision >= 19"},
      {kDbSqlServer, &*account,
       u"DECLARE @d sysname = (SELECT name FROM sys.default_constraints WHERE parent_object_id = OBJECT_ID(N'Quotas') "
       u"AND parent_column_id = COLUMNPROPERTY(OBJECT_ID(N'Quotas'), N'Account', 'ColumnId')); IF @d IS NOT NULL "
       u"EXEC(N'ALTER TABLE Quotas DROP CONSTRAINT ' + QUOTENAME(@d)); ALTER TABLE Quotas ALTER COLUMN Account BIGINT "
       u"NOT NULL; ALTER TABLE Quotas ADD DEFAULT 0 FOR Account",
       u"LOWER(DATA_TYPE) = 'bigint'"},
      {kDbSqlServer, &*costs,
       u"DECLARE @d sysname = (SELECT name FROM sys.default_constraints WHERE parent_object_id = OBJECT_ID(N'PaperCosts') "
       u"AND parent_column_id = COLUMNPROPERTY(OBJECT_ID(N'PaperCosts'), N'DColorCost', 'ColumnId')); IF @d IS NOT NULL "
       u"EXEC(N'ALTER TABLE PaperCosts DROP CONSTRAINT ' + QUOTENAME(@d)); ALTER TABLE PaperCosts ALTER COLUMN "
       u"DColorCost BIGINT NOT NULL; ALTER TABLE PaperCosts ADD DEFAULT 150 FOR DColorCost",
       u"LOWER(DATA_TYPE) = 'bigint'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_TRUE(SchemaStepApplies(*c.step, c.type));
    EXPECT_EQ(WideToUtf8(SchemaStepStatement(*c.step, c.type)), WideToUtf8(c.statement));
    SqlArgs args;
    const std::u16string query = SchemaStepPresenceQuery(*c.step, c.type, args);
    EXPECT_NE(query.find(c.typeTest), std::u16string::npos) << WideToUtf8(query);
  }
  EXPECT_FALSE(SchemaStepApplies(*account, kDbSqlite));  // 64-bit integers already
}

class SchemaUpgradeLiteTest : public EngineTest {};

// An older SQLite database gains every column and index, once.
TEST_F(SchemaUpgradeLiteTest, AnOlderDatabaseGainsEveryStepOnce) {
  CreateDatabase(logs_ + "/velmora4.s3db", std::string(VELMORA_SOURCE_DIR) + "/Kestrum/DbEngine30/tests/data/OlderSchema");
  SetValue(u"DBType", u"sqlite");
  CDbEngine engine;
  ASSERT_TRUE(engine.UpgradeSchema());
  ASSERT_TRUE(engine.UpgradeSchema());
  sqlite3x::sqlite3_connection db(LiteFile());
  for (const SchemaStep& step : SchemaUpgradeSteps()) {
    if (!SchemaStepApplies(step, kDbSqlite)) continue;
    SqlArgs args;
    std::u16string query = SchemaStepPresenceQuery(step, kDbSqlite, args);
    for (const SqlArg& arg : args) query.replace(query.find(u'?'), 1, u"'" + arg.s + u"'");
    EXPECT_EQ(db.executeint(query), 1) << WideToUtf8(step.name);
  }
  EXPECT_EQ(db.executeint(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '10'"), 1);
}

}  // namespace
