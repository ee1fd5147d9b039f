#include "Kestrum/DbEngine30/SchemaUpgrade.h"

#include "Kestrum/DbEngine30/EntryTotals.h"
#include "Kestrum/DbEngine30/PrintLogPages.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

#include <ctime>
#include <utility>

namespace {

// Databases made before the Charged column knew no other way of charging than the print
// itself: a printed job with a cost was charged, so that it can be refunded.
void MarkPrintedJobsCharged(DirSql& sql, const std::u16string& column) {
  sql.Execute(u"UPDATE Entries SET " + column + u" = 1 WHERE Status = 1 AND Cost > 0");
}

// The job look-ups by GUID search the last day or so: the details of the last week get the
// GUID their document holds. Older rows keep it in their document only.
void FillRecentJobGuids(DirSql& sql, const std::u16string& column) {
  const int32_t firstDay = DateIdFromTime(time(nullptr) - 7 * 24 * 60 * 60);
  std::vector<std::pair<int32_t, std::u16string>> rows;
  sql.Query(u"SELECT EntriesExt.ID, EntriesExt.Info FROM EntriesExt INNER JOIN Entries ON Entries.ID = EntriesExt.ID "
            u"WHERE Entries.DateID >= ?",
            {ArgInt(firstDay)}, [&](DirRow& row) {
              std::u16string guid;
              if (JobGuidOfInfo(row.Text(1), guid) && !guid.empty())
                rows.emplace_back(row.Int(0), guid.substr(0, kJobGuidColumnWidth));
              return true;
            });
  for (const auto& [id, guid] : rows)
    sql.Execute(u"UPDATE EntriesExt SET " + column + u" = ? WHERE ID = ?", {ArgText(guid), ArgInt(id)});
}

// The document names of the rows already there, into the document text index.
void FillDocumentText(DirSql& sql, const std::u16string&) {
  sql.Execute(
      u"INSERT INTO EntriesDocumentFts (rowid, Document) SELECT ID, lower(coalesce(Document, '')) FROM Entries");
}

// A money column of 32 bits made 64-bit (SQLite's integers are 64-bit already). MySQL and SQL
// Server restate the column as their scripts declare it, default included.
SchemaStep Widen(const char16_t* table, const char16_t* column, const char16_t* restated) {
  return SchemaStep{SchemaStep::kWiden, table, column, {nullptr, u"BIGINT", restated, restated, u"NUMBER(19)"}, nullptr, {}, true};
}

// SQL Server changes no column's type under a default bound to it: the default found in the
// catalogue is dropped, the column altered and its default bound again, in one batch.
std::u16string SqlServerWidening(const std::u16string& table, const std::u16string& column, const std::u16string& type) {
  const size_t at = type.find(u" DEFAULT ");
  const size_t end = at == std::u16string::npos ? at : type.find(u' ', at + 9);
  const std::u16string value = at == std::u16string::npos ? u"" : type.substr(at + 9, end - at - 9);
  std::u16string bare = type;
  if (at != std::u16string::npos) bare.erase(at, end - at);
  std::u16string batch = u"DECLARE @d sysname = (SELECT name FROM sys.default_constraints WHERE parent_object_id = OBJECT_ID(N'" +
                         table + u"') AND parent_column_id = COLUMNPROPERTY(OBJECT_ID(N'" + table + u"'), N'" + column +
                         u"', 'ColumnId')); IF @d IS NOT NULL EXEC(N'ALTER TABLE " + table +
                         u" DROP CONSTRAINT ' + QUOTENAME(@d)); ALTER TABLE " + table + u" ALTER COLUMN " + column +
                         u" " + bare;
  if (!value.empty()) batch += u"; ALTER TABLE " + table + u" ADD DEFAULT " + value + u" FOR " + column;
  return batch;
}

SchemaStep Index(const char16_t* table, const char16_t* name, const char16_t* columns) {
  return SchemaStep{SchemaStep::kIndex, table, name, {}, columns, {}};
}

// An index made only where an engine's script names its key.
SchemaStep EngineIndex(const char16_t* table, const char16_t* name, SchemaColumnTypes keys) {
  return SchemaStep{SchemaStep::kIndex, table, name, keys, nullptr, {}, true};
}

const char16_t* ColumnType(const SchemaColumnTypes& types, int32_t dbType) {
  switch (dbType) {
    case kDbSqlite: return types.sqlite;
    case kDbPostgreSql: return types.postgres;
    case kDbMySql: return types.mysql;
    case kDbOracle: return types.oracle;
    default: return types.sqlServer;
  }
}

// "Groups" is a reserved word of MySQL.
std::u16string TableName(const char16_t* table, int32_t dbType) {
  const std::u16string name = table;
  return dbType == kDbMySql && name == u"Groups" ? u"`Groups`" : name;
}

}  // namespace

