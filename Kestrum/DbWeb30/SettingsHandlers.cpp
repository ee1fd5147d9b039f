// The console's global settings: "/querysettings", "/querysettings_json" and "/updatesettings".
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/SettingsDocument.h"
#include "Kestrum/DbWeb30/SettingsUpdate.h"
#include "Kestrum/DbWeb30/XmlToJson.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"

namespace {

constexpr std::u16string_view kUpdateReplyHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30";
constexpr std::u16string_view kUpdateReplyTail = u"></velmo30>";

// Every listener's switch set the back end was given.
template <typename Change>
void ForEachListener(const HttpLayerSwitches& switches, Change change) {
  for (CListenerSwitchSet* set : {switches.tls, switches.plain, switches.clients})
    if (set) change(*set);
}

}  // namespace

bool CDbWeb30::HasParam(const ApiParamMap& params, std::u16string_view name) {
  return params.find(std::u16string(name)) != params.end();
}

std::u16string CDbWeb30::QuerySettings(const ApiParamMap&, bool json) {
  if (!Settings()->Loaded) DbEngine.LoadSettings();
  std::u16string doc = WriteSettingsDocument(*Settings());
  if (!json) return doc;
  // UTF-8 through the converter, so that no character is lost on the way to JSON; a document
  // that can't be converted (a stored value nested too deep) answers an error.
  return XmlReplyToJson(doc);
}

std::u16string CDbWeb30::UpdateSettings(const ApiParamMap& params) {
  if (!Settings()->Loaded) DbEngine.LoadSettings();

  // The change is made on a copy of the current record and published by the save, so a
  // concurrent update is never lost and readers never see half of one.
  SettingsUpdateResult result;
  const time_t now = Now();
  bool saved = DbEngine.UpdateSettings(
      [&](ServerSettings& settings) { result = ApplySettingsUpdate(settings, params, now); });
  auto settings = Settings();
  std::u16string reply(kUpdateReplyHead);
  if (!saved) {
    // Nothing was published: the switches and the connectors keep what they hold.
    WriteDebugTrace(u"UpdateSettings: settings not saved", u"", __FILE__, __func__, __LINE__);
    return reply + u" error=\"Settings not saved\"" + std::u16string(kUpdateReplyTail);
  }

  if (result.logoSent) {
    CustomLogoUse.store(settings->CustomLogoUse);
    CustomLogoLink.Set(settings->CustomLogoLink);
    CustomLogoFileSource.Set(settings->CustomLogoFileSource);
    ForEachListener(GetHttpSwitches(), [&](CListenerSwitchSet& set) {
      set.SetLogo(settings->CustomLogoUse, settings->CustomLogoLink, settings->CustomLogoFileSource);
    });
  }

  if (result.connectorMark) {
    const std::u16string message = UpdateConnectorSettingsMessage(*settings);
    auto servers = AccessServerCache.Get();
    for (const auto& entry : *servers)
      PostConnectorMessage(static_cast<int32_t>(entry.first), u"updateconnectorsettings", message);
  }

  if (result.loginSent) {
    DisableLogin.store(settings->DisableLogin ? 1 : 0);
    ForEachListener(GetHttpSwitches(), [&](CListenerSwitchSet& set) { set.SetNoLogin(settings->DisableLogin == 1); });
  }

  // A rules or notifier document that was not taken is named like a refused value: the
  // console must not show the change as made.
  std::u16string refused = result.refused;
  auto refuse = [&](std::u16string_view name) {
    if (!refused.empty()) refused += u',';
    refused += name;
  };
  if (!result.transformFault.empty()) refuse(u"Transform");
  if (result.notifiersIgnored) refuse(u"NotifyParams");
  if (!refused.empty()) reply += u" error=\"Wrong value for " + refused + u"\"";
  return reply += kUpdateReplyTail;
}
