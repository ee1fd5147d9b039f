// The interactive face of the set-up wizard: a modal QWizard that holds the run's parameters
// (read from db_params.ini as the unattended run reads them), hosts the pages of
// WizardPages.h and runs the database creators for them. The sheet creates no database by
// itself; its pages decide, and the outcome leaves the process as SetupExitCode.
#pragma once

#include <QWizard>
#include <memory>
#include <string>
#include <vector>

#include "Tolvane/ServerDatabase.h"
#include "Tolvane/SetupLog.h"
#include "Tolvane/SetupParams.h"
#include "dataaccess/IniFile.h"

class IMessageBoxes;
class CWizIntroPage;
class CWizEnginePage;
class CWizFinishPage;

// What the wizard asks of the set-up engine. The program uses CWizardEngine; tests put a fake
// in its place.
class IWizardEngine {
 public:
  virtual ~IWizardEngine() = default;
  // The internal database: 1 on success; 0 with the reason in `error`.
  virtual int CreateInternalDatabase(const CSetupParams& params, const CSetupLog& log, std::u16string& error) = 0;
  // The database on a server engine from the page's connection string: 1 on success with the
  // connection string of the new database in `working`; 0 with the reason in `error`.
  virtual int CreateServerDatabase(const CSetupParams& params, const CSetupLog& log, SetupEngine engine,
                                   const std::u16string& connectionString, std::u16string& working,
                                   std::u16string& error) = 0;
  // 1 with "Connection to the database is ok.", or 0 with "Database connection fails. \n" and
  // the reason.
  virtual int TestConnection(const std::u16string& connectionString, std::u16string& verdict) = 0;
};

// The engine of the unattended run, driven from the wizard.
class CWizardEngine : public IWizardEngine {
 public:
  // The server must outlive the engine.
  explicit CWizardEngine(ISetupServer& server = AdoSetupServer()) : server_(server) {}
  int CreateInternalDatabase(const CSetupParams& params, const CSetupLog& log, std::u16string& error) override;
  int CreateServerDatabase(const CSetupParams& params, const CSetupLog& log, SetupEngine engine,
                           const std::u16string& connectionString, std::u16string& working,
                           std::u16string& error) override;
  int TestConnection(const std::u16string& connectionString, std::u16string& verdict) override;

 private:
  ISetupServer& server_;
};

class COptionsWizard : public QWizard {
 public:
  // Page ids: the intro page, the closing page it starts with, and the one engine page that
  // follows the intro page while a server engine is chosen.
  enum { IntroPageId = 0, FinishPageId = 1, EnginePageId = 2 };

  // Reads the parameters file (paramsPath empty: db_params.ini in programFolder) and the
  // translation file for the UI language beside the program. The engine and the boxes must
  // outlive the wizard.
  COptionsWizard(const std::u16string& programFolder, const std::u16string& paramsPath, IWizardEngine& engine,
                 IMessageBoxes& boxes, QWidget* parent = nullptr);
  ~COptionsWizard() override;

  COptionsWizard(const COptionsWizard&) = delete;
  COptionsWizard& operator=(const COptionsWizard&) = delete;

  const CSetupParams& Params() const { return params_; }
  const CIniFile& TranslationFile() const { return translationFile_; }
  IMessageBoxes& Boxes() { return boxes_; }
  CWizIntroPage* IntroPage() const { return intro_; }
  // The engine page behind the intro page; null while the internal database is chosen.
  CWizEnginePage* EnginePage() const { return enginePage_; }

  // The choice of the intro page changed (0 the internal database, 1 to 4 a server engine):
  // the pages behind the intro page go, and a fresh page of the chosen engine takes their place.
  void OnDbTypeChange(int index);

  // The creators. Each returns 1 on success; a failure has been shown in an error box.
  int CreateInternalDatabase();
  int CreateMySqlDatabase() { return CreateServerDatabase(SetupEngine::MySql); }
  int CreatePostgreSqlDatabase() { return CreateServerDatabase(SetupEngine::PostgreSql); }
  int CreateSqlServerDatabase() { return CreateServerDatabase(SetupEngine::SqlServer); }
  int CreateOracleDatabase() { return CreateServerDatabase(SetupEngine::Oracle); }
  int CreateServerDatabase(SetupEngine engine);
  int TestConnection(const std::u16string& connectionString, std::u16string& verdict);

  // The connection string of an engine: empty until Finish on its page; then the page's text,
  // replaced by the new database's string once it has been created.
  std::u16string& ConnString(SetupEngine engine);

  // A text fit for a message box: every password the run knows of replaced by "***": those of
  // the parameters, of the engines' connection strings and of `connectionStrings`, the one on
  // the engine page, and `passwords`.
  std::u16string WithoutPasswords(const std::u16string& text, const std::vector<std::u16string>& connectionStrings = {},
                                  const std::vector<std::u16string>& passwords = {}) const;

  std::u16string MySqlConnString;
  std::u16string PostgreSqlConnString;
  std::u16string SqlServerConnString;
  std::u16string OracleConnString;

 private:
  void RemovePage(int id);

  std::u16string programFolder_;
  CSetupParams params_;
  CSetupLog log_;
  CIniFile translationFile_;  // no path: no translation
  IWizardEngine& engine_;
  IMessageBoxes& boxes_;
  CWizIntroPage* intro_ = nullptr;            // owned by the wizard
  CWizEnginePage* enginePage_ = nullptr;      // owned by the wizard while it is a page
};

// The interactive run: shows the wizard modally and returns SetupExitCode (1 unless a
// database step succeeded). Needs a QApplication.
int RunOptionsWizard(const std::u16string& programFolder, const std::u16string& paramsPath, IWizardEngine& engine,
                     IMessageBoxes& boxes);
