// The frame's desktop on Qt: the system tray icon, the browser and programs, and the dialogs
// (the message boxes are QtMessageBoxes of deskutil/qt).
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

#include <memory>

#include "Pellamy/FrameServices.h"

// The icon of a state, drawn here: a disc in the state's colour with the program's initial.
QIcon TrayStateIcon(TrayState state);

class QtTrayIcon : public ITrayIcon {
 public:
  QtTrayIcon();
  bool IsTrayAvailable() const override;
  bool Add(TrayState state, const std::u16string& tooltip) override;
  bool Modify(TrayState state, const std::u16string& tooltip) override;
  void Remove() override;
  void SetClickHandler(std::function<void(TrayClick)> handler) override;

  QSystemTrayIcon& Icon() { return icon_; }

 private:
  QSystemTrayIcon icon_;
  std::function<void(TrayClick)> handler_;
};

class QtShell : public IShell {
 public:
  bool OpenUrl(const std::u16string& address) override;
  bool OpenFile(const std::u16string& path) override;
  int RunAndWait(const std::u16string& program) override;
};

class QtDialogs : public IDialogs {
 public:
  void About(const CIniFile* translation) override;
  bool ChangePassword(const CIniFile* translation, const std::vector<std::u16string>& users, std::u16string& user,
                      std::u16string& password) override;
};
