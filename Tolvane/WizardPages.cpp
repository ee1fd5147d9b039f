#include "Tolvane/WizardPages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "Tolvane/OptionsWizard.h"
#include "Tolvane/ServerDatabase.h"
#include "common/ComputerName.h"
#include "Tolvane/OdbcDrivers.h"
#include "deskutil/UiLanguage.h"
#include "deskutil/qt/DialogTranslation.h"
#include "deskutil/qt/MessageBoxes.h"

namespace {

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
std::u16string U(const QString& text) { return text.toStdU16String(); }

QLabel* Label(QWidget* page, int id, const char16_t* text) {
  auto* label = new QLabel(Q(text), page);
  label->setWordWrap(true);
  if (id) SetControlId(label, id);
  return label;
}

QLineEdit* Edit(QWidget* page, int id) {
  auto* edit = new QLineEdit(page);
  SetControlId(edit, id);
  return edit;
}

}  // namespace

std::u16string FillConnectionTemplate(std::u16string_view connectionTemplate,
                                      const std::vector<std::u16string>& values) {
  std::u16string out;
  size_t at = 0;
  for (const std::u16string& value : values) {
    const size_t mark = connectionTemplate.find(u"%s", at);
    if (mark == std::u16string_view::npos) break;
    out += connectionTemplate.substr(at, mark - at);
    at = mark + 2;
    if (ConnectionStringValue(value) == value) {
      out += value;
      continue;
    }
    // The braces hold the whole attribute value: the value and the template's text up to ";".
    size_t end = connectionTemplate.find(u';', at);
    if (end == std::u16string_view::npos) end = connectionTemplate.size();
    const std::u16string_view rest = connectionTemplate.substr(at, end - at);
    if (rest.find(u"%s") != std::u16string_view::npos) end = at;  // never swallow a placeholder
    out += ConnectionStringValue(value + std::u16string(connectionTemplate.substr(at, end - at)));
    at = end;
  }
  out += connectionTemplate.substr(at);
  return out;
}

// ---- intro page

CWizIntroPage::CWizIntroPage(COptionsWizard* wizard) : wizard_(wizard) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(this, 1011, u"Server Type"));
  dbTypeCombo_ = new QComboBox(this);
  SetControlId(dbTypeCombo_, IDC_DBTYPE_COMBO);
  layout->addWidget(dbTypeCombo_);
  layout->addWidget(Label(this, 1012,
                          u"You can use Velmora to connect to a PostgreSQL, SQL Server, Oracle, MySQL or internal "
                          u"database."));
  layout->addWidget(Label(this, 1013,
                          u"Internal database is a SQLite-based database engine. The entire database resides in a "
                          u"single disk file. Internal database would be a good choice for small or medium-sized "
                          u"offices."));
  layout->addStretch();

  dbTypeCombo_->addItem(Q(GetTranslatedText(wizard_->TranslationFile(), u"IntroPage", u"Internal_database",
                                            u"Internal database")));
  for (const char16_t* name : {u"PostgreSQL", u"MS SQL Server", u"Oracle", u"MySQL"}) dbTypeCombo_->addItem(Q(name));
  dbTypeCombo_->setCurrentIndex(0);
  setFinalPage(true);
  connect(dbTypeCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
    wizard_->OnDbTypeChange(index);
    // Makes the wizard ask this page again whether it goes on or finishes (Next or Finish).
    setFinalPage(index == 0);
  });
}

int CWizIntroPage::nextId() const {
  return dbTypeCombo_->currentIndex() > 0 && wizard_->EnginePage() ? COptionsWizard::EnginePageId : -1;
}

bool CWizIntroPage::validatePage() {
  if (nextId() != -1) return true;
  if (dbTypeCombo_->currentIndex() == 0 && wizard_->CreateInternalDatabase() == 1) SetupExitCode = 0;
  return true;  // the wizard closes, whatever the outcome
}

// ---- engine pages

