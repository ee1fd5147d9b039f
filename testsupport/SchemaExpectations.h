// What the data engine, the helper service and the set-up wizard expect of a Velmora
// database, and a small reader of the schema scripts. Shared by the SQLite tests and the
// script tests, so the five scripts are all held to the same tables.
#pragma once

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

enum class SchemaEngine { SQLite, MySQL, PostgreSQL, SqlServer, Oracle };

// One table: its columns in the order the statements name them, as they are named on
// SQLite (the server engines call the access level "ALevel" instead of "Level").
struct ExpectedTable {
  std::string name;
  std::vector<std::string> columns;
  // Columns after these on one engine only (what another engine indexes as an expression).
  std::vector<std::pair<std::string, SchemaEngine>> extra = {};
};

inline const std::vector<ExpectedTable>& ExpectedTables() {
  static const std::vector<ExpectedTable> tables = {
      {"Entries",
       {"ID", "DateID", "UserID", "ComputerID", "PrinterID", "PaperTypeID", "Document", "Datatype", "DTime",
        "TotalPages", "Copies", "Color", "Duplex", "JobSize", "Cost", "Status", "Reason",
        "Charged"},
       {{"DocumentKey", SchemaEngine::MySQL}}},
      {"EntriesExt", {"ID", "Info", "JobGUID"}},
      {"EntryCharges", {"EntryID", "QuotaID", "Amount"}},
      {"Users", {"ID", "Name", "GroupID", "QuotaID", "RestrictionID", "Enabled", "Removed"}},
      {"Computers", {"ID", "Name", "GroupID", "QuotaID", "RestrictionID", "Enabled", "Removed"}},
      {"Groups", {"ID", "Name", "QuotaID", "RestrictionID", "Enabled", "Removed"}},
      {"Printers",
       {"ID", "GroupID", "ComputerID", "QuotaID", "RestrictionID", "Enabled", "Removed", "Monitored", "Name",
        "Status", "StatusJob", "StatusLast", "Networked", "Info"}},
      {"PaperTypes",
       {"ID", "Name", "Format", "PaperID", "GrayCost", "ColorCost", "DGrayCost", "DColorCost", "WHin", "WHmm"}},
      {"PaperCosts", {"ID", "PaperID", "PrinterID", "GrayCost", "ColorCost", "DGrayCost", "DColorCost"}},
      {"Quotas", {"ID", "Account", "AccountType", "IsUpdate", "UpdateType", "UpdateMuch", "UpdateWhen"}},
      {"Restrictions",
       {"ID", "IsPagesOver", "PagesOver", "IsSizeOver", "SizeMegOver", "IsDocTitle", "DocTitle", "IsColor",
        "IsDuplex"}},
      {"PaidCards",
       {"ID", "CardCode", "PCValue", "IsUsed", "UserID", "ComputerID", "Created", "Used", "Expired"}},
      {"AccessServers", {"ID", "Level", "Enabled", "Pass", "LastLog"}},
      {"AccessUsers", {"ID", "Level", "Enabled", "Pass", "LastLog", "Info"}},
      {"EventEntries", {"ID", "DateTime", "EventID", "Info"}},
      {"ClientEventEntries", {"ID", "DateTime", "EventID", "UserName", "ComputerName", "Info"}},
      {"Settings", {"SName", "SValue"}},
      {"SettingsBig", {"SName", "SValue"}},
  };
  return tables;
}

struct EngineScript {
  SchemaEngine engine;
  const char* file;
};

inline const std::vector<EngineScript>& EngineScripts() {
  static const std::vector<EngineScript> scripts = {
      {SchemaEngine::SQLite, "SQLiteCreate.sql"},       {SchemaEngine::MySQL, "MySQLCreate.sql"},
      {SchemaEngine::PostgreSQL, "PostgreSQLCreate.sql"}, {SchemaEngine::SqlServer, "SqlServerCreate.sql"},
      {SchemaEngine::Oracle, "OracleCreate.sql"},
  };
  return scripts;
}

