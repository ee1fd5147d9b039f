// The server's data engine: the one object through which the server reaches its database.
// Built from the registry (DBType, DBConnString, LogPrintDirectory under HKLM
// "Software\Brannoch\Velmora4"), it works on one SQLite file or on a server database reached
// through the ADO connection pool. Its table operations catch their back end's errors, report
// them once through ReportError and return their own failure value; no database error leaves
// the engine as an exception.
#pragma once

#include "Kestrum/DbEngine30/ADOConn.h"
#include "Kestrum/DbEngine30/DbLiteDatabase.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbEngine30/ServerSettings.h"
#include "Kestrum/DbEngine30/SettingsStore.h"
#include "dataaccess/ADOVariant.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Database type codes, from the text of DBType.
enum DbType : int32_t {
  kDbNone = 0,  // no database, or a type text not known
  kDbAccess = 2,
  kDbSqlServer = 3,
  kDbMySql = 4,
  kDbSqlite = 5,
  kDbOracle = 6,
  kDbPostgreSql = 7,
};

class CDbEngine {
 public:
  // The SQLite database's file name in the SQLite folder.
  static constexpr std::u16string_view kDbLiteFile = u"velmora4.s3db";

  // Reads the back end from the registry; on SQLite opens the database file (a failure is
  // reported, and the next LoadDbLite tries again). Never fails.
  CDbEngine();
  ~CDbEngine();
  CDbEngine(const CDbEngine&) = delete;
  CDbEngine& operator=(const CDbEngine&) = delete;

  int32_t GetDbType() const { return m_dbType; }
  // 1 when DBType named a database (neither "Flat" nor empty).
  int32_t IsDbConfigured() const { return m_configured; }
  // The connection string when a database is configured, else the SQLite folder.
  std::u16string GetConnectionString() const { return m_configured ? m_connString : m_liteFolder; }
  // The SQLite folder, ending in "/" unless empty.
  const std::u16string& GetDbLiteFolder() const { return m_liteFolder; }
  // The SQLite file the table operations pass to LoadDbLite.
  std::u16string GetDbLitePath() const { return m_liteFolder + std::u16string(kDbLiteFile); }
  // VelmoraVersion, else the connector's VelmoraConnectorVersion, else "4.4.2201".
  std::u16string GetProductVersion() const;
  // "N" before text literals on SQL Server, Oracle and PostgreSQL; "" elsewhere.
  std::u16string GetNationalPrefix() const;
  // The text with every backslash doubled on MySQL; unchanged elsewhere.
  std::u16string EscapeSql(const std::u16string& sql) const;

  // The current settings record: an immutable snapshot, replaced whole by every save.
  std::shared_ptr<const ServerSettings> GetServerSettings() const { return m_settings.Get(); }
  SettingsStore& GetSettingsStore() { return m_settings; }
  ADOConn& GetADOConn() { return m_ADOConn; }

  // Records a failure as the engine's last error and appends it to the event log, unless it
  // is an SQLite report with code 0 or its text contains "not an error". With ReportExtError
  // set the text takes the long form with code, source file, function and line.
  void ReportError(const std::u16string& text, int32_t code, const char* file, const char* function, int32_t line);
  std::u16string GetLastErrorText() const;
  int32_t GetLastErrorCode() const;

  // In print-release mode (mode non-zero) a job that would print (1) is held for release (3).
  static int32_t ApplyReleaseStationMode(int32_t mode, int32_t verdict);

  // Makes sure the SQLite database is open on the path: an open one on the same path is kept,
  // one on another path is replaced (operations still running on it finish there). False when
  // the back end is not SQLite, or after a failure to open, which is reported.
  bool LoadDbLite(std::u16string path);
  // Leases on the database LoadDbLite opened. A write lease holds the write connection for the
  // whole operation: begin, statements, commit or rollback all run inside it. A read lease gives
  // this thread a connection of its own that sees committed rows (or, inside a write lease, the
  // operation's own). Both throw sqlite3x::database_error "database is not open" when no
  // database is open.
  DbLiteWrite LeaseDbLiteWrite();
  DbLiteRead LeaseDbLiteRead();

  // Kept for the callers that announce a change to a table; they have no effect.
  void TableChangeDbLite(std::u16string table, int32_t value);
  void TableChangeDb(std::u16string table, int32_t value);

  // A date read from a server database as a time value of the same local time. Null or
  // invalid: 2000-01-01 00:00:00 local. A date that cannot be converted, or before 1900: 0.
  static time_t DateToTime(const CADODateTime& date);


