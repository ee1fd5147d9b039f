#include "Kestrum/DbEngine30/SettingsStore.h"

#include "Kestrum/DbEngine30/SettingsSecrets.h"

#include "common/LogWriter.h"
#include "common/Registry.h"

#include <array>

namespace {

constexpr std::array<std::u16string_view, 7> kBigNames = {u"ScriptCode", u"NotifyParams", u"CustomLogoFileSource",
                                                          u"ImagesSaveExceptions", u"ImagesSaveCalcPagesExceptions",
                                                          u"News", u"Transform"};

void LogReport(const std::u16string& text, int32_t, const char*) { LogEventLine(text); }

}  // namespace

SettingsStore::SettingsStore() : SettingsStore(LogReport) {}

SettingsStore::SettingsStore(ErrorReporter reporter)
    : report_(std::move(reporter)), current_(std::make_shared<const ServerSettings>()) {}

std::shared_ptr<const ServerSettings> SettingsStore::Get() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

void SettingsStore::Publish(std::shared_ptr<const ServerSettings> settings) {
  std::lock_guard lock(current_mutex_);
  current_ = std::move(settings);
}

SettingsTable SettingsStore::TableOfKey(std::u16string_view key) {
  for (auto name : kBigNames)
    if (name == key) return SettingsTable::SettingsBig;
  return SettingsTable::Settings;
}

bool SettingsStore::IsRegistryKey(std::u16string_view key, bool reading) {
  if (key == u"Lang" || key == u"DisableLogin" || key == u"ReportExtError") return true;
  return reading && (key == u"CurrentVersion" || key == u"ProductDateBuild");
}

void SettingsStore::Load(SettingsDatabase* database) {
  std::lock_guard write(write_mutex_);
  auto settings = std::make_shared<ServerSettings>(*Get());
  if (database) {
    std::vector<SettingsRow> rows;
    SettingsDbError error;
    if (database->ReadAllRows(rows, error)) {
      // Only the stored settings give the password: a notifier document of the old form, then
      // the key of secrets below.
      settings->Notify.mailPassword.clear();
      ApplySettingsRows(*settings, rows, database->IsSqlite());
      settings->Loaded = 1;
    } else {
      report_(error.message, error.code, "CDbEngine::LoadSettings");
    }
  }
  ReadRegistrySettings(*settings);
  std::u16string password;
  switch (ReadMailPassword(password)) {
    case SecretRead::Found: settings->Notify.mailPassword = std::move(password); break;
    case SecretRead::NotPrivate:
      report_(u"The stored mail password is ignored: its registry file is readable by others (needs 0600)", -1,
              "CDbEngine::LoadSettings");
      break;
    case SecretRead::Missing: break;
  }
  Publish(std::move(settings));
}

bool SettingsStore::SaveLocked(ServerSettings copy, SettingsDatabase* database) {
  if (database && !copy.Loaded) {
    report_(u"Settings not saved: they were never loaded from the database", -1, "CDbEngine::SaveSettings");
    return false;
  }
  // The mail password goes to the key of secrets before the rows, which never carry it (a
  // stored document of the old form loses it here); a failed write of the rows puts the
  // stored one back.
  std::u16string stored;
  bool hadStored = ReadMailPassword(stored) == SecretRead::Found;
  const std::u16string& password = copy.Notify.mailPassword;
  bool storePassword = hadStored ? stored != password : !password.empty();
  if (storePassword && !StoreMailPassword(password)) {
    report_(u"Settings not saved: the mail password could not be stored in the registry key "
            u"HKEY_LOCAL_MACHINE\\" + std::u16string(kSecretsKey),
            -1, "CDbEngine::SaveSettings");
    return false;
  }
  std::vector<SettingsRow> rows = PrepareSettingsRows(copy);
  WriteRegistrySettings(copy);
  if (database) {
    SettingsDbError error;
    if (!database->ReplaceRows(rows, error)) {
      if (storePassword) StoreMailPassword(hadStored ? stored : std::u16string());
      report_(error.message, error.code, "CDbEngine::SaveSettings");
      return false;
    }
  }
  Publish(std::make_shared<const ServerSettings>(std::move(copy)));
  return true;
}

bool SettingsStore::Save(const ServerSettings& changed, SettingsDatabase* database) {
  std::lock_guard write(write_mutex_);
  return SaveLocked(changed, database);
}

bool SettingsStore::Update(SettingsDatabase* database, const std::function<void(ServerSettings&)>& change) {
  std::lock_guard write(write_mutex_);
  ServerSettings copy = *Get();
  change(copy);
  return SaveLocked(std::move(copy), database);
}

int SettingsStore::SetStringToSettings(SettingsDatabase* database, const std::u16string& key,
                                       const std::u16string& value) {
  if (key == u"Lang") return RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", Get()->Lang);
  if (key == u"DisableLogin")
    return RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", value == u"1" ? 1 : 0);
  if (key == u"ReportExtError") {
    uint32_t flag = value == u"1" ? 1 : 0;
    if (!RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ReportExtError", flag))
      RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ReportExtError", flag);
    return 1;
  }
  if (!database) return 0;
  SettingsDbError error;
  if (!database->ReplaceRows({{TableOfKey(key), key, value}}, error)) {
    report_(error.message, error.code, "CDbEngine::SetStringToSettings");
    return 0;
  }
  return 1;
}

std::u16string SettingsStore::GetStringFromSettings(SettingsDatabase* database, const std::u16string& key) {
  std::u16string value;
  if (key == u"Lang") {
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", value, u"en");
    return value;
  }
  if (key == u"CurrentVersion" || key == u"ProductDateBuild") {
    bool version = key == u"CurrentVersion";
    std::u16string_view def = version ? u"4.4.2201" : u"";
    if (!RegGetString(HKEY_LOCAL_MACHINE, kProductKey, version ? u"VelmoraVersion" : u"ProductDateBuild", value, def))
      RegGetString(HKEY_LOCAL_MACHINE, kConnectorKey, version ? u"VelmoraConnectorVersion" : u"ProductDateBuild",
                   value, def);
    return value;
  }
  if (key == u"DisableLogin" || key == u"ReportExtError") {
    int number = 0;
    if (!RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, key, number, 0) && key == u"ReportExtError")
      RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, key, number, 0);
    return number != 0 ? u"1" : u"0";
  }
  if (!database) return {};
  SettingsDbError error;
  if (!database->ReadOne(TableOfKey(key), key, value, error)) {
    report_(error.message, error.code, "CDbEngine::GetStringFromSettings");
    return {};
  }
  return value;
}
