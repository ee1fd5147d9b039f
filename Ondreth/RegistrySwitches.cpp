#include "Ondreth/RegistrySwitches.h"

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/ServiceGroups.h"
#include "platform/text/CharsetConvert.h"
#include "platform/process/ProgramFolder.h"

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

std::u16string RegisterTrayAtStartup() {
  std::u16string folder;
  try {
    folder = Utf8ToWide(GetProgramFolder());
  } catch (const std::exception&) {
  }
  return Reply(RegSetString(HKEY_LOCAL_MACHINE, kRunKey, u"Pellamy", u"\"" + folder + u"/Pellamy\"") != 0);
}

std::u16string UnregisterTrayAtStartup() {
  // A value that is not there is removed already; one that stays after the removal is a fault.
  RegValue value;
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, kRunKey);
  if (!key.IsOpen() || !key.QueryValue(u"Pellamy", value)) return u"OK";
  return Reply(key.DeleteValue(u"Pellamy"));
}

std::u16string ResetLanguageSetting(COndreth& service) {
  // The services restart to take the language up: not when it was not written.
  if (!WriteTextToKeys({kProductKey, kCloudKey}, u"Lang", u"en")) return kCantEdit;
  return RestartServerServices(service);
}

std::u16string SetStartServicesSwitch(uint32_t value) { return Reply(WriteDwordToAllKeys(u"StartServices", value)); }
