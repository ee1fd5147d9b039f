// The console's view of program updates: the helper service Ondreth does the updating; the
// server only wakes it and relays its answer, or shows what it stored in the registry.
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/PipeClient.h"
#include "common/Registry.h"
#include "common/ServiceControl.h"

namespace {

constexpr char16_t kHelperServiceName[] = u"Ondreth";

}  // namespace

std::u16string CDbWeb30::QueryUpdateProgramNow(const ApiParamMap&) {
  ServiceManager& manager = serviceManager_ ? *serviceManager_ : SystemServiceManager();
  std::u16string reply = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>";
  std::u16string error;
  if (ServiceExists(manager, kHelperServiceName, error) == 1 &&
      GetServiceState(manager, kHelperServiceName, error) == ServiceStopped) {
    if (StartServiceAndWait(manager, kHelperServiceName, error) != 1) return reply + error + u"</result>";
  }
  return reply + SendPipeCommand(u"Update", u".") + u"</result>";
}

std::u16string CDbWeb30::QueryLastVelmoraVersionAndNews(const ApiParamMap&) {
  auto value = [](std::u16string_view name) {
    std::u16string text;
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, text, u"");
    // The helper stores what the maker's site said: text for the console, never markup.
    return GridText(text);
  };
  return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><velmora><VelmoraVersion>" + value(u"VelmoraVersion") +
         u"</VelmoraVersion><LastVelmoraVersion>" + value(u"LastVelmoraVersion") +
         u"</LastVelmoraVersion><LastVelmoraVersionInfo>" + value(u"LastVelmoraVersionInfo") +
         u"</LastVelmoraVersionInfo><LastVelmoraVersionLink>" + value(u"LastVelmoraVersionLink") +
         u"</LastVelmoraVersionLink><LastNews>" + value(u"LastNews") + u"</LastNews></velmora>";
}
