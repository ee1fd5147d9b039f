#include "Kestrum/DbEngine30/SettingsKeys.h"

#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Registry.h"
#include "common/Translation.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

std::u16string Text(const ServerSettings& s, std::u16string_view name) {
  const SettingsKey* key = FindSettingsKey(name);
  EXPECT_NE(key, nullptr) << std::string(name.begin(), name.end());
  return key ? SettingsValueToText(s, *key) : std::u16string();
}

TEST(SettingsKeysTest, TableHoldsEachKeyOnceInItsTable) {
  std::set<std::u16string_view> names;
  std::map<SettingsKind, int> kinds;
  int big = 0;
  for (const auto& key : SettingsKeys()) {
    EXPECT_TRUE(names.insert(key.name).second) << "duplicate key";
    ++kinds[key.kind];
    if (key.table == SettingsTable::SettingsBig) ++big;
  }
  EXPECT_EQ(names.size(), 164u);
  EXPECT_EQ(big, 6);
  EXPECT_EQ(kinds[SettingsKind::Amount], 18);
  EXPECT_EQ(kinds[SettingsKind::Integer], 59);
  EXPECT_EQ(kinds[SettingsKind::Flag], 51);
  EXPECT_EQ(kinds[SettingsKind::Real], 5);
  EXPECT_EQ(kinds[SettingsKind::Time], 1);
}

TEST(SettingsKeysTest, ConstructorSetsTheBuiltInValues) {
  TestEnvironment env;
  ServerSettings s;
  EXPECT_EQ(s.Loaded, 0);
  EXPECT_EQ(Text(s, u"DefGrayCost"), u"0.020");
  EXPECT_EQ(Text(s, u"DefPaperCostSheetDuplexDiscount"), u"250");
  EXPECT_EQ(Text(s, u"DefUserQuotaAccount"), u"100.000");
  EXPECT_EQ(Text(s, u"DefLogMaxSize"), u"100");
  EXPECT_EQ(Text(s, u"AllowNotify"), u"1");
  EXPECT_EQ(Text(s, u"WMGrayLevel"), u"0.7");
  EXPECT_EQ(Text(s, u"ClientPipe"), u"\\\\.\\pipe\\velmo22");
  EXPECT_EQ(s.ReportMailLastSend, TodayDateId());
  EXPECT_EQ(s.ScriptCode, s.ScriptCodeTemplate);  // still escaped
  EXPECT_NE(s.ScriptCode.find(u"function OnPrint("), std::u16string::npos);
  EXPECT_EQ(s.DefNotifyLowMessage.find(u"Current quota is getting low.\r\nPrinter - %P, Printers' Group - %PG,"), 0u);
  EXPECT_EQ(s.Notify.layout, u"top-right");
  EXPECT_EQ(s.Notify.timeout, 10000);
  EXPECT_EQ(s.Notify.CheckRunLogService, 0);
  EXPECT_EQ(s.Notify.CheckPrinterStatus, 1);
  EXPECT_EQ(s.Notify.NotifyToEmail, 0);
  EXPECT_EQ(s.Notify.mailSubject, u"Print Notify Message");
  EXPECT_NE(Text(s, u"NotifyParams").find(u"sent=\"2023-01-01 00:00:00.000\""), std::u16string::npos);
  EXPECT_TRUE(s.ImagesSaveExceptions.empty());
  EXPECT_EQ(s.Transform.TransfRedirects.size(), 1u);  // the built-in rules
  EXPECT_EQ(s.Lang, u"en");
  EXPECT_EQ(s.ProductVersion, u"4.4.2401");
  EXPECT_EQ(s.UserCookieAuth, 1);
  EXPECT_EQ(s.MonitoringPeriod, 10);
  EXPECT_TRUE(s.TranslationTableLoaded);
  EXPECT_EQ(Translate(s, u"no such key", u"fallback", false), u"fallback");
}