// The level column keeps the name "Level" only in the SQLite database.
inline std::string ColumnOnEngine(SchemaEngine engine, const std::string& column) {
  return (column == "Level" && engine != SchemaEngine::SQLite) ? "ALevel" : column;
}

// The table's columns as one engine's script declares them.
inline std::vector<std::string> ColumnsOnEngine(const ExpectedTable& table, SchemaEngine engine) {
  std::vector<std::string> columns;
  for (const std::string& column : table.columns) columns.push_back(ColumnOnEngine(engine, column));
  for (const auto& [column, on] : table.extra)
    if (on == engine) columns.push_back(column);
  return columns;
}

// Whether the database gives the table its new ids. The print log takes the id the
// database assigns everywhere but on Oracle, where the engine writes the highest id plus
// one; the event logs are written without an id on every engine.
inline bool EngineAssignsId(SchemaEngine engine, const std::string& table) {
  if (table == "EventEntries" || table == "ClientEventEntries") return true;
  return table == "Entries" && engine != SchemaEngine::Oracle;
}

struct ExpectedIndex {
  std::string name;
  std::string table;
  std::vector<std::string> columns;  // "UPPER(Name)" where the engine can index the upper-cased name
  bool unique;
  // The engines that have the index (none listed: every engine), for indexes on expressions
  // that only some engines can index.
  std::vector<SchemaEngine> only = {};
};

inline const std::vector<ExpectedIndex>& ExpectedIndexes() {
  static const std::vector<ExpectedIndex> indexes = {
      {"IX_Entries_DTime", "Entries", {"DTime"}, false},
      {"IX_Entries_Status_DTime", "Entries", {"Status", "DTime"}, false},
      {"IX_Entries_DateID", "Entries", {"DateID"}, false},
      {"IX_Entries_UserID_DateID", "Entries", {"UserID", "DateID"}, false},
      {"IX_Entries_ComputerID_DateID", "Entries", {"ComputerID", "DateID"}, false},
      {"IX_Entries_PrinterID_DateID", "Entries", {"PrinterID", "DateID"}, false},
      {"IX_Entries_Printer_Counter", "Entries", {"PrinterID", "Status", "DTime"}, false},
      // The document sort's folded name (A to Z only, code-point order).
      {"IX_Entries_Document", "Entries", {"lower(coalesce(Document, ''))", "DTime"}, false, {SchemaEngine::SQLite}},
      {"IX_Entries_Document",
       "Entries",
       {"(translate(coalesce(Document, ''), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE C)",
        "DTime", "ID"},
       false,
       {SchemaEngine::PostgreSQL}},
      {"IX_Entries_Document", "Entries", {"DocumentKey", "DTime", "ID"}, false, {SchemaEngine::MySQL}},
      {"IX_Entries_Document_Desc", "Entries", {"DocumentKey DESC", "DTime", "ID"}, false, {SchemaEngine::MySQL}},
      // The totals of the dashboard and the reports read days of this index alone, never the rows.
      {"IX_Entries_DateID_Totals",
       "Entries",
       {"DateID", "Status", "UserID", "ComputerID", "PrinterID", "PaperTypeID", "TotalPages", "Cost", "DTime"},
       false,
       {SchemaEngine::SQLite}},
      // The reports' user and computer lists sum each object's days from these alone.
      {"IX_Entries_User_Totals",
       "Entries",
       {"UserID", "Status", "DateID", "TotalPages", "Cost"},
       false,
       {SchemaEngine::SQLite}},
      {"IX_Entries_Computer_Totals",
       "Entries",
       {"ComputerID", "Status", "DateID", "TotalPages", "Cost"},
       false,
       {SchemaEngine::SQLite}},
      {"IX_EntriesExt_JobGUID", "EntriesExt", {"JobGUID"}, false},
      {"IX_Users_Name", "Users", {"UPPER(Name)"}, false},
      {"IX_Users_GroupID", "Users", {"GroupID"}, false},
      {"IX_Computers_Name", "Computers", {"UPPER(Name)"}, false},
      {"IX_Computers_GroupID", "Computers", {"GroupID"}, false},
      {"IX_Groups_Name", "Groups", {"UPPER(Name)"}, false},
      {"IX_Printers_Name", "Printers", {"UPPER(Name)", "ComputerID"}, false},
      {"IX_Printers_ComputerID", "Printers", {"ComputerID"}, false},
      {"IX_Printers_GroupID", "Printers", {"GroupID"}, false},
      {"IX_PaperTypes_PaperID", "PaperTypes", {"PaperID"}, false},
      {"UX_PaperCosts_Printer_Paper", "PaperCosts", {"PrinterID", "PaperID"}, true},
      {"IX_PaidCards_CardCode", "PaidCards", {"CardCode"}, true},
      {"IX_EventEntries_DateTime", "EventEntries", {"DateTime"}, false},
      {"IX_ClientEventEntries_DateTime", "ClientEventEntries", {"DateTime"}, false},
      {"IX_Settings_SName", "Settings", {"SName"}, false},
      {"IX_SettingsBig_SName", "SettingsBig", {"SName"}, false},
  };
  return indexes;
}

