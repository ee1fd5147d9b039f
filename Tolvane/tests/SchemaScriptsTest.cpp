// The five schema scripts: the form the set-up wizard needs to split them, and the same
// tables, columns, indexes and rows on every engine.

#include "testsupport/SchemaExpectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

struct ParsedScript {
  std::vector<TableDefinition> tables;
  std::vector<IndexDefinition> indexes;
  std::vector<InsertStatement> inserts;
  std::vector<std::string> others;
};

static ParsedScript ParseScript(const std::string& text) {
  ParsedScript script;
  for (const std::string& statement : SplitScriptStatements(text)) {
    if (auto table = ParseCreateTable(statement)) {
      script.tables.push_back(*table);
    } else if (auto index = ParseCreateIndex(statement)) {
      script.indexes.push_back(*index);
    } else if (auto insert = ParseInsert(statement)) {
      script.inserts.push_back(*insert);
    } else {
      script.others.push_back(TrimScriptText(StripLeadingComments(statement)));
    }
  }
  return script;
}

static std::string Normalized(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The wizard reads a script as ANSI text and cuts it at ";" + CR LF; a blank stretch between
// two separators, or a statement that still ends in ";", would reach the server as it is.
TEST(SchemaScriptsTest, EveryScriptSplitsIntoWholeStatements) {
  for (const EngineScript& script : EngineScripts()) {
    SCOPED_TRACE(script.file);
    const std::string text = ReadSchemaScript(script.file);
    ASSERT_FALSE(text.empty());
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      ASSERT_TRUE((c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n') << "byte " << int(c) << " at " << i;
      if (c == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
      }
      if (c == '\r') {
        ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare carriage return at " << i;
      }
    }
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), ";\r\n") << "the last statement must end the file";

    const std::vector<std::string> statements = SplitScriptStatements(text);
    ASSERT_FALSE(statements.empty());
    for (const std::string& statement : statements) {
      const std::string body = TrimScriptText(StripLeadingComments(statement));
      EXPECT_FALSE(body.empty()) << "blank statement";
      EXPECT_NE(body.back(), ';') << body;
      EXPECT_EQ(Normalized(statement).find("\n\n"), std::string::npos) << "blank line inside: " << body;
      if (script.engine != SchemaEngine::SQLite) {
        // The wizard hands each statement to the server's driver as it is: no comments there.
        EXPECT_EQ(statement.find("--"), std::string::npos) << body;
      }
    }
  }
}

TEST(SchemaScriptsTest, EveryEngineMakesTheSameTablesAndColumns) {
  for (const EngineScript& script : EngineScripts()) {
    SCOPED_TRACE(script.file);
    const ParsedScript parsed = ParseScript(ReadSchemaScript(script.file));
    for (const std::string& other : parsed.others) {
      // SQLite's document text index and the triggers that keep it in step with the log.
      const bool allowed = script.engine == SchemaEngine::SQLite &&
                           (ScriptStartsWith(other, "PRAGMA ") ||
                            ScriptStartsWith(other, "CREATE VIRTUAL TABLE EntriesDocumentFts USING fts5(") ||
                            ScriptStartsWith(other, "CREATE TRIGGER TR_Entries_DocumentFts_"));
      EXPECT_TRUE(allowed) << "unexpected statement: " << other;
    }
    ASSERT_EQ(parsed.tables.size(), ExpectedTables().size());
    for (size_t t = 0; t < parsed.tables.size(); ++t) {
      const ExpectedTable& expected = ExpectedTables()[t];
      const TableDefinition& table = parsed.tables[t];
      ASSERT_EQ(table.name, expected.name);
      EXPECT_EQ(table.columns, ColumnsOnEngine(expected, script.engine)) << "table " << table.name;
    }
  }
}

// Print-log rows take the id the database assigns (not on Oracle), event rows are written
// without one, every other table is given explicit ids and keeps them unique.
TEST(SchemaScriptsTest, IdsAreKeysAndAssignedWhereTheEngineExpectsIt) {
  for (const EngineScript& script : EngineScripts()) {
    SCOPED_TRACE(script.file);
    for (const TableDefinition& table : ParseScript(ReadSchemaScript(script.file)).tables) {
      SCOPED_TRACE(table.name);
      bool hasKey = false;
      for (size_t c = 0; c < table.columns.size(); ++c) {
        const std::string& line = table.columnLines[c];
        const bool isKey = line.find("PRIMARY KEY") != std::string::npos;
        const bool assigned = line.find("AUTOINCREMENT") != std::string::npos ||
                              line.find("AUTO_INCREMENT") != std::string::npos ||
                              line.find("IDENTITY") != std::string::npos;
        if (table.columns[c] == "ID") {
          EXPECT_TRUE(isKey) << line;
          EXPECT_EQ(assigned, EngineAssignsId(script.engine, table.name)) << line;
        } else {
          EXPECT_FALSE(isKey || assigned) << line;
        }
        hasKey = hasKey || isKey;
      }
      // A charge's record is keyed by its entry and quota.
      if (table.name == "EntryCharges") {
        EXPECT_FALSE(hasKey);
        EXPECT_EQ(table.key, "PRIMARY KEY (EntryID, QuotaID)");
        continue;
      }
      // The settings tables have no key: several rows of one name are read, not refused.
      EXPECT_EQ(hasKey, table.name != "Settings" && table.name != "SettingsBig");
    }
  }
}

