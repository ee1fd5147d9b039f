// The interactive wizard, offscreen: the pages and buttons of each engine choice, the engine
// pages' defaults and connection strings, the connection test, Finish and Cancel, error boxes
// without passwords, and the pages in another UI language.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "Tolvane/OdbcDrivers.h"
#include "Tolvane/OptionsWizard.h"
#include "Tolvane/WizardPages.h"
#include "Tolvane/tests/SetupTestSupport.h"
#include "common/ComputerName.h"
#include "common/Registry.h"
#include "dataaccess/sqlite3x.h"
#include "deskutil/qt/DialogTranslation.h"
#include "deskutil/qt/MessageBoxes.h"

// Fontconfig, which Qt loads for its fonts, keeps allocations for the life of the process that
// the leak checker would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace {

std::u16string U(const QString& text) { return text.toStdU16String(); }

struct ShownBox {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon;
};

class RecordingBoxes : public IMessageBoxes {
 public:
  MessageResult Show(QWidget*, const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                     MessageButtons) override {
    shown.push_back({text, caption, icon});
    return MessageResult::Ok;
  }
  std::vector<ShownBox> shown;
};

// An engine that answers as told and remembers what it was asked.
class FakeEngine : public IWizardEngine {
 public:
  int CreateInternalDatabase(const CSetupParams&, const CSetupLog&, std::u16string& error) override {
    calls.push_back(u"internal");
    error = failure;
    return result;
  }
  int CreateServerDatabase(const CSetupParams&, const CSetupLog&, SetupEngine engine,
                           const std::u16string& connectionString, std::u16string& working,
                           std::u16string& error) override {
    calls.push_back(SetupEngineName(engine) + u" " + connectionString);
    working = connectionString + u";Database=velmora4;";
    error = failure;
    return result;
  }
  int TestConnection(const std::u16string& connectionString, std::u16string& verdict) override {
    calls.push_back(u"test " + connectionString);
    verdict = testResult ? u"Connection to the database is ok." : testFailure;
    return testResult;
  }
  int result = 1;
  std::u16string failure;
  int testResult = 1;
  std::u16string testFailure = u"Database connection fails. \nno server";
  std::vector<std::u16string> calls;
};

// A server that cannot be reached.
class RefusingServer : public ISetupServer {
 public:
  std::unique_ptr<ISetupConnection> Connect(const std::u16string&) override { return nullptr; }
  void Pause(int) override {}
};

class WizardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tolvane_unit_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    std::filesystem::create_directories(dir.Path("registry"));
    setenv("VELMORA_REGISTRY_DIR", dir.Path("registry").c_str(), 1);
    dir.Write("db_params.ini", ParamsText({"admin_name=Wizard Admin", "admin_pass=Admin-Pw9", "server_pass=Conn-Pw7"}));
  }
  void TearDown() override { unsetenv("VELMORA_REGISTRY_DIR"); }

  std::unique_ptr<COptionsWizard> Open(IWizardEngine& with) {
    auto wizard = std::make_unique<COptionsWizard>(Utf8ToWide(dir.Root()), u"", with, boxes);
    wizard->show();
    return wizard;
  }
  std::unique_ptr<COptionsWizard> Open() { return Open(engine); }

  void SetLanguage(const char16_t* code) {
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
    ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", code));
  }

  // Back, Next and Finish, each "-" hidden, "0" shown but unavailable, "1" available.
  static std::string Buttons(COptionsWizard& wizard) {
    std::string state;
    for (auto [name, which] : {std::pair{"Back", QWizard::BackButton}, std::pair{"Next", QWizard::NextButton},
                               std::pair{"Finish", QWizard::FinishButton}}) {
      QAbstractButton* button = wizard.button(which);
      state += std::string(state.empty() ? "" : " ") + name +
               (!button->isVisible() ? "-" : button->isEnabled() ? "1" : "0");
    }
    return state;
  }
  static std::u16string Text(QWidget* page, int id) {
    QWidget* control = FindControl(page, id);
    if (auto* label = qobject_cast<QLabel*>(control)) return U(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return U(button->text());
    return u"(none)";
  }
  static std::u16string ConnectionString(COptionsWizard& wizard) {
    return U(wizard.EnginePage()->ConnectionStringEdit()->toPlainText());
  }
  void Choose(COptionsWizard& wizard, int choice) { wizard.IntroPage()->DbTypeCombo()->setCurrentIndex(choice); }
  void Finish(COptionsWizard& wizard) {
    ASSERT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
    wizard.button(QWizard::FinishButton)->click();
  }

  TempFolder dir;
  FakeEngine engine;
  RecordingBoxes boxes;
};

