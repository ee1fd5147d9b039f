// The set-up parameters file db_params.ini: what the installer asks of the wizard, and where
// the wizard leaves its result (the engine and the connection string of the new database).
#pragma once

#include <array>
#include <string>

// The engines a database can be set up on, with the names the result key "dbtype" uses.
enum class SetupEngine { SQLite, MySql, PostgreSql, SqlServer, Oracle };

// "sqlite", "mysql", "postgresql", "sqlserver", "oracle".
std::u16string SetupEngineName(SetupEngine engine);
// The engine of a name (any case); false when it names none.
bool SetupEngineFromName(std::u16string_view name, SetupEngine& engine);

// One of the eighteen default-quota settings and the key that fills it.
struct QuotaSettingKey {
  const char16_t* setting;     // SName in Settings
  const char16_t* key;         // key of db_params.ini
  const char16_t* defaultText;
};
// In the order the seed writes them.
const std::array<QuotaSettingKey, 18>& QuotaSettingKeys();

// Everything read from the file, once, at the start of a run.
struct CSetupParams {
  std::u16string paramsPath;    // the file itself
  std::u16string programFolder; // where the schema scripts and Log/ live, no trailing "/"

  unsigned expressSetup = 0;      // express_setup: 1 runs unattended
  unsigned installConnector = 0;  // install_connector
  unsigned quotaMode = 0;         // quota_mode
  unsigned sqlitedbExist = 0;     // sqlitedb_exist
  unsigned detailLog = 0;         // detail_log
  std::u16string computerName;    // computer_name, without "\", a-z in capitals
  std::u16string adminName;       // admin_name
  std::u16string serverPass;      // server_pass (plain; stored as its digest)
  std::u16string adminPass;       // admin_pass (plain; stored as its digest)
  std::array<std::u16string, 18> quotaValues;  // in QuotaSettingKeys() order

  // Unattended runs on other engines and places.
  SetupEngine engine = SetupEngine::SQLite;  // express_dbtype, "sqlite" when missing
  std::u16string connectionString;           // express_connstring: the server connection
  std::u16string databaseName = u"velmora4"; // database_name
  unsigned dropExisting = 0;                 // drop_existing_database: 1 may drop a database
  std::u16string sqliteFolder;               // sqlite_folder: the internal database's folder

  // "setup_log.txt" beside the parameters file (the program folder unless told otherwise)
  std::u16string LogPath() const;
  // sqlite_folder (or program folder + "/Log") + "/velmora4.s3db"
  std::u16string SqlitePath() const;
  // A file beside the program.
  std::u16string ProgramFile(std::u16string_view name) const;
  // The value of one quota setting by its SName.
  const std::u16string& QuotaValue(std::u16string_view setting) const;
};

// Reads the file (a missing file, section or key gives the defaults). programFolder is where
// the program's files are; the file is usually there too. False with a reason in `error` when
// a key holds a value the run cannot use (an unknown engine, a database name that is no plain
// identifier).
bool ReadSetupParams(const std::u16string& paramsPath, const std::u16string& programFolder, CSetupParams& params,
                     std::u16string& error);

// Writes the result keys under [params]: dbtype, and dbconnstring when given. The file holds
// passwords, so it is kept readable by its owner only. False when any write failed.
bool WriteSetupResult(const std::u16string& paramsPath, SetupEngine engine, const std::u16string* connectionString);

// Whether a database name can go into statements as it is: letters, digits and "_", starting
// with a letter, at most 63 characters.
bool IsPlainDatabaseName(std::u16string_view name);