CWizEnginePage::CWizEnginePage(COptionsWizard* wizard, EnginePageSpec spec) : wizard_(wizard), spec_(std::move(spec)) {
  auto* grid = new QGridLayout(this);
  size_t label = 0;
  grid->addWidget(Label(this, spec_.statics[label].id, spec_.statics[label].text), 0, 0, 1, 2);
  ++label;
  int row = 1;
  auto addField = [&](QLineEdit* edit) {
    grid->addWidget(Label(this, spec_.statics[label].id, spec_.statics[label].text), row, 0);
    grid->addWidget(edit, row++, 1);
    ++label;
    return edit;
  };
  server_ = addField(Edit(this, spec_.serverId));
  if (spec_.hasPort) {
    port_ = addField(Edit(this, IDC_PORT));
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port_));
  }
  user_ = addField(Edit(this, IDC_USER));
  password_ = addField(Edit(this, IDC_PASSWORD));
  password_->setEchoMode(QLineEdit::Password);
  grid->addWidget(Label(this, spec_.statics[label].id, spec_.statics[label].text), row++, 0, 1, 2);
  connectionString_ = new QPlainTextEdit(this);
  SetControlId(connectionString_, IDC_CONNECTION_STRING);
  grid->addWidget(connectionString_, row++, 0, 1, 2);
  test_ = new QPushButton(QStringLiteral("Test"), this);
  SetControlId(test_, IDC_TEST);
  test_->setAutoDefault(false);
  grid->addWidget(test_, row, 1, Qt::AlignRight);

  for (QLineEdit* edit : {server_, port_, user_, password_})
    if (edit) connect(edit, &QLineEdit::textChanged, this, [this] { BuildConnectionString(); });
  // A hand edit of the string is used as it stands, until a field changes again.
  connect(connectionString_, &QPlainTextEdit::textChanged, this, [this] { SetFinishAvailable(true); });
  connect(test_, &QPushButton::clicked, this, [this] { OnTestConnection(); });

  server_->setText(Q(spec_.defaultServer));
  if (port_) port_->setText(Q(spec_.defaultPort));
  user_->setText(Q(spec_.defaultUser));
  // A translation may replace a default too, before the string is composed.
  TranslateDialog(wizard_->TranslationFile(), this, spec_.section);
  BuildConnectionString();
}

QLineEdit* CWizEnginePage::Field(int id) const {
  if (id == spec_.serverId) return server_;
  if (id == IDC_PORT) return port_;
  if (id == IDC_USER) return user_;
  if (id == IDC_PASSWORD) return password_;
  return nullptr;
}

void CWizEnginePage::BuildConnectionString() {
  std::vector<std::u16string> values = {U(server_->text())};
  if (port_) values.push_back(U(port_->text()));
  values.push_back(U(user_->text()));
  values.push_back(U(password_->text()));
  connectionString_->setPlainText(Q(FillConnectionTemplate(spec_.connectionTemplate, values)));
  SetFinishAvailable(true);
}

void CWizEnginePage::OnTestConnection() {
  std::u16string verdict;
  const std::u16string caption =
      GetTranslatedText(wizard_->TranslationFile(), spec_.section, u"Testing_a_Database_Connection",
                        u"Testing a Database Connection");
  const std::u16string connection = U(connectionString_->toPlainText());
  if (wizard_->TestConnection(connection, verdict) == 1) {
    SetFinishAvailable(true);
    wizard_->Boxes().Show(this,
                          GetTranslatedText(wizard_->TranslationFile(), spec_.section, u"Connection_is_ok",
                                            u"Connection to the database is ok"),
                          caption, MessageIcon::None);
  } else {
    SetFinishAvailable(false);
    // The verdict's lead in the page's language; the driver's own text after it stays as it came.
    static constexpr std::u16string_view kFailureLead = u"Database connection fails. \n";
    if (verdict.rfind(kFailureLead, 0) == 0)
      verdict = GetTranslatedText(wizard_->TranslationFile(), spec_.section, u"Connection_fails",
                                  u"Database connection fails.") +
                u" \n" + verdict.substr(kFailureLead.size());
    wizard_->Boxes().Show(this, wizard_->WithoutPasswords(verdict, {connection}, {U(password_->text())}), caption,
                          MessageIcon::None);
  }
}

