#include "Tolvane/SetupParams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/IniFile.h"

namespace {

constexpr const char16_t* kSection = u"params";

struct EngineName {
  SetupEngine engine;
  const char16_t* name;
};
constexpr EngineName kEngineNames[] = {{SetupEngine::SQLite, u"sqlite"},
                                       {SetupEngine::MySql, u"mysql"},
                                       {SetupEngine::PostgreSql, u"postgresql"},
                                       {SetupEngine::SqlServer, u"sqlserver"},
                                       {SetupEngine::Oracle, u"oracle"}};

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Removes every backslash, then turns a to z into capitals; other characters stay.
std::u16string ComputerNameOf(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\\') continue;
    out += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  }
  return out;
}

// A file that holds passwords: created for its owner only, and narrowed when it was wider.
bool KeepPrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::u16string SetupEngineName(SetupEngine engine) {
  for (const auto& e : kEngineNames)
    if (e.engine == engine) return e.name;
  return u"sqlite";
}

bool SetupEngineFromName(std::u16string_view name, SetupEngine& engine) {
  std::u16string lower;
  for (char16_t c : name) lower += LowerAscii(c);
  for (const auto& e : kEngineNames) {
    if (lower == e.name) {
      engine = e.engine;
      return true;
    }
  }
  return false;
}

const std::array<QuotaSettingKey, 18>& QuotaSettingKeys() {
  static const std::array<QuotaSettingKey, 18> keys = {{
      {u"DefUserQuotaAccountType", u"quota_user_limited", u"0"},
      {u"DefUserQuotaIsUpdate", u"quota_user_isupdate", u"1"},
      {u"DefUserQuotaUpdateType", u"quota_user_updatetype", u"0"},
      {u"DefUserQuotaUpdateWhen", u"quota_user_updatewhen", u"1"},
      {u"DefUserQuotaAccount", u"quota_user_account", u"50.00"},
      {u"DefUserQuotaUpdateMuch", u"quota_user_updatemuch", u"50.00"},
      {u"DefPrinterQuotaAccountType", u"quota_printer_limited", u"1"},
      {u"DefPrinterQuotaIsUpdate", u"quota_printer_isupdate", u"1"},
      {u"DefPrinterQuotaUpdateType", u"quota_printer_updatetype", u"0"},
      {u"DefPrinterQuotaUpdateWhen", u"quota_printer_updatewhen", u"1"},
      {u"DefPrinterQuotaAccount", u"quota_printer_account", u"200.00"},
      {u"DefPrinterQuotaUpdateMuch", u"quota_printer_updatemuch", u"200.00"},
      {u"DefComputerQuotaAccountType", u"quota_computer_limited", u"1"},
      {u"DefComputerQuotaIsUpdate", u"quota_computer_isupdate", u"1"},
      {u"DefComputerQuotaUpdateType", u"quota_computer_updatetype", u"0"},
      {u"DefComputerQuotaUpdateWhen", u"quota_computer_updatewhen", u"1"},
      {u"DefComputerQuotaAccount", u"quota_computer_account", u"50.00"},
      {u"DefComputerQuotaUpdateMuch", u"quota_computer_updatemuch", u"50.00"},
  }};
  return keys;
}

std::u16string CSetupParams::LogPath() const {
  size_t slash = paramsPath.rfind(u'/');
  return (slash == std::u16string::npos ? programFolder : paramsPath.substr(0, slash)) + u"/setup_log.txt";
}

std::u16string CSetupParams::SqlitePath() const {
  std::u16string folder = sqliteFolder.empty() ? programFolder + u"/Log" : sqliteFolder;
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  return folder + u"/velmora4.s3db";
}

std::u16string CSetupParams::ProgramFile(std::u16string_view name) const {
  return programFolder + u"/" + std::u16string(name);
}

const std::u16string& CSetupParams::QuotaValue(std::u16string_view setting) const {
  static const std::u16string none;
  const auto& keys = QuotaSettingKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (setting == keys[i].setting) return quotaValues[i];
  return none;
}

bool IsPlainDatabaseName(std::u16string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!letter(name[0])) return false;
  for (char16_t c : name)
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'_') return false;
  return true;
}

bool ReadSetupParams(const std::u16string& paramsPath, const std::u16string& programFolder, CSetupParams& params,
                     std::u16string& error) {
  CIniFile ini(paramsPath.c_str());
  params = CSetupParams();
  params.paramsPath = paramsPath;
  params.programFolder = programFolder;
  params.expressSetup = ini.GetUInt(kSection, u"express_setup", 0);
  params.installConnector = ini.GetUInt(kSection, u"install_connector", 0);
  params.sqlitedbExist = ini.GetUInt(kSection, u"sqlitedb_exist", 0);
  params.quotaMode = ini.GetUInt(kSection, u"quota_mode", 0);
  params.detailLog = ini.GetUInt(kSection, u"detail_log", 0);
  params.computerName = ComputerNameOf(ini.GetString(kSection, u"computer_name", u""));
  params.adminName = ini.GetString(kSection, u"admin_name", u"");
  params.serverPass = ini.GetString(kSection, u"server_pass", u"");
  params.adminPass = ini.GetString(kSection, u"admin_pass", u"");
  const auto& keys = QuotaSettingKeys();
  for (size_t i = 0; i < keys.size(); ++i) params.quotaValues[i] = ini.GetString(kSection, keys[i].key, keys[i].defaultText);

  const std::u16string engine = ini.GetString(kSection, u"express_dbtype", u"");
  if (!engine.empty() && !SetupEngineFromName(engine, params.engine)) {
    error = u"express_dbtype names no database engine: " + engine;
    return false;
  }
  params.connectionString = ini.GetString(kSection, u"express_connstring", u"");
  params.databaseName = ini.GetString(kSection, u"database_name", u"velmora4");
  if (!IsPlainDatabaseName(params.databaseName)) {
    error = u"database_name must be letters, digits and _ (starting with a letter, at most 63)";
    return false;
  }
  params.dropExisting = ini.GetUInt(kSection, u"drop_existing_database", 0);
  params.sqliteFolder = ini.GetString(kSection, u"sqlite_folder", u"");
  return true;
}

bool WriteSetupResult(const std::u16string& paramsPath, SetupEngine engine, const std::u16string* connectionString) {
  std::string path;
  try {
    path = WideToUtf8(paramsPath);
  } catch (...) {
    return false;
  }
  if (!KeepPrivate(path)) return false;
  CIniFile ini(paramsPath.c_str());
  if (!ini.WriteString(kSection, u"dbtype", SetupEngineName(engine).c_str())) return false;
  if (connectionString && !ini.WriteString(kSection, u"dbconnstring", connectionString->c_str())) return false;
  return true;
}
