// The settings record through the engine on the PostgreSQL and MariaDB test services, each
// test in a database of its own made by the engine's shipped script.
#include "Kestrum/DbEngine30/AdoSettingsDatabase.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbEngine30/tests/SettingsTestValues.h"
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"

#include <tuple>

namespace {

using Rows = std::vector<std::tuple<std::u16string, std::u16string, std::u16string>>;

class AdoSettingsDbTest : public EngineTest, public ::testing::WithParamInterface<EngineServer> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
    ASSERT_NO_FATAL_FAILURE(server_.Create(GetParam(), "settings"));
    if (IsSkipped()) return;
    SetValue(u"DBType", GetParam().dbType);
    SetValue(u"DBConnString", server_.ConnectionString());
  }
  void TearDown() override { server_.Drop(); }
  bool IsPostgres() const { return GetParam().service == std::string("postgres"); }

  Rows AllRows() {
    Rows rows;
    for (const char16_t* table : {u"Settings", u"SettingsBig"}) {
      CADORecordset rs(&db_);
      EXPECT_TRUE(rs.Open(u"SELECT SName, SValue FROM " + std::u16string(table) + u" ORDER BY SName, SValue",
                          CADORecordset::openQuery));
      for (; !rs.IsEof(); rs.MoveNext()) {
        std::u16string name, value;
        rs.GetFieldValue(0, name);
        if (!rs.IsFieldNull(1)) rs.GetFieldValue(1, value);
        rows.emplace_back(table, name, value);
      }
    }
    return rows;
  }
  int Count(const std::u16string& sql) {
    CADORecordset rs(&db_);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery));
    long n = -1;
    EXPECT_TRUE(rs.GetFieldValue(0, n));
    return static_cast<int>(n);
  }

  ServerDatabase server_;
  CADODatabase& db_ = server_.Db();
};

TEST_P(AdoSettingsDbTest, EveryKeyRoundTripsAndForeignRowsSurvive) {
  CDbEngine engine;
  engine.LoadSettings();
  ASSERT_EQ(engine.GetServerSettings()->Loaded, 1);
  // A seeded row loads through the engine.
  EXPECT_EQ(engine.GetServerSettings()->DefPrinterQuotaAccount.value, 100000);
  ASSERT_EQ(engine.SetStringToSettings(u"NetPrinter_Count_HP 4050", u"1234"), 1);
  ASSERT_EQ(engine.SetStringToSettings(u"ImagesSaveCalcPagesExceptions", u"<x/>"), 1);
  db_.Execute(u"INSERT INTO Settings (SName, SValue) VALUES ('Transform', 'stale')");
  ASSERT_TRUE(engine.UpdateSettings(SetEveryKey)) << WideToUtf8NoThrow(engine.GetLastErrorText());
  auto saved = engine.GetServerSettings();

  CDbEngine other;
  other.LoadSettings();
  auto loaded = other.GetServerSettings();
  EXPECT_EQ(loaded->Loaded, 1);
  ExpectEveryKeyEqual(*loaded, *saved);
  EXPECT_EQ(loaded->ReportMailPassword, saved->ReportMailPassword);
  EXPECT_EQ(loaded->DefNotifyLowMessage, u"first\r\nsecond \\x\nthird");
  EXPECT_EQ(loaded->ImagesSaveExceptions, saved->ImagesSaveExceptions);
  EXPECT_NE(loaded->VelmoraServers.find(u"it's '' a"), std::u16string::npos);  // stored as it was

  // One row per key, in its own table; the rows of other names stay.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName NOT LIKE 'NetPrinter_Count_%'") +
                Count(u"SELECT COUNT(*) FROM SettingsBig WHERE SName <> 'ImagesSaveCalcPagesExceptions'"),
            164);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName = 'Transform'"), 0);
  EXPECT_EQ(other.GetStringFromSettings(u"NetPrinter_Count_HP 4050"), u"1234");
  EXPECT_EQ(other.GetStringFromSettings(u"ImagesSaveCalcPagesExceptions"), u"<x/>");
  EXPECT_EQ(other.GetStringFromSettings(u"WMText"), saved->WMText);
}