bool CWizEnginePage::isComplete() const { return finishAvailable_; }

void CWizEnginePage::initializePage() { SetFinishAvailable(true); }

bool CWizEnginePage::validatePage() {
  wizard_->ConnString(spec_.engine) = U(connectionString_->toPlainText());
  if (wizard_->CreateServerDatabase(spec_.engine) == 1) SetupExitCode = 0;
  return true;  // the wizard closes, whatever the outcome
}

void CWizEnginePage::SetFinishAvailable(bool available) {
  if (finishAvailable_ == available) return;
  finishAvailable_ = available;
  emit completeChanged();
}

CWizMySqlPage::CWizMySqlPage(COptionsWizard* wizard)
    : CWizEnginePage(wizard, {SetupEngine::MySql,
                              u"MySQLPage",
                              {{1014, u"MySQL Database Settings"},
                               {1015, u"MySQL Server"},
                               {1016, u"Tcp Port"},
                               {1017, u"User Name"},
                               {1018, u"Password"},
                               {1019, u"Connection String"}},
                              IDC_SERVER,
                              true,
                              u"localhost",
                              u"3306",
                              u"root",
                              OdbcDriverClause(SetupEngine::MySql) + u"Server=%s;Port=%s;User=%s;Password=%s;"
                              u"Option=3;"}) {}

CWizPostgreSqlPage::CWizPostgreSqlPage(COptionsWizard* wizard)
    : CWizEnginePage(wizard, {SetupEngine::PostgreSql,
                              u"PostgreSQLPage",
                              {{1030, u"PostgreSQL Database Settings"},
                               {1031, u"Server"},
                               {1032, u"Tcp Port"},
                               {1033, u"User Name"},
                               {1034, u"Password"},
                               {1035, u"Connection String"}},
                              IDC_PG_SERVER,
                              true,
                              u"localhost",
                              u"5432",
                              u"postgres",
                              OdbcDriverClause(SetupEngine::PostgreSql) + u"Server=%s;Port=%s;Uid=%s;Pwd=%s;B0=9000000;"
                              u"B1=90000000;"}) {}

CWizOraclePage::CWizOraclePage(COptionsWizard* wizard)
    : CWizEnginePage(wizard, {SetupEngine::Oracle,
                              u"OraclePage",
                              {{1025, u"Oracle Database Settings"},
                               {1026, u"Oracle Database"},
                               {1027, u"User Name"},
                               {1028, u"Password"},
                               {1029, u"Connection String"}},
                              IDC_SERVER,
                              false,
                              u"",
                              u"",
                              u"",
                              OdbcDriverClause(SetupEngine::Oracle) + u"Server=%s;Uid=%s;Pwd=%s as sysdba"}) {}

CWizSqlServerPage::CWizSqlServerPage(COptionsWizard* wizard)
    : CWizEnginePage(wizard, {SetupEngine::SqlServer,
                              u"SQLServerPage",
                              {{1020, u"Sql Server Database Settings"},
                               {1021, u"Sql Server Database"},
                               {1022, u"User Name"},
                               {1023, u"Password"},
                               {1024, u"Connection String"}},
                              IDC_SERVER,
                              false,
                              GetLocalComputerName(),
                              u"",
                              u"sa",
                              OdbcDriverClause(SetupEngine::SqlServer) + u"Server=%s;Uid=%s;Pwd=%s"}) {}

CWizEnginePage* NewEnginePage(COptionsWizard* wizard, int choice) {
  switch (choice) {
    case 1:
      return new CWizPostgreSqlPage(wizard);
    case 2:
      return new CWizSqlServerPage(wizard);
    case 3:
      return new CWizOraclePage(wizard);
    case 4:
      return new CWizMySqlPage(wizard);
    default:
      return nullptr;
  }
}

// ---- closing page

CWizFinishPage::CWizFinishPage() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label(this, 1005, u"Finishing the WTL Sample Wizard"));
  layout->addWidget(Label(this, 0, u"To close the wizard, click Finish."));
  layout->addStretch();
}
