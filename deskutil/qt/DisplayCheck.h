// Whether a Qt program can open its windows, asked before QApplication is made: Qt ends the
// process with an abort when the X display it is given cannot be opened.
#pragma once

#include <string>

// True when the platform Qt will use needs no display server (offscreen, for one), names a
// Wayland display, or the X display of DISPLAY can be opened. Otherwise false, with `reason`
// telling why in a few words ("DISPLAY is not set", "the display :99 cannot be opened").
bool DisplayAvailable(std::string& reason);