TEST(SchemaScriptsTest, EveryEngineMakesTheSameIndexes) {
  for (const EngineScript& script : EngineScripts()) {
    SCOPED_TRACE(script.file);
    const ParsedScript parsed = ParseScript(ReadSchemaScript(script.file));
    const std::vector<ExpectedIndex> expectedIndexes = ExpectedIndexes(script.engine);
    ASSERT_EQ(parsed.indexes.size(), expectedIndexes.size());
    for (size_t i = 0; i < parsed.indexes.size(); ++i) {
      const ExpectedIndex& expected = expectedIndexes[i];
      const IndexDefinition& index = parsed.indexes[i];
      EXPECT_EQ(index.name, expected.name);
      EXPECT_EQ(index.table, expected.table) << index.name;
      EXPECT_EQ(index.unique, expected.unique) << index.name;
      std::vector<std::string> columns;
      for (const std::string& column : expected.columns) {
        columns.push_back(column == "UPPER(Name)" && !IndexesUpperName(script.engine) ? "Name" : column);
      }
      EXPECT_EQ(index.columns, columns) << index.name;
    }
  }
}

// The shipped rows: the paper catalogue and the settings the wizard updates, alike on every
// engine (texts compared without their national prefix).
TEST(SchemaScriptsTest, EveryEngineSeedsTheSameRows) {
  const ParsedScript sqlite = ParseScript(ReadSchemaScript("SQLiteCreate.sql"));
  std::vector<std::pair<std::string, std::string>> settings;
  std::set<std::string> seededTables;
  for (const InsertStatement& insert : sqlite.inserts) {
    seededTables.insert(insert.table);
    if (insert.table == "Settings") {
      ASSERT_EQ(insert.columns, (std::vector<std::string>{"SName", "SValue"}));
      settings.emplace_back(insert.values[0], insert.values[1]);
    }
  }
  EXPECT_EQ(seededTables, (std::set<std::string>{"PaperTypes", "Settings"}));
  EXPECT_EQ(settings, ExpectedSettingsRows());

  for (const EngineScript& script : EngineScripts()) {
    SCOPED_TRACE(script.file);
    const ParsedScript parsed = ParseScript(ReadSchemaScript(script.file));
    ASSERT_EQ(parsed.inserts.size(), sqlite.inserts.size());
    for (size_t i = 0; i < parsed.inserts.size(); ++i) {
      EXPECT_EQ(parsed.inserts[i].table, sqlite.inserts[i].table);
      EXPECT_EQ(parsed.inserts[i].columns, sqlite.inserts[i].columns);
      EXPECT_EQ(parsed.inserts[i].values, sqlite.inserts[i].values) << "row " << i;
    }
  }
}

// Oracle before 12.2 refuses names longer than 30 characters.
TEST(SchemaScriptsTest, OracleNamesFitItsLimit) {
  const ParsedScript parsed = ParseScript(ReadSchemaScript("OracleCreate.sql"));
  for (const TableDefinition& table : parsed.tables) {
    EXPECT_LE(table.name.size(), 30u) << table.name;
    for (const std::string& column : table.columns) EXPECT_LE(column.size(), 30u) << column;
  }
  for (const IndexDefinition& index : parsed.indexes) EXPECT_LE(index.name.size(), 30u) << index.name;
}

// The engines that cannot be run here are held to a reviewed list of their statements.
TEST(SchemaScriptsTest, SqlServerAndOracleScriptsMatchTheirStatementLists) {
  for (const std::string name : {"SqlServerCreate", "OracleCreate"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> actual;
    for (const std::string& statement : SplitScriptStatements(ReadSchemaScript(name + ".sql"))) {
      actual.push_back(Normalized(statement));
    }
    const std::string golden =
        ReadScriptBytes(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/tests/golden/" + name + ".txt");
    std::vector<std::string> expected;
    size_t start = 0;
    while (start < golden.size()) {
      size_t end = golden.find("\n\n", start);
      if (end == std::string::npos) end = golden.size();
      std::string statement = golden.substr(start, end - start);
      while (!statement.empty() && statement.back() == '\n') statement.pop_back();
      if (!statement.empty()) expected.push_back(statement);
      start = end + 2;
    }
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "statement " << i + 1;
  }
}