TEST_F(WizardTest, TheIntroPageOffersTheEnginesAndFinishesOnTheInternalDatabase) {
  auto wizard = Open();
  EXPECT_EQ(COptionsWizard::IntroPageId, wizard->currentId());
  EXPECT_EQ(u"Database Setup Wizard", U(wizard->windowTitle()));
  QComboBox* combo = wizard->IntroPage()->DbTypeCombo();
  std::vector<std::u16string> entries;
  for (int i = 0; i < combo->count(); ++i) entries.push_back(U(combo->itemText(i)));
  const std::vector<std::u16string> expected = {u"Internal database", u"PostgreSQL", u"MS SQL Server", u"Oracle",
                                                u"MySQL"};
  EXPECT_EQ(expected, entries);
  EXPECT_EQ(0, combo->currentIndex());
  EXPECT_EQ("Back0 Next- Finish1", Buttons(*wizard));
  // The closing page is behind the intro page until the first change of choice.
  EXPECT_EQ((QList<int>{COptionsWizard::IntroPageId, COptionsWizard::FinishPageId}), wizard->pageIds());
}

TEST_F(WizardTest, EachChoicePutsItsEnginePageBehindNext) {
  struct Case {
    int choice;
    SetupEngine engine;
  } cases[] = {{1, SetupEngine::PostgreSql}, {2, SetupEngine::SqlServer}, {3, SetupEngine::Oracle},
               {4, SetupEngine::MySql}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    auto wizard = Open();
    Choose(*wizard, c.choice);
    EXPECT_EQ((QList<int>{COptionsWizard::IntroPageId, COptionsWizard::EnginePageId}), wizard->pageIds());
    ASSERT_NE(nullptr, wizard->EnginePage());
    EXPECT_EQ(c.engine, wizard->EnginePage()->Engine());
    EXPECT_EQ("Back0 Next1 Finish-", Buttons(*wizard));
    wizard->next();
    EXPECT_EQ(COptionsWizard::EnginePageId, wizard->currentId());
    EXPECT_EQ("Back1 Next- Finish1", Buttons(*wizard));

    // Back and Next again: the same page with what was typed.
    wizard->EnginePage()->Field(IDC_USER)->setText("typed");
    CWizEnginePage* page = wizard->EnginePage();
    wizard->back();
    EXPECT_EQ("Back0 Next1 Finish-", Buttons(*wizard));
    wizard->next();
    EXPECT_EQ(page, wizard->EnginePage());
    EXPECT_EQ(u"typed", U(page->Field(IDC_USER)->text()));

    // The internal database again: the intro page alone, with Finish.
    wizard->back();
    Choose(*wizard, 0);
    EXPECT_EQ(QList<int>{COptionsWizard::IntroPageId}, wizard->pageIds());
    EXPECT_EQ(nullptr, wizard->EnginePage());
    EXPECT_EQ("Back0 Next- Finish1", Buttons(*wizard));
  }
}

