// The tray assistant: one hidden frame with the notification-area icon, one instance per logon
// session. Exit code 0 after Exit (or when the icon could not be shown), 1 when another instance
// runs or the crash reporter cannot be installed.
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Pellamy/MainFrame.h"
#include "Pellamy/QtFrameServices.h"
#include "Pellamy/TrayInstance.h"
#include "common/PipeClient.h"
#include "common/ProgramIdentity.h"
#include "common/Registry.h"
#include "deskutil/qt/DisplayCheck.h"
#include "platform/crash/CrashReporter.h"
#include "platform/process/ProgramFolder.h"

namespace {

const ProgramIdentity kTrayIdentity = {
    u"Pellamy",
    u"Global\\VELMORAASSISTLOG",
    u"Global\\VelmoraAssistOnDemandMutex",
    50,
    u"Pellamy %s - %s - %s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n",
    {u"Software\\Brannoch\\Velmora4", u""},
    false,
};

// Crash reports of a per-user program go to the user's own state folder.
std::string CrashFolder() {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    folder = std::string(state) + "/velmora";
  else if (const char* home = std::getenv("HOME"); home && *home)
    folder = std::string(home) + "/.local/state/velmora";
  else
    folder = "/tmp";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramIdentity(kTrayIdentity);
  // Qt aborts on a display it cannot open; the tray says so and ends instead.
  if (std::string reason; !DisplayAvailable(reason)) {
    std::fprintf(stderr, "Pellamy: the tray assistant needs a display, and there is none (%s).\n", reason.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  int pause = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PauseSecOnStart", pause, 0))
    RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PauseSecOnStart", pause, 0);
  if (pause < 0) pause = 0;

  TrayInstanceLock instance;
  QtTrayIcon tray;
  QtMessageBoxes boxes;
  QtShell shell;
  QtDialogs dialogs;
  std::unique_ptr<CMainFrame> frame;
  bool reporter = false;

  // The start-up pause runs on a timer, so the program answers the desktop from the start.
  QTimer::singleShot(pause * 1000, &app, [&] {
    if (!InstallCrashReporter(u"Velmora", u"4.4.2401", u"Velmora 4.4.2401 Error Report", CrashFolder())) {
      QCoreApplication::exit(1);
      return;
    }
    reporter = true;
    if (!instance.Acquire()) {
      QCoreApplication::exit(1);
      return;
    }
    const std::string folder = GetProgramFolder();
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      // The current folder stays; only the help file is looked up in it.
    }
    FrameSettings settings;
    settings.programFolder = folder;
    frame = std::make_unique<CMainFrame>(FrameServices{&tray, &boxes, &shell, &dialogs}, SendPipeCommand,
                                         std::move(settings));
    frame->Create();
  });

  const int code = app.exec();
  frame.reset();
  if (reporter) RemoveCrashReporter();
  return code;
}