  // Directory records: printers, paper, restrictions, quotas, prepaid cards
  //
  // Each operation is a dispatcher (no database configured: its failure value, arguments
  // untouched), an SQLite twin (...DbLite) and a server-database twin (...Db). A twin reports
  // its back end's failure under its own name and gives the failure value; a failed write
  // leaves nothing written. Loaders empty the caller's map first; the first row of an ID wins.
  using PrinterMap = std::map<uint32_t, PrinterRecord>;
  using PaperTypeMap = std::map<uint32_t, PaperTypeRecord>;
  using PaperCostMap = std::map<uint32_t, PaperCostRecord>;
  using QuotaMap = std::map<uint32_t, QuotaRecord>;
  using RestrictionMap = std::map<uint32_t, RestrictionRecord>;
  using PaidCardMap = std::map<uint32_t, PaidCardRecord>;

  // Paper types: the first row of a paper number; all rows; a rewrite of one row by ID
  // (WHin and WHmm kept).
  bool QuickGetPaperType(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id);
  bool QuickGetPaperTypeDbLite(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id);
  bool QuickGetPaperTypeDb(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id);
  bool LoadPaperTypes(PaperTypeMap& map);
  bool LoadPaperTypesDbLite(PaperTypeMap& map);
  bool LoadPaperTypesDb(PaperTypeMap& map);
  bool ChangePaperType(uint32_t id, std::u16string name, std::u16string format, uint32_t paperId, CAmount grayCost,
                       CAmount colorCost, CAmount dGrayCost, CAmount dColorCost);
  bool ChangePaperTypeDbLite(uint32_t id, std::u16string name, std::u16string format, uint32_t paperId,
                             CAmount grayCost, CAmount colorCost, CAmount dGrayCost, CAmount dColorCost);
  bool ChangePaperTypeDb(uint32_t id, std::u16string name, std::u16string format, uint32_t paperId, CAmount grayCost,
                         CAmount colorCost, CAmount dGrayCost, CAmount dColorCost);

  // Paper costs, found by printer and paper type. The add refuses a pair that has a row
  // (false, id untouched); two adds of one pair at once make one row.
  bool QuickGetPaperCost(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id);
  bool QuickGetPaperCostDbLite(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id);
  bool QuickGetPaperCostDb(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id);
  bool LoadPaperCosts(PaperCostMap& map);
  bool LoadPaperCostsDbLite(PaperCostMap& map);
  bool LoadPaperCostsDb(PaperCostMap& map);
  bool AddNewPaperCost(PaperCostRecord record, uint32_t& id);
  bool AddNewPaperCostDbLite(PaperCostRecord record, uint32_t& id);
  bool AddNewPaperCostDb(PaperCostRecord record, uint32_t& id);
  bool ChangePaperCost(uint32_t printerId, uint32_t paperId, CAmount grayCost, CAmount colorCost, CAmount dGrayCost,
                       CAmount dColorCost);
  bool ChangePaperCostDbLite(uint32_t printerId, uint32_t paperId, CAmount grayCost, CAmount colorCost,
                             CAmount dGrayCost, CAmount dColorCost);
  bool ChangePaperCostDb(uint32_t printerId, uint32_t paperId, CAmount grayCost, CAmount colorCost,
                         CAmount dGrayCost, CAmount dColorCost);

