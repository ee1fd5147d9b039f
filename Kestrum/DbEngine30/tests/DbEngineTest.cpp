#include "Kestrum/DbEngine30/DbEngine.h"

#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "dataaccess/sqlite3x.h"

#include <filesystem>

using DbEngineTest = EngineTest;

TEST_F(DbEngineTest, TypeTextChoosesTheBackEnd) {
  struct Case {
    std::u16string type;
    int32_t code;
    int32_t configured;
    const char16_t* prefix;
  } cases[] = {
      {u"", 0, 0, u""},           {u"Flat", 0, 0, u""},        {u"access", 2, 1, u""},
      {u"sqlserver", 3, 1, u"N"}, {u"mysql", 4, 1, u""},       {u"oracle", 6, 1, u"N"},
      {u"postgresql", 7, 1, u"N"}, {u"SQLite", 0, 1, u""},     {u"odbc", 0, 1, u""},
  };
  SetValue(u"DBConnString", u"Driver={PostgreSQL Unicode};Server=127.0.0.1");
  for (const Case& c : cases) {
    SetValue(u"DBType", c.type);
    CDbEngine engine;
    SCOPED_TRACE(WideToUtf8(c.type));
    EXPECT_EQ(engine.GetDbType(), c.code);
    EXPECT_EQ(engine.IsDbConfigured(), c.configured);
    EXPECT_EQ(engine.GetNationalPrefix(), c.prefix);
    // A server database names its connection string; no database names the folder.
    EXPECT_EQ(engine.GetConnectionString(), c.configured ? u"Driver={PostgreSQL Unicode};Server=127.0.0.1"
                                                         : Utf8ToWide(logs_ + "/"));
    EXPECT_EQ(engine.EscapeSql(u"a\\b 'c'"), c.code == 4 ? u"a\\\\b 'c'" : u"a\\b 'c'");
    EXPECT_FALSE(engine.LoadDbLite(LiteFile()));
  }
  EXPECT_FALSE(std::filesystem::exists(logs_ + "/velmora4.s3db"));
}

TEST_F(DbEngineTest, SqliteOpensTheFileInTheLogFolder) {
  SetValue(u"DBType", u"sqlite");
  // The set-up wizard makes the file; the server never makes an empty one in its place.
  {
    CDbEngine engine;
    EXPECT_FALSE(engine.LoadDbLite(LiteFile()));
  }
  EXPECT_FALSE(std::filesystem::exists(logs_ + "/velmora4.s3db"));
  sqlite3x::sqlite3_connection(LiteFile()).close();
  for (std::string folder : {logs_, logs_ + "/"}) {
    SetValue(u"LogPrintDirectory", Utf8ToWide(folder));
    CDbEngine engine;
    EXPECT_EQ(engine.GetDbType(), 5);
    EXPECT_EQ(engine.GetDbLitePath(), LiteFile());
    // Configured: the connection string, which SQLite does not have.
    EXPECT_EQ(engine.GetConnectionString(), u"");
    EXPECT_TRUE(std::filesystem::exists(logs_ + "/velmora4.s3db"));
    auto db = engine.LeaseDbLiteRead();
    EXPECT_EQ(db->executestring(u"PRAGMA journal_mode"), u"wal");
  }
}

TEST_F(DbEngineTest, ProductVersionFallsBackToTheConnectorThenTheBuiltIn) {
  CDbEngine engine;
  EXPECT_EQ(engine.GetProductVersion(), u"4.4.2201");
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\VelmoraConnector4"));
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\VelmoraConnector4", u"VelmoraConnectorVersion",
                         u"4.5.1"),
            1);
  EXPECT_EQ(engine.GetProductVersion(), u"4.5.1");
  SetValue(u"VelmoraVersion", u"");
  EXPECT_EQ(engine.GetProductVersion(), u"");
}

