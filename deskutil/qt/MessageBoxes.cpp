#include "deskutil/qt/MessageBoxes.h"

#include <QMessageBox>

namespace {

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Question:
      return QMessageBox::Question;
    case MessageIcon::Information:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

MessageResult QtMessageBoxes::Show(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                                   MessageIcon icon, MessageButtons buttons) {
  const bool ask = buttons == MessageButtons::OkCancel;
  QMessageBox box(IconOf(icon), ToQString(caption), ToQString(text),
                  ask ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, ask);
  return box.exec() == QMessageBox::Ok ? MessageResult::Ok : MessageResult::Cancel;
}