  // Printers. The add refuses a blank name and a name the computer has already (compared
  // without case); computerId -1 in the look-ups means "any" by ID and "no print server" by
  // name. ChangePrinter never renames; RemovePrinter marks the row and, for a network printer,
  // sets its NetPrinter_Count_ setting to "0".
  uint32_t AddNewPrinter(uint32_t groupId, uint32_t computerId, uint32_t quotaId, uint32_t restrictionId,
                         std::u16string name, int32_t enabled, int32_t monitored, int32_t networked,
                         std::u16string alias, int32_t pct, CAmount pcsgc, CAmount pcscc, int32_t pcsdd,
                         CAmount pcqgc, CAmount pcqcc, int32_t pcqdd, CAmount pclgc, CAmount pclcc, int32_t pcldd,
                         int32_t bw, int32_t hv, int32_t ig, int32_t svimgs);
  uint32_t AddNewPrinterDbLite(const PrinterRecord& row);
  uint32_t AddNewPrinterDb(const PrinterRecord& row);
  bool QuickGetPrinter(int32_t id, PrinterRecord& record, int32_t computerId = -1);
  bool QuickGetPrinterDbLite(int32_t id, PrinterRecord& record, int32_t computerId);
  bool QuickGetPrinterDb(int32_t id, PrinterRecord& record, int32_t computerId);
  bool QuickGetPrinterByName(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId);
  bool QuickGetPrinterDbLite(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId);
  bool QuickGetPrinterDb(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId);
  bool LoadPrinters(PrinterMap& map);
  bool LoadPrintersDbLite(PrinterMap& map);
  bool LoadPrintersDb(PrinterMap& map);
  bool ChangePrinter(uint32_t id, uint32_t groupId, uint32_t computerId, uint32_t quotaId, uint32_t restrictionId,
                     std::u16string name, int32_t enabled, int32_t monitored, int32_t networked, std::u16string alias,
                     int32_t pct, CAmount pcsgc, CAmount pcscc, int32_t pcsdd, CAmount pcqgc, CAmount pcqcc,
                     int32_t pcqdd, CAmount pclgc, CAmount pclcc, int32_t pcldd, int32_t bw, int32_t hv, int32_t ig,
                     time_t cntrst, int32_t svimgs);
  bool ChangePrinterDbLite(uint32_t id, const PrinterRecord& row);
  bool ChangePrinterDb(uint32_t id, const PrinterRecord& row);
  // selector: 0 both words, 1 Status, 2 StatusJob, other neither; StatusLast always.
  bool ChangePrinterStatus(uint32_t id, int32_t selector, int32_t status, int32_t statusJob);
  bool ChangePrinterStatusDbLite(uint32_t id, int32_t selector, int32_t status, int32_t statusJob);
  bool ChangePrinterStatusDb(uint32_t id, int32_t selector, int32_t status, int32_t statusJob);
  bool RemovePrinter(uint32_t id);
  bool RemovePrinterDbLite(uint32_t id);
  bool RemovePrinterDb(uint32_t id);

  // Prepaid cards. A code is trimmed; an add of a code that a card has gives 0. UsePaidCard
  // credits an unused card's value to the quota and marks it used, both in one transaction:
  // of any number of concurrent uses of one card exactly one succeeds.
  uint32_t AddNewPaidCard(std::u16string code, CAmount value, time_t expired);
  uint32_t AddNewPaidCardDbLite(std::u16string code, CAmount value, time_t expired);
  uint32_t AddNewPaidCardDb(std::u16string code, CAmount value, time_t expired);
  bool ChangePaidCard(uint32_t id, std::u16string code, CAmount value, int32_t isUsed, int32_t userId,
                      int32_t computerId, time_t created, time_t used, time_t expired);
  bool ChangePaidCardDbLite(uint32_t id, std::u16string code, CAmount value, int32_t isUsed, int32_t userId,
                            int32_t computerId, time_t created, time_t used, time_t expired);
  bool ChangePaidCardDb(uint32_t id, std::u16string code, CAmount value, int32_t isUsed, int32_t userId,
                        int32_t computerId, time_t created, time_t used, time_t expired);
  bool RemovePaidCard(uint32_t id);
  bool RemovePaidCardDbLite(uint32_t id);
  bool RemovePaidCardDb(uint32_t id);
  bool QuickGetPaidCard(std::u16string code, PaidCardRecord& record, uint32_t& id);
  bool QuickGetPaidCardDbLite(std::u16string code, PaidCardRecord& record, uint32_t& id);
  bool QuickGetPaidCardDb(std::u16string code, PaidCardRecord& record, uint32_t& id);
  bool LoadPaidCards(PaidCardMap& map);
  bool ReloadPaidCards(PaidCardMap& map) { return LoadPaidCards(map); }
  bool LoadPaidCardsDbLite(PaidCardMap& map);
  bool LoadPaidCardsDb(PaidCardMap& map);
  bool UsePaidCard(uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId, time_t used);
  bool UsePaidCardDbLite(uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId, time_t used);
  bool UsePaidCardDb(uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId, time_t used);

