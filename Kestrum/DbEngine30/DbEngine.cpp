#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/jobs/PrintEventQueue.h"
#include "Kestrum/jobs/PrintSubstGate.h"
#include "Kestrum/jobs/ScriptRunLedger.h"

#include "Kestrum/DbEngine30/AdoPooledConnection.h"
#include "Kestrum/DbEngine30/AdoSettingsDatabase.h"
#include "Kestrum/DbEngine30/SqliteSettingsDatabase.h"
#include "dataaccess/ADOConnection.h"
#include "common/DebugTrace.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/database_error.h"

#include <optional>
#include <utility>

static constexpr std::u16string_view kDefaultVersion = u"4.4.2201";
static constexpr size_t kLongFormMax = 1023;  // the long form's buffer, less its terminator
static constexpr size_t kEntryTextMax = 510;

static int32_t TypeCodeOf(const std::u16string& type) {
  static const struct {
    std::u16string_view text;
    int32_t code;
  } kTypes[] = {{u"access", kDbAccess}, {u"sqlserver", kDbSqlServer}, {u"mysql", kDbMySql},
                {u"sqlite", kDbSqlite}, {u"oracle", kDbOracle},       {u"postgresql", kDbPostgreSql}};
  for (const auto& t : kTypes)
    if (type == t.text) return t.code;
  return kDbNone;
}

CDbEngine::CDbEngine()
    : m_settings([this](const std::u16string& text, int32_t code, const char* function) {
        ReportError(text, code, __FILE__, function, __LINE__);
      }) {
  m_ADOConn.SetOwner(this);
  m_ADOConn.SetConnectionFactory(std::make_shared<AdoConnectionFactory>());
  // Below the pool: a connection the pool's sweep closed opens again without a new log-in.
  CADOConnection::SetWarmSessions(true);
  std::u16string type;
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", type, u"");
  m_configured = (type.empty() || type == u"Flat") ? 0 : 1;
  m_dbType = TypeCodeOf(type);
  if (m_configured && m_dbType != kDbSqlite) {
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBConnString", m_connString, u"");
  } else {
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", m_liteFolder, u"");
    // A folder named the Windows way still names the same folder here.
    ReplaceAll(m_liteFolder, u"\\", u"/");
    if (!m_liteFolder.empty() && m_liteFolder.back() != u'/') m_liteFolder += u'/';
  }
  if (m_configured && m_dbType == kDbSqlite) LoadDbLite(GetDbLitePath());
}

CDbEngine::~CDbEngine() {
  // Its runs end first: none may outlive the engine that queued it.
  StopPrintEventScripts();
  m_printSubst.reset();
  m_scriptRuns.reset();  // its timer tells through this engine
  std::lock_guard<std::mutex> lock(m_liteMutex);
  m_lite.reset();
}

