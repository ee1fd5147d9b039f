#include "Pellamy/QtFrameServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

#include "Pellamy/Dialogs.h"
#include "dataaccess/RunProcess.h"

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

QIcon TrayStateIcon(TrayState state) {
  QColor colour = state == TrayState::Warn ? QColor(0xE0, 0x8A, 0x00)
                  : state == TrayState::Wait ? QColor(0x30, 0x70, 0xC0)
                                             : QColor(0x2E, 0x8B, 0x57);
  QIcon icon;
  for (int size : {16, 22, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, size - 2, size - 2);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(size * 5 / 8);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, state == TrayState::Wait ? QStringLiteral("…") : QStringLiteral("V"));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QtTrayIcon::QtTrayIcon() {
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason reason) {
    if (!handler_) return;
    switch (reason) {
      case QSystemTrayIcon::Context:
        handler_(TrayClick::Context);
        break;
      case QSystemTrayIcon::DoubleClick:
        handler_(TrayClick::DoubleClick);
        break;
      default:
        handler_(TrayClick::Other);
        break;
    }
  });
}

bool QtTrayIcon::IsTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayIcon::Add(TrayState state, const std::u16string& tooltip) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_.setIcon(TrayStateIcon(state));
  icon_.setToolTip(Q(tooltip));
  // Hidden first, so that a host that came back gets the icon anew.
  icon_.hide();
  icon_.show();
  return icon_.isVisible();
}

bool QtTrayIcon::Modify(TrayState state, const std::u16string& tooltip) {
  icon_.setIcon(TrayStateIcon(state));
  icon_.setToolTip(Q(tooltip));
  return icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::Remove() { icon_.hide(); }

void QtTrayIcon::SetClickHandler(std::function<void(TrayClick)> handler) { handler_ = std::move(handler); }

bool QtShell::OpenUrl(const std::u16string& address) { return QDesktopServices::openUrl(QUrl(Q(address))); }

bool QtShell::OpenFile(const std::u16string& path) {
  const QString file = Q(path);
  if (!QFileInfo(file).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

int QtShell::RunAndWait(const std::u16string& program) { return RunProcessAndWait(program, {}, true); }

void QtDialogs::About(const CIniFile* translation) {
  CAboutDlg dialog(translation, QApplication::activeWindow());
  dialog.exec();
}

bool QtDialogs::ChangePassword(const CIniFile* translation, const std::vector<std::u16string>& users,
                               std::u16string& user, std::u16string& password) {
  CChangePasswordDlg dialog(translation, users, QApplication::activeWindow());
  dialog.raise();
  dialog.activateWindow();
  if (dialog.exec() != 1) return false;
  user = dialog.User();
  password = dialog.Password();
  return true;
}
