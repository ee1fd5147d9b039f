// The server's data engine: the one object through which the server reaches its database.
// Built from the registry (DBType, DBConnString, LogPrintDirectory under HKLM
// "Software\Brannoch\Velmora4"), it works on one SQLite file or on a server database reached
// through the ADO connection pool. Its table operations catch their back end's errors, report
// them once through ReportError and return their own failure value; no database error leaves
// the engine as an exception.
#pragma once

#include "Kestrum/DbEngine30/ADOConn.h"
#include "Kestrum/DbEngine30/ClientSession.h"
#include "Kestrum/DbEngine30/DbLiteDatabase.h"
#include "Kestrum/DbEngine30/JobPricing.h"
#include "Kestrum/DbEngine30/JobReasons.h"
#include "Kestrum/DbEngine30/PrintInfoRecord.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbEngine30/ServerSettings.h"
#include "Kestrum/DbEngine30/SettingsStore.h"
#include "dataaccess/ADOVariant.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct EntryIdFilter;
// The job pipeline's types.
struct JobRunState;
struct JOB_INFO_2W;
struct CacheReloadFlags;
struct ClientSession;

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

class PrintEventQueue;
class PrintSubstGate;
class ScriptRunLedger;

class ClientMessageChannel;
struct DirectoryTable;
class DirSql;

class CDbEngine {
 public:
  // What a look-up by name gave. kFailed: the database could not answer, which says nothing of
  // the object; it is never taken for kMissing (nothing is made on it).
  enum class Lookup { kMissing, kFound, kFailed };

  // Directory records: computers, users, groups, access accounts, print servers
  // Each operation is a dispatcher (no database configured: its failure result) over an SQLite
  // twin (...DbLite, type 5) and an ADO twin (...Db, every other type); the twins give the same
  // results for the same rows. Adds give the new ID (0: refused or failed); the rest true/false.
  // Values are bound parameters. Computer names are handed out as "\\NAME".
  // While one lives, the "added" events of groups, computers, users and printers that this
  // thread writes end in the suffix (" (name)" of the administrator who asked), so that the
  // event log shows who made them. Scopes nest; the outer suffix is back after an inner one.
  class AddedEventCaller {
   public:
    explicit AddedEventCaller(std::u16string suffix);
    ~AddedEventCaller();
    AddedEventCaller(const AddedEventCaller&) = delete;
    AddedEventCaller& operator=(const AddedEventCaller&) = delete;
    // The suffix in force on this thread; empty outside any scope.
    static const std::u16string& Suffix();

   private:
    std::u16string previous_;
  };

  uint32_t AddNewComputer(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  uint32_t AddNewComputerDbLite(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  uint32_t AddNewComputerDb(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeComputer(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeComputerDbLite(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeComputerDb(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  // Refused while a printer (removed ones too) is installed on the computer.
  bool RemoveComputer(uint32_t id);
  bool RemoveComputerDbLite(uint32_t id);
  bool RemoveComputerDb(uint32_t id);
  bool QuickGetComputer(int32_t id, UserComputerRecord& record);
  // Found, missing, or a read that failed: a failure is never taken for a missing row.
  Lookup FindComputer(int32_t id, UserComputerRecord& record);
  bool QuickGetComputerDbLite(int32_t id, UserComputerRecord& record);
  bool QuickGetComputerDb(int32_t id, UserComputerRecord& record);
  // Case of a-z ignored; the name bare or in UNC form; finds rows stored with up to four
  // leading backslashes. Removed rows are not filtered out.
  bool QuickGetComputerByName(std::u16string name, UserComputerRecord& record, uint32_t& id);
  Lookup FindComputerByName(std::u16string name, UserComputerRecord& record, uint32_t& id);
  bool QuickGetComputerDbLite(std::u16string name, UserComputerRecord& record, uint32_t& id);
  bool QuickGetComputerDb(std::u16string name, UserComputerRecord& record, uint32_t& id);
  // Empties the map, then every row (removed ones too); the first row of an ID wins.
  bool LoadComputers(std::map<uint32_t, UserComputerRecord>& computers);
  bool LoadComputersDbLite(std::map<uint32_t, UserComputerRecord>& computers);
  bool LoadComputersDb(std::map<uint32_t, UserComputerRecord>& computers);

  uint32_t AddNewUser(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  uint32_t AddNewUserDbLite(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  uint32_t AddNewUserDb(int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeUser(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeUserDbLite(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeUserDb(uint32_t id, int32_t groupId, int32_t quotaId, int32_t restrictionId, std::u16string name, int32_t enabled);
  bool RemoveUser(uint32_t id);
  bool RemoveUserDbLite(uint32_t id);
  bool RemoveUserDb(uint32_t id);
  bool QuickGetUser(int32_t id, UserComputerRecord& record);
  Lookup FindUser(int32_t id, UserComputerRecord& record);
  bool QuickGetUserDbLite(int32_t id, UserComputerRecord& record);
  bool QuickGetUserDb(int32_t id, UserComputerRecord& record);
  bool QuickGetUserByName(std::u16string name, UserComputerRecord& record, uint32_t& id);
  Lookup FindUserByName(std::u16string name, UserComputerRecord& record, uint32_t& id);
  bool QuickGetUserDbLite(std::u16string name, UserComputerRecord& record, uint32_t& id);
  bool QuickGetUserDb(std::u16string name, UserComputerRecord& record, uint32_t& id);
  bool LoadUsers(std::map<uint32_t, UserComputerRecord>& users);
  bool LoadUsersDbLite(std::map<uint32_t, UserComputerRecord>& users);
  bool LoadUsersDb(std::map<uint32_t, UserComputerRecord>& users);

  uint32_t AddNewGroup(uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled);
  uint32_t AddNewGroupDbLite(uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled);
  uint32_t AddNewGroupDb(uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled);
  // The groups of a job's user, computer and printer; a record whose ID has no row stays as given.
  // False when the database could not answer: a group not read is not a group without a row.
  bool QuickGetGroups(uint32_t id1, uint32_t id2, uint32_t id3, GroupRecord& g1, GroupRecord& g2, GroupRecord& g3);
  bool QuickGetGroupsDbLite(uint32_t id1, uint32_t id2, uint32_t id3, GroupRecord& g1, GroupRecord& g2, GroupRecord& g3);
  bool QuickGetGroupsDb(uint32_t id1, uint32_t id2, uint32_t id3, GroupRecord& g1, GroupRecord& g2, GroupRecord& g3);
  bool QuickGetGroup(int32_t id, GroupRecord& record);
  bool QuickGetGroupDbLite(int32_t id, GroupRecord& record);
  bool QuickGetGroupDb(int32_t id, GroupRecord& record);
  bool QuickGetGroupByName(std::u16string name, GroupRecord& record, uint32_t& id);
  Lookup FindGroupByName(std::u16string name, GroupRecord& record, uint32_t& id);
  bool QuickGetGroupDbLite(std::u16string name, GroupRecord& record, uint32_t& id);
  bool QuickGetGroupDb(std::u16string name, GroupRecord& record, uint32_t& id);
  bool LoadGroups(std::map<uint32_t, GroupRecord>& groups);
  bool LoadGroupsDbLite(std::map<uint32_t, GroupRecord>& groups);
  bool LoadGroupsDb(std::map<uint32_t, GroupRecord>& groups);
  bool ChangeGroup(uint32_t id, uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeGroupDbLite(uint32_t id, uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled);
  bool ChangeGroupDb(uint32_t id, uint32_t quotaId, uint32_t restrictionId, std::u16string name, int32_t enabled);
  // Refused while any printer, computer or user (removed ones too) belongs to the group.
  bool RemoveGroup(uint32_t id);
  bool RemoveGroupDbLite(uint32_t id);
  bool RemoveGroupDb(uint32_t id);
  // The group standing for the Windows group of the object's name; created (with a restriction
  // and a quota from the settings) when GroupAutoDiscovery and GroupUnknownRestrict are on. 0: none.
  uint32_t GetGroupIdByObjectName(const std::u16string& name);
  // The same with its look-ups' outcome: kMissing (id 0) when no group stands for it and none
  // was made, kFailed when a look-up could not be made (nothing is made then).
  Lookup FindGroupIdByObjectName(const std::u16string& name, uint32_t& id);

  bool AddNewAccessServers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level);
  bool AddNewAccessServersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level);
  bool AddNewAccessServersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level);
  bool ChangeAccessServers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog);
  bool ChangeAccessServersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog);
  bool ChangeAccessServersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog);
  bool LoadAccessServers(std::map<uint32_t, AccessAccountRecord>& accounts);
  bool LoadAccessServersDbLite(std::map<uint32_t, AccessAccountRecord>& accounts);
  bool LoadAccessServersDb(std::map<uint32_t, AccessAccountRecord>& accounts);
  bool AddNewAccessUsers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, std::u16string info);
  bool AddNewAccessUsersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, std::u16string info);
  bool AddNewAccessUsersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, std::u16string info);
  bool ChangeAccessUsers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog, std::u16string info);
  bool ChangeAccessUsersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog, std::u16string info);
  bool ChangeAccessUsersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog, std::u16string info);
  // The caller prepares the record; fields the row does not give keep the caller's values.
  bool QuickGetAccessUsers(int32_t id, AccessAccountRecord& record);
  bool QuickGetAccessUsersDbLite(int32_t id, AccessAccountRecord& record);
  bool QuickGetAccessUsersDb(int32_t id, AccessAccountRecord& record);
  bool LoadAccessUsers(std::map<uint32_t, AccessAccountRecord>& accounts);
  bool LoadAccessUsersDbLite(std::map<uint32_t, AccessAccountRecord>& accounts);
  bool LoadAccessUsersDb(std::map<uint32_t, AccessAccountRecord>& accounts);

