// The console's view of program updates: the helper service Ondreth does the updating; the
// server only wakes it and relays its answer, or shows what it stored in the registry.
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/PipeClient.h"
#include "common/Registry.h"
#include "common/ServiceControl.h"
#include "xml/XmlDocument.h"

namespace {

constexpr char16_t kHelperServiceName[] = u"Ondreth";

// The news document (root Infos, one Info per line of news with its date and link) as the
// console reads it, rebuilt from what the XML layer parsed with every value escaped as a grid's
// text (a renderer that shows a value as HTML shows text): a news text that is not such a
// document is left out, and none can break the reply around it.
std::u16string NewsContent(const std::u16string& news) {
  CXmlDocument doc;
  if (news.empty() || !doc.ParseText(news) || !doc.IsDocumentValid()) return {};
  doc.ResetPosition();
  if (!doc.FindNextElement(u"Infos")) return {};
  std::u16string out = u"<Infos>";
  while (doc.FindNextChild(u"Info")) {
    const int at = doc.GetChildPosition();
    out += u"<Info date='" + GridText(doc.AttributeAt(at, u"date")) + u"' link='" +
           GridText(doc.AttributeAt(at, u"link")) + u"'>" + GridText(doc.TextAt(at)) + u"</Info>";
  }
  return out + u"</Infos>";
}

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
  auto raw = [](std::u16string_view name) {
    std::u16string text;
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, text, u"");
    return text;
  };
  // The helper stores what the maker's site said: text for the console, never markup.
  auto value = [&raw](std::u16string_view name) { return GridText(raw(name)); };
  return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><velmora><VelmoraVersion>" + value(u"VelmoraVersion") +
         u"</VelmoraVersion><LastVelmoraVersion>" + value(u"LastVelmoraVersion") +
         u"</LastVelmoraVersion><LastVelmoraVersionInfo>" + value(u"LastVelmoraVersionInfo") +
         u"</LastVelmoraVersionInfo><LastVelmoraVersionLink>" + value(u"LastVelmoraVersionLink") +
         u"</LastVelmoraVersionLink><LastNews>" + NewsContent(raw(u"LastNews")) + u"</LastNews></velmora>";
}