TEST_F(WizardTest, EnginePagesStartFromTheirDefaults) {
  struct Case {
    int choice;
    const char16_t* server;
    const char16_t* port;  // null: the page has none
    const char16_t* user;
    std::u16string connection;
  } cases[] = {
      {4, u"localhost", u"3306", u"root",
       OdbcDriverClause(SetupEngine::MySql) + u"Server=localhost;Port=3306;User=root;Password=;Option=3;"},
      {1, u"localhost", u"5432", u"postgres",
       OdbcDriverClause(SetupEngine::PostgreSql) + u"Server=localhost;Port=5432;Uid=postgres;Pwd=;B0=9000000;"
       u"B1=90000000;"},
      {3, u"", nullptr, u"", OdbcDriverClause(SetupEngine::Oracle) + u"Server=;Uid=;Pwd= as sysdba"},
      {2, nullptr, nullptr, u"sa", OdbcDriverClause(SetupEngine::SqlServer) + u"Server=" + GetLocalComputerName() + u";Uid=sa;Pwd="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    auto wizard = Open();
    Choose(*wizard, c.choice);
    CWizEnginePage* page = wizard->EnginePage();
    const int serverId = c.choice == 1 ? IDC_PG_SERVER : IDC_SERVER;
    EXPECT_EQ(c.server ? std::u16string(c.server) : GetLocalComputerName(), U(page->Field(serverId)->text()));
    if (c.port)
      EXPECT_EQ(c.port, U(page->Field(IDC_PORT)->text()));
    else
      EXPECT_EQ(nullptr, page->Field(IDC_PORT));
    EXPECT_EQ(c.user, U(page->Field(IDC_USER)->text()));
    EXPECT_EQ(u"", U(page->Field(IDC_PASSWORD)->text()));
    EXPECT_EQ(QLineEdit::Password, page->Field(IDC_PASSWORD)->echoMode());
    EXPECT_EQ(c.connection, ConnectionString(*wizard));
    EXPECT_EQ(u"Test", Text(page, IDC_TEST));
  }
}

TEST_F(WizardTest, TheConnectionStringFollowsEveryChange) {
  auto wizard = Open();
  Choose(*wizard, 4);
  CWizEnginePage* page = wizard->EnginePage();
  page->Field(IDC_SERVER)->setText("db1");
  EXPECT_EQ(OdbcDriverClause(SetupEngine::MySql) + u"Server=db1;Port=3306;User=root;Password=;Option=3;",
            ConnectionString(*wizard));
  // Values that would end or open an attribute go in braces.
  page->Field(IDC_PASSWORD)->setText("a;b}");
  EXPECT_EQ(OdbcDriverClause(SetupEngine::MySql) + u"Server=db1;Port=3306;User=root;Password={a;b}}};Option=3;",
            ConnectionString(*wizard));
  // A hand edit stands until a field changes again.
  page->ConnectionStringEdit()->setPlainText("DSN=mine");
  wizard->next();
  page->TestButton()->click();
  EXPECT_EQ(u"test DSN=mine", engine.calls.back());
  page->Field(IDC_PORT)->setText("3307");
  EXPECT_EQ(OdbcDriverClause(SetupEngine::MySql) + u"Server=db1;Port=3307;User=root;Password={a;b}}};Option=3;",
            ConnectionString(*wizard));

  // Oracle's password takes the rest of its attribute into the braces.
  wizard->back();
  Choose(*wizard, 3);
  wizard->EnginePage()->Field(IDC_PASSWORD)->setText("p;w");
  EXPECT_EQ(OdbcDriverClause(SetupEngine::Oracle) + u"Server=;Uid=;Pwd={p;w as sysdba}", ConnectionString(*wizard));
  wizard->EnginePage()->Field(IDC_PASSWORD)->setText("plain");
  EXPECT_EQ(OdbcDriverClause(SetupEngine::Oracle) + u"Server=;Uid=;Pwd=plain as sysdba", ConnectionString(*wizard));

  // Chosen again, a page starts from its defaults.
  Choose(*wizard, 4);
  EXPECT_EQ(u"localhost", U(wizard->EnginePage()->Field(IDC_SERVER)->text()));
  EXPECT_EQ(u"", U(wizard->EnginePage()->Field(IDC_PASSWORD)->text()));
}

TEST_F(WizardTest, TheTestReportsAndAFailureHoldsFinishBack) {
  auto wizard = Open();
  Choose(*wizard, 1);
  wizard->next();
  CWizEnginePage* page = wizard->EnginePage();
  page->Field(IDC_PASSWORD)->setText("Pg-Secret5");

  engine.testResult = 0;
  engine.testFailure = u"Database connection fails. \nFATAL: password authentication failed (Pg-Secret5)";
  page->TestButton()->click();
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ(u"Database connection fails. \nFATAL: password authentication failed (***)", boxes.shown[0].text);
  EXPECT_EQ(u"Testing a Database Connection", boxes.shown[0].caption);
  EXPECT_EQ(MessageIcon::None, boxes.shown[0].icon);
  EXPECT_EQ("Back1 Next- Finish0", Buttons(*wizard));
  // A change of any field makes Finish available again; so does entering the page again.
  page->Field(IDC_USER)->setText("admin");
  EXPECT_EQ("Back1 Next- Finish1", Buttons(*wizard));
  page->TestButton()->click();
  EXPECT_EQ("Back1 Next- Finish0", Buttons(*wizard));
  wizard->back();
  wizard->next();
  EXPECT_EQ("Back1 Next- Finish1", Buttons(*wizard));

  engine.testResult = 1;
  page->TestButton()->click();
  ASSERT_EQ(3u, boxes.shown.size());
  EXPECT_EQ(u"Connection to the database is ok", boxes.shown[2].text);
  EXPECT_EQ(u"Testing a Database Connection", boxes.shown[2].caption);
  EXPECT_EQ("Back1 Next- Finish1", Buttons(*wizard));
}

TEST_F(WizardTest, FinishRunsTheChosenCreatorAndCloses) {
  struct Case {
    int choice;
    int result;
    int exitCode;
    std::u16string call;
  } cases[] = {
      {0, 1, 0, u"internal"},
      {0, 0, 1, u"internal"},
      {4, 1, 0, u"mysql " + OdbcDriverClause(SetupEngine::MySql) + u"Server=localhost;Port=3306;User=root;Password=My-Pw3;"
                u"Option=3;"},
      {3, 0, 1, u"oracle " + OdbcDriverClause(SetupEngine::Oracle) + u"Server=;Uid=;Pwd=My-Pw3 as sysdba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice * 10 + c.result);
    SetupExitCode = 1;
    engine = FakeEngine();
    engine.result = c.result;
    // The passwords of the parameters file, and the one typed on the page.
    engine.failure = std::u16string(u"refused for Conn-Pw7 and Admin-Pw9") + (c.choice ? u" as My-Pw3" : u"") +
                     u"\nQuery: 'x'";
    boxes.shown.clear();
    auto wizard = Open();
    Choose(*wizard, c.choice);
    if (c.choice) {
      wizard->next();
      wizard->EnginePage()->Field(IDC_PASSWORD)->setText("My-Pw3");
    }
    Finish(*wizard);
    EXPECT_EQ(std::vector<std::u16string>{c.call}, engine.calls);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(c.exitCode, SetupExitCode);
    if (c.result) {
      EXPECT_TRUE(boxes.shown.empty());
    } else {
      ASSERT_EQ(1u, boxes.shown.size());
      EXPECT_EQ(u"Database Execute Error", boxes.shown[0].caption);
      EXPECT_EQ(MessageIcon::Error, boxes.shown[0].icon);
      EXPECT_EQ(std::u16string(u"refused for *** and ***") + (c.choice ? u" as ***" : u"") + u"\nQuery: 'x'",
                boxes.shown[0].text);
    }
  }
  // A created server database leaves its connection string in the wizard.
  engine = FakeEngine();
  auto wizard = Open();
  Choose(*wizard, 1);
  wizard->next();
  const std::u16string page = ConnectionString(*wizard);
  Finish(*wizard);
  EXPECT_EQ(page + u";Database=velmora4;", wizard->PostgreSqlConnString);
  EXPECT_EQ(u"", wizard->MySqlConnString);
}

// The real engine behind the pages: the internal database refreshed from the parameters file,
// and the failures of a server engine in their boxes.
TEST_F(WizardTest, FinishDrivesTheSetupEngine) {
  CWizardEngine real;
  {
    SetupExitCode = 1;
    auto wizard = Open(real);
    Finish(*wizard);  // no Log folder beside the program
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ(u"Database Execute Error", boxes.shown[0].caption);
    EXPECT_NE(std::u16string::npos, boxes.shown[0].text.find(u"unable to open database"));
    EXPECT_EQ(1, SetupExitCode);
  }
  std::filesystem::create_directories(dir.Path("Log"));
  std::filesystem::copy_file(BuiltTolvaneFolder() + "/Log/velmora4.s3db", dir.Path("Log/velmora4.s3db"));
  {
    auto wizard = Open(real);
    Finish(*wizard);
    EXPECT_EQ(0, SetupExitCode);
    sqlite3x::sqlite3_connection db(Utf8ToWide(dir.Path("Log/velmora4.s3db")));
    EXPECT_EQ(u"Wizard Admin", db.executestring(u"SELECT Name FROM Users WHERE ID = 1"));
    EXPECT_NE(std::string::npos, SetupReadFile(dir.Path("db_params.ini")).find("dbtype=sqlite"));
  }

  RefusingServer refusing;
  CWizardEngine server(refusing);
  boxes.shown.clear();
  for (bool script : {false, true}) {
    SCOPED_TRACE(script);
    if (script) std::filesystem::copy_file(BuiltTolvaneFolder() + "/SqlServerCreate.sql", dir.Path("SqlServerCreate.sql"));
    SetupExitCode = 1;
    auto wizard = Open(server);
    Choose(*wizard, 2);
    wizard->next();
    wizard->EnginePage()->Field(IDC_PASSWORD)->setText("Sa-Pw4");
    Finish(*wizard);
    EXPECT_EQ(1, SetupExitCode);
  }
  ASSERT_EQ(2u, boxes.shown.size());
  EXPECT_EQ(u"Can not open file", boxes.shown[0].caption);
  EXPECT_EQ(Utf8ToWide(dir.Path("SqlServerCreate.sql")), boxes.shown[0].text);
  EXPECT_EQ(u"Database Execute Error", boxes.shown[1].caption);
  EXPECT_NE(std::u16string::npos, boxes.shown[1].text.find(OdbcDriverClause(SetupEngine::SqlServer)));
  EXPECT_EQ(std::u16string::npos, boxes.shown[1].text.find(u"Sa-Pw4"));

  // The real connection test: a driver that is not there.
  auto wizard = Open(real);
  Choose(*wizard, 4);
  wizard->next();
  wizard->EnginePage()->ConnectionStringEdit()->setPlainText("Driver={No Such Driver 9};Pwd=Test-Pw8;Server=x");
  wizard->EnginePage()->TestButton()->click();
  ASSERT_EQ(3u, boxes.shown.size());
  EXPECT_EQ(0u, boxes.shown[2].text.rfind(u"Database connection fails. \n", 0)) << WideToUtf8(boxes.shown[2].text);
  EXPECT_EQ(std::u16string::npos, boxes.shown[2].text.find(u"Test-Pw8"));
  EXPECT_EQ("Back1 Next- Finish0", Buttons(*wizard));
}

// The interactive run as the program makes it: Cancel leaves the exit code at 1, Finish with a
// created database sets it to 0.
TEST_F(WizardTest, TheRunEndsWithTheExitCodeOfItsOutcome) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel);
    engine = FakeEngine();
    bool seen = false;
    QTimer::singleShot(0, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* wizard = dynamic_cast<COptionsWizard*>(top);
        if (!wizard || !wizard->isVisible()) continue;
        seen = true;
        wizard->button(cancel ? QWizard::CancelButton : QWizard::FinishButton)->click();
      }
    });
    SetupExitCode = 0;  // the run starts from 1 whatever came before
    EXPECT_EQ(cancel ? 1 : 0, RunOptionsWizard(Utf8ToWide(dir.Root()), u"", engine, boxes));
    EXPECT_TRUE(seen);
    EXPECT_EQ(cancel ? 0u : 1u, engine.calls.size());
  }
}