  // Quota balances. AppendQuotas sets absolute balances (a refill's reset); AddToQuotaAccounts
  // adds amounts to the stored balances (charges negative, credits positive), so changes that
  // run at once all count. Both write the whole list in one transaction or nothing; false when
  // nothing was written (an ID without a row included).
  bool AppendQuotas(const std::vector<uint32_t>& ids, const std::vector<QuotaRecord>& records);
  bool AppendQuotasDbLite(const std::vector<uint32_t>& ids, const std::vector<QuotaRecord>& records);
  bool AppendQuotasDb(const std::vector<uint32_t>& ids, const std::vector<QuotaRecord>& records);
  bool AddToQuotaAccounts(const std::vector<uint32_t>& ids, const std::vector<CAmount>& amounts);
  bool AddToQuotaAccountsDbLite(const std::vector<uint32_t>& ids, const std::vector<CAmount>& amounts);
  bool AddToQuotaAccountsDb(const std::vector<uint32_t>& ids, const std::vector<CAmount>& amounts);
  // One credit (or charge); false when the quota does not exist.
  bool AddToQuotaAccount(uint32_t id, CAmount amount) { return AddToQuotaAccounts({id}, {amount}); }

  // Quotas.
  bool QuickGetQuota(uint32_t id, QuotaRecord& record, uint32_t& idRead);
  bool QuickGetQuotaDbLite(uint32_t id, QuotaRecord& record, uint32_t& idRead);
  bool QuickGetQuotaDb(uint32_t id, QuotaRecord& record, uint32_t& idRead);
  bool QuickGetQuotaRecord(uint32_t id, QuotaRecord& record) {
    uint32_t idRead = 0;
    return QuickGetQuota(id, record, idRead);
  }
  // The six quotas of a job; a record whose ID has no row stays as passed.
  void QuickGetQuotas(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]);
  void QuickGetQuotasDbLite(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]);
  void QuickGetQuotasDb(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]);
  bool LoadQuotas(QuotaMap& map);
  bool LoadQuotasDbLite(QuotaMap& map);
  bool LoadQuotasDb(QuotaMap& map);
  uint32_t AddNewQuota(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                       CAmount updateMuch, uint32_t updateWhen);
  uint32_t AddNewQuotaDbLite(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                             CAmount updateMuch, uint32_t updateWhen);
  uint32_t AddNewQuotaDb(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                         CAmount updateMuch, uint32_t updateWhen);
  bool ChangeQuota(uint32_t id, CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                   CAmount updateMuch, uint32_t updateWhen);
  bool ChangeQuotaDbLite(uint32_t id, CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                         CAmount updateMuch, uint32_t updateWhen);
  bool ChangeQuotaDb(uint32_t id, CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                     CAmount updateMuch, uint32_t updateWhen);
  std::u16string GetQuotaDescription(const QuotaRecord& record) const;

  // Restrictions.
  uint32_t AddNewRestriction(int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver, float sizeMegOver,
                             int32_t isDocTitle, std::u16string docTitle, int32_t isColor, int32_t isDuplex);
  uint32_t AddNewRestrictionDbLite(const RestrictionRecord& row);
  uint32_t AddNewRestrictionDb(const RestrictionRecord& row);
  bool ChangeRestriction(uint32_t id, int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver, float sizeMegOver,
                         int32_t isDocTitle, std::u16string docTitle, int32_t isColor, int32_t isDuplex);
  bool ChangeRestrictionDbLite(uint32_t id, const RestrictionRecord& row);
  bool ChangeRestrictionDb(uint32_t id, const RestrictionRecord& row);
  // The six restrictions of a job; a record whose ID has no row stays as passed.
  void QuickGetRestrictions(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]);
  void QuickGetRestrictionsDbLite(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]);
  void QuickGetRestrictionsDb(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]);
  bool LoadRestrictions(RestrictionMap& map);
  bool LoadRestrictionsDbLite(RestrictionMap& map);
  bool LoadRestrictionsDb(RestrictionMap& map);
  std::u16string GetRestrictionDescription(const RestrictionRecord& record) const;
  std::u16string GetRestrictionShortDescription(const RestrictionRecord& record) const;

 private:
  std::shared_ptr<DbLiteDatabase> CurrentDbLite();

  std::u16string m_liteFolder;  // LogPrintDirectory with "/"; only without a database or on SQLite
  std::u16string m_connString;  // DBConnString; only on a server database
  int32_t m_configured = 0;
  int32_t m_dbType = kDbNone;
  ADOConn m_ADOConn;
  SettingsStore m_settings;

  mutable std::mutex m_liteMutex;               // guards m_lite
  std::shared_ptr<DbLiteDatabase> m_lite;       // null until opened

  mutable std::mutex m_errorMutex;  // guards the last error
  std::u16string m_lastErrorText;
  int32_t m_lastErrorCode = 0;
};

// One line on a print-log entry for the debug trace: "Entry ID=%i, DateTime=%s, ..." with the
// time in the locale's "%c" form and the cost as its integer of thousandths.
std::u16string EntryRecordToText(const EntryRecord& entry);
