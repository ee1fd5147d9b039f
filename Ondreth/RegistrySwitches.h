// The pipe commands that switch the system's programs through registry values. Each answers
// "OK" when its values were written, "Can't edit registry" when a write failed. A product whose
// key is missing is not installed here: its write is left out, and is no failure while another
// product's key took the value.
#pragma once

#include <cstdint>
#include <string>

class COndreth;

// LogEnable and ReportExtError under the product, connector and cloud keys.
std::u16string SetLogSwitches(uint32_t value);
// DisableLogin under the product key.
std::u16string SetLoginProtection(uint32_t value);
// The answer of the old words for the tray's start at logon, which switch nothing here: on Linux
// the tray starts from each user's autostart entry, which the tray itself writes.
std::u16string TrayStartupNotHere();
// Lang = "en" under the product and cloud keys, then the server services restart to take it up
// and their restart's reply is the answer; no restart when the language was not written.
std::u16string ResetLanguageSetting(COndreth& service);
// StartServices under the product, connector and cloud keys.
std::u16string SetStartServicesSwitch(uint32_t value);