TEST_P(AdoSettingsDbTest, OneKeyValuesAreBoundAndLoadedNamesTrimmed) {
  CDbEngine engine;
  EXPECT_EQ(engine.SetStringToSettings(u"Odd 'key'", u"it's ''quoted'' \\ \u00e9"), 1);
  EXPECT_EQ(engine.GetStringFromSettings(u"Odd 'key'"), u"it's ''quoted'' \\ \u00e9");
  EXPECT_EQ(engine.SetStringToSettings(u"Odd 'key'", u""), 1);
  EXPECT_EQ(engine.GetStringFromSettings(u"Odd 'key'"), u"");
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName = 'Odd ''key'''"), 1);
  EXPECT_EQ(engine.GetStringFromSettings(u"Missing"), u"");

  // Rows written by hand with white space round the name and the value still load.
  db_.Execute(u"INSERT INTO Settings (SName, SValue) VALUES ('  WMText ', ' padded  ')");
  db_.Execute(u"INSERT INTO Settings (SName, SValue) VALUES ('', 'nameless')");
  engine.LoadSettings();
  EXPECT_EQ(engine.GetServerSettings()->Loaded, 1);
  EXPECT_EQ(engine.GetServerSettings()->WMText, u"padded");
}

TEST_P(AdoSettingsDbTest, FailureInTheMiddleOfASaveChangesNothing) {
  CDbEngine engine;
  engine.LoadSettings();
  ASSERT_EQ(engine.SetStringToSettings(u"NetPrinter_Count_P1", u"5"), 1);
  // The database refuses one row well inside the save.
  if (IsPostgres()) {
    db_.Execute(
        u"CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN "
        u"IF NEW.SName = 'PrsWaitSeconds' THEN RAISE EXCEPTION 'injected failure'; END IF; RETURN NEW; "
        u"END $$ LANGUAGE plpgsql");
    db_.Execute(u"CREATE TRIGGER refuse BEFORE INSERT ON Settings FOR EACH ROW EXECUTE FUNCTION refuse_row()");
  } else {
    // One statement (the ODBC driver does not take a compound body): a NULL name is refused.
    ASSERT_TRUE(db_.Execute(
        u"CREATE TRIGGER refuse BEFORE INSERT ON Settings FOR EACH ROW SET NEW.SName = "
        u"IF(NEW.SName = 'PrsWaitSeconds', NULL, NEW.SName)"));
  }
  const Rows before = AllRows();
  auto snapshot = engine.GetServerSettings();

  EXPECT_FALSE(engine.UpdateSettings([](ServerSettings& s) {
    SetEveryKey(s);
    s.ReportMailPassword = u"s3cret-pw";
  }));
  EXPECT_EQ(AllRows(), before);
  EXPECT_EQ(engine.GetServerSettings(), snapshot);  // the unsaved record is not published
  const std::u16string error = engine.GetLastErrorText();
  EXPECT_NE(error.find(IsPostgres() ? u"injected failure" : u"SName"), std::u16string::npos) << WideToUtf8NoThrow(error);
  EXPECT_NE(error.find(u"Key: PrsWaitSeconds"), std::u16string::npos) << WideToUtf8NoThrow(error);
  EXPECT_EQ(error.find(u"s3cret-pw"), std::u16string::npos);

  // The failed connection is discarded; the next save works.
  db_.Execute(IsPostgres() ? u"DROP TRIGGER refuse ON Settings" : u"DROP TRIGGER refuse");
  EXPECT_TRUE(engine.UpdateSettings([](ServerSettings& s) { s.PrsWaitSeconds = 9; }));
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Settings WHERE SName = 'PrsWaitSeconds' AND SValue = '9'"), 1);
}

// Script and message texts holding escape-like sequences, backslashes and line ends come back
// from a save and a load exactly as they were.
TEST_P(AdoSettingsDbTest, ScriptAndMessageTextsComeBackUnchanged) {
  const std::u16string script = u"var p = \"\\\\\\\\srv\\\\new\";\r\nalert('a\\nb\\r');\n";
  const std::u16string message = u"Refused \\n %U\r\nC:\\temp\\";
  CDbEngine engine;
  engine.LoadSettings();
  ASSERT_TRUE(engine.UpdateSettings([&](ServerSettings& s) {
    s.ScriptCode = script;
    s.DefNotifyExceededMessage = message;
  }));
  CDbEngine other;
  other.LoadSettings();
  EXPECT_EQ(other.GetServerSettings()->ScriptCode, script);
  EXPECT_EQ(other.GetServerSettings()->DefNotifyExceededMessage, message);
}

VELMORA_ENGINE_SERVERS(AdoSettingsDbTest);

}  // namespace