// The indexes one engine's script makes, in the order of the scripts.
inline std::vector<ExpectedIndex> ExpectedIndexes(SchemaEngine engine) {
  std::vector<ExpectedIndex> indexes;
  for (const ExpectedIndex& index : ExpectedIndexes()) {
    if (index.only.empty() || std::find(index.only.begin(), index.only.end(), engine) != index.only.end())
      indexes.push_back(index);
  }
  return indexes;
}

// MySQL (MariaDB) and SQL Server index no expressions: there the name itself is indexed.
inline bool IndexesUpperName(SchemaEngine engine) {
  return engine == SchemaEngine::SQLite || engine == SchemaEngine::PostgreSQL || engine == SchemaEngine::Oracle;
}

// The Settings rows that the set-up wizard updates (it never inserts one), with the value
// a missing row would load as, so that a database the wizard has not seeded behaves as if
// the row were absent.
inline const std::vector<std::pair<std::string, std::string>>& ExpectedSettingsRows() {
  static const std::vector<std::pair<std::string, std::string>> rows = {
      {"DefUserGroupID", "0"},
      {"DefPrinterGroupID", "0"},
      {"DefComputerGroupID", "0"},
      {"DefGroupQuotaAccountType", "1"},
      {"DefPrinterMonitored", "0"},
      {"DefUserQuotaAccountType", "1"},
      {"DefUserQuotaIsUpdate", "0"},
      {"DefUserQuotaUpdateType", "0"},
      {"DefUserQuotaUpdateWhen", "0"},
      {"DefUserQuotaAccount", "50.0"},
      {"DefUserQuotaUpdateMuch", "0.0"},
      {"DefPrinterQuotaAccountType", "1"},
      {"DefPrinterQuotaIsUpdate", "0"},
      {"DefPrinterQuotaUpdateType", "0"},
      {"DefPrinterQuotaUpdateWhen", "0"},
      {"DefPrinterQuotaAccount", "100.0"},
      {"DefPrinterQuotaUpdateMuch", "0.0"},
      {"DefComputerQuotaAccountType", "1"},
      {"DefComputerQuotaIsUpdate", "0"},
      {"DefComputerQuotaUpdateType", "0"},
      {"DefComputerQuotaUpdateWhen", "0"},
      {"DefComputerQuotaAccount", "50.0"},
      {"DefComputerQuotaUpdateMuch", "0.0"},
      {"DefPaperCostSquareColorCost", "0.20"},
      {"AllowScripting", "1"},
      {"bReportMail", "0"},
      {"ReportMailFreq", "0"},
  };
  return rows;
}

