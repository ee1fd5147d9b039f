// The settings record through the engine: the back end chosen from the registry, the engine's
// SQLite leases, the registry-held values, and what happens when the database is missing.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbEngine30/tests/SettingsTestValues.h"
#include "common/DebugTrace.h"
#include "platform/event/NamedEvent.h"

#include <filesystem>

namespace {

class SettingsEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
  }
  int Count(const std::u16string& sql) {
    sqlite3x::sqlite3_connection db(LiteFile());
    return db.executeint(sql);
  }
  static int RegDword(std::u16string_view key, std::u16string_view name) {
    int value = -1;
    RegGetDword(HKEY_LOCAL_MACHINE, key, name, value, -1);
    return value;
  }
};

TEST_F(SettingsEngineTest, EveryKeyRoundTripsThroughTheEngine) {
  CDbEngine engine;
  engine.LoadSettings();
  ASSERT_EQ(engine.GetServerSettings()->Loaded, 1);
  ASSERT_EQ(engine.SetStringToSettings(u"NetPrinter_Count_P1", u"12"), 1);
  ASSERT_TRUE(engine.UpdateSettings(SetEveryKey));
  auto saved = engine.GetServerSettings();
  EXPECT_EQ(RegDword(kProductKey, u"DefWhenCheckUpdate"), saved->DefWhenCheckUpdate);
  EXPECT_EQ(RegDword(kConnectorKey, u"AutoUpdate"), saved->AutoUpdate);

  CDbEngine other;
  other.LoadSettings();
  auto loaded = other.GetServerSettings();
  EXPECT_EQ(loaded->Loaded, 1);
  ExpectEveryKeyEqual(*loaded, *saved);
  EXPECT_EQ(other.GetStringFromSettings(u"NetPrinter_Count_P1"), u"12");
  EXPECT_EQ(other.GetStringFromSettings(u"WMText"), saved->WMText);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName = 'WMText'"), 1);

  // A plain save writes the record as it stands.
  ASSERT_TRUE(other.SaveSettings());
  CDbEngine third;
  third.LoadSettings();
  ExpectEveryKeyEqual(*third.GetServerSettings(), *saved);
}

TEST_F(SettingsEngineTest, OneKeyOperationsUseTheTablesOrTheRegistry) {
  CDbEngine engine;
  EXPECT_EQ(engine.SetStringToSettings(u"It's 'odd'", u"a '' b"), 1);
  EXPECT_EQ(engine.GetStringFromSettings(u"It's 'odd'"), u"a '' b");
  EXPECT_EQ(engine.SetStringToSettings(u"ImagesSaveCalcPagesExceptions", u"<x/>"), 1);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM SettingsBig WHERE SName = 'ImagesSaveCalcPagesExceptions'"), 1);
  EXPECT_EQ(engine.SetStringToSettings(u"DisableLogin", u"1"), 1);
  EXPECT_EQ(engine.GetStringFromSettings(u"DisableLogin"), u"1");
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName = 'DisableLogin'"), 0);
  EXPECT_EQ(engine.GetStringFromSettings(u"Missing"), u"");
}

TEST_F(SettingsEngineTest, ARecordNeverLoadedIsNotSaved) {
  CDbEngine engine;
  const int rows = Count(u"SELECT COUNT(*) FROM Settings");
  EXPECT_FALSE(engine.UpdateSettings([](ServerSettings& s) { s.DefUserQuotaAccount.value = 1; }));
  EXPECT_FALSE(engine.SaveSettings());
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings"), rows);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName = 'DefUserQuotaAccount' AND SValue = '50.0'"), 1);
  EXPECT_NE(engine.GetServerSettings()->DefUserQuotaAccount.value, 1);
}

TEST_F(SettingsEngineTest, UnreachableFileLeavesTheRecordNotLoadedUntilItCanBeOpened) {
  const std::string folder = env_ / "later";
  SetValue(u"LogPrintDirectory", Utf8ToWide(folder));  // not there yet: the file cannot be made
  SetValue(u"Lang", u"fr");
  CDbEngine engine;
  engine.LoadSettings();
  EXPECT_EQ(engine.GetServerSettings()->Loaded, 0);
  EXPECT_EQ(engine.GetServerSettings()->Lang, u"fr");
  EXPECT_EQ(engine.SetStringToSettings(u"WMText", u"x"), 0);
  EXPECT_EQ(engine.GetStringFromSettings(u"WMText"), u"");
  EXPECT_FALSE(engine.SaveSettings());

  std::filesystem::create_directory(folder);
  CreateDatabase(folder + "/velmora4.s3db");
  engine.LoadSettings();
  EXPECT_EQ(engine.GetServerSettings()->Loaded, 1);
  EXPECT_TRUE(engine.UpdateSettings([](ServerSettings& s) { s.WMText = u"now"; }));
  EXPECT_EQ(engine.GetStringFromSettings(u"WMText"), u"now");
}

TEST_F(SettingsEngineTest, WithoutADatabaseOnlyTheRegistryIsUsed) {
  SetValue(u"DBType", u"Flat");
  SetValue(u"Lang", u"de");
  CDbEngine engine;
  engine.LoadSettings();
  EXPECT_EQ(engine.GetServerSettings()->Loaded, 0);
  EXPECT_EQ(engine.GetServerSettings()->Lang, u"de");
  EXPECT_EQ(engine.SetStringToSettings(u"WMText", u"x"), 0);
  EXPECT_EQ(engine.GetStringFromSettings(u"WMText"), u"");
  EXPECT_EQ(engine.GetStringFromSettings(u"CurrentVersion"), u"4.4.2201");
  EXPECT_TRUE(engine.UpdateSettings([](ServerSettings& s) { s.MonitoringPeriod = 42; }));
  EXPECT_EQ(RegDword(kConnectorKey, u"MonitoringPeriod"), 42);
}

TEST_F(SettingsEngineTest, LoadWritesItsTraceLinesWhileTracingIsOn) {
  CDbEngine engine;
  auto trace = NamedEvent::Create(kTraceEventName, true);
  ASSERT_TRUE(trace);
  engine.LoadSettings();
  int lines = 0;
  for (const auto& text : LoggedTexts())
    if (text.rfind(u"Kestrum. Message from process ", 0) == 0 &&
        text.find(u"Function CDbEngine::LoadSettings.") != std::u16string::npos)
      ++lines;
  EXPECT_EQ(lines, 2);
}

TEST(GetSettingValueTest, FirstExactKeyThatHasAValue) {
  const std::vector<std::u16string> keys = {u"A", u"B", u"A", u"C"};
  const std::vector<std::u16string> values = {u"1", u"2", u"3"};
  const struct {
    const char16_t* key;
    const char16_t* expected;
  } cases[] = {
      {u"A", u"1"},  // the first of two
      {u"B", u"2"},
      {u"a", u"def"},  // case counts
      {u"C", u"def"},  // no value at its index
      {u"D", u"def"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CDbEngine::GetSettingValue(keys, values, c.key, u"def"), c.expected) << WideToUtf8NoThrow(c.key);
}

}  // namespace
