// The tray icon's menu: its commands and their texts, and the three editions (product alone,
// connector installed, cloud edition), chosen by what is installed.
#pragma once

#include <string_view>
#include <vector>

class CIniFile;
class QMenu;

inline constexpr int kMenuProduct = 128;
inline constexpr int kMenuConnector = 129;
inline constexpr int kMenuCloud = 130;

// Command ids of the menu items (the translation files address the items by them).
enum TrayCommand : int {
  ID_OPEN_WEB_PANEL = 32775,
  ID_START_SERVICES = 32779,
  ID_STOP_SERVICES = 32780,
  ID_ENABLE_LOGGING = 32781,
  ID_DISABLE_LOGGING = 32782,
  ID_RUN_ON_STARTUP = 32784,
  ID_START_GRAPHIC_SERVICE = 32785,
  ID_STOP_GRAPHIC_SERVICE = 32786,
  ID_OPEN_SECURE_WEB_PANEL = 32787,
  ID_RESTART_SERVICES = 32788,
  ID_DISABLE_LOGIN_PROTECTION = 32789,
  ID_ENABLE_LOGIN_PROTECTION = 32790,
  ID_RESTART_GRAPHIC_SERVICE = 32791,
  ID_DISABLE_RUN_ON_STARTUP = 32792,
  ID_CHECK_HEALTH = 32793,
  ID_CHANGE_PASSWORD = 32794,
  ID_CHECK_SERVICES_RUNNING = 32795,
  ID_VIEW_LOG_FILE = 32796,
  ID_UNCHECK_SERVICES_RUNNING = 32797,
  ID_RESET_LANGUAGE = 32798,
  ID_LAUNCH_CONNECTOR_SETUP = 32799,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
};

// The items of an edition in order, 0 standing for a separator; an unknown id gives the
// product's edition.
const std::vector<int>& MenuEdition(int menuId);

// The built-in English text of a command ("" for an unknown id).
std::u16string_view CommandText(int command);

// Fills the menu with the edition's items (each action's data and its SetCommandId tag are its
// command id) and applies the "POPUPMENU" section of the translation file; the first item is the
// default one.
void BuildTrayMenu(QMenu& menu, int menuId, const CIniFile& translation);
