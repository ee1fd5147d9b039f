#include "Pellamy/Dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "deskutil/UserName.h"
#include "deskutil/qt/DialogTranslation.h"

namespace {

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// Tags a control with the id its translation-file keys use.
template <class Widget>
Widget* Named(Widget* widget, int id) {
  SetControlId(widget, id);
  return widget;
}

constexpr char kWebAddress[] = "https://www.brannoch.com/velmora";

}  // namespace

CAboutDlg::CAboutDlg(const CIniFile* translation, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Velmora Assist"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(this);
  auto* inner = new QGridLayout(group);
  auto* icon = new QLabel(group);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  inner->addWidget(icon, 0, 0, 2, 1);
  inner->addWidget(new QLabel(QStringLiteral("Velmora - Velmora Assist v. 4.4.2401"), group), 0, 1);
  // The link opens the maker's site in the browser.
  auto* link = Named(new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kWebAddress)), group), 1079);
  link->setOpenExternalLinks(true);
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  inner->addWidget(link, 1, 1);
  auto* notice = new QLabel(QStringLiteral("Copyright (c) Brannoch. All rights reserved.\n"
                                           "Velmora is a trademark of Brannoch."),
                            group);
  notice->setWordWrap(true);
  inner->addWidget(notice, 2, 0, 1, 2);
  layout->addWidget(group);
  auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  if (translation) TranslateDialog(*translation, this, u"AboutDlg");
}

CChangePasswordDlg::CChangePasswordDlg(const CIniFile* translation, std::vector<std::u16string> users, QWidget* parent)
    : QDialog(parent), users_(std::move(users)) {
  setWindowTitle(QStringLiteral("Change Password"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(Named(new QLabel(QStringLiteral("User:"), this), 1102), 0, 0);
  list_ = Named(new QComboBox(this), 1028);
  list_->setEditable(true);
  list_->setInsertPolicy(QComboBox::NoInsert);
  grid->addWidget(list_, 0, 1);
  grid->addWidget(Named(new QLabel(QStringLiteral("Password:"), this), 1100), 1, 0);
  edit_ = Named(new QLineEdit(this), 1098);
  edit_->setEchoMode(QLineEdit::Password);
  grid->addWidget(edit_, 1, 1);
  auto* line = Named(new QFrame(this), 1101);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, 2, 0, 1, 2);
  auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), 1);
  auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), 2);
  ok->setDefault(true);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });

  if (translation) TranslateDialog(*translation, this, u"ChangePasswordDlg");
  password_.clear();
  // The list keeps its entries sorted without regard to case, as the users read them.
  std::vector<QString> sorted;
  for (const std::u16string& name : users_) sorted.push_back(Q(name));
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  for (const QString& name : sorted) list_->addItem(name);
  if (list_->count() > 0) list_->setCurrentIndex(0);
  // The current user's account, searched from the second entry on and wrapping to the first.
  const QString me = Q(GetCurrentUserName());
  const int count = list_->count();
  for (int step = 1; step <= count && !me.isEmpty(); ++step) {
    const int index = step % count;
    if (list_->itemText(index).startsWith(me, Qt::CaseInsensitive)) {
      list_->setCurrentIndex(index);
      break;
    }
  }
}

void CChangePasswordDlg::done(int result) {
  if (result == 1) {
    password_ = edit_->text().toStdU16String();
    // The account is the name in the field, as shown: a typed name is taken as typed, and the
    // opener refuses one that is not listed. A name typed over a selection never changes the
    // selected account.
    user_ = list_->currentText().toStdU16String();
  }
  QDialog::done(result);
}