  // The computers hosting a printer or holding a print-server account, added to the map (not
  // emptied first). False, the map untouched, when a load fails.
  bool LoadPrintServers(std::map<uint32_t, UserComputerRecord>& servers);

 private:
  // Shared by computers and users.
  uint32_t AddObject(const DirectoryTable& t, int32_t groupId, int32_t quotaId, int32_t restrictionId,
                     std::u16string name, int32_t enabled, bool lite);
  bool ChangeObject(const DirectoryTable& t, uint32_t id, int32_t groupId, int32_t quotaId,
                    int32_t restrictionId, std::u16string name, int32_t enabled, bool lite);
  bool MarkRemoved(const std::u16string& table, uint32_t id, const char* name, bool lite);
  bool GetObject(const DirectoryTable& t, int32_t id, UserComputerRecord& record, bool lite);
  Lookup FindObject(const DirectoryTable& t, int32_t id, UserComputerRecord& record, bool lite);
  Lookup GetObjectByName(const DirectoryTable& t, std::u16string name, UserComputerRecord& record,
                         uint32_t& id, bool lite);
  bool LoadObjects(const DirectoryTable& t, std::map<uint32_t, UserComputerRecord>& map, bool lite);
  // The table name of the groups in statements ("`Groups`", quoted, in ADO statements on MySQL).
  std::u16string GroupsTable(bool lite) const;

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

  // A change made to a copy of the settings record before it is saved.
  using SettingsChange = std::function<void(ServerSettings&)>;
  // Loads the record from the tables of the configured database (an SQLite read lease, or a
  // pooled read connection), then the registry-held values. Without a database, or when it
  // cannot be reached, only the registry is read and the record stays as Loaded as it was.
  // False when a configured database could not be read.
  bool LoadSettings();
  bool LoadSettingsDbLite();
  bool LoadSettingsDb();
  // Saves the current record (the registry values, then every key in one transaction on the
  // SQLite write lease or a pooled write connection). UpdateSettings saves a copy changed by
  // change, so that no other update is lost. Only a save that reached the tables publishes the
  // record; true then. Failures are reported through ReportError.
  bool SaveSettings();
  bool UpdateSettings(const SettingsChange& change);
  bool SaveSettingsDbLite(const SettingsChange& change = {});
  bool SaveSettingsDb(const SettingsChange& change = {});
  // One row outside the record (the registry for the keys held there): 1 or 0; "" when
  // nothing is found, after a failure or without a database.
  int SetStringToSettings(const std::u16string& key, const std::u16string& value);
  std::u16string GetStringFromSettings(const std::u16string& key);
  // The value at the index of the first key equal to key (case counts) that the values reach;
  // else the default.
  static std::u16string GetSettingValue(const std::vector<std::u16string>& keys,
                                        const std::vector<std::u16string>& values, const std::u16string& key,
                                        const std::u16string& defaultValue);
  ADOConn& GetADOConn() { return m_ADOConn; }

  // Records a failure as the engine's last error and appends it to the event log, unless it
  // is an SQLite report with code 0 or its text contains "not an error". With ReportExtError
  // set the text takes the long form with code, source file, function and line.
  void ReportError(const std::u16string& text, int32_t code, const char* file, const char* function, int32_t line);
  std::u16string GetLastErrorText() const;
  int32_t GetLastErrorCode() const;

  // In print-release mode (mode non-zero) a job that would print (1) is held for release (3).
  static int32_t ApplyReleaseStationMode(int32_t mode, int32_t verdict);

  // Adds the columns, indexes and tables of the schema scripts that the database lacks (a
  // database made by an older script or by the original system), in one transaction, and writes
  // an event line naming them. Nothing when all are there. Each step is judged by what the
  // catalogue holds, so a step left in part (an engine whose DDL commits statement by
  // statement, a server stopped in its middle) is made whole at the next run. False when the
  // database could not be brought up to date: reported, and an event line names the steps
  // still missing. ran, when given, is called after each statement the upgrade itself runs
  // (tests stop an upgrade there by throwing CADOException or sqlite3x::database_error).
  bool UpgradeSchema();
  bool UpgradeSchema(const std::function<void(const std::u16string& statement)>& ran);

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
  // Lets the job appends that wait for the write connection go first (see YieldWrite); the
  // clean-up calls it before each of its short write leases.
  void YieldDbLiteWrite();
  DbLiteRead LeaseDbLiteRead();