const std::vector<SchemaStep>& SchemaUpgradeSteps() {
  // MariaDB indexes no expression: the folded document name the sort reads is a column there.
  static const std::u16string documentKey = u"VARBINARY(1020) AS (" + FoldedDocumentSql(kDbMySql) + u") STORED";
  static const std::vector<SchemaStep> steps = {
      {SchemaStep::kColumn, u"Entries", u"Charged",
       {u"INTEGER DEFAULT 0 NOT NULL", u"INTEGER DEFAULT 0 NOT NULL", u"INT DEFAULT 0 NOT NULL",
        u"INT DEFAULT 0 NOT NULL", u"NUMBER(10) DEFAULT 0 NOT NULL"},
       nullptr, MarkPrintedJobsCharged},
      {SchemaStep::kColumn, u"EntriesExt", u"JobGUID",
       {u"TEXT", u"VARCHAR(255)", u"VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin",
        u"NVARCHAR(255) COLLATE Latin1_General_BIN2", u"NVARCHAR2(255)"},
       nullptr, FillRecentJobGuids},
      // What each charge took from each quota, so that a give-back returns exactly that. The
      // entries charged before it have no record and keep the older rule.
      SchemaStep{.kind = SchemaStep::kTable,
                 .table = u"EntryCharges",
                 .name = u"EntryCharges",
                 .types = {u"CREATE TABLE EntryCharges (\r\n  EntryID INTEGER NOT NULL,\r\n  QuotaID INTEGER NOT NULL,\r\n"
                           u"  Amount INTEGER DEFAULT 0 NOT NULL,\r\n  PRIMARY KEY (EntryID, QuotaID)\r\n)",
                           u"CREATE TABLE EntryCharges (\r\n  EntryID INTEGER NOT NULL,\r\n  QuotaID INTEGER NOT NULL,\r\n"
                           u"  Amount BIGINT DEFAULT 0 NOT NULL,\r\n  PRIMARY KEY (EntryID, QuotaID)\r\n)",
                           u"CREATE TABLE EntryCharges (\r\n  EntryID INT NOT NULL,\r\n  QuotaID INT NOT NULL,\r\n"
                           u"  Amount BIGINT DEFAULT 0 NOT NULL,\r\n  PRIMARY KEY (EntryID, QuotaID)\r\n) ENGINE=InnoDB "
                           u"DEFAULT CHARSET=utf8mb4",
                           u"CREATE TABLE EntryCharges (\r\n  EntryID INT NOT NULL,\r\n  QuotaID INT NOT NULL,\r\n"
                           u"  Amount BIGINT DEFAULT 0 NOT NULL,\r\n  PRIMARY KEY (EntryID, QuotaID)\r\n)",
                           u"CREATE TABLE EntryCharges (\r\n  EntryID NUMBER(10) NOT NULL,\r\n  QuotaID NUMBER(10) NOT NULL,"
                           u"\r\n  Amount NUMBER(19) DEFAULT 0 NOT NULL,\r\n  PRIMARY KEY (EntryID, QuotaID)\r\n)"},
                 .columns = nullptr,
                 .fill = nullptr,
                 .perEngine = true},
      // The indexes of the job path and the print-log lists. Unique indexes are left out: an
      // older database may hold the duplicates they refuse.
      Index(u"Entries", u"IX_Entries_DTime", u"DTime"),
      Index(u"Entries", u"IX_Entries_Status_DTime", u"Status, DTime"),
      Index(u"Entries", u"IX_Entries_DateID", u"DateID"),
      Index(u"Entries", u"IX_Entries_UserID_DateID", u"UserID, DateID"),
      Index(u"Entries", u"IX_Entries_ComputerID_DateID", u"ComputerID, DateID"),
      Index(u"Entries", u"IX_Entries_PrinterID_DateID", u"PrinterID, DateID"),
      Index(u"Entries", u"IX_Entries_Printer_Counter", u"PrinterID, Status, DTime"),
      Index(u"EntriesExt", u"IX_EntriesExt_JobGUID", u"JobGUID"),
      Index(u"Users", u"IX_Users_Name", u"UPPER(Name)"),
      Index(u"Users", u"IX_Users_GroupID", u"GroupID"),
      Index(u"Computers", u"IX_Computers_Name", u"UPPER(Name)"),
      Index(u"Computers", u"IX_Computers_GroupID", u"GroupID"),
      Index(u"Groups", u"IX_Groups_Name", u"UPPER(Name)"),
      Index(u"Printers", u"IX_Printers_Name", u"UPPER(Name), ComputerID"),
      Index(u"Printers", u"IX_Printers_ComputerID", u"ComputerID"),
      Index(u"Printers", u"IX_Printers_GroupID", u"GroupID"),
      Index(u"PaperTypes", u"IX_PaperTypes_PaperID", u"PaperID"),
      Index(u"EventEntries", u"IX_EventEntries_DateTime", u"DateTime"),
      Index(u"ClientEventEntries", u"IX_ClientEventEntries_DateTime", u"DateTime"),
      Index(u"Settings", u"IX_Settings_SName", u"SName"),
      Index(u"SettingsBig", u"IX_SettingsBig_SName", u"SName"),
      SchemaStep{.kind = SchemaStep::kColumn,
                 .table = u"Entries",
                 .name = u"DocumentKey",
                 .types = {nullptr, nullptr, documentKey.c_str(), nullptr, nullptr},
                 .columns = nullptr,
                 .fill = nullptr,
                 .perEngine = true},
      // The print log sorted by document, and the totals of the dashboard and the reports read
      // from the index alone.
      EngineIndex(u"Entries", u"IX_Entries_Document",
                  {u"lower(coalesce(Document, '')), DTime",
                   u"(translate(coalesce(Document, ''), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') "
                   u"COLLATE \"C\"), DTime, ID",
                   u"DocumentKey, DTime, ID", nullptr, nullptr}),
      // Names from z to a keep the log's order among equal ones: a scan of an index in one
      // direction gives that only where the key itself descends.
      EngineIndex(u"Entries", u"IX_Entries_Document_Desc",
                  {nullptr, nullptr, u"DocumentKey DESC, DTime, ID", nullptr, nullptr}),
      EngineIndex(u"Entries", u"IX_Entries_DateID_Totals",
                  {u"DateID, Status, UserID, ComputerID, PrinterID, PaperTypeID, TotalPages, Cost, DTime", nullptr,
                   nullptr, nullptr, nullptr}),
      // Parts of document names found through an index of their runs of three characters
      // (folded as the lists fold), kept in step with the log by triggers.
      SchemaStep{SchemaStep::kTable,
                 u"Entries",
                 u"EntriesDocumentFts",
                 {u"CREATE VIRTUAL TABLE EntriesDocumentFts USING fts5(Document, "
                  u"tokenize = 'trigram case_sensitive 1', content = '', columnsize = 0)",
                  nullptr, nullptr, nullptr, nullptr},
                 nullptr,
                 FillDocumentText,
                 true,
                 {u"CREATE TRIGGER TR_Entries_DocumentFts_Insert AFTER INSERT ON Entries BEGIN INSERT INTO "
                  u"EntriesDocumentFts (rowid, Document) VALUES (new.ID, lower(coalesce(new.Document, ''))); END",
                  u"CREATE TRIGGER TR_Entries_DocumentFts_Delete AFTER DELETE ON Entries BEGIN INSERT INTO "
                  u"EntriesDocumentFts (EntriesDocumentFts, rowid, Document) VALUES ('delete', old.ID, "
                  u"lower(coalesce(old.Document, ''))); END",
                  u"CREATE TRIGGER TR_Entries_DocumentFts_Update AFTER UPDATE OF ID, Document ON Entries BEGIN INSERT "
                  u"INTO EntriesDocumentFts (EntriesDocumentFts, rowid, Document) VALUES ('delete', old.ID, "
                  u"lower(coalesce(old.Document, ''))); INSERT INTO EntriesDocumentFts (rowid, Document) VALUES "
                  u"(new.ID, lower(coalesce(new.Document, ''))); END"}},
      // The reports' user and computer lists: each object's days summed from the index alone.
      EngineIndex(u"Entries", u"IX_Entries_User_Totals",
                  {u"UserID, Status, DateID, TotalPages, Cost", nullptr, nullptr, nullptr, nullptr}),
      EngineIndex(u"Entries", u"IX_Entries_Computer_Totals",
                  {u"ComputerID, Status, DateID, TotalPages, Cost", nullptr, nullptr, nullptr, nullptr}),
      // The dashboard's and the reports' sums over whole days.
      SchemaStep{.kind = SchemaStep::kTable,
                 .table = kEntryHourTotals,
                 .name = kEntryHourTotals,
                 .types = {u"", u"", u"", nullptr, nullptr},
                 .columns = nullptr,
                 .fill = {},
                 .perEngine = true,
                 .tableStatements = EntryTotalsCreateStatements,
                 .partQueries = EntryTotalsPartQueries,
                 .clearStatements = EntryTotalsClearStatements},
      // The dashboard's objects of each day seen before a time of day.
      SchemaStep{.kind = SchemaStep::kTable,
                 .table = kEntryFirstTimes,
                 .name = kEntryFirstTimes,
                 .types = {u"", u"", u"", nullptr, nullptr},
                 .columns = nullptr,
                 .fill = {},
                 .perEngine = true,
                 .tableStatements = EntryFirstTimesCreateStatements,
                 .partQueries = EntryFirstTimesPartQueries,
                 .clearStatements = EntryFirstTimesClearStatements},
      // Document names containing a text, found through their runs of three characters (folded
      // as the lists fold). The extension is the user's to make only where the database lets
      // them: without it the names are searched row by row.
      SchemaStep{.kind = SchemaStep::kIndex,
                 .table = u"Entries",
                 .name = u"IX_Entries_Document_Trgm",
                 .types = {nullptr,
                           u"(translate(coalesce(Document, ''), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                           u"'abcdefghijklmnopqrstuvwxyz') COLLATE \"C\") gin_trgm_ops",
                           nullptr, nullptr, nullptr},
                 .columns = nullptr,
                 .fill = nullptr,
                 .perEngine = true,
                 .method = u"gin",
                 .before = {u"CREATE EXTENSION IF NOT EXISTS pg_trgm"},
                 .optional = true},
      // Costs, prices and balances in 64 bits.
      Widen(u"Quotas", u"Account", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"Quotas", u"UpdateMuch", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"PaidCards", u"PCValue", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"PaperTypes", u"GrayCost", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"PaperTypes", u"ColorCost", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"PaperTypes", u"DGrayCost", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"PaperTypes", u"DColorCost", u"BIGINT DEFAULT 0 NOT NULL"),
      Widen(u"PaperCosts", u"GrayCost", u"BIGINT DEFAULT 50 NOT NULL"),
      Widen(u"PaperCosts", u"ColorCost", u"BIGINT DEFAULT 80 NOT NULL"),
      Widen(u"PaperCosts", u"DGrayCost", u"BIGINT DEFAULT 80 NOT NULL"),
      Widen(u"PaperCosts", u"DColorCost", u"BIGINT DEFAULT 150 NOT NULL"),
  };
  return steps;
}

