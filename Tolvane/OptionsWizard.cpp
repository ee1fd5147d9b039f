#include "Tolvane/OptionsWizard.h"

#include <QApplication>
#include <QLineEdit>
#include <algorithm>

#include "Tolvane/InternalDatabase.h"
#include "Tolvane/WizardPages.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOConnectionString.h"
#include "deskutil/UiLanguage.h"
#include "deskutil/qt/QtTranslation.h"
#include "deskutil/qt/MessageBoxes.h"

namespace {

constexpr std::u16string_view kCannotOpenFile = u"Can not open file ";

// The wait cursor while the database work blocks the window.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

int CWizardEngine::CreateInternalDatabase(const CSetupParams& params, const CSetupLog& log, std::u16string& error) {
  return ::CreateInternalDatabase(params, log, false, &error);
}

int CWizardEngine::CreateServerDatabase(const CSetupParams& params, const CSetupLog& log, SetupEngine engine,
                                        const std::u16string& connectionString, std::u16string& working,
                                        std::u16string& error) {
  CServerDatabaseCreator creator(params, log, server_);
  const int result = creator.Create(engine, connectionString);
  working = creator.ConnectionString();
  error = creator.LastError();
  return result;
}

int CWizardEngine::TestConnection(const std::u16string& connectionString, std::u16string& verdict) {
  return ::TestConnection(connectionString, verdict);
}

COptionsWizard::COptionsWizard(const std::u16string& programFolder, const std::u16string& paramsPath,
                               IWizardEngine& engine, IMessageBoxes& boxes, QWidget* parent)
    : QWizard(parent), programFolder_(programFolder), log_(u"", false, false), engine_(engine), boxes_(boxes) {
  setWindowTitle(QStringLiteral("Database Setup Wizard"));
  setOption(QWizard::NoBackButtonOnStartPage, false);
  const std::u16string language = GetUiLanguage();
  FindTranslationFileIn(translationFile_, WideToUtf8NoThrow(programFolder_), u"setup_*.ini", language);
  // Qt's own buttons (Back, Next, Finish, Cancel) speak the same language.
  UseQtTranslation(language);
  // The same keys and defaults as the unattended run; a value only that run uses cannot stop
  // the wizard.
  std::u16string ignored;
  ReadSetupParams(paramsPath.empty() ? programFolder_ + u"/db_params.ini" : paramsPath, programFolder_, params_,
                  ignored);
  log_ = CSetupLog(params_.LogPath(), params_.detailLog == 1, false);

  intro_ = new CWizIntroPage(this);
  setPage(IntroPageId, intro_);
  setPage(FinishPageId, new CWizFinishPage());
  setStartId(IntroPageId);
}

COptionsWizard::~COptionsWizard() = default;

void COptionsWizard::RemovePage(int id) {
  QWizardPage* gone = page(id);
  if (!gone) return;
  removePage(id);
  if (gone == enginePage_) enginePage_ = nullptr;
  // A page chosen again later starts from its defaults.
  delete gone;
}

void COptionsWizard::OnDbTypeChange(int index) {
  if (index < 0) return;
  RemovePage(FinishPageId);
  RemovePage(EnginePageId);
  if (CWizEnginePage* fresh = NewEnginePage(this, index)) {
    enginePage_ = fresh;
    setPage(EnginePageId, fresh);
  }
}

std::u16string& COptionsWizard::ConnString(SetupEngine engine) {
  switch (engine) {
    case SetupEngine::MySql:
      return MySqlConnString;
    case SetupEngine::PostgreSql:
      return PostgreSqlConnString;
    case SetupEngine::SqlServer:
      return SqlServerConnString;
    default:
      return OracleConnString;
  }
}

std::u16string COptionsWizard::WithoutPasswords(const std::u16string& text,
                                                const std::vector<std::u16string>& connectionStrings,
                                                const std::vector<std::u16string>& passwords) const {
  std::vector<std::u16string> secrets = passwords;
  if (enginePage_) secrets.push_back(enginePage_->Field(IDC_PASSWORD)->text().toStdU16String());
  secrets.push_back(params_.serverPass);
  secrets.push_back(params_.adminPass);
  std::vector<const std::u16string*> strings = {&MySqlConnString, &PostgreSqlConnString, &SqlServerConnString,
                                                &OracleConnString};
  for (const std::u16string& connection : connectionStrings) strings.push_back(&connection);
  for (const std::u16string* connection : strings)
    for (std::u16string& value : ADOSecretValues(*connection)) secrets.push_back(std::move(value));
  // Longest first, so that a password inside another is not left half hidden.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
  std::u16string out = text;
  for (const std::u16string& secret : secrets)
    if (!secret.empty()) ReplaceAll(out, secret, u"***");
  return out;
}

int COptionsWizard::CreateInternalDatabase() {
  std::u16string error;
  int result;
  {
    WaitCursor wait;
    result = engine_.CreateInternalDatabase(params_, log_, error);
  }
  if (result == 1) return 1;
  boxes_.Show(this, WithoutPasswords(error), u"Database Execute Error", MessageIcon::Error);
  return 0;
}

int COptionsWizard::CreateServerDatabase(SetupEngine engine) {
  std::u16string& connection = ConnString(engine);
  std::u16string working, error;
  int result;
  {
    WaitCursor wait;
    result = engine_.CreateServerDatabase(params_, log_, engine, connection, working, error);
  }
  if (result == 1) {
    if (engine != SetupEngine::Oracle) connection = working;
    return 1;
  }
  if (error.starts_with(kCannotOpenFile))
    boxes_.Show(this, WithoutPasswords(error.substr(kCannotOpenFile.size())), u"Can not open file", MessageIcon::Error);
  else
    boxes_.Show(this, WithoutPasswords(error), u"Database Execute Error", MessageIcon::Error);
  return 0;
}

int COptionsWizard::TestConnection(const std::u16string& connectionString, std::u16string& verdict) {
  WaitCursor wait;
  return engine_.TestConnection(connectionString, verdict);
}

int RunOptionsWizard(const std::u16string& programFolder, const std::u16string& paramsPath, IWizardEngine& engine,
                     IMessageBoxes& boxes) {
  SetupExitCode = 1;
  COptionsWizard wizard(programFolder, paramsPath, engine, boxes);
  wizard.exec();
  return SetupExitCode;
}