  // Print log, details and event logs
  // Every operation reports a database error through ReportError under its own name and returns
  // its failure value. The dispatchers (no DbLite/Db ending) fail without a report when no
  // database is configured.

  // Appends a print-log entry (its ID is ignored; DateID comes from DTime). The new row's id,
  // or 0 when no row was stored (a failed commit included).
  int32_t AppendToLogDbLite(const EntryRecord& entry);
  int32_t AppendToLogDb(const EntryRecord& entry);
  // Reads one entry; false, with the record untouched, when there is no such row.
  bool QuickGetEntry(int32_t id, EntryRecord& entry);
  Lookup FindEntry(int32_t id, EntryRecord& entry);
  bool QuickGetEntryDbLite(int32_t id, EntryRecord& entry);
  bool QuickGetEntryDb(int32_t id, EntryRecord& entry);
  // Writes Status and Reason of the record to the row; nothing else changes.
  bool ChangeEntry(int32_t id, EntryRecord entry);
  bool ChangeEntryDbLite(int32_t id, EntryRecord entry);
  bool ChangeEntryDb(int32_t id, EntryRecord entry);
  // Writes Status and Reason only while the row is still held (Status 2 or 3): the release
  // station's decisions, so that of two deciders racing for one job only the first one acts.
  // 1 when this call decided the row, 0 when it was not held (or is gone), -1 on a failure.
  int32_t DecideHeldEntry(int32_t id, int32_t status, int32_t reason);
  // The held entries the release sweep looks at: at most `cap` of them, oldest first (ID,
  // DTime, Status, Reason); with `skipSettled` those already given the release station's
  // reason are left out. False on a failure.
  struct HeldEntryState {
    int32_t ID = 0;
    time_t DTime = 0;
    int32_t Status = 0;
    int32_t Reason = 0;
  };
  bool GetHeldEntriesToSweep(int32_t cap, bool skipSettled, std::vector<HeldEntryState>& held);
  // The sweep's decisions in one transaction, each written only while its row is held and
  // would change; `changed` gets the IDs actually written. False (nothing written) on a failure.
  struct HeldDecision {
    int32_t ID = 0;
    int32_t Status = 0;
    int32_t Reason = 0;
  };
  bool DecideHeldEntries(const std::vector<HeldDecision>& decisions, std::vector<int32_t>& changed);
  // Deletes the row (under the lock "Entries"); its details row stays.
  bool RemoveLog(int32_t id);
  bool RemoveLogDbLite(int32_t id);
  bool RemoveLogDb(int32_t id);

  // The details row of an entry: the job's information document, with its JobGUID kept in an
  // indexed column for the look-up. Appends report failures only.
  void AppendToLogExtDbLite(int32_t id, std::u16string info);
  void AppendToLogExtDb(int32_t id, std::u16string info);
  bool QuickGetEntryExt(int32_t id, std::u16string& info);
  bool QuickGetEntryExtDbLite(int32_t id, std::u16string& info);
  bool QuickGetEntryExtDb(int32_t id, std::u16string& info);
  // The Info of the details rows of the entries that have one (NULL Info: none), in one read,
  // as QuickGetEntryExt reads them one by one.
  void QuickGetEntryExts(const std::vector<int32_t>& ids, std::map<int32_t, std::u16string>& infos);
  // Replaces the document; false when no row has the id (SQLite: also when it is empty). A row
  // whose GUID column was cleared (an entry given back) keeps it cleared.
  bool ChangeEntryExt(int32_t id, std::u16string info);
  bool ChangeEntryExtDbLite(int32_t id, std::u16string info);
  bool ChangeEntryExtDb(int32_t id, std::u16string info);
  bool RemoveLogExt(int32_t id);
  bool RemoveLogExtDbLite(int32_t id);
  bool RemoveLogExtDb(int32_t id);
  // The lowest entry id logged since `days` days ago whose document's first JobGUID element
  // equals the GUID exactly (case matters); 0 when none.
  int32_t QuickGetPrintID4JobGuid(std::u16string guid, int32_t days);
  int32_t QuickGetPrintID4JobGuidDbLite(std::u16string guid, int32_t days);
  int32_t QuickGetPrintID4JobGuidDb(std::u16string guid, int32_t days);
  // Whether the entry still answers for the job of that GUID in the look-ups by GUID: false for
  // an entry given back (GiveBackEntry) and for one of another job.
  bool EntryAnswersForJob(int32_t id, const std::u16string& guid);

  // The quota check of the job pipeline: given the six quotas of a job (user, computer,
  // printer, and the groups of those three), lists the quotas to charge with their balances
  // after the charge; 1 when a limited quota cannot cover the entry's Cost (nothing listed),
  // else 0. It may set the entry's Status and Reason in memory and writes nothing.
  using QuotaCheck = std::function<int32_t(const uint32_t (&ids)[6], const QuotaRecord (&quotas)[6],
                                           std::vector<uint32_t>& chargeIds,
                                           std::vector<QuotaRecord>& chargeRecords, EntryRecord& entry)>;
  // Charges a held job that the release sweep decided as printed (status 1, release mode on)
  // to the limited quotas of its user, computer, printer and their groups, unless the printer
  // is enabled and monitored; the quotas to charge come from CheckQuotas unless a check is
  // given. The entry's Charged flag is claimed by a conditional update first, so a job is charged at most once however often or concurrently this is called; the
  // balances change relatively, in one transaction. 1 when balances were written, else 0. The
  // stored Status and Reason of the entry never change here.
  int32_t ChargeDelayedJob(int32_t entryId, int32_t status, int32_t releaseMode);
  int32_t ChargeDelayedJob(int32_t entryId, int32_t status, int32_t releaseMode, const QuotaCheck& check);
  // The release station's decision on a held job with its charge: with release mode on, a job
  // released to print (status 1) is decided, its Charged flag claimed and its cost taken off
  // balances that still cover it, all in one transaction. A job whose charge does not go through
  // is refused instead (status 0, the reason of the quota that fell short) and never printed.
  // Other decisions are DecideHeldEntry's. kReleaseDecided, kReleaseRefused or
  // kReleaseNotDecided (not held any more, or a failure).
  static constexpr int32_t kReleaseNotDecided = 0, kReleaseDecided = 1, kReleaseRefused = 2;
  int32_t ReleaseHeldEntry(int32_t id, int32_t status, int32_t reason, int32_t releaseMode);
  int32_t ReleaseHeldEntry(int32_t id, int32_t status, int32_t reason, int32_t releaseMode, const QuotaCheck& check);
  // Reads what a printed held job is charged to (see ReleaseHeldEntry); false when nothing, with
  // overQuotaReason set when a balance no longer covers the job and readFailed set when its
  // groups or quotas could not be read.
  bool DelayedChargePlan(int32_t entryId, const QuotaCheck& check, EntryRecord& entry, std::vector<uint32_t>& chargeIds,
                         uint32_t (&ids)[6], int32_t* overQuotaReason = nullptr, bool* readFailed = nullptr);

