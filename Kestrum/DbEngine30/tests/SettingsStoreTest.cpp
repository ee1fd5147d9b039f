#include "Kestrum/DbEngine30/SettingsSecrets.h"
#include "Kestrum/DbEngine30/SettingsStore.h"
#include "Kestrum/DbEngine30/SqliteSettingsDatabase.h"
#include "Kestrum/DbEngine30/tests/SettingsTestValues.h"

#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "dataaccess/sqlite3x.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Rows = std::vector<std::tuple<std::u16string, std::u16string, std::u16string>>;

// A store on a fresh SQLite database made by the shipped schema script (with its seed rows).
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
    std::ifstream script(VELMORA_SOURCE_DIR "/Tolvane/schema/SQLiteCreate.sql");
    std::stringstream sql;
    sql << script.rdbuf();
    connection_.open(Utf8ToWide(env_ / "velmora4.s3db"));
    ASSERT_EQ(connection_.executecallback(Utf8ToWide(sql.str()), nullptr, nullptr), SQLITE_OK);
  }

  Rows AllRows(bool withBig = true) {
    Rows rows;
    for (auto table : {u"Settings", u"SettingsBig"}) {
      if (!withBig && std::u16string_view(table) == u"SettingsBig") continue;
      sqlite3x::sqlite3_command command(connection_, u"SELECT SName, SValue FROM " + std::u16string(table) +
                                                         u" ORDER BY SName, SValue");
      auto cursor = command.executecursor();
      while (cursor.step()) rows.emplace_back(table, cursor.getstring(0), cursor.getstring(1));
    }
    return rows;
  }

  SettingsStore::ErrorReporter Capture() {
    return [this](const std::u16string& text, int32_t, const char*) { reports_.push_back(text); };
  }

  TestEnvironment env_;
  sqlite3x::sqlite3_connection connection_;
  SqliteSettingsDatabase db_{connection_};
  std::vector<std::u16string> reports_;
};

TEST_F(SettingsStoreTest, EmptyTablesGiveEveryDefault) {
  connection_.execute(u"DELETE FROM Settings");
  connection_.execute(u"DELETE FROM SettingsBig");
  SettingsStore store(Capture());
  store.Load(&db_);
  auto loaded = store.Get();
  EXPECT_EQ(loaded->Loaded, 1);
  ServerSettings expected;
  ApplySettingsRows(expected, {}, true);
  for (const auto& key : SettingsKeys()) {
    if (key.kind == SettingsKind::Time) continue;
    EXPECT_EQ(SettingsValueToText(*loaded, key), SettingsValueToText(expected, key))
        << std::string(key.name.begin(), key.name.end());
  }
  EXPECT_EQ(loaded->DefGraphType, 1);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SettingsStoreTest, EveryKeyRoundTrips) {
  SettingsStore store(Capture());
  store.Load(&db_);
  ASSERT_TRUE(store.Update(&db_, SetEveryKey));
  auto saved = store.Get();

  SettingsStore other(Capture());
  other.Load(&db_);
  auto loaded = other.Get();
  for (const auto& key : SettingsKeys()) {
    EXPECT_EQ(SettingsValueToText(*loaded, key), SettingsValueToText(*saved, key))
        << std::string(key.name.begin(), key.name.end());
  }
  EXPECT_EQ(loaded->ReportMailPassword, saved->ReportMailPassword);
  EXPECT_EQ(loaded->DefNotifyLowMessage, u"first\r\nsecond \\x\nthird");
  EXPECT_EQ(loaded->ImagesSaveExceptions, saved->ImagesSaveExceptions);
  EXPECT_NE(loaded->VelmoraServers.find(u"it's '' a"), std::u16string::npos);  // apostrophes kept as they were
  EXPECT_TRUE(reports_.empty());

  // One row per key.
  auto count = connection_.executeint(u"SELECT COUNT(*) FROM Settings") +
               connection_.executeint(u"SELECT COUNT(*) FROM SettingsBig");
  EXPECT_EQ(count, 164);
}

