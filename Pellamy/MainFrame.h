// The tray program's frame: it owns the notification-area icon and its menu, carries out the
// menu's commands on the GUI thread, and runs the 3-second timer. It has no window of its own.
#pragma once

#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "Pellamy/AutostartEntry.h"
#include "Pellamy/ClientInfoQuery.h"
#include "Pellamy/FrameServices.h"
#include "Pellamy/HelperPipe.h"
#include "dataaccess/IniFile.h"

class QMenu;

// Where the frame looks and what it may change; the program fills it from its surroundings.
struct FrameSettings {
  std::string programFolder;       // translation files, the default log folder, the set-up program
  int iconAttempts = 30;           // tries to add the icon before giving up
  int iconRetryMs = 2000;          // between two tries
  int timerMs = 3000;              // the frame timer's period
  std::function<void(int exitCode)> quit;  // ends the program's event loop
  std::function<bool()> connected;         // the machine's network state
  AutostartPlaces autostart;               // the user's start at logon; empty folders: the XDG defaults
};

class CMainFrame {
 public:
  CMainFrame(const FrameServices& services, PipeSender send, FrameSettings settings);
  ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Finds the translation, detects what is installed, picks the menu and puts the icon up,
  // retrying on a timer. When every attempt fails the error box is shown and quit(0) called.
  void Create();

  // Shows the state and the text (cut to 127 units) on the icon; a failed exchange with the
  // helper service is shown as what the user can do about it (ForUser).
  void SetTrayState(const std::u16string& text, TrayState state);
  // Runs one menu command; unknown ids do nothing.
  void OnCommand(int command);
  // The icon's mouse handling: the menu on Context, the first item on DoubleClick.
  void OnTrayIcon(TrayClick click);
  // One tick of the frame timer.
  void OnTimer();

  // The menu of the icon as it is built for a right-click.
  std::unique_ptr<QMenu> BuildMenu() const;
  // The open context menu, if any.
  QMenu* OpenMenu() const { return menu_.get(); }

  int MenuId() const { return menuId_; }
  bool IconInstalled() const { return iconInstalled_; }
  TrayState State() const { return state_; }
  const std::u16string& Tooltip() const { return tooltip_; }
  const CIniFile& TranslationFile() const { return translationFile_; }
  // What the desktop-client requests borrow of the frame.
  const ClientQueryOwner& QueryOwner() const { return queryOwner_; }

 private:
  std::u16string Text(const char16_t* key, const char16_t* defaultText) const;
  void TryAddIcon();
  void IconReady();
  std::u16string Send(const std::u16string& command, const std::u16string& host);
  // A reply as the user reads it: the helper service's pipe missing or refused becomes a
  // translated text that says so (and which group may use it); any other reply stays as it is.
  std::u16string ForUser(const std::u16string& reply) const;
  bool CommandTarget(std::u16string& host);
  void PrintServerCommand(const char16_t* waitKey, const char16_t* waitText, const char16_t* word,
                          const char16_t* finalKey, const char16_t* finalText);
  void SwitchThenRestart(const char16_t* word);
  void StartupSwitch(bool run);
  void LocalSwitch(const char16_t* word);
  void ConfirmProtection(bool enable);
  void CheckHealth();
  void ChangePassword();
  void OpenConsole(bool secure);
  void ViewLogFile();
  void LaunchConnectorSetup();
  void Exit();

  FrameServices services_;
  PipeSender send_;
  FrameSettings settings_;
  CIniFile translationFile_;           // no path: English texts
  ClientQueryOwner queryOwner_;        // translation and the (never filled) saved credentials
  bool connectorInstalled_ = false;
  bool cloudInstalled_ = false;
  int menuId_ = 128;
  bool connectedState_ = true;
  bool iconInstalled_ = false;
  bool trayWasAvailable_ = true;       // the notification area's presence at the last tick
  int iconAttemptsLeft_ = 0;
  TrayState state_ = TrayState::Main;
  std::u16string tooltip_;
  QTimer iconTimer_;                   // retries of the first icon add
  QTimer frameTimer_;                  // the 3-second tick
  std::unique_ptr<QMenu> menu_;        // the open context menu
};