  // Server and client event logs. The loads empty the list and read the events of the local
  // day of `day`; the cleans delete the events of the days before it.
  void AppendToEvent(std::u16string code, std::u16string info);
  // The same stamped with the given time (the workers' clock).
  void AppendToEventAt(std::u16string code, std::u16string info, time_t when);
  void AppendToEventDbLite(std::u16string code, std::u16string info, time_t when);
  void AppendToEventDb(std::u16string code, std::u16string info, time_t when);
  // The text as the event store keeps it (the SQLite back end shortens long texts).
  std::u16string StoredEventText(const std::u16string& info) const;
  bool LoadEvents(std::vector<EventRecord>& events, time_t day);
  bool LoadEventsDbLite(std::vector<EventRecord>& events, time_t day);
  bool LoadEventsDb(std::vector<EventRecord>& events, time_t day);
  bool LoadClientEvents(std::vector<ClientEventRecord>& events, time_t day);
  bool LoadClientEventsDbLite(std::vector<ClientEventRecord>& events, time_t day);
  bool LoadClientEventsDb(std::vector<ClientEventRecord>& events, time_t day);
  bool CleanEvents(time_t day);
  bool CleanEventsDbLite(time_t day);
  bool CleanEventsDb(time_t day);
  bool CleanClientEvents(time_t day);
  bool CleanClientEventsDbLite(time_t day);
  bool CleanClientEventsDb(time_t day);

