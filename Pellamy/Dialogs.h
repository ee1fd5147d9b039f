// The tray's two dialogs: About, and the choice of a console account with its new password.
// Their controls carry the numeric ids of the translation files (SetControlId; 0 is the caption),
// so a dialog's section applies to them.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class CIniFile;
class QComboBox;
class QLineEdit;

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(const CIniFile* translation, QWidget* parent = nullptr);
};

class CChangePasswordDlg : public QDialog {
 public:
  // users: the accounts offered, in the opener's order.
  CChangePasswordDlg(const CIniFile* translation, std::vector<std::u16string> users, QWidget* parent = nullptr);

  // Valid after OK: the selected entry's text (empty when none) and the typed password.
  const std::u16string& User() const { return user_; }
  const std::u16string& Password() const { return password_; }

  QComboBox* UserList() const { return list_; }
  QLineEdit* PasswordEdit() const { return edit_; }

  void done(int result) override;

 private:
  std::vector<std::u16string> users_;
  std::u16string user_;
  std::u16string password_;
  QComboBox* list_ = nullptr;   // control 1028
  QLineEdit* edit_ = nullptr;   // control 1098
};
