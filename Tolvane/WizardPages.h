// The pages of the set-up wizard. The intro page chooses the engine: with the internal
// database it offers Finish at once, with a server engine that engine's page follows behind
// Next. Each engine page collects server, port (where the engine has one), user and password,
// composes the ODBC connection string in a visible, editable field, can test it, and on Finish
// hands it to the engine's creator. Finish closes the wizard whatever the outcome.
//
// Controls carry the identifiers that translation files use (deskutil/qt/DialogTranslation.h).
#pragma once

#include <QWizardPage>
#include <string>
#include <vector>

#include "Tolvane/SetupParams.h"

class COptionsWizard;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Control identifiers shared by the engine pages.
enum WizardControlId {
  IDC_DBTYPE_COMBO = 1000,
  IDC_SERVER = 1001,
  IDC_PORT = 1002,
  IDC_USER = 1003,
  IDC_PASSWORD = 1005,
  IDC_CONNECTION_STRING = 1006,
  IDC_TEST = 1007,
  IDC_PG_SERVER = 1010,
};

// Intro page: the engine choice. Its static texts are never translated; the first entry of
// the list is.
class CWizIntroPage : public QWizardPage {
 public:
  explicit CWizIntroPage(COptionsWizard* wizard);

  // The engine page when a server engine is chosen; -1 (Finish) for the internal database.
  int nextId() const override;
  // Finish with the internal database chosen: creates it. Next: nothing to do.
  bool validatePage() override;

  QComboBox* DbTypeCombo() const { return dbTypeCombo_; }

 private:
  COptionsWizard* wizard_;
  QComboBox* dbTypeCombo_;
};

// What sets one engine page apart.
struct EnginePageSpec {
  SetupEngine engine;
  const char16_t* section;  // of the translation file
  struct Text {
    int id;
    const char16_t* text;
  };
  std::vector<Text> statics;  // heading first, then the labels of server, port, user, password, string
  int serverId;
  bool hasPort;
  std::u16string defaultServer;
  const char16_t* defaultPort;
  const char16_t* defaultUser;
  // "%s" for server, port (when the page has one), user and password, in this order; it begins
  // with the driver the machine registers for the engine.
  std::u16string connectionTemplate;
};

class CWizEnginePage : public QWizardPage {
 public:
  CWizEnginePage(COptionsWizard* wizard, EnginePageSpec spec);

  SetupEngine Engine() const { return spec_.engine; }
  // Composes the connection string from the fields, each value in braces where it needs them.
  void BuildConnectionString();
  // The Test button.
  void OnTestConnection();

  // Finish is available unless the last test failed and nothing changed since.
  bool isComplete() const override;
  // Entered again: Finish is available again.
  void initializePage() override;
  // Finish: the creator runs with the page's connection string.
  bool validatePage() override;
  int nextId() const override { return -1; }

  QLineEdit* Field(int id) const;
  QPlainTextEdit* ConnectionStringEdit() const { return connectionString_; }
  QPushButton* TestButton() const { return test_; }

 private:
  void SetFinishAvailable(bool available);

  COptionsWizard* wizard_;
  EnginePageSpec spec_;
  QLineEdit* server_ = nullptr;
  QLineEdit* port_ = nullptr;  // null on engines without a port
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPlainTextEdit* connectionString_ = nullptr;
  QPushButton* test_ = nullptr;
  bool finishAvailable_ = true;
};

class CWizMySqlPage : public CWizEnginePage {
 public:
  explicit CWizMySqlPage(COptionsWizard* wizard);
};
class CWizPostgreSqlPage : public CWizEnginePage {
 public:
  explicit CWizPostgreSqlPage(COptionsWizard* wizard);
};
class CWizOraclePage : public CWizEnginePage {
 public:
  explicit CWizOraclePage(COptionsWizard* wizard);
};
class CWizSqlServerPage : public CWizEnginePage {
 public:
  explicit CWizSqlServerPage(COptionsWizard* wizard);
};

// The page for a choice of the intro list (1 PostgreSQL, 2 SQL Server, 3 Oracle, 4 MySQL).
CWizEnginePage* NewEnginePage(COptionsWizard* wizard, int choice);

// Closing page: in the wizard from the start behind the intro page, but never reached.
class CWizFinishPage : public QWizardPage {
 public:
  CWizFinishPage();
};

// Fills the template's "%s" in order. A value that needs braces takes the rest of its
// attribute with it ("Pwd=%s as sysdba" and a;b give "Pwd={a;b as sysdba}"); other values go
// in unchanged.
std::u16string FillConnectionTemplate(std::u16string_view connectionTemplate, const std::vector<std::u16string>& values);
