#include "deskutil/qt/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool DisplayAvailable(std::string& reason) {
  const std::string platform = Env("QT_QPA_PLATFORM");
  if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0) return true;
  if (platform.rfind("wayland", 0) == 0 || (platform.empty() && !Env("WAYLAND_DISPLAY").empty())) {
    if (!Env("WAYLAND_DISPLAY").empty()) return true;
    reason = "WAYLAND_DISPLAY is not set";
    return false;
  }
  const std::string display = Env("DISPLAY");
  if (display.empty()) {
    reason = "DISPLAY is not set";
    return false;
  }
  // The same connection Qt's X platform makes; it is closed again at once.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool opened = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  if (!opened) reason = "the display " + display + " cannot be opened";
  return opened;
}