bool SchemaStepApplies(const SchemaStep& step, int32_t dbType) {
  return !step.perEngine || ColumnType(step.types, dbType) != nullptr;
}

std::u16string SchemaStepStatement(const SchemaStep& step, int32_t dbType) {
  if (!SchemaStepApplies(step, dbType)) return {};
  const std::u16string table = TableName(step.table, dbType);
  if (step.kind == SchemaStep::kColumn) {
    const std::u16string column = std::u16string(step.name) + u" " + ColumnType(step.types, dbType);
    if (dbType == kDbSqlite) return u"ALTER TABLE " + table + u" ADD COLUMN " + column;
    if (dbType == kDbOracle) return u"ALTER TABLE " + table + u" ADD (" + column + u")";
    return u"ALTER TABLE " + table + u" ADD " + column;
  }
  if (step.kind == SchemaStep::kTable) return ColumnType(step.types, dbType);
  if (step.kind == SchemaStep::kWiden) {
    const std::u16string column = step.name;
    const std::u16string type = ColumnType(step.types, dbType);
    if (dbType == kDbPostgreSql) return u"ALTER TABLE " + table + u" ALTER COLUMN " + column + u" TYPE " + type;
    if (dbType == kDbOracle) return u"ALTER TABLE " + table + u" MODIFY (" + column + u" " + type + u")";
    if (dbType == kDbSqlServer) return SqlServerWidening(table, column, type);
    return u"ALTER TABLE " + table + u" MODIFY " + column + u" " + type;
  }
  if (step.perEngine) {
    const std::u16string method = step.method ? u" USING " + std::u16string(step.method) : u"";
    return u"CREATE INDEX " + std::u16string(step.name) + u" ON " + table + method + u" (" +
           ColumnType(step.types, dbType) + u")";
  }
  std::u16string columns = step.columns;
  if (dbType == kDbMySql || dbType == kDbSqlServer || dbType == kDbAccess) ReplaceAll(columns, u"UPPER(Name)", u"Name");
  return u"CREATE INDEX " + std::u16string(step.name) + u" ON " + table + u" (" + columns + u")";
}