TEST_F(WizardTest, PagesShowTheTextsOfTheUiLanguage) {
  std::filesystem::copy_file(BuiltTolvaneFolder() + "/setup_de.ini", dir.Path("setup_de.ini"));
  {
    auto wizard = Open();  // "en": no file serves it, the built-in texts stay
    Choose(*wizard, 4);
    EXPECT_EQ(u"MySQL Database Settings", Text(wizard->EnginePage(), 1014));
  }
  SetLanguage(u"de");
  auto wizard = Open();
  EXPECT_EQ(u"Interne Datenbank", U(wizard->IntroPage()->DbTypeCombo()->itemText(0)));
  EXPECT_EQ(u"Server Type", Text(wizard->IntroPage(), 1011));  // the intro's texts stay
  Choose(*wizard, 4);
  CWizEnginePage* page = wizard->EnginePage();
  EXPECT_EQ(u"MySQL-Datenbankeinstellungen", Text(page, 1014));
  EXPECT_EQ(u"Benutzername", Text(page, 1017));
  EXPECT_EQ(u"Kennwort", Text(page, 1018));
  EXPECT_EQ(u"Testen", Text(page, IDC_TEST));
  wizard->next();
  engine.testResult = 1;
  page->TestButton()->click();
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ(u"Die Verbindung zur Datenbank funktioniert", boxes.shown[0].text);
  EXPECT_EQ(u"Datenbankverbindung testen", boxes.shown[0].caption);
  // A failure's lead is translated too; the driver's text after it stays as the driver gave it.
  engine.testResult = 0;
  page->TestButton()->click();
  ASSERT_EQ(2u, boxes.shown.size());
  EXPECT_EQ(u"Die Verbindung zur Datenbank ist fehlgeschlagen. \nno server", boxes.shown[1].text);
}