TEST_F(SettingsStoreTest, SaveKeepsRowsThatAreNotKeysOfTheRecord) {
  SettingsStore store(Capture());
  store.Load(&db_);
  EXPECT_EQ(store.SetStringToSettings(&db_, u"NetPrinter_Count_HP 4050", u"1234"), 1);
  EXPECT_EQ(store.SetStringToSettings(&db_, u"ImagesSaveCalcPagesExceptions", u"<x/>"), 1);
  connection_.execute(u"INSERT INTO Settings (SName, SValue) VALUES ('Transform', 'stale')");
  ASSERT_TRUE(store.Update(&db_, [](ServerSettings& s) { s.PrsMode = 1; }));
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"NetPrinter_Count_HP 4050"), u"1234");
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"ImagesSaveCalcPagesExceptions"), u"<x/>");
  EXPECT_EQ(connection_.executeint(u"SELECT COUNT(*) FROM SettingsBig WHERE SName = 'ImagesSaveCalcPagesExceptions'"), 1);
  // The record's keys have one row each, in their own table.
  EXPECT_EQ(connection_.executeint(u"SELECT COUNT(*) FROM Settings WHERE SName = 'Transform'"), 0);
  EXPECT_EQ(connection_.executeint(u"SELECT COUNT(*) FROM Settings WHERE SName = 'PrsMode'"), 1);
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"PrsMode"), u"1");
}

TEST_F(SettingsStoreTest, FailureInTheMiddleOfASaveChangesNothing) {
  SettingsStore store(Capture());
  store.Load(&db_);
  store.SetStringToSettings(&db_, u"NetPrinter_Count_P1", u"5");
  // The 150th row of the save is refused.
  connection_.execute(
      u"CREATE TRIGGER refuse BEFORE INSERT ON Settings WHEN NEW.SName = 'PrsWaitSeconds' "
      u"BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  Rows before = AllRows();
  auto snapshot = store.Get();

  EXPECT_FALSE(store.Update(&db_, [](ServerSettings& s) {
    SetEveryKey(s);
    s.ReportMailPassword = u"s3cret-pw";
  }));
  EXPECT_EQ(AllRows(), before);
  EXPECT_EQ(store.Get(), snapshot);  // the unsaved record is not published
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find(u"injected failure"), std::u16string::npos);
  EXPECT_NE(reports_[0].find(u"Key: PrsWaitSeconds"), std::u16string::npos);
}

TEST_F(SettingsStoreTest, MailPasswordNeverReachesAReport) {
  SettingsStore store(Capture());
  store.Load(&db_);
  connection_.execute(
      u"CREATE TRIGGER refuse BEFORE INSERT ON Settings WHEN NEW.SName = 'ReportMailPassword' "
      u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store.Update(&db_, [](ServerSettings& s) { s.ReportMailPassword = u"s3cret-pw"; }));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].find(u"s3cret-pw"), std::u16string::npos);
}

