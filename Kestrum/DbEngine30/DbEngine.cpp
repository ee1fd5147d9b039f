#include "Kestrum/DbEngine30/DbEngine.h"

#include "common/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/database_error.h"

#include <cmath>
#include <utility>

static constexpr std::u16string_view kProductKey = u"Software\\Brannoch\\Velmora4";
static constexpr std::u16string_view kConnectorKey = u"Software\\Brannoch\\VelmoraConnector4";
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

CDbEngine::CDbEngine() {
  m_ADOConn.SetOwner(this);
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
  if (m_settings.ReportExtError.load(std::memory_order_relaxed)) {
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

// Days since 1899-12-30 to a civil date (proleptic Gregorian).
static void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468 - 25569;  // to days since 0000-03-01, from days since 1899-12-30
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

time_t CDbEngine::DateToTime(double date, int32_t status) {
  if (status != 0) return TimeFromDateId(20000101);
  // The range of the variant date: years 100 to 9999.
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return 0;
  double whole = std::trunc(date);
  int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
  int64_t day = static_cast<int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    day += 1;
  }
  int y;
  unsigned m, d;
  CivilFromDays(day, y, m, d);
  if (y < 1900) return 0;
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = static_cast<int>(m) - 1;
  t.tm_mday = static_cast<int>(d);
  t.tm_hour = static_cast<int>(seconds / 3600);
  t.tm_min = static_cast<int>(seconds / 60 % 60);
  t.tm_sec = static_cast<int>(seconds % 60);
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
