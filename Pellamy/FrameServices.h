// What the tray's frame needs of the desktop, behind small interfaces so that the frame runs the
// same against the real desktop (QtFrameServices.h) and against the stand-ins of the tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "deskutil/qt/MessageBoxes.h"

class CIniFile;

// The icon's looks: normal, warning, waiting.
enum class TrayState { Main, Warn, Wait };
// What the mouse did on the icon.
enum class TrayClick { Context, DoubleClick, Other };

class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // Whether a notification area runs that can take the icon.
  virtual bool IsTrayAvailable() const = 0;
  // Puts the icon into the notification area; true when it is there.
  virtual bool Add(TrayState state, const std::u16string& tooltip) = 0;
  // Changes the shown icon and tooltip; true when the icon is there.
  virtual bool Modify(TrayState state, const std::u16string& tooltip) = 0;
  virtual void Remove() = 0;
  // Called on the GUI thread for every click on the icon.
  virtual void SetClickHandler(std::function<void(TrayClick)> handler) = 0;
};

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens an address in the user's browser; false when that cannot be done.
  virtual bool OpenUrl(const std::u16string& address) = 0;
  // Opens a file with the user's program for it; false when the file is missing or can't be opened.
  virtual bool OpenFile(const std::u16string& path) = 0;
  // Runs a program and waits for its end; -1 when it cannot be started.
  virtual int RunAndWait(const std::u16string& program) = 0;
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // The About dialog, modal; translation may be null.
  virtual void About(const CIniFile* translation) = 0;
  // The change-password dialog, modal, offering the users; true on OK with the chosen user and
  // the typed password.
  virtual bool ChangePassword(const CIniFile* translation, const std::vector<std::u16string>& users,
                              std::u16string& user, std::u16string& password) = 0;
};

// The frame's desktop; every member must outlive the frame.
struct FrameServices {
  ITrayIcon* tray = nullptr;
  IMessageBoxes* boxes = nullptr;
  IShell* shell = nullptr;
  IDialogs* dialogs = nullptr;
};
