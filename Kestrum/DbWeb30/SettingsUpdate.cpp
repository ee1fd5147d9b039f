#include "Kestrum/DbWeb30/SettingsUpdate.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/SettingsDocument.h"
#include "Kestrum/jobs/TransformSettings.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <variant>

namespace {

using R = SettingsUpdateRule;
using S = ServerSettings;

constexpr int32_t kMailFreqs[] = {1, 2};
constexpr int32_t kMailSecurityTypes[] = {1, 2, 3};
constexpr int32_t kMailPriorities[] = {2, 4};

const SettingsUpdateParam kParams[] = {
    {.name = u"DefLanguage", .rule = R::Language, .field = &S::Lang},
    {.name = u"DefGrayCost", .rule = R::Amount, .field = &S::DefGrayCost},
    {.name = u"DefColorCost", .rule = R::Amount, .field = &S::DefColorCost},
    {.name = u"DefDGrayCost", .rule = R::Amount, .field = &S::DefDGrayCost},
    {.name = u"DefDColorCost", .rule = R::Amount, .field = &S::DefDColorCost},
    {.name = u"DefPaperCostType", .rule = R::Integer, .field = &S::DefPaperCostType},
    {.name = u"DefPaperCostSheetGrayCost", .rule = R::Amount, .field = &S::DefPaperCostSheetGrayCost},
    {.name = u"DefPaperCostSheetColorCost", .rule = R::Amount, .field = &S::DefPaperCostSheetColorCost},
    {.name = u"DefPaperCostSheetDuplexDiscount", .rule = R::Integer, .field = &S::DefPaperCostSheetDuplexDiscount},
    {.name = u"DefPaperCostSquareGrayCost", .rule = R::Amount, .field = &S::DefPaperCostSquareGrayCost},
    {.name = u"DefPaperCostSquareColorCost", .rule = R::Amount, .field = &S::DefPaperCostSquareColorCost},
    {.name = u"DefPaperCostSquareDuplexDiscount", .rule = R::Integer, .field = &S::DefPaperCostSquareDuplexDiscount},
    {.name = u"DefPaperCostLengthGrayCost", .rule = R::Amount, .field = &S::DefPaperCostLengthGrayCost},
    {.name = u"DefPaperCostLengthColorCost", .rule = R::Amount, .field = &S::DefPaperCostLengthColorCost},
    {.name = u"DefPaperCostLengthDuplexDiscount", .rule = R::Integer, .field = &S::DefPaperCostLengthDuplexDiscount},
    {.name = u"UserAutoDiscovery", .rule = R::Flag, .field = &S::UserAutoDiscovery},
    {.name = u"UserUnknownRestrict", .rule = R::Flag, .field = &S::UserUnknownRestrict},
    {.name = u"DefUserGroupID", .rule = R::Integer, .field = &S::DefUserGroupID},
    {.name = u"DefUserDomainID", .rule = R::Integer, .field = &S::DefUserDomainID},
    {.name = u"DefUserComputerID", .rule = R::Integer, .field = &S::DefUserComputerID},
    {.name = u"DefUserGroupAutodetect", .rule = R::Flag, .field = &S::DefUserGroupAutodetect},
    {.name = u"DefUserQuotaAccount", .rule = R::Amount, .field = &S::DefUserQuotaAccount},
    {.name = u"DefUserQuotaAccountType", .rule = R::Integer, .field = &S::DefUserQuotaAccountType},
    {.name = u"DefUserQuotaIsUpdate", .rule = R::Flag, .field = &S::DefUserQuotaIsUpdate},
    {.name = u"DefUserQuotaUpdateType", .rule = R::Integer, .field = &S::DefUserQuotaUpdateType},
    {.name = u"DefUserQuotaUpdateMuch", .rule = R::Amount, .field = &S::DefUserQuotaUpdateMuch},
    {.name = u"DefUserQuotaUpdateWhen", .rule = R::Integer, .field = &S::DefUserQuotaUpdateWhen},
    {.name = u"DefUserRestrictionIsPagesOver", .rule = R::Flag, .field = &S::DefUserRestrictionIsPagesOver},
    {.name = u"DefUserRestrictionPagesOver", .rule = R::Integer, .field = &S::DefUserRestrictionPagesOver},
    {.name = u"DefUserRestrictionIsSizeOver", .rule = R::Flag, .field = &S::DefUserRestrictionIsSizeOver},
    {.name = u"DefUserRestrictionSizeMegOver", .rule = R::Decimal, .field = &S::DefUserRestrictionSizeMegOver},
    {.name = u"DefUserRestrictionIsDocTitle", .rule = R::Flag, .field = &S::DefUserRestrictionIsDocTitle},
    {.name = u"DefUserRestrictionDocTitle", .rule = R::Text, .field = &S::DefUserRestrictionDocTitle},
    {.name = u"DefUserRestrictionIsColor", .rule = R::Integer, .field = &S::DefUserRestrictionIsColor},
    {.name = u"DefUserRestrictionDuplex", .rule = R::Integer, .field = &S::DefUserRestrictionDuplex},
    {.name = u"UserCookieAuth", .rule = R::Flag, .field = &S::UserCookieAuth},
    {.name = u"GroupAutoDiscovery", .rule = R::Flag, .field = &S::GroupAutoDiscovery},
    {.name = u"GroupUnknownRestrict", .rule = R::Flag, .field = &S::GroupUnknownRestrict},
    {.name = u"DefGroupQuotaAccount", .rule = R::Amount, .field = &S::DefGroupQuotaAccount},
    {.name = u"DefGroupQuotaAccountType", .rule = R::Integer, .field = &S::DefGroupQuotaAccountType},
    {.name = u"DefGroupQuotaIsUpdate", .rule = R::Flag, .field = &S::DefGroupQuotaIsUpdate},
    {.name = u"DefGroupQuotaUpdateType", .rule = R::Integer, .field = &S::DefGroupQuotaUpdateType},
    {.name = u"DefGroupQuotaUpdateMuch", .rule = R::Amount, .field = &S::DefGroupQuotaUpdateMuch},
    {.name = u"DefGroupQuotaUpdateWhen", .rule = R::Integer, .field = &S::DefGroupQuotaUpdateWhen},
    {.name = u"DefGroupRestrictionIsPagesOver", .rule = R::Flag, .field = &S::DefGroupRestrictionIsPagesOver},
    {.name = u"DefGroupRestrictionPagesOver", .rule = R::Integer, .field = &S::DefGroupRestrictionPagesOver},
    {.name = u"DefGroupRestrictionIsSizeOver", .rule = R::Flag, .field = &S::DefGroupRestrictionIsSizeOver},
    {.name = u"DefGroupRestrictionSizeMegOver", .rule = R::Decimal, .field = &S::DefGroupRestrictionSizeMegOver},
    {.name = u"DefGroupRestrictionIsDocTitle", .rule = R::Flag, .field = &S::DefGroupRestrictionIsDocTitle},
    {.name = u"DefGroupRestrictionDocTitle", .rule = R::Text, .field = &S::DefGroupRestrictionDocTitle},
    {.name = u"DefGroupRestrictionIsColor", .rule = R::Integer, .field = &S::DefGroupRestrictionIsColor},
    {.name = u"DefGroupRestrictionDuplex", .rule = R::Integer, .field = &S::DefGroupRestrictionDuplex},
    {.name = u"ComputerAutoDiscovery", .rule = R::Flag, .field = &S::ComputerAutoDiscovery},
    {.name = u"ComputerUnknownRestrict", .rule = R::Flag, .field = &S::ComputerUnknownRestrict},
    {.name = u"DefComputerGroupID", .rule = R::Integer, .field = &S::DefComputerGroupID},
    {.name = u"DefComputerGroupAutodetect", .rule = R::Flag, .field = &S::DefComputerGroupAutodetect},
    {.name = u"DefComputerQuotaAccount", .rule = R::Amount, .field = &S::DefComputerQuotaAccount},
    {.name = u"DefComputerQuotaAccountType", .rule = R::Integer, .field = &S::DefComputerQuotaAccountType},
    {.name = u"DefComputerQuotaIsUpdate", .rule = R::Flag, .field = &S::DefComputerQuotaIsUpdate},
    {.name = u"DefComputerQuotaUpdateType", .rule = R::Integer, .field = &S::DefComputerQuotaUpdateType},
    {.name = u"DefComputerQuotaUpdateMuch", .rule = R::Amount, .field = &S::DefComputerQuotaUpdateMuch},
    {.name = u"DefComputerQuotaUpdateWhen", .rule = R::Integer, .field = &S::DefComputerQuotaUpdateWhen},
    {.name = u"DefComputerRestrictionIsPagesOver", .rule = R::Flag, .field = &S::DefComputerRestrictionIsPagesOver},
    {.name = u"DefComputerRestrictionPagesOver", .rule = R::Integer, .field = &S::DefComputerRestrictionPagesOver},
    {.name = u"DefComputerRestrictionIsSizeOver", .rule = R::Flag, .field = &S::DefComputerRestrictionIsSizeOver},
    {.name = u"DefComputerRestrictionSizeMegOver", .rule = R::Decimal, .field = &S::DefComputerRestrictionSizeMegOver},
    {.name = u"DefComputerRestrictionIsDocTitle", .rule = R::Flag, .field = &S::DefComputerRestrictionIsDocTitle},
    {.name = u"DefComputerRestrictionDocTitle", .rule = R::Text, .field = &S::DefComputerRestrictionDocTitle},
    {.name = u"DefComputerRestrictionIsColor", .rule = R::Integer, .field = &S::DefComputerRestrictionIsColor},
    {.name = u"DefComputerRestrictionDuplex", .rule = R::Integer, .field = &S::DefComputerRestrictionDuplex},
    {.name = u"PrinterAutoDiscovery", .rule = R::Flag, .field = &S::PrinterAutoDiscovery},
    {.name = u"PrinterUnknownRestrict", .rule = R::Flag, .field = &S::PrinterUnknownRestrict},
    {.name = u"DefPrinterGroupID", .rule = R::Integer, .field = &S::DefPrinterGroupID},
    {.name = u"DefPrinterGroupAutodetect", .rule = R::Flag, .field = &S::DefPrinterGroupAutodetect},
    {.name = u"DefPrinterQuotaAccount", .rule = R::Amount, .field = &S::DefPrinterQuotaAccount},
    {.name = u"DefPrinterQuotaAccountType", .rule = R::Integer, .field = &S::DefPrinterQuotaAccountType},
    {.name = u"DefPrinterQuotaIsUpdate", .rule = R::Flag, .field = &S::DefPrinterQuotaIsUpdate},
    {.name = u"DefPrinterQuotaUpdateType", .rule = R::Integer, .field = &S::DefPrinterQuotaUpdateType},
    {.name = u"DefPrinterQuotaUpdateMuch", .rule = R::Amount, .field = &S::DefPrinterQuotaUpdateMuch},
    {.name = u"DefPrinterQuotaUpdateWhen", .rule = R::Integer, .field = &S::DefPrinterQuotaUpdateWhen},
    {.name = u"DefPrinterRestrictionIsPagesOver", .rule = R::Flag, .field = &S::DefPrinterRestrictionIsPagesOver},
    {.name = u"DefPrinterRestrictionPagesOver", .rule = R::Integer, .field = &S::DefPrinterRestrictionPagesOver},
    {.name = u"DefPrinterRestrictionIsSizeOver", .rule = R::Flag, .field = &S::DefPrinterRestrictionIsSizeOver},
    {.name = u"DefPrinterRestrictionSizeMegOver", .rule = R::Decimal, .field = &S::DefPrinterRestrictionSizeMegOver},
    {.name = u"DefPrinterRestrictionIsDocTitle", .rule = R::Flag, .field = &S::DefPrinterRestrictionIsDocTitle},
    {.name = u"DefPrinterRestrictionDocTitle", .rule = R::Text, .field = &S::DefPrinterRestrictionDocTitle},
    {.name = u"DefPrinterRestrictionIsColor", .rule = R::Integer, .field = &S::DefPrinterRestrictionIsColor},
    {.name = u"DefPrinterRestrictionDuplex", .rule = R::Integer, .field = &S::DefPrinterRestrictionDuplex},
    {.name = u"DefPrinterEnabled", .rule = R::Flag, .field = &S::DefPrinterEnabled},
    {.name = u"DefPrinterMonitored", .rule = R::Flag, .field = &S::DefPrinterMonitored},
    {.name = u"NetworkPrinterAutoDiscovery", .rule = R::Flag, .field = &S::NetworkPrinterAutoDiscovery},
    {.name = u"SnmpCommunity", .rule = R::Text, .field = &S::SnmpCommunity},
    {.name = u"DefNetworkPrinterGroupID", .rule = R::Integer, .field = &S::DefNetworkPrinterGroupID},
    {.name = u"DefNetworkPrinterGroupAutodetect", .rule = R::Flag, .field = &S::DefNetworkPrinterGroupAutodetect},
    {.name = u"EnablePJLMonitoring", .rule = R::Flag, .field = &S::EnablePJLMonitoring},
    {.name = u"MonitoringPeriod", .rule = R::Integer, .field = &S::MonitoringPeriod},
    {.name = u"DefLogMaxSize", .rule = R::AtLeast, .field = &S::DefLogMaxSize, .lo = 1},
    {.name = u"DefLogMaxReached", .rule = R::Integer, .field = &S::DefLogMaxReached},
    {.name = u"DefLogMaxDay", .rule = R::AtLeast, .field = &S::DefLogMaxDay, .lo = 1},
    {.name = u"DefNotifyExceededMessage", .rule = R::Message, .field = &S::DefNotifyExceededMessage},
    {.name = u"DefNotifyLowMessage", .rule = R::Message, .field = &S::DefNotifyLowMessage},
    {.name = u"DefNotifyOnLowBalance", .rule = R::Decimal, .field = &S::DefNotifyOnLowBalance},
    {.name = u"DefNotifyOnExceeded", .rule = R::Flag, .field = &S::DefNotifyOnExceeded},
    {.name = u"DefNotifySendOnLow", .rule = R::Flag, .field = &S::DefNotifySendOnLow},
    {.name = u"DefWhenCheckUpdate", .rule = R::Integer, .field = &S::DefWhenCheckUpdate},
    {.name = u"LastCheckUpdate", .rule = R::Text, .field = &S::LastCheckUpdate},
    {.name = u"AutoUpdate", .rule = R::Flag, .field = &S::AutoUpdate},
    {.name = u"DefWhenBackup", .rule = R::Integer, .field = &S::DefWhenBackup},
    {.name = u"EnableClients", .rule = R::Flag, .field = &S::EnableClients},
    {.name = u"EnableClientsPlus", .rule = R::Flag, .field = &S::EnableClientsPlus},
    {.name = u"CancelPrintIfNoClientsPlus", .rule = R::Flag, .field = &S::CancelPrintIfNoClientsPlus},
    {.name = u"EnablePrepaid", .rule = R::Flag, .field = &S::EnablePrepaid},
    {.name = u"ClientPipe", .rule = R::Text, .field = &S::ClientPipe},
    {.name = u"ClientTcpPort", .rule = R::Text, .field = &S::ClientTcpPort},
    {.name = u"DefEnableWindowsUsersLogon", .rule = R::Flag, .field = &S::DefEnableWindowsUsersLogon},
    {.name = u"DefUsersLogonCachePeriodValid", .rule = R::Integer, .field = &S::DefUsersLogonCachePeriodValid},
    {.name = u"DefGraphType", .rule = R::AlwaysOne, .field = &S::DefGraphType},
    {.name = u"bReportMail", .rule = R::Flag, .field = &S::bReportMail},
    {.name = u"ReportMailFreq", .rule = R::Choice, .field = &S::ReportMailFreq, .replacement = 0, .choices = kMailFreqs},
    {.name = u"ReportMailSMTPServer", .rule = R::Text, .field = &S::ReportMailSMTPServer},
    {.name = u"ReportMailSMTPServerPort", .rule = R::Integer, .field = &S::ReportMailSMTPServerPort},
    {.name = u"ReportMailSecurityType", .rule = R::Choice, .field = &S::ReportMailSecurityType, .replacement = 0, .choices = kMailSecurityTypes},
    {.name = u"ReportMailLogin", .rule = R::Text, .field = &S::ReportMailLogin},
    {.name = u"ReportMailPassword", .rule = R::Secret, .field = &S::ReportMailPassword},
    {.name = u"ReportMailSubject", .rule = R::Text, .field = &S::ReportMailSubject},
    {.name = u"ReportMailAddRecipient", .rule = R::Text, .field = &S::ReportMailAddRecipient},
    {.name = u"ReportMailSenderMail", .rule = R::Text, .field = &S::ReportMailSenderMail},
    {.name = u"ReportMailXPriority", .rule = R::Choice, .field = &S::ReportMailXPriority, .replacement = 3, .choices = kMailPriorities},
    {.name = u"ReportMailLastSend", .rule = R::Integer, .field = &S::ReportMailLastSend},
    {.name = u"DisableLogin", .rule = R::Switch, .field = &S::DisableLogin},
    {.name = u"AllowScripting", .rule = R::Flag, .field = &S::AllowScripting},
    {.name = u"ScriptCode", .rule = R::Script, .field = &S::ScriptCode},
    {.name = u"ReportExtError", .rule = R::Switch, .field = &S::ReportExtError},
    {.name = u"AllowNotify", .rule = R::Flag, .field = &S::AllowNotify},
    {.name = u"NotifyParams", .rule = R::Notifiers, .field = {}},
    {.name = u"BackupEnable", .rule = R::Flag, .field = &S::BackupEnable},
    {.name = u"BackupTime", .rule = R::Text, .field = &S::BackupTime},
    {.name = u"BackupMaxNumber", .rule = R::AtMost, .field = &S::BackupMaxNumber, .hi = 10},
    {.name = u"ShowImageInLog", .rule = R::Flag, .field = &S::ShowImageInLog},
    {.name = u"ViewLastAlert", .rule = R::Now, .field = &S::ViewLastAlert},
    {.name = u"News", .rule = R::Text, .field = &S::News},
    {.name = u"CustomLogoUse", .rule = R::Flag, .field = &S::CustomLogoUse},
    {.name = u"CustomLogoLink", .rule = R::Text, .field = &S::CustomLogoLink},
    {.name = u"CustomLogoFileSource", .rule = R::LogoSource, .field = &S::CustomLogoFileSource},
    {.name = u"PrsMode", .rule = R::Flag, .field = &S::PrsMode, .connector = true},
    {.name = u"PrsWaitSeconds", .rule = R::Range, .field = &S::PrsWaitSeconds, .lo = 3, .hi = 600, .replacement = 180, .connector = true},
    {.name = u"PrsPrintIfEndTime", .rule = R::Range, .field = &S::PrsPrintIfEndTime, .lo = 0, .hi = 3, .replacement = 2, .connector = true},
    {.name = u"PrsQueryPause", .rule = R::Range, .field = &S::PrsQueryPause, .lo = 5, .hi = 60, .replacement = 10, .connector = true},
    {.name = u"RecalcEnable", .rule = R::Recalc, .field = &S::RecalcEnable, .connector = true},
    {.name = u"AODEnable", .rule = R::Flag, .field = &S::AODEnable, .connector = true},
    {.name = u"AODParams", .rule = R::Text, .field = &S::AODParams, .connector = true},
    {.name = u"Transform", .rule = R::Transform, .field = {}},
};

template <typename T>
T& FieldOf(ServerSettings& settings, const SettingsUpdateParam& param) {
  return settings.*std::get<T ServerSettings::*>(param.field);
}

bool AnyTransformOn(const TransformSettings& t) {
  return t.ImagesIsSave != 0 || t.SpoolerIsSave != 0 || t.WatermarkEnable != 0 || t.RedirectEnable != 0 ||
         t.GrayEnable != 0;
}

void RemoveCData(std::u16string& text) {
  ReplaceAll(text, u"<![CDATA[", u"");
  ReplaceAll(text, u"]]>", u"");
}

void UnescapeLineBreaks(std::u16string& text) {
  ReplaceAll(text, u"\\r", u"\r");
  ReplaceAll(text, u"\\n", u"\n");
}

// The language goes into the registry, page templates and the translation look-up: only a
// language tag is taken.
bool IsLanguageTag(std::u16string_view text) {
  if (text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_';
  });
}