// The connector's names of the Windows paper codes. A paper type carries the name of its
// code, so that the paper a connector reports after printing finds its paper type.
inline const std::vector<std::pair<int, std::string>>& PaperCodeNames() {
  static const std::vector<std::pair<int, std::string>> names = {
      {1, "Letter"}, {2, "Letter Small"}, {3, "Tabloid"}, {4, "Ledger"}, {5, "Legal"}, {6, "Statement"},
      {7, "Executive"}, {8, "A3 sheet"}, {9, "A4 Sheet"}, {10, "A4 small sheet"}, {11, "A5 sheet"},
      {12, "B4 sheet"}, {13, "B5 sheet"}, {14, "Folio"}, {15, "Quarto"},
      {16, "Unassigned 10- by 14-inch sheet"}, {17, "Unassigned 11- by 17-inch sheet"}, {18, "Note"},
      {19, "#9 Envelope"}, {20, "#10 Envelope"}, {21, "#11 Envelope"}, {22, "#12 Envelope"},
      {23, "#14 Envelope"}, {24, "C Sheet"}, {25, "D Sheet"}, {26, "E Sheet"}, {27, "DL Envelope"},
      {28, "C5 Envelope"}, {29, "C3 Envelope"}, {30, "C4 Envelope"}, {31, "C6 Envelope"},
      {32, "C65 Envelope"}, {33, "B4 Envelope"}, {34, "B5 Envelope"}, {35, "B6 Envelope"},
      {36, "Italy Envelope"}, {37, "Monarch Envelope"}, {38, "6 3/4 Envelope"}, {39, "US Std Fanfold"},
      {40, "German Std Fanfold"}, {41, "German Legal Fanfold"}, {42, "B4 (ISO)"}, {44, "9 x 11 in"},
      {45, "10 x 11 in"}, {46, "15 x 11 in"}, {47, "Envelope Invite"}, {50, "US Letter Extra"},
      {51, "US Legal Extra"}, {52, "US Tabloid Extra"}, {53, "A4 Extra"}, {54, "Letter Transverse"},
      {55, "A4 Transverse"}, {56, "Letter Extra Transverse"}, {57, "SuperA/SuperA/A4"},
      {58, "SuperB/SuperB/A3"}, {59, "US Letter Plus"}, {60, "A4 Plus"}, {61, "A5 Transverse"},
      {62, "B5 (JIS) Transverse"}, {63, "A3 Extra"}, {64, "A5 Extra"}, {65, "B5 (ISO) Extra"}, {66, "A2"},
      {67, "A3 Transverse"}, {68, "A3 Extra Transverse"}, {70, "A6"}, {75, "Letter Rotated"},
      {76, "A3 Rotated"}, {77, "A4 Rotated"}, {78, "A5 Rotated"}, {79, "B4 (JIS) Rotated"},
      {80, "B5 (JIS) Rotated"}, {83, "A6 Rotated"}, {88, "B6 (JIS)"}, {89, "B6 (JIS)"}, {90, "12 x 11 in"},
  };
  return names;
}

// ---- Reading the scripts ----

inline std::string ReadScriptBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string SchemaScriptPath(const std::string& file) {
  return std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/" + file;
}

inline std::string ReadSchemaScript(const std::string& file) { return ReadScriptBytes(SchemaScriptPath(file)); }

// The statements as the set-up wizard cuts a script: at every ";" + CR LF, empty ones
// left out.
inline std::vector<std::string> SplitScriptStatements(const std::string& text) {
  static const std::string separator = ";\r\n";
  std::vector<std::string> statements;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t at = text.find(separator, start);
    const size_t end = (at == std::string::npos) ? text.size() : at;
    if (end > start) statements.push_back(text.substr(start, end - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return statements;
}

// A statement without the comment lines ("--") in front of it.
inline std::string StripLeadingComments(const std::string& statement) {
  size_t pos = 0;
  while (pos < statement.size()) {
    while (pos < statement.size() && std::isspace(static_cast<unsigned char>(statement[pos]))) ++pos;
    if (statement.compare(pos, 2, "--") != 0) break;
    const size_t eol = statement.find('\n', pos);
    pos = (eol == std::string::npos) ? statement.size() : eol + 1;
  }
  return statement.substr(pos);
}

inline std::string TrimScriptText(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

inline bool ScriptStartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A name as written, without the quotes an engine may need around it.
inline std::string UnquoteName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c != '`' && c != '"' && c != '[' && c != ']') out += c;
  }
  return out;
}