// The notifier document in the database carries no mail password; the password is in the key of
// secrets, whose folder and values file only their owner may read.
class MailPasswordStoreTest : public SettingsStoreTest {
 protected:
  std::u16string StoredNotifiers() {
    return connection_.executestring(u"SELECT SValue FROM SettingsBig WHERE SName = 'NotifyParams'");
  }
  std::string SecretsFolder() { return RegistryHiveFolder(HKEY_LOCAL_MACHINE) + "/Software/Brannoch/Velmora4/Secrets"; }
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(MailPasswordStoreTest, SaveKeepsThePasswordOutOfTheDatabase) {
  SettingsStore store(Capture());
  store.Load(&db_);
  const std::u16string password = u"pw-\u00e4&<\"x";
  ASSERT_TRUE(store.Update(&db_, [&](ServerSettings& s) {
    s.Notify.mailLogin = u"notify";
    s.Notify.mailPassword = password;
  }));
  std::u16string stored = StoredNotifiers();
  EXPECT_NE(stored.find(u"mailLogin=\"notify\""), std::u16string::npos);
  EXPECT_EQ(stored.find(u"mailPassword"), std::u16string::npos);
  for (const auto& row : AllRows()) EXPECT_EQ(std::get<2>(row).find(u"pw-"), std::u16string::npos);
  EXPECT_EQ(ModeOf(SecretsFolder()), 0700u);
  EXPECT_EQ(ModeOf(SecretsFolder() + "/.values"), 0600u);
  std::u16string secret;
  ASSERT_EQ(ReadMailPassword(secret), SecretRead::Found);
  EXPECT_EQ(secret, password);

  SettingsStore other(Capture());
  other.Load(&db_);
  EXPECT_EQ(other.Get()->Notify.mailPassword, password);
  // Unchanged, it is not written again; changed, it replaces the stored one.
  ASSERT_TRUE(other.Update(&db_, [](ServerSettings& s) { s.Notify.mailLogin = u"other"; }));
  ASSERT_TRUE(other.Update(&db_, [](ServerSettings& s) { s.Notify.mailPassword = u"second"; }));
  ASSERT_EQ(ReadMailPassword(secret), SecretRead::Found);
  EXPECT_EQ(secret, u"second");
  EXPECT_TRUE(reports_.empty());
}

// The report mail's password takes the same road: its row stays empty, the key of secrets holds
// it, and a password of the old form in the row is used until the next save moves it.
TEST_F(MailPasswordStoreTest, ReportMailPasswordIsKeptOutOfTheDatabaseToo) {
  auto row = [&] {
    return connection_.executestring(u"SELECT SValue FROM Settings WHERE SName = 'ReportMailPassword'");
  };
  connection_.execute(u"DELETE FROM Settings WHERE SName = 'ReportMailPassword'");
  connection_.execute(u"INSERT INTO Settings (SName, SValue) VALUES ('ReportMailPassword', 'old-report-pw')");
  SettingsStore store(Capture());
  store.Load(&db_);
  EXPECT_EQ(store.Get()->ReportMailPassword, u"old-report-pw");
  ASSERT_TRUE(store.Update(&db_, [](ServerSettings&) {}));
  EXPECT_EQ(row(), u"");
  std::u16string secret;
  ASSERT_EQ(ReadSecret(kReportMailPasswordSecret, secret), SecretRead::Found);
  EXPECT_EQ(secret, u"old-report-pw");

  ASSERT_TRUE(store.Update(&db_, [](ServerSettings& s) { s.ReportMailPassword = u"new-report-pw"; }));
  EXPECT_EQ(row(), u"");
  SettingsStore other(Capture());
  other.Load(&db_);
  EXPECT_EQ(other.Get()->ReportMailPassword, u"new-report-pw");
  // A single setting written by name goes to the key of secrets as well.
  EXPECT_EQ(other.SetStringToSettings(&db_, u"ReportMailPassword", u"third"), 1);
  EXPECT_EQ(row(), u"");
  EXPECT_EQ(other.GetStringFromSettings(&db_, u"ReportMailPassword"), u"third");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MailPasswordStoreTest, OldFormIsUsedAndMovedOutAtTheNextSave) {
  connection_.execute(u"DELETE FROM SettingsBig WHERE SName = 'NotifyParams'");
  connection_.execute(
      u"INSERT INTO SettingsBig (SName, SValue) VALUES ('NotifyParams', '<Notifiers version=\"4.2\"><Notify "
      u"type=\"NotifyToEmail\" status=\"on\" mailLogin=\"old\" mailPassword=\"old-pw\"/></Notifiers>')");
  SettingsStore store(Capture());
  store.Load(&db_);
  EXPECT_EQ(store.Get()->Notify.mailPassword, u"old-pw");
  EXPECT_FALSE(std::filesystem::exists(SecretsFolder()));
  ASSERT_TRUE(store.Update(&db_, [](ServerSettings&) {}));
  EXPECT_EQ(StoredNotifiers().find(u"old-pw"), std::u16string::npos);
  std::u16string secret;
  ASSERT_EQ(ReadMailPassword(secret), SecretRead::Found);
  EXPECT_EQ(secret, u"old-pw");
  SettingsStore other(Capture());
  other.Load(&db_);
  EXPECT_EQ(other.Get()->Notify.mailLogin, u"old");
  EXPECT_EQ(other.Get()->Notify.mailPassword, u"old-pw");
}

TEST_F(MailPasswordStoreTest, AFileOthersMayReadIsNotTrusted) {
  ASSERT_TRUE(StoreMailPassword(u"exposed-pw"));
  chmod((SecretsFolder() + "/.values").c_str(), 0644);
  SettingsStore store(Capture());
  store.Load(&db_);
  EXPECT_EQ(store.Get()->Notify.mailPassword, u"");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find(u"readable by others"), std::u16string::npos);
  EXPECT_EQ(reports_[0].find(u"exposed-pw"), std::u16string::npos);
  // A new password is written into a private file again.
  ASSERT_TRUE(store.Update(&db_, [](ServerSettings& s) { s.Notify.mailPassword = u"new-pw"; }));
  EXPECT_EQ(ModeOf(SecretsFolder() + "/.values"), 0600u);
}

TEST_F(MailPasswordStoreTest, PasswordThatCannotBeStoredSavesNothing) {
  SettingsStore store(Capture());
  store.Load(&db_);
  std::ofstream(SecretsFolder()) << "not a key";  // the key's folder cannot be made
  Rows before = AllRows();
  EXPECT_FALSE(store.Update(&db_, [](ServerSettings& s) {
    s.Notify.mailLogin = u"changed";
    s.Notify.mailPassword = u"lost-pw";
  }));
  EXPECT_EQ(AllRows(), before);
  EXPECT_EQ(store.Get()->Notify.mailPassword, u"");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find(u"Software\\Brannoch\\Velmora4\\Secrets"), std::u16string::npos);
  EXPECT_EQ(reports_[0].find(u"lost-pw"), std::u16string::npos);
}

