// One run of the wizard without a display: the parameters of the run and the unattended
// install they ask for.
#pragma once

#include <string>

#include "Tolvane/SetupLog.h"
#include "Tolvane/SetupParams.h"

class CExpressInstall {
 public:
  // Reads the parameters file; paramsPath empty: db_params.ini in the program folder.
  CExpressInstall(const std::u16string& programFolder, const std::u16string& paramsPath, bool toStderr);

  CExpressInstall(const CExpressInstall&) = delete;
  CExpressInstall& operator=(const CExpressInstall&) = delete;

  // Whether the file could be used (a value it holds may make the run impossible).
  bool IsValid() const { return error_.empty(); }
  const std::u16string& Error() const { return error_; }
  // express_setup is 1.
  bool IsExpress() const { return params_.expressSetup == 1; }
  // The unattended install on the engine the parameters name: 1 on success, 0 otherwise.
  int InstallExpress();

  const CSetupParams& Params() const { return params_; }
  const CSetupLog& Log() const { return log_; }

 private:
  CSetupParams params_;
  std::u16string error_;
  CSetupLog log_;
};
