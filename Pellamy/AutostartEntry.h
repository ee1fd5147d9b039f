// The tray's start at logon on a Linux desktop: the user's XDG autostart entry. The installed
// system-wide entry (pellamy.desktop in /etc/xdg/autostart) starts the tray for every user; a user
// turns it off with an entry of the same name in ~/.config/autostart that is Hidden, and on again
// with one that is not.
#pragma once

#include <string>
#include <vector>

// Where the entries live; Default() reads the XDG variables.
struct AutostartPlaces {
  std::string userFolder;                 // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart
  std::vector<std::string> systemFolders;  // each of $XDG_CONFIG_DIRS (/etc/xdg) + "/autostart"
  std::string entryName = "pellamy.desktop";
  std::string program;                    // the tray program the entry starts

  static AutostartPlaces Default();
};

// Whether the desktop will start the tray at the next logon: the user's entry decides when there
// is one, else the first system-wide one; an entry that is Hidden (or an absent one) does not.
bool AutostartEnabled(const AutostartPlaces& places);

// Turns the start at logon on or off for this user. Empty on success; otherwise what went wrong,
// with the entry's path: the state afterwards is checked, not assumed.
std::u16string SetAutostart(const AutostartPlaces& places, bool run);