TEST_F(SettingsStoreTest, PartialLoadIsNotLoadedAndCannotBeSaved) {
  connection_.execute(u"UPDATE Settings SET SValue = '7' WHERE SName = 'DefUserGroupID'");
  connection_.execute(u"DROP TABLE SettingsBig");  // reading fails after the Settings rows
  SettingsStore store(Capture());
  store.Load(&db_);
  auto loaded = store.Get();
  EXPECT_EQ(loaded->Loaded, 0);
  EXPECT_EQ(loaded->DefGrayCost.value, 20);  // still the built-in value
  EXPECT_EQ(reports_.size(), 1u);
  Rows before = AllRows(false);
  EXPECT_FALSE(store.Update(&db_, [](ServerSettings& s) { s.DefGrayCost.value = 1; }));
  EXPECT_EQ(AllRows(false), before);
  EXPECT_EQ(connection_.executestring(u"SELECT SValue FROM Settings WHERE SName = 'DefUserGroupID'"), u"7");
}

TEST_F(SettingsStoreTest, WithoutADatabaseOnlyTheRegistryIsUsed) {
  SettingsStore store(Capture());
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"fr");
  store.Load(nullptr);
  EXPECT_EQ(store.Get()->Loaded, 0);
  EXPECT_EQ(store.Get()->Lang, u"fr");
  EXPECT_EQ(store.Get()->DefGrayCost.value, 20);
  EXPECT_TRUE(store.Update(nullptr, [](ServerSettings& s) { s.MonitoringPeriod = 42; }));
  int period = 0;
  RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"MonitoringPeriod", period, 0);
  EXPECT_EQ(period, 42);
  EXPECT_EQ(store.SetStringToSettings(nullptr, u"WMText", u"x"), 0);
  EXPECT_EQ(store.GetStringFromSettings(nullptr, u"WMText"), u"");
  EXPECT_EQ(store.GetStringFromSettings(nullptr, u"CurrentVersion"), u"4.4.2201");
}

TEST_F(SettingsStoreTest, OneKeyOperations) {
  SettingsStore store(Capture());
  // Key texts and values are bound: quotes reach the table as they are.
  EXPECT_EQ(store.SetStringToSettings(&db_, u"Odd 'key'", u"it's ''quoted''"), 1);
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"Odd 'key'"), u"it's ''quoted''");
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"Missing"), u"");
  EXPECT_EQ(store.SetStringToSettings(&db_, u"DisableLogin", u"true"), 1);
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"DisableLogin"), u"0");
  EXPECT_EQ(store.SetStringToSettings(&db_, u"Lang", u"de"), 1);  // writes the record's language
  EXPECT_EQ(store.GetStringFromSettings(&db_, u"Lang"), u"en");
  EXPECT_EQ(connection_.executeint(u"SELECT COUNT(*) FROM Settings WHERE SName = 'Lang'"), 0);
  EXPECT_EQ(store.SetStringToSettings(&db_, u"ScriptCode", u"x"), 1);
  EXPECT_EQ(connection_.executeint(u"SELECT COUNT(*) FROM SettingsBig WHERE SName = 'ScriptCode'"), 1);
}

TEST_F(SettingsStoreTest, ReadersSeeWholeRecordsWhileSavesRun) {
  SettingsStore store(Capture());
  store.Load(&db_);
  auto mark = [](int i) {
    return [i](ServerSettings& s) {
      s.DefUserRestrictionPagesOver = i;
      s.DefGroupRestrictionPagesOver = i;
      s.WMText = u"mark " + IntToText(i);
    };
  };
  ASSERT_TRUE(store.Update(&db_, mark(-1)));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto s = store.Get();
        // Every save sets the three to the same number.
        if (s->DefUserRestrictionPagesOver != s->DefGroupRestrictionPagesOver ||
            s->WMText != u"mark " + IntToText(s->DefUserRestrictionPagesOver))
          ++torn;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    std::thread writer([&, i] { store.Update(&db_, mark(i)); });
    writer.join();
    if (i == 0) store.Load(&db_);  // a reload between saves publishes whole records too
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(store.Get()->DefGroupRestrictionPagesOver, 19);
}

}  // namespace
