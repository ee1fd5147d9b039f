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
// The tray program's start at logon: the value Pellamy under the machine's start-up key, the
// quoted path of the tray program beside this one.
std::u16string RegisterTrayAtStartup();
// Removes that value; "OK" also when it was not there.
std::u16string UnregisterTrayAtStartup();
// Lang = "en" under the product and cloud keys, then the server services restart to take it up
// and their restart's reply is the answer; no restart when the language was not written.
std::u16string ResetLanguageSetting(COndreth& service);
// StartServices under the product, connector and cloud keys.
std::u16string SetStartServicesSwitch(uint32_t value);