std::u16string SchemaStepPresenceQuery(const SchemaStep& step, int32_t dbType, SqlArgs& args) {
  return SchemaStepPresenceQuery(step, step.name, dbType, args);
}

std::u16string SchemaStepPresenceQuery(const SchemaStep& original, const std::u16string& name, int32_t dbType,
                                       SqlArgs& args) {
  SchemaStep step = original;
  step.name = name.c_str();
  args.clear();
  // A widened column is judged by its type: 64 bits is whole.
  const bool widen = step.kind == SchemaStep::kWiden;
  const bool column = step.kind == SchemaStep::kColumn || widen;
  switch (dbType) {
    case kDbSqlite:
      if (step.kind == SchemaStep::kTable) {
        args = {ArgText(step.name)};
        return u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND UPPER(name) = UPPER(?)";
      }
      if (column) {
        args = {ArgText(step.table), ArgText(step.name)};
        return u"SELECT COUNT(*) FROM pragma_table_info(?) WHERE UPPER(name) = UPPER(?)";
      }
      args = {ArgText(step.name)};
      return u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND UPPER(name) = UPPER(?)";
    case kDbPostgreSql:
      args = {ArgText(step.table), ArgText(step.name)};
      if (step.kind == SchemaStep::kTable) {
        args = {ArgText(step.name)};
        return u"SELECT CAST(COUNT(*) AS INTEGER) FROM information_schema.tables WHERE table_schema = current_schema() "
               u"AND UPPER(table_name) = UPPER(?)";
      }
      if (column) {
        return u"SELECT CAST(COUNT(*) AS INTEGER) FROM information_schema.columns WHERE table_schema = current_schema() "
               u"AND UPPER(table_name) = UPPER(?) AND UPPER(column_name) = UPPER(?)" +
               std::u16string(widen ? u" AND data_type = 'bigint'" : u"");
      }
      return u"SELECT CAST(COUNT(*) AS INTEGER) FROM pg_indexes WHERE schemaname = current_schema() "
             u"AND UPPER(tablename) = UPPER(?) AND UPPER(indexname) = UPPER(?)";
    case kDbMySql:
      args = {ArgText(step.table), ArgText(step.name)};
      if (step.kind == SchemaStep::kTable) {
        args = {ArgText(step.name)};
        return u"SELECT CAST(COUNT(*) AS SIGNED) FROM information_schema.tables WHERE table_schema = DATABASE() "
               u"AND UPPER(table_name) = UPPER(?)";
      }
      if (column) {
        return u"SELECT CAST(COUNT(*) AS SIGNED) FROM information_schema.columns WHERE table_schema = DATABASE() "
               u"AND UPPER(table_name) = UPPER(?) AND UPPER(column_name) = UPPER(?)" +
               std::u16string(widen ? u" AND LOWER(data_type) = 'bigint'" : u"");
      }
      // One row per column of the index.
      return u"SELECT CAST(COUNT(DISTINCT index_name) AS SIGNED) FROM information_schema.statistics "
             u"WHERE table_schema = DATABASE() "
             u"AND UPPER(table_name) = UPPER(?) AND UPPER(index_name) = UPPER(?)";
    case kDbOracle:
      args = {ArgText(step.table), ArgText(step.name)};
      if (step.kind == SchemaStep::kTable) {
        args = {ArgText(step.name)};
        return u"SELECT COUNT(*) FROM user_tables WHERE table_name = UPPER(?)";
      }
      if (column)
        return u"SELECT COUNT(*) FROM user_tab_columns WHERE table_name = UPPER(?) AND column_name = UPPER(?)" +
               std::u16string(widen ? u" AND data_precision >= 19" : u"");
      return u"SELECT COUNT(*) FROM user_indexes WHERE table_name = UPPER(?) AND index_name = UPPER(?)";
    default:
      args = {ArgText(step.table), ArgText(step.name)};
      if (step.kind == SchemaStep::kTable) {
        args = {ArgText(step.name)};
        return u"SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = SCHEMA_NAME() "
               u"AND UPPER(TABLE_NAME) = UPPER(?)";
      }
      if (column) {
        return u"SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = SCHEMA_NAME() "
               u"AND UPPER(TABLE_NAME) = UPPER(?) AND UPPER(COLUMN_NAME) = UPPER(?)" +
               std::u16string(widen ? u" AND LOWER(DATA_TYPE) = 'bigint'" : u"");
      }
      return u"SELECT COUNT(*) FROM sys.indexes WHERE object_id = OBJECT_ID(?) AND UPPER(name) = UPPER(?)";
  }
}