TEST(SettingsKeysTest, NoRowsGiveTheDefaultsWhenMissing) {
  TestEnvironment env;
  ServerSettings lite, server;
  ApplySettingsRows(lite, {}, true);
  ApplySettingsRows(server, {}, false);
  EXPECT_EQ(Text(lite, u"DefGrayCost"), u"0.080");
  EXPECT_EQ(Text(lite, u"DefUserQuotaAccount"), u"50.000");
  EXPECT_EQ(Text(lite, u"DefPrinterQuotaAccount"), u"100.000");
  EXPECT_EQ(Text(lite, u"DefUserQuotaAccountType"), u"1");
  EXPECT_EQ(Text(lite, u"DefLogMaxSize"), u"50");
  EXPECT_EQ(Text(lite, u"AllowScripting"), u"1");
  EXPECT_EQ(Text(lite, u"WMGrayLevel"), u"0.8");
  EXPECT_EQ(Text(lite, u"ReportMailLastSend"), u"20120101");
  EXPECT_EQ(Text(lite, u"DefGraphType"), u"1");
  // Every back end loads a missing key as the same default.
  for (const auto& key : SettingsKeys()) {
    if (key.kind == SettingsKind::Time) continue;
    EXPECT_EQ(SettingsValueToText(lite, key), SettingsValueToText(server, key)) << WideToUtf8(std::u16string(key.name));
  }
  EXPECT_EQ(Text(server, u"DefPaperCostSquareColorCost"), u"0.200");
  EXPECT_EQ(Text(lite, u"bReportMail"), u"0");
  EXPECT_EQ(Text(lite, u"ReportMailFreq"), u"0");
  EXPECT_EQ(Text(server, u"AllowScripting"), u"1");
  // The templates come back with real line breaks; the Transform default follows the flat keys.
  EXPECT_NE(lite.ScriptCode.find(u"/// Scripting Code\r\n"), std::u16string::npos);
  EXPECT_EQ(lite.Transform.ImagesIsSave, 1);
  EXPECT_EQ(lite.Transform.TransfImages.size(), 1u);
  EXPECT_TRUE(lite.Transform.TransfWatermarks.empty());
}

struct LoadCase {
  std::u16string name;    // the row's name
  std::u16string stored;  // the row's value
  std::u16string key;     // the key checked
  std::u16string loaded;  // its value as a save would write it afterwards
};

TEST(SettingsKeysTest, LoadRules) {
  TestEnvironment env;
  const LoadCase cases[] = {
      {u"PrsWaitSeconds", u"2", u"PrsWaitSeconds", u"180"},
      {u"PrsWaitSeconds", u"600", u"PrsWaitSeconds", u"600"},
      {u"PrsWaitSeconds", u"601", u"PrsWaitSeconds", u"180"},
      {u"PrsQueryPause", u"4", u"PrsQueryPause", u"10"},
      {u"PrsQueryPause", u"letters", u"PrsQueryPause", u"10"},
      {u"PrsPrintIfEndTime", u"-1", u"PrsPrintIfEndTime", u"2"},
      {u"WMFontSize", u"101", u"WMFontSize", u"12"},
      {u"WMBottomOffset", u"-5", u"WMBottomOffset", u"20"},
      {u"WMBottomOffset", u"100001", u"WMBottomOffset", u"20"},
      {u"WMLeftOffset", u"0", u"WMLeftOffset", u"0"},
      {u"WMLeftOffset", u"100000", u"WMLeftOffset", u"100000"},
      {u"WMGrayLevel", u"0.75", u"WMGrayLevel", u"0.7"},
      {u"WMGrayLevel", u"1", u"WMGrayLevel", u"0.7"},
      {u"WMGrayLevel", u"1.0", u"WMGrayLevel", u"1.0"},
      {u"WMFontType", u"arial", u"WMFontType", u"Helvetica"},
      {u"WMFontType", u"Times", u"WMFontType", u"Times"},
      {u"BackupMaxNumber", u"0", u"BackupMaxNumber", u"0"},
      {u"BackupMaxNumber", u"-3", u"BackupMaxNumber", u"-3"},
      {u"BackupMaxNumber", u"11", u"BackupMaxNumber", u"10"},
      {u"DefLogMaxSize", u"0", u"DefLogMaxSize", u"1"},
      {u"DefLogMaxDay", u"-4", u"DefLogMaxDay", u"1"},
      {u"DefGraphType", u"3", u"DefGraphType", u"1"},
      {u"UserAutoDiscovery", u"2", u"UserAutoDiscovery", u"0"},
      {u"UserAutoDiscovery", u"true", u"UserAutoDiscovery", u"0"},
      {u"UserAutoDiscovery", u"", u"UserAutoDiscovery", u"0"},
      {u"DefPrinterMonitored", u" 1", u"DefPrinterMonitored", u"1"},
      {u"DefGrayCost", u"", u"DefGrayCost", u"0.000"},
      {u"DefGrayCost", u" 0.10xyz", u"DefGrayCost", u"0.100"},
      {u"defgraycost", u"0.5", u"DefGrayCost", u"0.080"},
      {u" DefGrayCost ", u"0.5", u"DefGrayCost", u"0.080"},
      {u"DefUserRestrictionSizeMegOver", u"2.5e1", u"DefUserRestrictionSizeMegOver", u"25.000"},
      {u"DefUserGroupID", u"99999999999", u"DefUserGroupID", u"2147483647"},
      {u"ScriptCode", u"a\\nb\\qc\\r\\n", u"ScriptCode", u"\\=a\\nb\\\\qc\\r\\n"},
      {u"ScriptCode", u"\\=a\\\\nb\\r\\n", u"ScriptCode", u"\\=a\\\\nb\\r\\n"},
      {u"ViewLastAlert", u"2024-03-07 14:05:09", u"ViewLastAlert", u"2024-03-07 14:05:09"},
  };
  for (const auto& c : cases) {
    ServerSettings s;
    ApplySettingsRows(s, {{SettingsTable::Settings, c.name, c.stored}}, true);
    EXPECT_EQ(Text(s, c.key), c.loaded) << std::string(c.name.begin(), c.name.end()) << " = "
                                        << std::string(c.stored.begin(), c.stored.end());
  }
}

