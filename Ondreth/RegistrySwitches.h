// The pipe commands that switch the system's programs through registry values. Only the login
// switch reports a failed write; the others answer "OK" also where a product's key is missing.
#pragma once

#include <cstdint>
#include <string>

class COndreth;

// LogEnable and ReportExtError under the product, connector and cloud keys.
std::u16string SetLogSwitches(uint32_t value);
// DisableLogin under the product key: "OK" or "Can't edit registry".
std::u16string SetLoginProtection(uint32_t value);
// The tray program's start at logon: the value Pellamy under the machine's start-up key, the
// quoted path of the tray program beside this one.
std::u16string RegisterTrayAtStartup();
std::u16string UnregisterTrayAtStartup();
// Lang = "en" under the product and cloud keys, then the server services restart to take it up.
std::u16string ResetLanguageSetting(COndreth& service);
// StartServices under the product, connector and cloud keys.
std::u16string SetStartServicesSwitch(uint32_t value);