std::u16string CDbEngine::GetProductVersion() const {
  std::u16string version;
  if (!RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", version, kDefaultVersion))
    RegGetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", version, kDefaultVersion);
  return version;
}

std::u16string CDbEngine::GetNationalPrefix() const {
  return (m_dbType == kDbSqlServer || m_dbType == kDbOracle || m_dbType == kDbPostgreSql) ? u"N" : u"";
}

std::u16string CDbEngine::EscapeSql(const std::u16string& sql) const {
  std::u16string out = sql;
  if (m_dbType == kDbMySql) ReplaceAll(out, u"\\", u"\\\\");
  return out;
}

void CDbEngine::ReportError(const std::u16string& text, int32_t code, const char* file, const char* function,
                            int32_t line) {
  std::u16string kept = text;
  if (m_settings.Get()->ReportExtError) {
    kept = Format(u"%s, Code: 0x%08x, File: %s, Func: %s, Line: %i", text, static_cast<uint32_t>(code),
                  AnsiStringToWide(file ? file : ""), AnsiStringToWide(function ? function : ""), line);
    if (kept.size() > kLongFormMax) kept.resize(kLongFormMax);
  }
  {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_lastErrorCode = code;
    m_lastErrorText = kept;
  }
  if (m_configured && m_dbType == kDbSqlite && code == 0) return;
  if (kept.find(u"not an error") != std::u16string::npos) return;
  CLogWriter().WriteEventLine(kept);
}

std::u16string CDbEngine::GetLastErrorText() const {
  std::lock_guard<std::mutex> lock(m_errorMutex);
  return m_lastErrorText;
}

int32_t CDbEngine::GetLastErrorCode() const {
  std::lock_guard<std::mutex> lock(m_errorMutex);
  return m_lastErrorCode;
}

namespace {

// Stands for a configured database that cannot be reached, so that a save writes the registry
// values and then fails (and is reported) instead of passing for a saved record.
class UnreachableSettingsDatabase : public SettingsDatabase {
 public:
  explicit UnreachableSettingsDatabase(bool sqlite) : sqlite_(sqlite) {}
  bool IsSqlite() const override { return sqlite_; }
  bool ReadAllRows(std::vector<SettingsRow>&, SettingsDbError& error) override { return Fail(error); }
  bool ReplaceRows(const std::vector<SettingsRow>&, SettingsDbError& error) override { return Fail(error); }
  bool ReadOne(SettingsTable, const std::u16string&, std::u16string&, SettingsDbError& error) override {
    return Fail(error);
  }

 private:
  static bool Fail(SettingsDbError& error) {
    error.message = u"The database could not be reached; the settings were not written to it";
    error.code = -1;
    return false;
  }
  bool sqlite_;
};

CDbEngine::SettingsChange OrNothing(const CDbEngine::SettingsChange& change) {
  return change ? change : [](ServerSettings&) {};
}

}  // namespace

void CDbEngine::UseSettingsDatabase(bool write, SettingsDatabase* unreachable,
                                    const std::function<void(SettingsDatabase*)>& use) {
  if (!m_configured) return use(nullptr);
  if (m_dbType == kDbSqlite) return UseSettingsDbLite(write, unreachable, use);
  UseSettingsDb(write, unreachable, use);
}

void CDbEngine::UseSettingsDbLite(bool write, SettingsDatabase* unreachable,
                                  const std::function<void(SettingsDatabase*)>& use) {
  std::optional<DbLiteWrite> writer;
  std::optional<DbLiteRead> reader;
  if (LoadDbLite(GetDbLitePath())) {
    try {
      if (write)
        writer.emplace(LeaseDbLiteWrite());
      else
        reader.emplace(LeaseDbLiteRead());
    } catch (const sqlite3x::database_error&) {
      // Closed again since it was opened: as if it could not be opened.
    }
  }
  sqlite3x::sqlite3_connection* connection = writer ? &**writer : reader ? &**reader : nullptr;
  if (!connection) return use(unreachable);
  SqliteSettingsDatabase database(*connection);
  use(&database);
}

void CDbEngine::UseSettingsDb(bool write, SettingsDatabase* unreachable,
                              const std::function<void(SettingsDatabase*)>& use) {
  SetFreeConnOnExit lease(&m_ADOConn, m_dbType);
  lease.connection = write ? m_ADOConn.LoadDb4Write(m_connString) : m_ADOConn.LoadDb4Read(m_connString);
  CADODatabase* connection = lease.Database();
  if (!connection || !connection->IsOpen()) return use(unreachable);
  AdoSettingsDatabase database(*connection);
  use(&database);
  if (database.Failed()) lease.error = 1;  // the connection is discarded, not pooled again
}

bool CDbEngine::LoadSettings() {
  WriteDebugTrace(u"", u"", __FILE__, "CDbEngine::LoadSettings", __LINE__);
  bool loaded = true;
  if (!m_configured)
    m_settings.Load(nullptr);
  else if (m_dbType == kDbSqlite)
    loaded = LoadSettingsDbLite();
  else
    loaded = LoadSettingsDb();
  WriteDebugTrace(u"", u"", __FILE__, "CDbEngine::LoadSettings", __LINE__);
  return loaded;
}

bool CDbEngine::LoadSettingsDbLite() {
  bool loaded = false;
  UseSettingsDbLite(false, nullptr, [&](SettingsDatabase* database) { loaded = m_settings.Load(database); });
  return loaded;
}

bool CDbEngine::LoadSettingsDb() {
  bool loaded = false;
  UseSettingsDb(false, nullptr, [&](SettingsDatabase* database) { loaded = m_settings.Load(database); });
  return loaded;
}

bool CDbEngine::SaveSettings() { return UpdateSettings({}); }

bool CDbEngine::UpdateSettings(const SettingsChange& change) {
  if (!m_configured) return m_settings.Update(nullptr, OrNothing(change));
  return m_dbType == kDbSqlite ? SaveSettingsDbLite(change) : SaveSettingsDb(change);
}

bool CDbEngine::SaveSettingsDbLite(const SettingsChange& change) {
  UnreachableSettingsDatabase unreachable(true);
  bool saved = false;
  UseSettingsDbLite(true, &unreachable,
                    [&](SettingsDatabase* database) { saved = m_settings.Update(database, OrNothing(change)); });
  return saved;
}

bool CDbEngine::SaveSettingsDb(const SettingsChange& change) {
  UnreachableSettingsDatabase unreachable(false);
  bool saved = false;
  UseSettingsDb(true, &unreachable,
                [&](SettingsDatabase* database) { saved = m_settings.Update(database, OrNothing(change)); });
  return saved;
}

int CDbEngine::SetStringToSettings(const std::u16string& key, const std::u16string& value) {
  if (SettingsStore::IsRegistryKey(key, false)) return m_settings.SetStringToSettings(nullptr, key, value);
  int result = 0;
  UseSettingsDatabase(true, nullptr, [&](SettingsDatabase* database) {
    result = m_settings.SetStringToSettings(database, key, value);
  });
  return result;
}

std::u16string CDbEngine::GetStringFromSettings(const std::u16string& key) {
  if (SettingsStore::IsRegistryKey(key, true)) return m_settings.GetStringFromSettings(nullptr, key);
  std::u16string value;
  UseSettingsDatabase(false, nullptr,
                      [&](SettingsDatabase* database) { value = m_settings.GetStringFromSettings(database, key); });
  return value;
}

std::u16string CDbEngine::GetSettingValue(const std::vector<std::u16string>& keys,
                                          const std::vector<std::u16string>& values, const std::u16string& key,
                                          const std::u16string& defaultValue) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key && i < values.size()) return values[i];
  return defaultValue;
}