namespace {

// Runs an optional step inside the upgrade's transaction. A failure is reported and undone to a
// savepoint (PostgreSQL ends a transaction at its first failed statement otherwise); false then.
template <typename Run>
bool RunOptionalStepOn(CDbEngine& engine, DirSql& sql, Run run) {
  const bool savepoint = !sql.IsSqlite();
  if (savepoint) sql.Execute(u"SAVEPOINT OptionalSchemaStep");
  auto failed = [&](const std::u16string& text, int32_t code) {
    engine.ReportError(text, code, "DbEngine30", "CDbEngine::UpgradeSchema", __LINE__);
    if (savepoint) sql.Execute(u"ROLLBACK TO SAVEPOINT OptionalSchemaStep");
    return false;
  };
  try {
    run();
  } catch (const CADOException& e) {
    return failed(e.GetErrorMessage(), e.GetError());
  } catch (const CADOComError& e) {
    return failed(e.Description(), static_cast<int32_t>(e.Error()));
  } catch (const sqlite3x::database_error& e) {
    return failed(e.message(), -1);
  }
  if (savepoint) sql.Execute(u"RELEASE SAVEPOINT OptionalSchemaStep");
  return true;
}

}  // namespace

bool SchemaDdlCommitsAtOnce(int32_t dbType) { return dbType == kDbMySql || dbType == kDbOracle; }