TEST(OdbcDriverTest, TheEnginesDriverIsOneTheMachineRegisters) {
  const std::vector<std::u16string> debian = {u"PostgreSQL ANSI", u"PostgreSQL Unicode", u"MariaDB Unicode",
                                              u"FreeTDS"};
  EXPECT_EQ(u"MariaDB Unicode", OdbcDriverFor(SetupEngine::MySql, debian));
  EXPECT_EQ(u"PostgreSQL Unicode", OdbcDriverFor(SetupEngine::PostgreSql, debian));
  EXPECT_EQ(u"FreeTDS", OdbcDriverFor(SetupEngine::SqlServer, debian));
  EXPECT_EQ(u"PostgreSQL ANSI", OdbcDriverFor(SetupEngine::PostgreSql, {u"PostgreSQL ANSI"}));
  EXPECT_EQ(u"MySQL ODBC 8.0 Unicode Driver", OdbcDriverFor(SetupEngine::MySql, {u"MySQL ODBC 8.0 Unicode Driver"}));
  // None registered: the usual name, which says what is missing.
  EXPECT_EQ(u"Oracle in OraDB19Home1", OdbcDriverFor(SetupEngine::Oracle, debian));
  EXPECT_EQ(u"MySQL ODBC 8.0 Unicode Driver", OdbcDriverFor(SetupEngine::MySql, {}));
}

