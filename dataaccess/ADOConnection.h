// The connection object under the ADO wrappers: one ODBC connection (unixODBC, the drivers'
// Unicode entry points, UTF-16 text), the statements run on it and the results they give.
// Every failure is thrown as CADOComError, with texts from which the connection's secrets
// have been removed; the wrappers decide whether to record and rethrow it as CADOException.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/ADOException.h"
#include "dataaccess/ADOVariant.h"

// One column of a result.
struct CADOColumnInfo {
  std::u16string name;         // the label the query gives it
  int16_t sqlType = 0;         // ODBC SQL type
  uint64_t columnSize = 0;     // characters, digits or bytes, as ODBC reports it
  int16_t decimalDigits = 0;   // scale of exact numbers
  bool nullable = true;
  bool isUnsigned = false;     // integer columns of engines that have unsigned ones
  bool autoIncrement = false;  // the database assigns its values
  CADOVariant::Type valueType = CADOVariant::Text;  // the kind its values are read as
  int32_t adoType = 0;         // the ADO data type number it stands for
  int32_t definedSize = 0;
  int32_t attributes = 0;      // ADO field attributes
  std::u16string catalog;      // where the column comes from, when the driver knows
  std::u16string schema;
  std::u16string baseTable;
  std::u16string baseColumn;
};

using CADORow = std::vector<CADOVariant>;

// What a statement gave: the rows of its first result set (when rows were asked for) and
// the count of rows its other results changed.
struct CADOResult {
  bool hasRows = false;
  std::vector<CADOColumnInfo> columns;
  std::vector<CADORow> rows;
  int64_t recordsAffected = -1;  // -1: the driver reported no count
};

// One bound parameter of a statement: '?' markers are filled in order.
struct CADOBinding {
  CADOVariant value;
  int32_t adoType = 0;     // ADO data type; 0 or 12 (variant): from the value's kind
  int32_t direction = 1;   // 1 input, 2 output, 3 input-output, 4 return value
  int64_t size = 0;        // defined size: characters or bytes of texts and byte arrays
  uint8_t precision = 0;
  uint8_t scale = 0;
  // Set when the parameter fills a known column: its ODBC type, size and scale win.
  const CADOColumnInfo* column = nullptr;
};

// ADO data type numbers.
enum ADODataType : int32_t {
  ADOTypeEmpty = 0,
  ADOTypeSmallInt = 2,
  ADOTypeInteger = 3,
  ADOTypeSingle = 4,
  ADOTypeDouble = 5,
  ADOTypeCurrency = 6,
  ADOTypeDate = 7,
  ADOTypeBSTR = 8,
  ADOTypeBoolean = 11,
  ADOTypeVariant = 12,
  ADOTypeDecimal = 14,
  ADOTypeTinyInt = 16,
  ADOTypeUnsignedTinyInt = 17,
  ADOTypeUnsignedSmallInt = 18,
  ADOTypeUnsignedInt = 19,
  ADOTypeBigInt = 20,
  ADOTypeUnsignedBigInt = 21,
  ADOTypeGUID = 72,
  ADOTypeBinary = 128,
  ADOTypeChar = 129,
  ADOTypeWChar = 130,
  ADOTypeNumeric = 131,
  ADOTypeDBDate = 133,
  ADOTypeDBTime = 134,
  ADOTypeDBTimeStamp = 135,
  ADOTypeVarChar = 200,
  ADOTypeLongVarChar = 201,
  ADOTypeVarWChar = 202,
  ADOTypeLongVarWChar = 203,
  ADOTypeVarBinary = 204,
  ADOTypeLongVarBinary = 205,
};

// ADO field attribute bits.
enum ADOFieldAttribute : int32_t {
  ADOFieldMayDefer = 0x2,
  ADOFieldUpdatable = 0x4,
  ADOFieldUnknownUpdatable = 0x8,
  ADOFieldFixed = 0x10,
  ADOFieldIsNullable = 0x20,
  ADOFieldMayBeNull = 0x40,
  ADOFieldLong = 0x80,
  ADOFieldKeyColumn = 0x8000,
};

class CADOConnection {
 public:
  CADOConnection();
  ~CADOConnection();
  CADOConnection(const CADOConnection&) = delete;
  CADOConnection& operator=(const CADOConnection&) = delete;

  // Connects with an ODBC connection string (see ADOOdbcConnectionString); user and password
  // replace the string's own when not empty. timeoutSeconds 0 keeps the driver's default.
  void Open(std::u16string_view connectionString, std::u16string_view user, std::u16string_view password,
            int32_t timeoutSeconds);
  // Rolls back an open transaction and disconnects; nothing when closed. A session in good
  // health is not disconnected but kept warm for the next Open of the same connection string,
  // user, password and mode (see below).
  void Close();
  bool IsOpen() const { return m_connected; }
  // True when the last Open took a warm session instead of connecting.
  bool OpenedWarm() const { return m_warm; }

  // Warm sessions, kept below the connection pools of the programs: a closed session waits
  // (at most kWarmSessionsPerString for one connection string, each kWarmSessionSeconds at
  // most) for an Open of the same string, user, password and mode, which takes it instead of
  // logging in again; so neither the log-in nor the driver's first reads of the server's
  // catalogue are paid per operation, and the primary keys already read stay known. A session
  // is kept only outside a transaction, and one the driver reports dead is dropped. Off (the
  // default: the server's engine turns them on), every Close disconnects and the warm sessions
  // are closed; a program that drops a database it used, as the set-up wizard does, needs that.
  static constexpr size_t kWarmSessionsPerString = 16;
  static constexpr int kWarmSessionSeconds = 60;
  static void SetWarmSessions(bool on);
  static bool WarmSessions();
  // The warm sessions waiting now, for all strings.
  static size_t WarmSessionCount();

