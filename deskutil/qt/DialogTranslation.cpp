#include "deskutil/qt/DialogTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWizardPage>

#include "deskutil/UiLanguage.h"

namespace {

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void SetControlText(QWidget* control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(control))
    edit->setText(text);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
    plain->setPlainText(text);
  else if (auto* rich = qobject_cast<QTextEdit*>(control))
    rich->setPlainText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(control))
    button->setText(text);
  else if (auto* group = qobject_cast<QGroupBox*>(control))
    group->setTitle(text);
  else
    control->setWindowTitle(text);
}

}  // namespace

QWidget* SetControlId(QWidget* control, int id) {
  control->setProperty(kControlIdProperty, id);
  return control;
}

QAction* SetCommandId(QAction* action, int id) {
  action->setProperty(kCommandIdProperty, id);
  return action;
}

QWidget* FindControl(QWidget* window, int id) {
  for (QWidget* child : window->findChildren<QWidget*>()) {
    const QVariant value = child->property(kControlIdProperty);
    if (value.isValid() && value.toInt() == id) return child;
  }
  return nullptr;
}

void TranslateDialog(const CIniFile& translationFile, QWidget* window, std::u16string_view section) {
  for (const TranslatedItem& item : DialogTranslations(translationFile, section)) {
    const QString text = ToQString(item.text);
    if (item.id == 0) {
      if (auto* page = qobject_cast<QWizardPage*>(window))
        page->setTitle(text);
      else
        window->setWindowTitle(text);
    } else if (QWidget* control = FindControl(window, item.id)) {
      SetControlText(control, text);
    }
  }
}

void TranslateMenu(const CIniFile& translationFile, QMenu* menu, std::u16string_view section) {
  const std::vector<TranslatedItem> items = MenuTranslations(translationFile, section);
  if (items.empty()) return;
  for (QAction* action : menu->findChildren<QAction*>()) {
    const QVariant value = action->property(kCommandIdProperty);
    if (!value.isValid()) continue;
    for (const TranslatedItem& item : items)
      if (item.id == value.toInt()) action->setText(ToQString(item.text));
  }
}