TEST_F(WizardTest, QtsOwnButtonsSpeakTheUiLanguage) {
  SetLanguage(u"de");
  {
    auto wizard = Open();
    EXPECT_EQ(u"Abbrechen", U(wizard->button(QWizard::CancelButton)->text()));
    EXPECT_EQ(u"&Weiter >", U(wizard->button(QWizard::NextButton)->text()));
  }
  SetLanguage(u"en");
  auto wizard = Open();
  EXPECT_EQ(u"Cancel", U(wizard->button(QWizard::CancelButton)->text()));
}

// A translation may name a field: its text replaces the default before the string is composed,
// and one identifier needs no comma after it.
TEST_F(WizardTest, ATranslatedFieldIsPartOfTheFirstConnectionString) {
  dir.Write("setup_zz.ini", "[Language]\nName=zz\n[MySQLPage]\nDialogItems=1001\n1001=db.example\n");
  SetLanguage(u"zz");
  auto wizard = Open();
  Choose(*wizard, 4);
  EXPECT_EQ(u"db.example", U(wizard->EnginePage()->Field(IDC_SERVER)->text()));
  EXPECT_EQ(OdbcDriverClause(SetupEngine::MySql) + u"Server=db.example;Port=3306;User=root;Password=;Option=3;",
            ConnectionString(*wizard));
}

// The translation of windows and menus that the desktop programs share.
TEST_F(WizardTest, DialogsAndMenusTakeTheirTranslatedTexts) {
  dir.Write("setup_x.ini",
            "[Page]\nDialogItems=0,1014,2000\n0=Caption\n1014=First\\nSecond\n2000=Nowhere\n"
            "[POPUPMENU]\nDialogItems= 32771 ,32772\n32771=Open \\\"console\\\"\n");
  CIniFile file(Utf8ToWide(dir.Path("setup_x.ini")).c_str());
  QWizardPage page;
  QLabel* label = new QLabel("Heading", &page);
  SetControlId(label, 1014);
  TranslateDialog(file, &page, u"Page");
  EXPECT_EQ(u"Caption", U(page.title()));
  EXPECT_EQ(u"First\nSecond", U(label->text()));

  QMenu menu;
  QMenu* sub = menu.addMenu("Services");
  QAction* open = SetCommandId(sub->addAction("Open console"), 32771);
  QAction* close = SetCommandId(menu.addAction("Exit"), 32772);
  TranslateMenu(file, &menu, u"POPUPMENU");
  EXPECT_EQ(u"Open \"console\"", U(open->text()));
  EXPECT_EQ(u"Exit", U(close->text()));  // listed without a text
}

}  // namespace