int32_t CDbEngine::ApplyReleaseStationMode(int32_t mode, int32_t verdict) {
  return (mode != 0 && verdict == 1) ? 3 : verdict;
}

bool CDbEngine::LoadDbLite(std::u16string path) {
  if (m_dbType != kDbSqlite) return false;
  std::lock_guard<std::mutex> lock(m_liteMutex);
  if (m_lite && m_lite->Path() == path && m_lite->IsOpen()) return true;
  // Operations still holding a lease on the old database finish on it; it closes after them.
  m_lite.reset();
  try {
    m_lite = std::make_shared<DbLiteDatabase>(path);
    return true;
  } catch (const sqlite3x::database_error& e) {
    ReportError(e.message(), -1, "DbEngine30", "CDbEngine::LoadDbLite", __LINE__);
    return false;
  }
}

std::shared_ptr<DbLiteDatabase> CDbEngine::CurrentDbLite() {
  std::shared_ptr<DbLiteDatabase> db;
  {
    std::lock_guard<std::mutex> lock(m_liteMutex);
    db = m_lite;
  }
  if (!db) throw sqlite3x::database_error(u"database is not open");
  return db;
}

// How long the clean-up stands aside for waiting job appends before its next batch.
static constexpr int kCleanupYieldMs = 50;

DbLiteWrite CDbEngine::LeaseDbLiteWrite() { return DbLiteWrite(CurrentDbLite()); }

void CDbEngine::YieldDbLiteWrite() {
  if (auto db = CurrentDbLite()) db->YieldWrite(kCleanupYieldMs);
}

DbLiteRead CDbEngine::LeaseDbLiteRead() { return DbLiteRead(CurrentDbLite()); }

void CDbEngine::TableChangeDbLite(std::u16string, int32_t) {}

void CDbEngine::TableChangeDb(std::u16string, int32_t) {}

time_t CDbEngine::DateToTime(const CADODateTime& date) {
  if (date.GetStatus() != CADODateTime::valid) return TimeFromDateId(20000101);
  ADODateFields fields;
  if (!date.GetFields(fields) || fields.year < 1900) return 0;
  struct tm t {};
  t.tm_year = fields.year - 1900;
  t.tm_mon = fields.month - 1;
  t.tm_mday = fields.day;
  t.tm_hour = fields.hour;
  t.tm_min = fields.minute;
  t.tm_sec = fields.second;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::u16string EntryRecordToText(const EntryRecord& entry) {
  char when[129] = "";
  struct tm local {};
  time_t t = entry.DTime;
  if (localtime_r(&t, &local) && strftime(when, sizeof when, "%c", &local) == 0) when[0] = '\0';
  std::u16string text =
      Format(u"Entry ID=%i, DateTime=%s, UserID=%i, ComputerID=%i, PrinterID=%i, PaperTypeID=%i, TotalPages=%i, "
             u"Color=%i, Duplex=%i, Cost=%i, Status=%i, Reason=%i",
             entry.ID, AnsiStringToWide(when), entry.UserID, entry.ComputerID, entry.PrinterID, entry.PaperTypeID,
             entry.TotalPages, entry.Color, entry.Duplex, entry.Cost.value, entry.Status, entry.Reason);
  if (text.size() > kEntryTextMax) text.resize(kEntryTextMax);
  return text;
}