std::u16string SchemaStepStagingName(const SchemaStep& step, int32_t dbType) {
  if (step.kind == SchemaStep::kColumn && step.fill && SchemaDdlCommitsAtOnce(dbType))
    return std::u16string(step.name) + u"_Upgrading";
  return step.name;
}

namespace {

bool Counts(DirSql& sql, const std::u16string& query, const SqlArgs& args) {
  int32_t count = 0;
  return sql.QueryInt(query, args, count) && count > 0;
}

bool Holds(DirSql& sql, const SchemaStep& step, const std::u16string& name, int32_t dbType) {
  SqlArgs args;
  const std::u16string query = SchemaStepPresenceQuery(step, name, dbType, args);
  return Counts(sql, query, args);
}

}  // namespace

SchemaStepState JudgeSchemaStep(DirSql& sql, const SchemaStep& step, int32_t dbType) {
  const bool own = Holds(sql, step, step.name, dbType);
  bool all = own, any = own;
  const std::u16string staging = SchemaStepStagingName(step, dbType);
  if (staging != step.name && Holds(sql, step, staging, dbType)) {
    all = false;  // a staged column left behind: its values may be missing
    any = true;
  }
  if (step.partQueries) {
    for (const std::u16string& query : step.partQueries(dbType)) {
      const bool there = Counts(sql, query, {});
      all = all && there;
      any = any || there;
    }
  }
  if (all) return SchemaStepState::kWhole;
  return any ? SchemaStepState::kPart : SchemaStepState::kMissing;
}

