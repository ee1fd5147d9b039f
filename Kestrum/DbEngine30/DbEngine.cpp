#include "Kestrum/DbEngine30/DbEngine.h"

#include "Kestrum/DbEngine30/AdoPooledConnection.h"
#include "common/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/database_error.h"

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

DbLiteWrite CDbEngine::LeaseDbLiteWrite() { return DbLiteWrite(CurrentDbLite()); }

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
