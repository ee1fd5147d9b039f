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

namespace {

// The settings that live in the key of secrets, not in the database.
struct SecretSetting {
  std::u16string_view name;   // the value in the key of secrets
  std::u16string_view label;  // for reports
  std::u16string& (*field)(ServerSettings&);
};
const SecretSetting kSecretSettings[] = {
    {kMailPasswordSecret, u"mail password", [](ServerSettings& s) -> std::u16string& { return s.Notify.mailPassword; }},
    {kReportMailPasswordSecret, u"report mail password",
     [](ServerSettings& s) -> std::u16string& { return s.ReportMailPassword; }},
};

}  // namespace

void SettingsStore::Publish(std::shared_ptr<const ServerSettings> settings) {
  std::lock_guard lock(current_mutex_);
  if (current_ && settings->ScriptCode != current_->ScriptCode &&
      settings->ScriptGeneration <= current_->ScriptGeneration) {
    auto changed = std::make_shared<ServerSettings>(*settings);
    changed->ScriptGeneration = current_->ScriptGeneration + 1;
    settings = std::move(changed);
  }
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

bool SettingsStore::Load(SettingsDatabase* database) {
  std::lock_guard write(write_mutex_);
  auto settings = std::make_shared<ServerSettings>(*Get());
  bool read = false;
  if (database) {
    std::vector<SettingsRow> rows;
    SettingsDbError error;
    if (database->ReadAllRows(rows, error)) {
      // Only the stored settings give the password: a notifier document of the old form, then
      // the key of secrets below.
      settings->Notify.mailPassword.clear();
      ApplySettingsRows(*settings, rows, database->IsSqlite());
      settings->Loaded = 1;
      read = true;
    } else {
      report_(error.message, error.code, "CDbEngine::LoadSettings");
    }
  }
  ReadRegistrySettings(*settings);
  // A secret found in the key of secrets wins; without one, a value of the old form (in the
  // rows) stays in use until the next save moves it there.
  for (const SecretSetting& secret : kSecretSettings) {
    std::u16string text;
    switch (ReadSecret(secret.name, text)) {
      case SecretRead::Found: secret.field(*settings) = std::move(text); break;
      case SecretRead::NotPrivate:
        report_(u"The stored " + std::u16string(secret.label) +
                    u" is ignored: its registry file is readable by others (needs 0600)",
                -1, "CDbEngine::LoadSettings");
        break;
      case SecretRead::Missing: break;
    }
  }
  Publish(std::move(settings));
  return read;
}

bool SettingsStore::SaveLocked(ServerSettings copy, SettingsDatabase* database) {
  if (database && !copy.Loaded) {
    report_(u"Settings not saved: they were never loaded from the database", -1, "CDbEngine::SaveSettings");
    return false;
  }
  // The passwords go to the key of secrets before the rows, which never carry them (a stored
  // value of the old form is emptied here); a failed write of the rows puts the stored ones back.
  struct Stored {
    std::u16string before;
    bool had = false;
    bool changed = false;
  };
  std::vector<Stored> stored(std::size(kSecretSettings));
  auto restore = [&] {
    for (size_t i = 0; i < stored.size(); ++i)
      if (stored[i].changed) StoreSecret(kSecretSettings[i].name, stored[i].had ? stored[i].before : std::u16string());
  };
  for (size_t i = 0; i < stored.size(); ++i) {
    const SecretSetting& secret = kSecretSettings[i];
    Stored& s = stored[i];
    s.had = ReadSecret(secret.name, s.before) == SecretRead::Found;
    const std::u16string& text = secret.field(copy);
    if (s.had ? s.before == text : text.empty()) continue;
    if (!StoreSecret(secret.name, text)) {
      restore();
      report_(u"Settings not saved: the " + std::u16string(secret.label) +
                  u" could not be stored in the registry key HKEY_LOCAL_MACHINE\\" + std::u16string(kSecretsKey),
              -1, "CDbEngine::SaveSettings");
      return false;
    }
    s.changed = true;
  }
  std::vector<SettingsRow> rows = PrepareSettingsRows(copy);
  for (SettingsRow& row : rows)
    if (row.name == u"ReportMailPassword") row.value.clear();
  WriteRegistrySettings(copy);
  if (database) {
    SettingsDbError error;
    if (!database->ReplaceRows(rows, error)) {
      restore();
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
  // The report mail's password is a secret: it goes to the key of secrets, never into a row.
  if (key == u"ReportMailPassword") return StoreSecret(kReportMailPasswordSecret, value) ? 1 : 0;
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
  if (key == u"ReportMailPassword" && ReadSecret(kReportMailPasswordSecret, value) == SecretRead::Found) return value;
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