  // Appends the entries of an object kind (0 none, 1 group, 2 user, 3 computer, 4 printer,
  // 5 print server, other: all) over the days of a period (0 today, 1 this week, 2 this month,
  // other: from..to; kind 0 with period 4: the newest entry only), oldest first.
  void GetEntries(int32_t kind, int32_t objectId, int32_t period, std::list<EntryRecord>& entries, time_t from,
                  time_t to);
  void GetEntriesDbLite(int32_t kind, int32_t objectId, int32_t period, std::list<EntryRecord>& entries, time_t from,
                        time_t to);
  void GetEntriesDb(int32_t kind, int32_t objectId, int32_t period, std::list<EntryRecord>& entries, time_t from,
                    time_t to);
  // Appends the ids of the newest `count` entries (held ones only: Status 2 or 3), newest first.
  void GetEntriesLastNum(uint32_t count, std::list<int32_t>& ids, int32_t heldOnly);
  void GetEntriesLastNumDbLite(uint32_t count, std::list<int32_t>& ids, int32_t heldOnly);
  void GetEntriesLastNumDb(uint32_t count, std::list<int32_t>& ids, int32_t heldOnly);
  // One page of the ids of the entries that pass the filters, sorted by id ("ASC", else
  // descending). On the server engines `total` gets the number of matching rows.
  void GetEntriesIDs(int32_t serverId, int32_t groupId, int32_t printerId, int32_t userId, int32_t computerId,
                     int32_t paperTypeId, int32_t pagesCompare, int32_t pages, int32_t useColor, int32_t color,
                     int32_t useDuplex, int32_t duplex, int32_t sizeCompare, int32_t size, int32_t costCompare,
                     CAmount cost, int32_t useStatus, int32_t status, int32_t useReason, int32_t reason,
                     int32_t period, time_t from, time_t to, std::u16string sort, int32_t page, int32_t pageSize,
                     int32_t& total, std::vector<int32_t>& ids);
  void GetEntriesIDsDbLite(const EntryIdFilter& filter, const std::u16string& sort, int32_t page, int32_t pageSize,
                           int32_t& total, std::vector<int32_t>& ids);
  void GetEntriesIDsDb(const EntryIdFilter& filter, const std::u16string& sort, int32_t page, int32_t pageSize,
                       int32_t& total, std::vector<int32_t>& ids);
  // Printed and rejected pages and cost per user (2), computer (3) or printer (4) over the days
  // from begin to end; the map is emptied first.
  bool LoadPrintInfo(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin, time_t end);
  bool LoadPrintInfoDbLite(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin, time_t end);
  bool LoadPrintInfoDb(std::map<int32_t, PrintInfoRecord>& info, int32_t kind, time_t begin, time_t end);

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
  // As QuickGetPaperType, telling a paper type not there from a database that did not answer.
  Lookup FindPaperType(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id);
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
  // As QuickGetPaperCost, telling a row not there from a database that did not answer.
  Lookup FindPaperCost(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id);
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
  Lookup FindPrinter(int32_t id, PrinterRecord& record, int32_t computerId = -1);
  bool QuickGetPrinterDbLite(int32_t id, PrinterRecord& record, int32_t computerId);
  bool QuickGetPrinterDb(int32_t id, PrinterRecord& record, int32_t computerId);
  bool QuickGetPrinterByName(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId);
  Lookup FindPrinterByName(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId);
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
  // As QuickGetPaidCard, telling a code not there from a database that did not answer.
  Lookup FindPaidCard(std::u16string code, PaidCardRecord& record, uint32_t& id);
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
  // The six quotas of a job; a record whose ID has no row stays as passed. False when the
  // database could not answer.
  bool QuickGetQuotas(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]);
  bool QuickGetQuotasDbLite(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]);
  bool QuickGetQuotasDb(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]);
  bool LoadQuotas(QuotaMap& map);
  // The rows of these quotas as LoadQuotas reads them; a missing ID is left out. False when the
  // database could not be read.
  bool LoadQuotaRows(const std::vector<uint32_t>& ids, QuotaMap& rows);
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
  // Plain text (translations unwrapped); the caller escapes it for where it goes.
  std::u16string GetQuotaDescription(const QuotaRecord& record) const;
  // The columns of one quota that a request names, and no other: the balance moves by
  // accountDelta (Account = Account + delta), so charges made since the caller read it still
  // count; the other columns are set when their flag is on. False when no row has the id.
  struct QuotaChange {
    bool account = false;
    int64_t accountDelta = 0;
    bool accountType = false;
    int32_t accountTypeValue = 0;
    bool isUpdate = false;
    int32_t isUpdateValue = 0;
    bool updateType = false;
    int32_t updateTypeValue = 0;
    bool updateMuch = false;
    CAmount updateMuchValue;
    bool updateWhen = false;
    int32_t updateWhenValue = 0;
    bool Any() const { return account || accountType || isUpdate || updateType || updateMuch || updateWhen; }
  };
  bool ChangeQuotaColumns(uint32_t id, const QuotaChange& change);
  bool ChangeQuotaColumnsDbLite(uint32_t id, const QuotaChange& change);
  bool ChangeQuotaColumnsDb(uint32_t id, const QuotaChange& change);
  // Deletes a quota or restriction row that no object names yet (the rows made for an object
  // whose creation failed). False on a store failure.
  bool RemoveQuota(uint32_t id);
  bool RemoveRestriction(uint32_t id);

  // Restrictions.
  uint32_t AddNewRestriction(int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver, float sizeMegOver,
                             int32_t isDocTitle, std::u16string docTitle, int32_t isColor, int32_t isDuplex);
  uint32_t AddNewRestrictionDbLite(const RestrictionRecord& row);
  uint32_t AddNewRestrictionDb(const RestrictionRecord& row);
  bool ChangeRestriction(uint32_t id, int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver, float sizeMegOver,
                         int32_t isDocTitle, std::u16string docTitle, int32_t isColor, int32_t isDuplex);
  bool ChangeRestrictionDbLite(uint32_t id, const RestrictionRecord& row);
  bool ChangeRestrictionDb(uint32_t id, const RestrictionRecord& row);
  // The six restrictions of a job; a record whose ID has no row stays as passed. False when
  // the database could not answer.
  bool QuickGetRestrictions(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]);
  bool QuickGetRestrictionsDbLite(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]);
  bool QuickGetRestrictionsDb(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]);
  bool LoadRestrictions(RestrictionMap& map);
  bool LoadRestrictionsDbLite(RestrictionMap& map);
  bool LoadRestrictionsDb(RestrictionMap& map);
  // Plain text like the quota's; the long form quotes the document-title filter.
  std::u16string GetRestrictionDescription(const RestrictionRecord& record) const;
  std::u16string GetRestrictionShortDescription(const RestrictionRecord& record) const;

  // Dashboard totals, day and comparison totals
  // Read-only sums over Entries: printed (Status 1) and rejected (Status 0) jobs; held ones (2,
  // 3) count in no page or cost total. Page totals are 32-bit (a larger sum reads as the 32-bit
  // limit); cost totals are 64-bit thousandths, since a log's cost passes 2^31 thousandths.
  // The dispatchers do nothing without a configured database; a twin that cannot reach its
  // database leaves its out-values as described; an error ends the operation, is reported
  // under the twin's name and keeps what was already written.
  //
  // The time of the earliest entry (now when there is none) and the pages of all printed and of
  // all rejected jobs. Both twins set now and zeros first.
  void GetPrintSavings(time_t& firstJob, int32_t& printedPages, int32_t& rejectedPages);
  void GetPrintSavingsDbLite(time_t& firstJob, int32_t& printedPages, int32_t& rejectedPages);
  void GetPrintSavingsDb(time_t& firstJob, int32_t& printedPages, int32_t& rejectedPages);
  // The pages printed strictly after `since`, narrowed by an object filter: 1 group, 2 user,
  // 3 computer, 4 printer, 5 print server, 10 paper type, 11 colour (id 0: black and white),
  // 12 duplex (id 0: simplex); any other kind: all entries.
  void GetPrintCounter(int32_t kind, int32_t id, time_t since, int32_t& pages);
  void GetPrintCounterDbLite(int32_t kind, int32_t id, time_t since, int32_t& pages);
  void GetPrintCounterDb(int32_t kind, int32_t id, time_t since, int32_t& pages);
  // Pages and cost of printed and of rejected jobs in a period (0 today, 1 this week, 2 this
  // month, 5 after `begin` with no end, other: the days begin..end), once with the filter of
  // GetPrintCounter and once over all entries.
  void GetEntriesInfoReport(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end,
                            int32_t& printedPages, int32_t& rejectedPages, int32_t& allPrintedPages,
                            int32_t& allRejectedPages, int64_t& printedCost, int64_t& rejectedCost,
                            int64_t& allPrintedCost, int64_t& allRejectedCost);
  void GetEntriesInfoReportDbLite(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end,
                                  int32_t& printedPages, int32_t& rejectedPages, int32_t& allPrintedPages,
                                  int32_t& allRejectedPages, int64_t& printedCost, int64_t& rejectedCost,
                                  int64_t& allPrintedCost, int64_t& allRejectedCost);
  void GetEntriesInfoReportDb(int32_t kind, int32_t id, int32_t period, time_t begin, time_t end,
                              int32_t& printedPages, int32_t& rejectedPages, int32_t& allPrintedPages,
                              int32_t& allRejectedPages, int64_t& printedCost, int64_t& rejectedCost,
                              int64_t& allPrintedCost, int64_t& allRejectedCost);
  // The totals of one day and of a comparison range of days. The day values are overwritten:
  // pages and cost of its printed and rejected jobs, and its distinct printers, users and
  // computers among all its entries (held ones too). The range values are added to: pages and
  // cost, and per day the distinct printers, users and computers with printed jobs (printer-,
  // user- and computer-days). With beforeTime set, only entries logged before the wall-clock
  // time of day of `day` count, on the day and on every day of the range.
  void GetEntriesInfoReport1(bool beforeTime, time_t day, time_t rangeBegin, time_t rangeEnd,
                             int32_t& dayPrintedPages, int32_t& dayRejectedPages, int64_t& dayPrintedCost,
                             int64_t& dayRejectedCost, int32_t& dayPrinters, int32_t& dayUsers,
                             int32_t& dayComputers, int32_t& rangePrintedPages, int32_t& rangeRejectedPages,
                             int64_t& rangePrintedCost, int64_t& rangeRejectedCost, int32_t& rangePrinterDays,
                             int32_t& rangeUserDays, int32_t& rangeComputerDays);
  void GetEntriesInfoReport1DbLite(bool beforeTime, time_t day, time_t rangeBegin, time_t rangeEnd,
                                   int32_t& dayPrintedPages, int32_t& dayRejectedPages, int64_t& dayPrintedCost,
                                   int64_t& dayRejectedCost, int32_t& dayPrinters, int32_t& dayUsers,
                                   int32_t& dayComputers, int32_t& rangePrintedPages, int32_t& rangeRejectedPages,
                                   int64_t& rangePrintedCost, int64_t& rangeRejectedCost,
                                   int32_t& rangePrinterDays, int32_t& rangeUserDays, int32_t& rangeComputerDays);
  void GetEntriesInfoReport1Db(bool beforeTime, time_t day, time_t rangeBegin, time_t rangeEnd,
                               int32_t& dayPrintedPages, int32_t& dayRejectedPages, int64_t& dayPrintedCost,
                               int64_t& dayRejectedCost, int32_t& dayPrinters, int32_t& dayUsers,
                               int32_t& dayComputers, int32_t& rangePrintedPages, int32_t& rangeRejectedPages,
                               int64_t& rangePrintedCost, int64_t& rangeRejectedCost, int32_t& rangePrinterDays,
                               int32_t& rangeUserDays, int32_t& rangeComputerDays);

  // Report series and background list readers
  //
  // One report over the print log: three maps under the same keys, ordered by key: x the
  // labels, y1 and y2 the values. kind 2 hours of the day, 3 users, 4 printers, 5 computers,
  // 6 print servers (the top lists greatest printed total first, at most `count` when count is
  // 1 or more), 7 rejected totals over time, any other kind printed and rejected totals over
  // time (the hours of a one-day span, else one point per calendar day keyed by its DateID).
  // The filter set is that of GetEntriesIDs; measure non-zero: pages, 0: cost. Values are
  // written as page counts or as amounts ("12.500"); sums are 64-bit. Without a database the
  // maps are left as they are; a database failure is reported and leaves what was filled.
  using ReportSeries = std::map<int32_t, std::u16string>;
  void GetEntriesReport(int32_t kind, int32_t serverId, int32_t groupId, int32_t printerId, int32_t userId,
                        int32_t computerId, int32_t paperTypeId, int32_t pagesCompare, int32_t pages,
                        int32_t useColor, int32_t color, int32_t useDuplex, int32_t duplex, int32_t sizeCompare,
                        int32_t size, int32_t costCompare, CAmount cost, int32_t useStatus, int32_t status,
                        int32_t useReason, int32_t reason, int32_t period, time_t from, time_t to, int32_t measure,
                        ReportSeries& x, ReportSeries& y1, ReportSeries& y2, int32_t count);
  void GetEntriesReportDbLite(int32_t kind, int32_t serverId, int32_t groupId, int32_t printerId, int32_t userId,
                              int32_t computerId, int32_t paperTypeId, int32_t pagesCompare, int32_t pages,
                              int32_t useColor, int32_t color, int32_t useDuplex, int32_t duplex,
                              int32_t sizeCompare, int32_t size, int32_t costCompare, CAmount cost, int32_t useStatus,
                              int32_t status, int32_t useReason, int32_t reason, int32_t period, time_t from,
                              time_t to, int32_t measure, ReportSeries& x, ReportSeries& y1, ReportSeries& y2,
                              int32_t count);
  void GetEntriesReportDb(int32_t kind, int32_t serverId, int32_t groupId, int32_t printerId, int32_t userId,
                          int32_t computerId, int32_t paperTypeId, int32_t pagesCompare, int32_t pages,
                          int32_t useColor, int32_t color, int32_t useDuplex, int32_t duplex, int32_t sizeCompare,
                          int32_t size, int32_t costCompare, CAmount cost, int32_t useStatus, int32_t status,
                          int32_t useReason, int32_t reason, int32_t period, time_t from, time_t to,
                          int32_t measure, ReportSeries& x, ReportSeries& y1, ReportSeries& y2, int32_t count);

  // The background list readers. Each runs once on a thread of its own: it copies its
  // parameter members when it starts, appends the rows it reads to the list its list member
  // points to (re-read, like every append, under the named lock "Entries": whoever reads or
  // repoints the list takes that lock too) and tests its stop event before every page of 20
  // rows. The entries reader lists the entries of a user (kind 2), computer (3), printer (4) or
  // of every object over a period, oldest first; the history reader lists the newest entries
  // first through its filters (-1: any), examining at most HistoryMaxRows rows.
  // The list belongs to the starter and must outlive the reader; the starter joins the reader
  // (StopGetEntries, StopGetHistory) before the engine ends.
  class ReaderStopEvent {  // manual-reset, tested without waiting
   public:
    void Set() { std::lock_guard<std::mutex> lock(m_); set_ = true; }
    void Reset() { std::lock_guard<std::mutex> lock(m_); set_ = false; }
    bool IsSet() const { std::lock_guard<std::mutex> lock(m_); return set_; }
   private:
    mutable std::mutex m_;
    bool set_ = false;
  };
  class ReaderThread;  // a joinable thread, joined when it ends
  ReaderStopEvent HistoryStopEvent;
  std::shared_ptr<ReaderThread> HistoryThread;  // null: none started
  int32_t HistoryUserId = -1;
  int32_t HistoryPrinterId = -1;  // with HistoryByServer set: the print server's computer id
  int32_t HistoryByServer = 0;
  int32_t HistoryComputerId = -1;
  int32_t HistoryMaxRows = 0;
  int32_t HistoryColorDuplex = 0;  // 1 colour entries only, 2 duplex entries only
  int32_t HistoryPaperTypeId = -1;
  std::u16string HistoryDocument;  // contained in the document name, case ignored; empty: any
  int32_t HistoryReason = -1;
  std::list<EntryRecord>* HistoryList = nullptr;
  time_t HistoryFrom = 0;  // only the dates of the two count
  time_t HistoryTo = 0;
  ReaderStopEvent EntriesStopEvent;
  std::shared_ptr<ReaderThread> EntriesThread;
  int32_t EntriesObjectKind = 0;
  int32_t EntriesObjectId = 0;
  int32_t EntriesPeriod = 3;  // 0 today, 1 this week, 2 this month, other EntriesFrom..EntriesTo
  std::list<EntryRecord>* EntriesList = nullptr;
  time_t EntriesFrom = 0;
  time_t EntriesTo = 0;
  // Thread entry routines: run the reader on the engine passed; always 0.
  static uint32_t ThreadGetEntries(void* engine);
  static uint32_t ThreadGetHistory(void* engine);
  uint32_t ThreadGetEntriesProc();
  uint32_t ThreadGetHistoryProc();
  // Start a reader on a new thread (the stop event reset first); false while the one started
  // before has not been stopped or waited for.
  bool StartGetEntries();
  bool StartGetHistory();
  // Signal the stop event and join the reader; nothing when none was started.
  void StopGetEntries();
  void StopGetHistory();
  // Join the reader without stopping it.
  void WaitGetEntries();
  void WaitGetHistory();

  // Print-log clean-up and database backups
  //
  // CleanImages empties the Images element of every details row (under the lock "EntriesExt");
  // true when every row was processed. CleanLogFiles removes the oldest days of the print log:
  // rule 2 or 4 keeps `days` days (details rows stay), any other rule keeps the newest days
  // whose estimated size stays within maxSizeMb (their details rows go too); then the events
  // before the cut-off day go and, on SQLite, the file is compacted. Failures are reported, and
  // CleanLogFiles then gives false (also without a database); nothing to remove is no failure.
  bool CleanImages();
  bool CleanImagesDbLite();
  bool CleanImagesDb();
  bool CleanLogFiles(int32_t rule, int32_t maxSizeMb, int32_t days);
  bool CleanLogFilesDbLite(int32_t rule, int32_t maxSizeMb, int32_t days);
  // The clock that ends each of the clean-up's write transactions after a short while (the
  // steady clock unless a test sets one); set before a clean-up starts.
  using CleanupClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetCleanupClock(CleanupClock clock) { m_cleanupClock = std::move(clock); }
  // Gives the SQLite file's free pages back in short steps; throws sqlite3x::database_error.
  void CompactDbLite();
  // Copies the SQLite log into the file: the bulk beside the writers, the rest on the write
  // lease, so the next write starts the log over. Used between the clean-up's transactions.
  void CheckpointDbLite();
  bool CleanLogFilesDb(int32_t rule, int32_t maxSizeMb, int32_t days);
  // Backups exist for SQLite only (the server databases keep their own); the Db twins do
  // nothing and give their empty result. BackupDatabase copies a consistent snapshot of the
  // live database into the backup folder without holding the write connection, so jobs keep
  // being logged; the file appears under its name (mode 0600) only once complete. True only
  // then, with `reply` set to the new backup's name as ListBackups gives it. `stopped`, when
  // given, is asked between the copy's steps: true ends the copy without a backup.
  bool BackupDatabase(std::u16string& reply, const std::function<bool()>& stopped = {});
  bool BackupDatabaseDbLite(std::u16string& reply, const std::function<bool()>& stopped = {});
  bool BackupDatabaseDb(std::u16string& reply);
  // The names (file names without ".s3db") of the regular "*.s3db" files in the backup folder,
  // sorted; true, also for a missing folder (empty list). The Db twin leaves the list as it is.
  bool ListBackups(std::vector<std::u16string>& names);
  bool ListBackupsDbLite(std::vector<std::u16string>& names);
  bool ListBackupsDb(std::vector<std::u16string>& names);
  // Their total size in bytes.
  int64_t GetBackupsSize();
  int64_t GetBackupsSizeDbLite();
  int64_t GetBackupsSizeDb();
  // Deletes the backup of that name; a name that ListBackups does not give is refused (false).
  bool DeleteBackup(std::u16string name);
  bool DeleteBackupDbLite(std::u16string name);
  bool DeleteBackupDb(std::u16string name);
  // The backup folder, ending in "/": "Backup" beside the program unless set. Set it before the
  // engine is shared between threads.
  std::string GetBackupFolder() const;
  void SetBackupFolder(std::string folder) { m_backupFolder = std::move(folder); }
  // Removes the temporary files of backups that a crash interrupted (run at the server's start,
  // when no backup is running).
  void RemoveBackupLeftovers();


  // Job pipeline: the fate of one reported job, its identification, and corrections of logged jobs
  //
  // Decides a connector's job and records it: identifies (and, with auto-discovery, creates)
  // print server, printer, user and computer, prices the job, tests it for a duplicate, against
  // the print-event script, the restrictions and the quotas, asks the user when the settings
  // say so, logs it and charges it, tells the user, and runs the script's OnPrint. Returns the
  // decision as an entry status (0 cancel, 1 print, 3 held for release; a duplicate gives the
  // stored status of the first). reason gets the entry's Reason, entryId the new entry's ID (0:
  // nothing logged), transform the job's <Transform> element in preprocess mode, which logs,
  // charges and tells nothing. A job whose entry could not be stored (the database failed, or
  // could not be reached) is neither charged nor decided: kJobNotStored, which the connector is
  // answered as a server out of reach; so is one whose identification could not be read.
  // reloadFlags gets a flag for each cache the run made
  // stale; none is cleared.
  // A job whose page count cannot be believed (below 0, above kMaxJobPages) is refused
  // without an entry or a charge, with an event line: kJobPagesUnbelievable, answered "cancel";
  // so is one whose count of copies cannot (below 1, above kMaxJobCopies): kJobCopiesUnbelievable.
  // OnPrint runs after the call returns (its outcome changes nothing of the job): it is queued
  // to the engine's PrintEventQueue, never waited for.
  // printerErrorText is not used. Database failures are reported by the operations called.
  static constexpr int32_t kJobNotStored = -1;
  static constexpr int32_t kJobPagesUnbelievable = -2;
  static constexpr int32_t kJobCopiesUnbelievable = -3;
  // A job whose cost the server cannot store (beyond kAmountLimit) is refused the same way.
  static constexpr int32_t kJobCostUnstorable = -4;
  // The queue of the print-event script's OnPrint runs, made with the first run.
  PrintEventQueue& PrintEvents();
  // Where the print-event script's runs are counted and told (event 13), made when first asked.
  ScriptRunLedger& ScriptRuns();
  // The way of every PrintSubst run (event 14 when its script is taken as failing and back).
  PrintSubstGate& PrintSubstRuns();
  // The server's stop: the OnPrint runs still queued or running are dropped, and every count of
  // the script's runs not told yet is told now. Jobs processed later still work.
  void StopPrintEventScripts();
  int32_t ProcessPrintJob(JOB_INFO_2W* job, std::u16string printServerName, int32_t& reason,
                          CacheReloadFlags& reloadFlags, std::list<ClientSession>& clients, std::u16string entryInfo,
                          int32_t& entryId, std::u16string& transform, int32_t preprocess, int32_t printerError,
                          const std::u16string& printerErrorText = {});
  // The identification steps of a run, in this order. Each may refuse the job (the run's
  // allowed flag cleared, Status 0, a reason code) and may create the object it looks for. A
  // look-up that could not be made sets the run's lookupFailed and ends the step, making nothing.
  void FindJobPrintServer(JobRunState& run, const std::u16string& printServerName);
  // True when the printer's jobs are ignored: the pipeline ends at once with 1.
  bool FindJobPrinter(JobRunState& run);
  void FindJobUser(JobRunState& run);
  void FindJobComputer(JobRunState& run);
  // Stores a job's entry, its details (unless info is empty) and takes the entry's Cost off
  // each listed quota (each quota once), all in one transaction. The new entry's ID, or 0 when
  // nothing was stored and nothing charged. With shortQuota, a limited quota is charged only
  // while its stored balance covers the cost: when one does not, nothing is stored, 0 comes
  // back and *shortQuota names that quota.
  // With logged: a job whose GUID (the info's JobGUID) the print server printServerId has
  // already logged is neither stored nor charged again: 0 comes back and *logged names the
  // entry it has. The test and the append are one transaction.
  int32_t AppendJobToLog(const EntryRecord& entry, const std::u16string& info, const std::vector<uint32_t>& chargeIds,
                         uint32_t* shortQuota = nullptr, uint32_t printServerId = 0, int32_t* logged = nullptr);
  int32_t AppendJobToLogDbLite(const EntryRecord& entry, const std::u16string& info,
                               const std::vector<uint32_t>& chargeIds, uint32_t* shortQuota = nullptr,
                               uint32_t printServerId = 0, int32_t* logged = nullptr);
  int32_t AppendJobToLogDb(const EntryRecord& entry, const std::u16string& info,
                           const std::vector<uint32_t>& chargeIds, uint32_t* shortQuota = nullptr,
                           uint32_t printServerId = 0, int32_t* logged = nullptr);
  // The entry logged for the job of this GUID on a printer of the print server, lowest id
  // first; 0 when there is none (or no database).
  int32_t FindLoggedJob(const std::u16string& guid, uint32_t printServerId);
  static int32_t FindLoggedJobOn(DirSql& sql, const std::u16string& guid, uint32_t printServerId);
  // Rewrites a logged job with what the connector reported after printing (page count, paper
  // name, colour) and moves the cost difference onto the quotas it was charged to. 1 when the
  // entry was rewritten, 0 when nothing was written.
  int32_t UpdateTotalPagesAndPapers(uint32_t id, int32_t totalPages, std::string paperName, int32_t color);
  // Sets a logged job's cost; a negative cost writes nothing and gives 1. 0: no entry, or the
  // write failed.
  int32_t UpdateCost(int32_t id, CAmount cost);
  // Logs the pages a network printer's counter shows and no connector reported. Always 1.
  int32_t AppendCounterEntry(int32_t printerId, int32_t pages, CAmount pagePrice);

  // Job pricing, restriction and quota checks, messages to the user
  //
  // The price of one page for the entry's colour and duplex: the settings' default, replaced
  // by the printer's paper cost when a row was found (paperCostId non-zero) and its price is
  // not 0, else by the paper type's when that is not 0. Loads the settings when not loaded.
  CAmount GetPageCost(const PaperTypeRecord& paperType, uint32_t paperCostId, const PaperCostRecord& paperCost,
                      const EntryRecord& entry);
  // Prices a job at intake from the printer's pricing mode and the device mode: sets the
  // entry's TotalPages (IntakePageCount), PaperTypeID, Copies, Color, Duplex and Cost, and
  // paperType to the paper type whose id PaperTypeID got (a record at its defaults, empty name,
  // when none). A monitored printer's job costs 0. False when a paper type or paper cost could
  // not be read: the cost is then no price of the job.
  bool CalculateJobCost(const PrinterRecord& printer, int32_t printerId, const JobDeviceMode& devMode,
                        int32_t totalPages, int32_t pagesPrinted, EntryRecord& entry, PaperTypeRecord& paperType);
  // Prices a logged job again after a correction: pages, colour and duplex as given, the chosen
  // paper type (length and per-page prices) and the named one (area). Per-sheet printers are
  // priced per page here.
  CAmount CalculateCorrectedCost(const PrinterRecord& printer, int32_t printerId, int32_t pages, int32_t color,
                                 int32_t duplex, const PaperTypeRecord& chosen, uint32_t chosenId,
                                 const PaperTypeRecord& named);
  // Tests the job against the restrictions of user, computer, printer, user group, computer
  // group and printer group, in that order, skipping ids of 0. The first broken limit sets the
  // entry's Reason (source base + kind) and Status 0 and gives 1; an entry that arrives with a
  // Reason already set is refused (Status 0) untested. 0: passed, entry untouched.
  static int32_t CheckRestrictions(const uint32_t (&ids)[6], const RestrictionRecord (&records)[6],
                                   EntryRecord& entry);
  // 1 when the title contains one of the ";"-separated patterns (trimmed; case of A-Z ignored).
  static int32_t MatchDocTitleFilter(std::u16string title, std::u16string patterns);
  // Tests the entry's Cost against the limited quotas (AccountType not 0) of user, computer,
  // printer, user group, computer group and printer group. Accepted (0): Reason 0, the lists
  // hold the quotas to charge with their balances less the cost; a group quota that is listed
  // already is not tested or listed again; a quota shared by user, computer or printer is listed
  // once per object with the same balance. Refused (1): Reason 10-15, Status 0, lists empty.
  // Writes nothing.
  static int32_t CheckQuotas(const uint32_t (&ids)[6], const QuotaRecord (&quotas)[6],
                             std::vector<uint32_t>& chargeIds, std::vector<QuotaRecord>& chargeRecords,
                             EntryRecord& entry);
  // Asks the user's desktop client whether the job may print and waits for the answer. True:
  // the client answered "yes", or no client answered and CancelPrintIfNoClientsPlus is off.
  bool AskClientPrint(ClientSessionList& clients, std::u16string userName, std::u16string computerName,
                      const EntryRecord& entry, PaperTypeRecord paperType, std::u16string user, CAmount userAmount,
                      std::u16string computer, CAmount computerAmount, std::u16string printer,
                      CAmount printerAmount, std::u16string userGroup, CAmount userGroupAmount,
                      std::u16string computerGroup, CAmount computerGroupAmount, std::u16string printerGroup,
                      CAmount printerGroupAmount);
  // Reports to the user's desktop client how the job was charged; false when there is no
  // client. The reply is not read.
  bool SendClientInfoPrint(ClientSessionList& clients, std::u16string userName, std::u16string computerName,
                           const EntryRecord& entry, PrinterRecord printer, PaperTypeRecord paperType);
  // Sends a notification text to the user's desktop client; false when there is no client.
  bool SendClientNotify(ClientSessionList& clients, std::u16string userName, std::u16string computerName,
                        const EntryRecord& entry, std::u16string text);
  // A message box in the computer's terminal session; false when it cannot be shown.
  bool SendSessionMessage(std::u16string computerName, std::u16string text);
  // The channel the client messages go through (null: TLS to port 1564, the certificate file
  // "clients.cert" beside the program when it exists).
  void SetClientMessageChannel(std::shared_ptr<ClientMessageChannel> channel);
  std::shared_ptr<ClientMessageChannel> GetClientMessageChannel() const;

 private:
  mutable std::mutex m_clientChannelMutex;                // guards m_clientChannel
  std::shared_ptr<ClientMessageChannel> m_clientChannel;  // null: the TLS default
  std::string m_backupFolder;  // empty: beside the program

  std::shared_ptr<DbLiteDatabase> CurrentDbLite();
  // Deletes the row of a print-log table by its id; failures are reported under `name`.
  bool DeleteLogRowDbLite(std::u16string_view table, int32_t id, const char* name);
  bool DeleteLogRowDb(std::u16string_view table, int32_t id, const char* name);
  // Runs use on the settings tables: the configured back end's, on the SQLite write lease or
  // a pooled write connection (write), else on a read lease. use gets `unreachable` when the
  // database cannot be reached, and null without a database.
  void UseSettingsDatabase(bool write, SettingsDatabase* unreachable,
                           const std::function<void(SettingsDatabase*)>& use);
  void UseSettingsDbLite(bool write, SettingsDatabase* unreachable, const std::function<void(SettingsDatabase*)>& use);
  void UseSettingsDb(bool write, SettingsDatabase* unreachable, const std::function<void(SettingsDatabase*)>& use);

  std::u16string m_liteFolder;  // LogPrintDirectory with "/"; only without a database or on SQLite
  std::u16string m_connString;  // DBConnString; only on a server database
  int32_t m_configured = 0;
  int32_t m_dbType = kDbNone;
  ADOConn m_ADOConn;
  SettingsStore m_settings;

  CleanupClock m_cleanupClock;                  // empty: the steady clock

  mutable std::mutex m_liteMutex;               // guards m_lite
  std::shared_ptr<DbLiteDatabase> m_lite;       // null until opened

  mutable std::mutex m_errorMutex;  // guards the last error
  std::u16string m_lastErrorText;
  int32_t m_lastErrorCode = 0;

  // MariaDB and MySQL index no UPPER(Name): whether a table's Name column ignores case, so that
  // its own index finds a name (read once per table from the catalogue).
  bool NameIndexServes(DirSql& sql, const std::u16string& table);
  std::mutex m_nameIndexMutex;                         // guards m_nameIndexServes
  std::map<std::u16string, bool> m_nameIndexServes;  // by table name

  std::mutex m_printEventsMutex;                   // guards the making of the three below
  std::unique_ptr<ScriptRunLedger> m_scriptRuns;   // null until first asked; outlives the two below
  std::unique_ptr<PrintSubstGate> m_printSubst;    // null until the first PrintSubst run
  std::unique_ptr<PrintEventQueue> m_printEvents;  // null until the first OnPrint run
};

// One line on a print-log entry for the debug trace: "Entry ID=%i, DateTime=%s, ..." with the
// time in the locale's "%c" form and the cost as its integer of thousandths.
std::u16string EntryRecordToText(const EntryRecord& entry);