bool CDbEngine::UpgradeSchema() { return UpgradeSchema({}); }

bool CDbEngine::UpgradeSchema(const std::function<void(const std::u16string&)>& ran) {
  if (!IsDbConfigured() || m_dbType == kDbAccess) return true;
  // One upgrade at a time in this process; the catalogue tells a later one what is left.
  CGlobalMutexLock lock(u"SchemaUpgrade");
  std::vector<std::u16string> done;
  auto label = [](const SchemaStep& step) { return std::u16string(step.table) + u"." + step.name; };
  auto body = [&](DirSql& sql) -> bool {
    done.clear();  // a run after a deadlock judges afresh
    // Over ODBC, judged inside the upgrade's transaction, so an optional step's savepoint never
    // opens it: psqlODBC undoes the whole transaction for a failed statement that follows a
    // savepoint it sent together with its BEGIN. SQLite's transaction takes the write lock at
    // once: it begins only when there is something to make, so a start with nothing to do does
    // not wait for another writer.
    const bool judgeInside = !sql.IsSqlite();
    if (judgeInside) sql.Begin();
    std::vector<std::pair<const SchemaStep*, SchemaStepState>> todo;
    for (const SchemaStep& step : SchemaUpgradeSteps()) {
      if (!SchemaStepApplies(step, m_dbType)) continue;
      const SchemaStepState state = JudgeSchemaStep(sql, step, m_dbType);
      if (state != SchemaStepState::kWhole) todo.emplace_back(&step, state);
    }
    if (todo.empty()) return true;
    if (!judgeInside) sql.Begin();
    auto execute = [&](const std::u16string& statement) {
      sql.Execute(statement);
      if (ran) ran(statement);
    };
    // Where DDL commits statement by statement (MySQL, Oracle) each step is made so that a
    // server stopped in its middle leaves it judged in part, and it is cleared and made again.
    auto run = [&](const SchemaStep& step, SchemaStepState state) {
      const std::u16string table = TableName(step.table, m_dbType);
      const std::u16string staging = SchemaStepStagingName(step, m_dbType);
      if (state == SchemaStepState::kPart) {
        if (staging != step.name) {
          SqlArgs args;
          const std::u16string query = SchemaStepPresenceQuery(step, staging, m_dbType, args);
          if (Counts(sql, query, args)) execute(u"ALTER TABLE " + table + u" DROP COLUMN " + staging);
        }
        if (step.clearStatements)
          for (const std::u16string& each : step.clearStatements(m_dbType)) execute(each);
      }
      for (const char16_t* before : step.before) execute(before);
      std::u16string statement = SchemaStepStatement(step, m_dbType);
      if (staging != step.name) {
        const std::u16string own = u" ADD " + std::u16string(step.name) + u" ";
        const size_t at = statement.find(own);
        const std::u16string ownOracle = u" ADD (" + std::u16string(step.name) + u" ";
        const size_t atOracle = statement.find(ownOracle);
        if (at != std::u16string::npos)
          statement.replace(at, own.size(), u" ADD " + staging + u" ");
        else if (atOracle != std::u16string::npos)
          statement.replace(atOracle, ownOracle.size(), u" ADD (" + staging + u" ");
      }
      if (!statement.empty()) execute(statement);
      for (const char16_t* then : step.then) execute(then);
      if (step.tableStatements)
        for (const std::u16string& each : step.tableStatements(m_dbType)) execute(each);
      if (step.fill) step.fill(sql, staging);
      if (staging != step.name)
        execute(u"ALTER TABLE " + table + u" RENAME COLUMN " + staging + u" TO " + step.name);
    };
    for (const auto& item : todo) {
      const SchemaStep* step = item.first;
      const SchemaStepState state = item.second;
      if (step->optional) {
        if (!RunOptionalStepOn(*this, sql, [&] { run(*step, state); })) continue;
      } else {
        run(*step, state);
      }
      done.push_back(label(*step));
    }
    sql.Commit();
    return true;
  };
  const char* name = "CDbEngine::UpgradeSchema";
  const bool upgraded = Dispatch(*this, false, [&] { return RunDbLite<bool>(*this, true, nullptr, name, false, body); },
                                 [&] { return RunDb<bool>(*this, true, nullptr, name, false, body); });
  // What is still missing, read again: the readers that need it are not served from it.
  std::vector<std::u16string> missing;
  auto judge = [&](DirSql& sql) -> bool {
    missing.clear();
    for (const SchemaStep& step : SchemaUpgradeSteps())
      if (SchemaStepApplies(step, m_dbType) && JudgeSchemaStep(sql, step, m_dbType) != SchemaStepState::kWhole)
        missing.push_back(label(step));
    return true;
  };
  const bool judged =
      upgraded ? true
               : Dispatch(*this, false, [&] { return RunDbLite<bool>(*this, false, nullptr, name, false, judge); },
                          [&] { return RunDb<bool>(*this, false, nullptr, name, false, judge); });
  auto list = [](const std::vector<std::u16string>& items) {
    std::u16string text;
    for (const std::u16string& each : items) text += (text.empty() ? u"" : u", ") + each;
    return text;
  };
  auto settings = GetServerSettings();
  if (upgraded && !done.empty()) {
    AppendToEvent(u"10", Translate(*settings, u"Database schema brought up to date", u"Database schema brought up to date",
                                   true) +
                             u": " + list(done));
  } else if (!upgraded) {
    const std::u16string text = Translate(*settings, u"Database schema could not be brought up to date",
                                          u"Database schema could not be brought up to date", true);
    AppendToEvent(u"10", judged && !missing.empty() ? text + u": " + list(missing) : text);
  }
  return upgraded;
}