TEST(SettingsKeysTest, LoadKeepsWhatARejectedTextCannotReplace) {
  TestEnvironment env;
  ServerSettings s;
  s.ViewLastAlert = 12345;
  s.Notify.layout = u"kept";
  s.ImagesSaveExceptions = {{1, 2}};
  ApplySettingsRows(s,
                    {{SettingsTable::Settings, u"ViewLastAlert", u"not a time"},
                     {SettingsTable::SettingsBig, u"NotifyParams", u"<Notifiers version=\"4.1\"/>"},
                     {SettingsTable::SettingsBig, u"ImagesSaveExceptions", u"<broken"},
                     {SettingsTable::Settings, u"ScriptCode", u"x\\r\\ny"},
                     {SettingsTable::SettingsBig, u"ScriptCode", u"from big"},
                     {SettingsTable::Settings, u"WMText", u"first"},
                     {SettingsTable::Settings, u"WMText", u"second"}},
                    true);
  EXPECT_EQ(s.ViewLastAlert, 12345);
  EXPECT_EQ(s.Notify.layout, u"kept");
  EXPECT_EQ(s.ImagesSaveExceptions, (ImageExceptionList{{1, 2}}));
  EXPECT_EQ(s.ScriptCode, u"x\r\ny");  // the first row, escapes undone
  EXPECT_EQ(s.WMText, u"first");
}

TEST(SettingsKeysTest, SavePreparesValues) {
  TestEnvironment env;
  ServerSettings s;
  s.DefLogMaxSize = 0;
  s.DefLogMaxDay = -2;
  s.DefUserRestrictionDocTitle = std::u16string(300, u'a');
  s.DefGroupRestrictionDocTitle = std::u16string(255, u'b');
  s.VelmoraServers = std::u16string(253, u'c') + u"\U0001D11E" + u"dd";  // a pair across the cut
  s.DefNotifyLowMessage = std::u16string(220, u'x') + std::u16string(20, u'\n');
  s.ScriptCode = std::u16string(400, u's') + u"\r\n";
  s.UserAutoDiscovery = 2;
  std::map<std::u16string, std::u16string> rows;
  for (auto& row : PrepareSettingsRows(s)) rows[row.name] = row.value;
  EXPECT_EQ(rows.size(), 164u);
  EXPECT_EQ(s.DefLogMaxSize, 1);
  EXPECT_EQ(rows[u"DefLogMaxDay"], u"1");
  EXPECT_EQ(s.DefUserRestrictionDocTitle.size(), 254u);
  EXPECT_EQ(rows[u"DefUserRestrictionDocTitle"], s.DefUserRestrictionDocTitle);
  EXPECT_EQ(rows[u"DefGroupRestrictionDocTitle"].size(), 255u);
  EXPECT_EQ(s.VelmoraServers, std::u16string(253, u'c'));
  EXPECT_EQ(rows[u"DefNotifyLowMessage"].size(), 254u);
  EXPECT_EQ(s.DefNotifyLowMessage.size(), 240u);  // the record keeps its text
  EXPECT_EQ(rows[u"ScriptCode"].size(), 406u);
  EXPECT_EQ(rows[u"UserAutoDiscovery"], u"0");
}

// Script and message texts come back from a save and a load exactly as they were, whatever
// backslashes, escape-like sequences and line ends they hold; rows of the older form, which
// escaped only the line ends, still load.
TEST(SettingsKeysTest, MultiLineTextsComeBackAsSaved) {
  TestEnvironment env;
  const std::u16string texts[] = {
      u"var path = \"C:\\\\new\\\\report\";\r\nalert('a\\nb');",
      u"ends with a backslash \\",
      u"\\r\\n as letters, then a real line end\n",
      u"\\=looks like the mark",
  };
  for (const auto& text : texts) {
    ServerSettings saved;
    saved.ScriptCode = text;
    saved.DefNotifyExceededMessage = text;
    std::vector<SettingsRow> rows = PrepareSettingsRows(saved);
    ServerSettings loaded;
    ApplySettingsRows(loaded, rows, true);
    EXPECT_EQ(loaded.ScriptCode, text) << WideToUtf8(text);
    EXPECT_EQ(loaded.DefNotifyExceededMessage, text) << WideToUtf8(text);
  }
  ServerSettings old;
  ApplySettingsRows(old,
                    {{SettingsTable::SettingsBig, u"ScriptCode", u"a\\r\\nC:\\dir"},
                     {SettingsTable::Settings, u"DefNotifyLowMessage", u"Low.\\r\\nUser - %U"}},
                    true);
  EXPECT_EQ(old.ScriptCode, u"a\r\nC:\\dir");
  EXPECT_EQ(old.DefNotifyLowMessage, u"Low.\r\nUser - %U");
}