// The notifier settings take a text only when it is a document of version 4.2.
// The mail password is never shown, so a document that leaves it empty keeps the stored one
// (as NotifyParamsFromXml does).
bool ReadNotifiers(NotifyParams& notify, const std::u16string& text) {
  if (!IsNotifiersDocument(text)) return false;
  NotifyParamsFromXml(notify, text);
  return true;
}

void Refuse(SettingsUpdateResult& result, std::u16string_view name) {
  if (!result.refused.empty()) result.refused += u',';
  result.refused += name;
}

}  // namespace

std::span<const SettingsUpdateParam> SettingsUpdateParams() { return kParams; }

const SettingsUpdateParam* FindSettingsUpdateParam(std::u16string_view name) {
  auto it = std::find_if(std::begin(kParams), std::end(kParams),
                         [&](const SettingsUpdateParam& p) { return p.name == name; });
  return it == std::end(kParams) ? nullptr : &*it;
}

SettingsUpdateResult ApplySettingsUpdate(ServerSettings& s, const ApiParamMap& params, time_t now) {
  SettingsUpdateResult result;
  for (const auto& p : kParams) {
    auto found = params.find(std::u16string(p.name));
    if (found == params.end()) continue;
    const std::u16string& value = found->second;
    if (p.connector) result.connectorMark = true;
    switch (p.rule) {
      case R::Flag: FieldOf<int32_t>(s, p) = WideTextToInt(value) == 1 ? 1 : 0; break;
      case R::Switch: FieldOf<int32_t>(s, p) = WideTextToInt(value) != 0 ? 1 : 0; break;
      case R::Integer: FieldOf<int32_t>(s, p) = WideTextToInt(value); break;
      case R::Amount: FieldOf<CAmount>(s, p).FromDouble(WideTextToDouble(value)); break;
      case R::Decimal: FieldOf<float>(s, p) = static_cast<float>(WideTextToDouble(value)); break;
      case R::Text: FieldOf<std::u16string>(s, p) = value; break;
      case R::Language:
        if (IsLanguageTag(value))
          FieldOf<std::u16string>(s, p) = value;
        else
          Refuse(result, p.name);
        break;
      case R::Secret:
        if (value != kPasswordPlaceholder) FieldOf<std::u16string>(s, p) = value;
        break;
      case R::AtLeast: FieldOf<int32_t>(s, p) = std::max(WideTextToInt(value), p.lo); break;
      case R::AtMost: FieldOf<int32_t>(s, p) = std::min(WideTextToInt(value), p.hi); break;
      case R::Range: {
        int32_t v = WideTextToInt(value);
        FieldOf<int32_t>(s, p) = v < p.lo || v > p.hi ? p.replacement : v;
        break;
      }
      case R::Choice: {
        int32_t v = WideTextToInt(value);
        bool listed = std::find(p.choices.begin(), p.choices.end(), v) != p.choices.end();
        FieldOf<int32_t>(s, p) = listed ? v : p.replacement;
        break;
      }
      case R::AlwaysOne: FieldOf<int32_t>(s, p) = 1; break;
      case R::Now: FieldOf<time_t>(s, p) = now; break;
      case R::Message: {
        std::u16string text = value;
        UnescapeLineBreaks(text);
        FieldOf<std::u16string>(s, p) = std::move(text);
        break;
      }
      case R::Script: {
        std::u16string text = value;
        UnescapeLineBreaks(text);
        RemoveCData(text);
        FieldOf<std::u16string>(s, p) = std::move(text);
        break;
      }
      case R::Notifiers: {
        std::u16string text = value;
        RemoveCData(text);
        if (!ReadNotifiers(s.Notify, text)) result.notifiersIgnored = true;
        break;
      }
      case R::LogoSource: {
        std::u16string text = value;
        std::replace(text.begin(), text.end(), u' ', u'+');
        FieldOf<std::u16string>(s, p) = std::move(text);
        break;
      }
      case R::Recalc:
        FieldOf<int32_t>(s, p) = AnyTransformOn(s.Transform) || WideTextToInt(value) == 1 ? 1 : 0;
        break;
      case R::Transform: {
        result.transformFault = TransformSettings::ValidateTransformSettings(value);
        if (!result.transformFault.empty()) break;
        LoadTransformSettings(s.Transform, value);
        if (AnyTransformOn(s.Transform)) s.RecalcEnable = 1;
        result.connectorMark = true;
        break;
      }
    }
    if (p.name == u"DisableLogin") result.loginSent = true;
    if (p.name == u"CustomLogoUse" || p.name == u"CustomLogoLink" || p.name == u"CustomLogoFileSource")
      result.logoSent = true;
  }
  return result;
}

std::u16string UpdateConnectorSettingsMessage(const ServerSettings& s) {
  return Format(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n\t\t\t<updateconnectorsettings>\t\t\t<DefWhenCheckUpdate>%i"
      u"</DefWhenCheckUpdate>\t\t\t<AutoUpdate>%i</AutoUpdate>\t\t\t<PrsMode>%i</PrsMode>\t\t\t<PrsWaitSeconds>%i"
      u"</PrsWaitSeconds>\t\t\t<PrsPrintIfEndTime>%i</PrsPrintIfEndTime>\t\t\t<PrsQueryPause>%i</PrsQueryPause>"
      u"\t\t\t<RecalcEnable>%i</RecalcEnable>\t\t\t</updateconnectorsettings>\r\n",
      s.DefWhenCheckUpdate, s.AutoUpdate == 1 ? 1 : 0, s.PrsMode == 1 ? 1 : 0, s.PrsWaitSeconds, s.PrsPrintIfEndTime,
      s.PrsQueryPause, s.RecalcEnable == 1 ? 1 : 0);
}
