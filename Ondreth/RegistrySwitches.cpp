#include "Ondreth/RegistrySwitches.h"

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/ServiceGroups.h"

namespace {

constexpr char16_t kCantEdit[] = u"Can't edit registry";

std::u16string Reply(bool written) { return written ? u"OK" : kCantEdit; }

}  // namespace

std::u16string SetLogSwitches(uint32_t value) {
  // Both values are tried, whatever the first gave.
  bool written = WriteDwordToAllKeys(u"LogEnable", value);
  written = WriteDwordToAllKeys(u"ReportExtError", value) && written;
  return Reply(written);
}

std::u16string SetLoginProtection(uint32_t value) {
  return Reply(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", value) != 0);
}

std::u16string TrayStartupNotHere() {
  return u"Error=Not available on Linux: start at logon is each user's own setting, in the tray's menu";
}

std::u16string ResetLanguageSetting(COndreth& service) {
  // The services restart to take the language up: not when it was not written.
  if (!WriteTextToKeys({kProductKey, kCloudKey}, u"Lang", u"en")) return kCantEdit;
  return RestartServerServices(service);
}

std::u16string SetStartServicesSwitch(uint32_t value) { return Reply(WriteDwordToAllKeys(u"StartServices", value)); }
