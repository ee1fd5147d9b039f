#include "Tolvane/ExpressInstall.h"

#include "Tolvane/InternalDatabase.h"
#include "Tolvane/ServerDatabase.h"

CExpressInstall::CExpressInstall(const std::u16string& programFolder, const std::u16string& paramsPath, bool toStderr)
    : log_(u"", false, toStderr) {
  const std::u16string path = paramsPath.empty() ? programFolder + u"/db_params.ini" : paramsPath;
  ReadSetupParams(path, programFolder, params_, error_);
  log_ = CSetupLog(params_.LogPath(), params_.detailLog == 1, toStderr);
}

int CExpressInstall::InstallExpress() {
  if (params_.engine == SetupEngine::SQLite) return CreateInternalDatabase(params_, log_, true);
  CServerDatabaseCreator creator(params_, log_, AdoSetupServer());
  return creator.Create(params_.engine, params_.connectionString);
}