struct RegistryCase {
  const char* what;
  std::u16string product;    // value written under the product key ("" none)
  std::u16string connector;  // under the connector key ("" none)
  bool dword;
  uint32_t productValue, connectorValue;
  std::function<std::u16string(const ServerSettings&)> read;
  std::u16string expected;
};

std::u16string Num(int32_t v) { return IntToText(v); }

TEST(SettingsKeysTest, RegistryValuesWithTheirFallback) {
  const RegistryCase cases[] = {
      {"Lang missing", u"", u"", false, 0, 0, [](const ServerSettings& s) { return s.Lang; }, u"en"},
      {"Lang has no fallback", u"", u"Lang", false, 0, 0, [](const ServerSettings& s) { return s.Lang; }, u"en"},
      {"version from the connector", u"", u"VelmoraConnectorVersion", false, 0, 0,
       [](const ServerSettings& s) { return s.ProductVersion; }, u"connector"},
      {"version missing everywhere", u"", u"", false, 0, 0, [](const ServerSettings& s) { return s.ProductVersion; },
       u"4.4.2201"},
      {"date build from the connector", u"", u"ProductDateBuild", false, 0, 0,
       [](const ServerSettings& s) { return s.ProductDateBuild; }, u"connector"},
      {"period 0 reads 10", u"MonitoringPeriod", u"", true, 0, 0,
       [](const ServerSettings& s) { return Num(s.MonitoringPeriod); }, u"10"},
      {"period from the connector", u"", u"MonitoringPeriod", true, 0, 5,
       [](const ServerSettings& s) { return Num(s.MonitoringPeriod); }, u"5"},
      {"period missing", u"", u"", true, 0, 0, [](const ServerSettings& s) { return Num(s.MonitoringPeriod); }, u"10"},
      {"cookie auth missing", u"", u"", true, 0, 0, [](const ServerSettings& s) { return Num(s.UserCookieAuth); },
       u"1"},
      {"cookie auth 7 reads 1", u"UserCookieAuth", u"", true, 7, 0,
       [](const ServerSettings& s) { return Num(s.UserCookieAuth); }, u"1"},
      {"disable login only under the connector", u"", u"DisableLogin", true, 0, 1,
       [](const ServerSettings& s) { return Num(s.DisableLogin); }, u"0"},
      {"product key wins", u"EnablePJLMonitoring", u"EnablePJLMonitoring", true, 0, 1,
       [](const ServerSettings& s) { return Num(s.EnablePJLMonitoring); }, u"0"},
      {"ext error from the connector", u"", u"ReportExtError", true, 0, 3,
       [](const ServerSettings& s) { return Num(s.ReportExtError); }, u"1"},
  };
  for (const auto& c : cases) {
    TestEnvironment env;
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
    if (c.dword) {
      if (!c.product.empty()) RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, c.product, c.productValue);
      if (!c.connector.empty()) RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, c.connector, c.connectorValue);
    } else {
      if (!c.product.empty()) RegSetString(HKEY_LOCAL_MACHINE, kProductKey, c.product, u"product");
      if (!c.connector.empty()) RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, c.connector, u"connector");
    }
    ServerSettings s;
    ReadRegistrySettings(s);
    EXPECT_EQ(c.read(s), c.expected) << c.what;
  }
}

TEST(SettingsKeysTest, SaveWritesTheRegistryValues) {
  TestEnvironment env;
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);  // the product key is missing
  ServerSettings s;
  s.ReportExtError = 1;
  s.MonitoringPeriod = 30;
  s.AutoUpdate = 2;
  WriteRegistrySettings(s);
  int value = -1;
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ReportExtError", value, -1), 1);
  EXPECT_EQ(value, 1);
  RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"MonitoringPeriod", value, -1);
  EXPECT_EQ(value, 30);
  RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"AutoUpdate", value, -1);
  EXPECT_EQ(value, 0);

  RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
  s.Lang = u"de";
  WriteRegistrySettings(s);
  std::u16string lang;
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", lang, u"");
  EXPECT_EQ(lang, u"de");
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DefWhenCheckUpdate", value, -1), 1);
  EXPECT_EQ(value, 2);
}

}  // namespace
