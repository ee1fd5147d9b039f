#include "Ondreth/RegistrySwitches.h"

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/ServiceGroups.h"
#include "platform/text/CharsetConvert.h"
#include "platform/process/ProgramFolder.h"

std::u16string SetLogSwitches(uint32_t value) {
  WriteDwordToAllKeys(u"LogEnable", value);
  WriteDwordToAllKeys(u"ReportExtError", value);
  return u"OK";
}

std::u16string SetLoginProtection(uint32_t value) {
  return RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", value) ? u"OK" : u"Can't edit registry";
}

std::u16string RegisterTrayAtStartup() {
  std::u16string folder;
  try {
    folder = Utf8ToWide(GetProgramFolder());
  } catch (const std::exception&) {
  }
  RegSetString(HKEY_LOCAL_MACHINE, kRunKey, u"Pellamy", u"\"" + folder + u"/Pellamy\"");
  return u"OK";
}

std::u16string UnregisterTrayAtStartup() {
  RegRemoveValue(kRunKey, u"Pellamy");
  return u"OK";
}

std::u16string ResetLanguageSetting(COndreth& service) {
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"en");
  RegSetString(HKEY_LOCAL_MACHINE, kCloudKey, u"Lang", u"en");
  return RestartServerServices(service);
}

std::u16string SetStartServicesSwitch(uint32_t value) {
  WriteDwordToAllKeys(u"StartServices", value);
  return u"OK";
}
