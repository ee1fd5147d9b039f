// Bringing the schema of an older database up to date: the columns and indexes that the
// schema scripts (Tolvane/schema) make and that a database made by an earlier script or by the
// original system may lack. CDbEngine::UpgradeSchema runs the steps a database misses.
//
// Adding a step: append it to the list in SchemaUpgrade.cpp with the text each engine's script
// uses. Each step is judged by what the catalogue of the database holds: whole (never run
// again), missing (made), or in part (what is there is cleared, then it is made whole). A step
// is in part only where DDL commits statement by statement (MySQL, Oracle) and a server
// stopped in the middle of it: a column with values to fill is made under a staging name,
// filled and then renamed, so that the column under its own name is always a filled one; a
// table of several objects names the queries of its parts and how to clear them.
#pragma once

#include "Kestrum/DbEngine30/DirectorySql.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A column's type and default as each engine's script declares it.
struct SchemaColumnTypes {
  const char16_t* sqlite;
  const char16_t* postgres;
  const char16_t* mysql;
  const char16_t* sqlServer;
  const char16_t* oracle;
};

// One addition.
struct SchemaStep {
  // kWiden: a money column made 64-bit; types hold its new type (MySQL and SQL Server: with its
  // default, as they restate the column) where the engine's older scripts made it 32-bit.
  enum Kind { kColumn, kIndex, kTable, kWiden } kind;
  const char16_t* table;
  const char16_t* name;  // the column, the index or the table
  // A column: its types. A table: its statement per engine in types (perEngine), or an empty
  // one where tableStatements makes it (with what keeps it). An index: the column list as the
  // SQLite script writes it; names compared in capitals (UPPER(Name)) are plain Name on MySQL and
  // SQL Server, as there.
  SchemaColumnTypes types;
  const char16_t* columns;
  // Run after a column was added, in the same transaction: gives the rows already there the
  // value the server would have given them; `name` is the column (or table) as it is named
  // while the step is made (a column's staging name, see above).
  std::function<void(DirSql&, const std::u16string& name)> fill;
  // An index whose key differs by engine: its column list per engine is in types, and an
  // engine without one has no such index. A column: only the engines with a type have it.
  bool perEngine = false;
  // Statements of the engine's script that go with the step, run after it (before fill); the
  // SQLite ones (triggers of a table).
  std::vector<const char16_t*> then = {};
  // A table: the statements that make it (and what keeps it) on an engine.
  std::vector<std::u16string> (*tableStatements)(int32_t dbType) = nullptr;
  // An index: the access method ("gin"); null: the engine's default.
  const char16_t* method = nullptr;
  // Statements run before the step's own (an extension its index needs).
  std::vector<const char16_t*> before = {};
  // Made only where the database allows it (an extension the user may not create): a failure
  // leaves the rest of the upgrade done and the step missing, tried again at the next start.
  // No script makes such a step.
  bool optional = false;
  // A table made of several objects (a second table, triggers): catalogue queries, each giving
  // a count above 0 in its first column when its part is there, and the statements that clear
  // whatever of the step is there (each harmless when its object is missing).
  std::vector<std::u16string> (*partQueries)(int32_t dbType) = nullptr;
  std::vector<std::u16string> (*clearStatements)(int32_t dbType) = nullptr;
};

// What the database holds of a step.
enum class SchemaStepState { kWhole, kMissing, kPart };

// True where a statement that changes a table's structure commits on its own (MySQL, Oracle).
bool SchemaDdlCommitsAtOnce(int32_t dbType);

// The name a column with a fill is made under before it is renamed to its own, on an engine
// whose DDL commits at once; its own name elsewhere.
std::u16string SchemaStepStagingName(const SchemaStep& step, int32_t dbType);

// Reads the catalogue: what the database holds of the step.
SchemaStepState JudgeSchemaStep(DirSql& sql, const SchemaStep& step, int32_t dbType);

// False for a step the engine's script has no counterpart of.
bool SchemaStepApplies(const SchemaStep& step, int32_t dbType);

// Every step, in the order they run.
const std::vector<SchemaStep>& SchemaUpgradeSteps();

// The statement that makes the step's column or index on the engine.
std::u16string SchemaStepStatement(const SchemaStep& step, int32_t dbType);

// A query of the engine's catalogue whose first column counts the step's column or index
// (0 when missing), with its bound values in args. `name` instead of the step's own name.
std::u16string SchemaStepPresenceQuery(const SchemaStep& step, int32_t dbType, SqlArgs& args);
std::u16string SchemaStepPresenceQuery(const SchemaStep& step, const std::u16string& name, int32_t dbType,
                                       SqlArgs& args);
