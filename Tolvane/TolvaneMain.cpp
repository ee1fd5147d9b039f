// Tolvane, the database set-up wizard. With express_setup=1 in db_params.ini it runs the
// unattended install without any window and reports to standard error and its log; otherwise
// it shows the wizard, which needs a display.
//   Tolvane [--params <file>]   the parameters file; db_params.ini beside the program by default
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "Tolvane/ExpressInstall.h"
#include "Tolvane/OptionsWizard.h"
#include "deskutil/qt/DisplayCheck.h"
#include "deskutil/qt/MessageBoxes.h"
#include "platform/text/CharsetConvert.h"
#include "platform/crash/CrashReporter.h"
#include "platform/process/ProgramFolder.h"

int main(int argc, char** argv) {
  std::string paramsPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--params") == 0 && i + 1 < argc) {
      paramsPath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--params <file>]\n", argv[0]);
      return 1;
    }
  }
  if (!InstallCrashReporter(u"Velmora", u"4.4.2401", u"Velmora 4.4.2401 Error Report", "")) {
    char16_t reason[512] = {};
    CrashReporterLastError(reason, 512);
    std::fprintf(stderr, "Error: %s\n", WideToUtf8NoThrow(reason).c_str());
    return 1;
  }
  const std::u16string programFolder = Utf8ToWide(GetProgramFolder());
  CExpressInstall install(programFolder, Utf8ToWide(paramsPath), true);
  const CSetupLog& log = install.Log();
  log.Detail(u"Tolvane CExpressInstall expInstall ... OK");
  if (!install.IsValid()) {
    log.Report(install.Error());
    return 1;
  }
  SetupExitCode = 1;
  if (install.IsExpress()) {
    if (install.InstallExpress()) {
      SetupExitCode = 0;
      log.Report(u"The database is ready (" + SetupEngineName(install.Params().engine) + u").");
    }
  } else if (std::string reason; !DisplayAvailable(reason)) {
    log.Report(u"The set-up wizard needs a display, and there is none (" + Utf8ToWide(reason) +
               u"); nothing was done. express_setup=1 in db_params.ini runs the install without one.");
  } else {
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QtMessageBoxes boxes;
    CWizardEngine engine;
    SetupExitCode = RunOptionsWizard(programFolder, Utf8ToWide(paramsPath), engine, boxes);
  }
  RemoveCrashReporter();
  return SetupExitCode;
}