struct TableDefinition {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> columnLines;  // the whole definition of each column
  std::string key;  // a key of several columns: its "PRIMARY KEY (...)" line
};

// "CREATE TABLE name (" with one column a line, as the scripts are written.
inline std::optional<TableDefinition> ParseCreateTable(const std::string& statement) {
  const std::string text = StripLeadingComments(statement);
  if (!ScriptStartsWith(text, "CREATE TABLE ")) return std::nullopt;
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  TableDefinition table;
  table.name = UnquoteName(TrimScriptText(text.substr(13, open - 13)));
  std::istringstream body(text.substr(open + 1, close - open - 1));
  std::string line;
  while (std::getline(body, line)) {
    line = TrimScriptText(line);
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (line.empty()) continue;
    if (ScriptStartsWith(line, "PRIMARY KEY (")) {
      table.key = line;
      continue;
    }
    table.columns.push_back(UnquoteName(line.substr(0, line.find(' '))));
    table.columnLines.push_back(line);
  }
  return table;
}

struct IndexDefinition {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  bool unique = false;
};

inline std::optional<IndexDefinition> ParseCreateIndex(const std::string& statement) {
  std::string text = TrimScriptText(StripLeadingComments(statement));
  IndexDefinition index;
  if (ScriptStartsWith(text, "CREATE UNIQUE INDEX ")) {
    index.unique = true;
    text = text.substr(20);
  } else if (ScriptStartsWith(text, "CREATE INDEX ")) {
    text = text.substr(13);
  } else {
    return std::nullopt;
  }
  const size_t on = text.find(" ON ");
  const size_t open = text.find(" (", on == std::string::npos ? 0 : on);
  if (on == std::string::npos || open == std::string::npos || text.back() != ')') return std::nullopt;
  index.name = text.substr(0, on);
  index.table = UnquoteName(text.substr(on + 4, open - on - 4));
  const std::string list = text.substr(open + 2, text.size() - open - 3);
  // Keys are split at the commas outside parentheses and quotes (expressions hold commas).
  size_t start = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      index.columns.push_back(UnquoteName(TrimScriptText(list.substr(start, i - start))));
      start = i + 1;
    }
  }
  return index;
}

struct InsertStatement {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::string> values;  // texts without quotes and national prefix, numbers as written
};

// "INSERT INTO t (a, b) VALUES (1, 'x')" with plain numbers and quoted texts.
inline std::optional<InsertStatement> ParseInsert(const std::string& statement) {
  const std::string text = TrimScriptText(StripLeadingComments(statement));
  if (!ScriptStartsWith(text, "INSERT INTO ")) return std::nullopt;
  InsertStatement insert;
  const size_t open = text.find(" (");
  const size_t close = text.find(") VALUES (");
  if (open == std::string::npos || close == std::string::npos || text.back() != ')') return std::nullopt;
  insert.table = UnquoteName(text.substr(12, open - 12));
  std::istringstream columns(text.substr(open + 2, close - open - 2));
  std::string column;
  while (std::getline(columns, column, ',')) insert.columns.push_back(UnquoteName(TrimScriptText(column)));
  const std::string values = text.substr(close + 10, text.size() - close - 11);
  size_t pos = 0;
  while (pos < values.size()) {
    while (pos < values.size() && (values[pos] == ' ' || values[pos] == ',')) ++pos;
    if (pos >= values.size()) break;
    if (values[pos] == 'N' && pos + 1 < values.size() && values[pos + 1] == '\'') ++pos;
    if (values[pos] == '\'') {
      std::string value;
      ++pos;
      while (pos < values.size()) {
        if (values[pos] == '\'') {
          if (pos + 1 < values.size() && values[pos + 1] == '\'') {
            value += '\'';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        value += values[pos++];
      }
      insert.values.push_back(value);
    } else {
      const size_t end = values.find(',', pos);
      insert.values.push_back(TrimScriptText(values.substr(pos, end == std::string::npos ? std::string::npos : end - pos)));
      pos = (end == std::string::npos) ? values.size() : end;
    }
  }
  if (insert.values.size() != insert.columns.size()) return std::nullopt;
  return insert;
}

