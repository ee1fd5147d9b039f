#include "Pellamy/TrayMenu.h"

#include <QAction>
#include <QMenu>
#include <QString>

#include "deskutil/qt/DialogTranslation.h"

namespace {

struct CommandEntry {
  int id;
  std::u16string_view text;
};

constexpr CommandEntry kCommands[] = {
    {ID_OPEN_SECURE_WEB_PANEL, u"&Open Secure Web Admin Panel"},
    {ID_OPEN_WEB_PANEL, u"Open &Web Admin Panel"},
    {ID_LAUNCH_CONNECTOR_SETUP, u"Launch Setup Connector"},
    {ID_RESTART_SERVICES, u"Restart Services"},
    {ID_START_SERVICES, u"Start Services"},
    {ID_STOP_SERVICES, u"Stop Services"},
    {ID_CHECK_HEALTH, u"Check services health"},
    {ID_RESTART_GRAPHIC_SERVICE, u"Restart Graphic Service"},
    {ID_START_GRAPHIC_SERVICE, u"Start Graphic Service"},
    {ID_STOP_GRAPHIC_SERVICE, u"Stop Graphic Service"},
    {ID_ENABLE_LOGGING, u"Enable Logging"},
    {ID_DISABLE_LOGGING, u"Disable Logging"},
    {ID_VIEW_LOG_FILE, u"View log file"},
    {ID_DISABLE_LOGIN_PROTECTION, u"Disable login password protection"},
    {ID_ENABLE_LOGIN_PROTECTION, u"Enable login password protection"},
    {ID_CHANGE_PASSWORD, u"Change password..."},
    {ID_CHECK_SERVICES_RUNNING, u"Check services are running"},
    {ID_UNCHECK_SERVICES_RUNNING, u"Uncheck services are running"},
    {ID_RESET_LANGUAGE, u"Reset language"},
    {ID_RUN_ON_STARTUP, u"Run Assist on Startup"},
    {ID_DISABLE_RUN_ON_STARTUP, u"Disable Assist on Startup"},
    {ID_APP_ABOUT, u"&About..."},
    {ID_APP_EXIT, u"E&xit"},
};

QString ToQString(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

const std::vector<int>& MenuEdition(int menuId) {
  static const std::vector<int> product = {
      ID_OPEN_SECURE_WEB_PANEL, ID_OPEN_WEB_PANEL, 0, ID_RESTART_SERVICES, ID_START_SERVICES, ID_STOP_SERVICES,
      ID_CHECK_HEALTH, 0, ID_RESTART_GRAPHIC_SERVICE, ID_START_GRAPHIC_SERVICE, ID_STOP_GRAPHIC_SERVICE, 0,
      ID_ENABLE_LOGGING, ID_DISABLE_LOGGING, ID_VIEW_LOG_FILE, 0, ID_DISABLE_LOGIN_PROTECTION,
      ID_ENABLE_LOGIN_PROTECTION, ID_CHANGE_PASSWORD, 0, ID_CHECK_SERVICES_RUNNING, ID_UNCHECK_SERVICES_RUNNING, 0,
      ID_RESET_LANGUAGE, 0, ID_RUN_ON_STARTUP, ID_DISABLE_RUN_ON_STARTUP, 0, ID_APP_ABOUT, 0, ID_APP_EXIT};
  static const std::vector<int> connector = {
      ID_OPEN_SECURE_WEB_PANEL, ID_OPEN_WEB_PANEL, 0, ID_LAUNCH_CONNECTOR_SETUP, 0, ID_RESTART_SERVICES,
      ID_START_SERVICES, ID_STOP_SERVICES, ID_CHECK_HEALTH, 0, ID_RESTART_GRAPHIC_SERVICE, ID_START_GRAPHIC_SERVICE,
      ID_STOP_GRAPHIC_SERVICE, 0, ID_ENABLE_LOGGING, ID_DISABLE_LOGGING, ID_VIEW_LOG_FILE, 0, ID_RUN_ON_STARTUP,
      ID_DISABLE_RUN_ON_STARTUP, 0, ID_APP_ABOUT, 0, ID_APP_EXIT};
  static const std::vector<int> cloud = {
      ID_OPEN_SECURE_WEB_PANEL, ID_OPEN_WEB_PANEL, 0, ID_RESTART_SERVICES, ID_START_SERVICES, ID_STOP_SERVICES,
      ID_CHECK_HEALTH, 0, ID_RESTART_GRAPHIC_SERVICE, ID_START_GRAPHIC_SERVICE, ID_STOP_GRAPHIC_SERVICE, 0,
      ID_ENABLE_LOGGING, ID_DISABLE_LOGGING, ID_VIEW_LOG_FILE, 0, ID_RUN_ON_STARTUP, ID_DISABLE_RUN_ON_STARTUP, 0,
      ID_APP_ABOUT, 0, ID_APP_EXIT};
  if (menuId == kMenuConnector) return connector;
  if (menuId == kMenuCloud) return cloud;
  return product;
}

std::u16string_view CommandText(int command) {
  for (const CommandEntry& entry : kCommands)
    if (entry.id == command) return entry.text;
  return {};
}

void BuildTrayMenu(QMenu& menu, int menuId, const CIniFile& translation) {
  menu.clear();
  for (int command : MenuEdition(menuId)) {
    if (command == 0) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(ToQString(CommandText(command)));
    action->setData(command);
    SetCommandId(action, command);
  }
  TranslateMenu(translation, &menu, u"POPUPMENU");
  if (!menu.actions().isEmpty()) menu.setDefaultAction(menu.actions().first());
}