TEST_F(DbEngineTest, ReportErrorKeepsAndLogsTheShortOrLongForm) {
  SetValue(u"DBType", u"sqlite");
  sqlite3x::sqlite3_connection(LiteFile()).close();
  CDbEngine engine;
  const std::u16string failure = u"UNIQUE constraint failed. Query: INSERT INTO Settings (SName, SValue) VALUES ('a','b')";

  engine.ReportError(failure, -1, "DbEngine.cpp", "CDbEngine::SaveSettingsDbLite", 120);
  EXPECT_EQ(engine.GetLastErrorText(), failure);
  EXPECT_EQ(engine.GetLastErrorCode(), -1);

  engine.GetSettingsStore().Update(nullptr, [](ServerSettings& s) { s.ReportExtError = 1; });
  engine.ReportError(failure, -1, "DbEngine.cpp", "CDbEngine::SaveSettingsDbLite", 120);
  const std::u16string longForm =
      failure + u", Code: 0xffffffff, File: DbEngine.cpp, Func: CDbEngine::SaveSettingsDbLite, Line: 120";
  EXPECT_EQ(engine.GetLastErrorText(), longForm);

  // A report too long for the long form's buffer is cut, not lost.
  engine.ReportError(std::u16string(2000, u'x'), -1, "f", "g", 1);
  EXPECT_EQ(engine.GetLastErrorText(), std::u16string(1023, u'x'));
  engine.GetSettingsStore().Update(nullptr, [](ServerSettings& s) { s.ReportExtError = 0; });

  // Kept, but not logged: "not an error", and an SQLite report with code 0.
  engine.ReportError(u"not an error", 21, "f", "g", 1);
  EXPECT_EQ(engine.GetLastErrorCode(), 21);
  engine.ReportError(u"zero", 0, "f", "g", 1);
  EXPECT_EQ(engine.GetLastErrorText(), u"zero");
  engine.ReportError(u"line one\r\nline two", -2147217843, "f", "g", 1);

  std::vector<std::u16string> expected = {failure, longForm, std::u16string(1023, u'x'), u"line oneline two"};
  EXPECT_EQ(LoggedTexts(), expected);
}

TEST_F(DbEngineTest, ServerDatabaseLogsCodeZero) {
  SetValue(u"DBType", u"postgresql");
  CDbEngine engine;
  engine.ReportError(u"zero", 0, "f", "g", 1);
  EXPECT_EQ(LoggedTexts(), std::vector<std::u16string>{u"zero"});
}

TEST(DbEngineHelpersTest, ReleaseStationMode) {
  EXPECT_EQ(CDbEngine::ApplyReleaseStationMode(1, 1), 3);
  EXPECT_EQ(CDbEngine::ApplyReleaseStationMode(1, 2), 2);
  EXPECT_EQ(CDbEngine::ApplyReleaseStationMode(0, 1), 1);
  EXPECT_EQ(CDbEngine::ApplyReleaseStationMode(5, 1), 3);
}

TEST(DbEngineHelpersTest, EntryRecordText) {
  EntryRecord entry;
  entry.ID = 42;
  entry.Cost.value = 1500;
  entry.Status = 1;
  std::u16string text = EntryRecordToText(entry);
  EXPECT_EQ(text.rfind(u"Entry ID=42, DateTime=", 0), 0u);
  EXPECT_NE(text.find(u", Cost=1500, Status=1, Reason=0"), std::u16string::npos);
}

TEST(DbEngineHelpersTest, DateToTime) {
  struct tm t {};
  t.tm_year = 100;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  time_t y2000 = mktime(&t);
  EXPECT_EQ(CDbEngine::DateToTime(CADODateTime::Null()), y2000);
  CADODateTime invalid(45108.0);
  invalid.SetStatus(CADODateTime::invalid);
  EXPECT_EQ(CDbEngine::DateToTime(invalid), y2000);

  t = {};
  t.tm_year = 123;
  t.tm_mon = 6;
  t.tm_mday = 1;
  t.tm_hour = 12;
  t.tm_min = 30;
  t.tm_sec = 15;
  t.tm_isdst = -1;
  EXPECT_EQ(CDbEngine::DateToTime(CADODateTime(2023, 7, 1, 12, 30, 15)), mktime(&t));
  EXPECT_EQ(CDbEngine::DateToTime(CADODateTime(-1.0)), 0);  // 1899
}