  // Runs a statement with its parameters (output values are written back into them).
  // wantRows: fetch every row of the first result set that has columns. A statement with
  // input parameters only is prepared once on this session and kept for the next run of the
  // same text with the same parameter types (see below).
  CADOResult Run(std::u16string_view sql, std::vector<CADOBinding>* params, bool wantRows,
                 std::u16string_view source);

  // Prepared statements: at most kPreparedStatements a session, the one unused longest makes
  // way for a new one. They belong to the ODBC session: they follow it into the warm sessions
  // and back, go with it when it is disconnected, and a statement that fails is dropped (the
  // next run prepares it again). Where the driver closes prepared statements at a commit or a
  // rollback, the session's are dropped there too.
  static constexpr size_t kPreparedStatements = 64;
  struct StatementCounts {
    uint64_t prepared = 0;      // statements prepared
    uint64_t reused = 0;        // runs of a statement prepared before
    uint64_t transactions = 0;  // transactions begun, grouped reads' included
    uint64_t rolledBack = 0;    // transactions ended by a rollback, grouped reads' included
    uint64_t autocommitted = 0; // statements run outside any transaction (each its own)
    uint64_t statements = 0;    // statements run, prepared or not
  };
  // This session's counts since it was connected.
  StatementCounts PreparedStatementCounts() const;
  // The counts of every session of the process.
  static StatementCounts AllPreparedStatementCounts();

  // Grouped reads: while on, a SELECT run outside a transaction opens one, and the SELECTs
  // after it run in it too, so that a run of reads costs one transaction instead of one each.
  // On MariaDB and MySQL the reads run on their own instead: opening and ending a transaction
  // there takes statements of its own (the driver turns autocommit off and on by a statement
  // each), and reads in one would need yet another to see what is committed when they run.
  // Such a transaction only ever read: any other statement, BeginTrans or turning grouping off
  // commits it first (their changes stay committed or transactional exactly as without
  // grouping), except that a BeginTrans after JoinGroupedReads takes it over as its own.
  void SetGroupedReads(bool on);
  bool GroupedReads() const { return m_groupReads; }
  // True while reads opened a transaction that no BeginTrans has taken over.
  bool InGroupedReads() const { return m_inGroupedReads; }
  // The next BeginTrans continues the grouped reads' transaction (when one is open) instead of
  // starting afresh: its reads and its changes commit as one.
  void JoinGroupedReads() { m_joinGroupedReads = true; }

  // Catalog results, read like a query: tables (SQLTables) and columns (SQLColumns).
  CADOResult Tables(std::u16string_view source);
  CADOResult Columns(std::u16string_view source);
  // The primary key columns of a table, in key order; empty when it has none. Cached.
  const std::vector<std::u16string>& PrimaryKey(const std::u16string& catalog, const std::u16string& schema,
                                                const std::u16string& table);

  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return m_inTransaction; }
  // Counts what may have reached the database for good: commits, and statements without rows
  // run outside a transaction. Unchanged across a failure: everything since was undone.
  uint64_t DurableChanges() const { return m_durableChanges; }

  // Stored for callers; the drivers give read and write access either way.
  void SetMode(int32_t mode) { m_mode = mode; }
  int32_t GetMode() const { return m_mode; }

  const std::u16string& DbmsName() const { return m_dbmsName; }
  // The engine's version text ("15.0.18", "10.11.000019").
  const std::u16string& DbmsVersion() const { return m_dbmsVersion; }
  // The character that quotes identifiers ('"' or '`'); empty when the driver has none.
  const std::u16string& IdentifierQuote() const { return m_quote; }
  std::u16string QuoteIdentifier(std::u16string_view name) const;

  // Removes the connection's secrets (passwords) from a text.
  std::u16string Scrub(std::u16string text) const;
  // An error of the data layer itself, with this connection's scrubbing.
  CADOComError MakeError(uint32_t code, std::u16string description, std::u16string_view source) const;

 private:
  void RequireOpen(std::u16string_view source) const;
  CADOComError DiagError(int16_t handleType, void* handle, std::u16string_view source) const;
  CADOResult Catalog(int kind, std::u16string_view source);

  // Hands the open session to the warm sessions; false when it is not to be kept.
  bool Park();
  // Ends the grouped reads' transaction, when one is open: a commit, or a rollback after a failure.
  void EndGroupedReads(bool commit = true);
  void StartGroupedReads(std::u16string_view sql);
  void CountTransaction();
  void CountRollback();
  CADOResult RunPrepared(std::u16string_view sql, std::vector<CADOBinding>& params, bool wantRows,
                         std::u16string_view source);

  void* m_env = nullptr;  // SQLHENV
  void* m_dbc = nullptr;  // SQLHDBC
  bool m_connected = false;
  bool m_warm = false;
  std::u16string m_sessionKey;  // connection string, user, password and mode of the open session
  bool m_inTransaction = false;
  uint64_t m_durableChanges = 0;
  int32_t m_mode = 0;
  std::u16string m_dbmsName;
  std::u16string m_dbmsVersion;
  std::u16string m_driverName;
  std::u16string m_quote;
  std::vector<std::u16string> m_secrets;
  std::map<std::u16string, std::vector<std::u16string>> m_keys;  // primary keys by table
  std::shared_ptr<class CADOPreparedStatements> m_prepared;       // this session's, when connected
  bool m_groupReads = false;
  bool m_readsAlone = false;  // grouped reads open no transaction on this engine
  bool m_inGroupedReads = false;
  bool m_joinGroupedReads = false;

  friend class CADOStatementRunner;
};
