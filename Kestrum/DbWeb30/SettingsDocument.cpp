#include "Kestrum/DbWeb30/SettingsDocument.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <variant>

namespace {

using F = SettingsForm;
using S = ServerSettings;

const SettingsElement kElements[] = {
    {u"DisableLogin", F::Switch, &S::DisableLogin},
    {u"DefLanguage", F::Text, &S::Lang},
    {u"DefGrayCost", F::Amount, &S::DefGrayCost},
    {u"DefColorCost", F::Amount, &S::DefColorCost},
    {u"DefDGrayCost", F::Amount, &S::DefDGrayCost},
    {u"DefDColorCost", F::Amount, &S::DefDColorCost},
    {u"DefPaperCostType", F::Integer, &S::DefPaperCostType},
    {u"DefPaperCostSheetGrayCost", F::Amount, &S::DefPaperCostSheetGrayCost},
    {u"DefPaperCostSheetColorCost", F::Amount, &S::DefPaperCostSheetColorCost},
    {u"DefPaperCostSheetDuplexDiscount", F::Integer, &S::DefPaperCostSheetDuplexDiscount},
    {u"DefPaperCostSquareGrayCost", F::Amount, &S::DefPaperCostSquareGrayCost},
    {u"DefPaperCostSquareColorCost", F::Amount, &S::DefPaperCostSquareColorCost},
    {u"DefPaperCostSquareDuplexDiscount", F::Integer, &S::DefPaperCostSquareDuplexDiscount},
    {u"DefPaperCostLengthGrayCost", F::Amount, &S::DefPaperCostLengthGrayCost},
    {u"DefPaperCostLengthColorCost", F::Amount, &S::DefPaperCostLengthColorCost},
    {u"DefPaperCostLengthDuplexDiscount", F::Integer, &S::DefPaperCostLengthDuplexDiscount},
    {u"UserAutoDiscovery", F::Flag, &S::UserAutoDiscovery},
    {u"UserUnknownRestrict", F::Flag, &S::UserUnknownRestrict},
    {u"DefUserGroupID", F::Integer, &S::DefUserGroupID},
    {u"DefUserDomainID", F::Integer, &S::DefUserDomainID},
    {u"DefUserComputerID", F::Integer, &S::DefUserComputerID},
    {u"DefUserGroupAutodetect", F::Flag, &S::DefUserGroupAutodetect},
    {u"DefUserQuotaAccount", F::Amount, &S::DefUserQuotaAccount},
    {u"DefUserQuotaAccountType", F::Integer, &S::DefUserQuotaAccountType},
    {u"DefUserQuotaIsUpdate", F::Flag, &S::DefUserQuotaIsUpdate},
    {u"DefUserQuotaUpdateType", F::Integer, &S::DefUserQuotaUpdateType},
    {u"DefUserQuotaUpdateMuch", F::Amount, &S::DefUserQuotaUpdateMuch},
    {u"DefUserQuotaUpdateWhen", F::Integer, &S::DefUserQuotaUpdateWhen},
    {u"DefUserRestrictionIsPagesOver", F::Flag, &S::DefUserRestrictionIsPagesOver},
    {u"DefUserRestrictionPagesOver", F::Integer, &S::DefUserRestrictionPagesOver},
    {u"DefUserRestrictionIsSizeOver", F::Flag, &S::DefUserRestrictionIsSizeOver},
    {u"DefUserRestrictionSizeMegOver", F::Decimal, &S::DefUserRestrictionSizeMegOver},
    {u"DefUserRestrictionIsDocTitle", F::Flag, &S::DefUserRestrictionIsDocTitle},
    {u"DefUserRestrictionDocTitle", F::Text, &S::DefUserRestrictionDocTitle},
    {u"DefUserRestrictionIsColor", F::Integer, &S::DefUserRestrictionIsColor},
    {u"DefUserRestrictionDuplex", F::Integer, &S::DefUserRestrictionDuplex},
    {u"UserCookieAuth", F::Flag, &S::UserCookieAuth},
    {u"GroupAutoDiscovery", F::Flag, &S::GroupAutoDiscovery},
    {u"GroupUnknownRestrict", F::Flag, &S::GroupUnknownRestrict},
    {u"DefGroupQuotaAccount", F::Amount, &S::DefGroupQuotaAccount},
    {u"DefGroupQuotaAccountType", F::Integer, &S::DefGroupQuotaAccountType},
    {u"DefGroupQuotaIsUpdate", F::Flag, &S::DefGroupQuotaIsUpdate},
    {u"DefGroupQuotaUpdateType", F::Integer, &S::DefGroupQuotaUpdateType},
    {u"DefGroupQuotaUpdateMuch", F::Amount, &S::DefGroupQuotaUpdateMuch},
    {u"DefGroupQuotaUpdateWhen", F::Integer, &S::DefGroupQuotaUpdateWhen},
    {u"DefGroupRestrictionIsPagesOver", F::Flag, &S::DefGroupRestrictionIsPagesOver},
    {u"DefGroupRestrictionPagesOver", F::Integer, &S::DefGroupRestrictionPagesOver},
    {u"DefGroupRestrictionIsSizeOver", F::Flag, &S::DefGroupRestrictionIsSizeOver},
    {u"DefGroupRestrictionSizeMegOver", F::Decimal, &S::DefGroupRestrictionSizeMegOver},
    {u"DefGroupRestrictionIsDocTitle", F::Flag, &S::DefGroupRestrictionIsDocTitle},
    {u"DefGroupRestrictionDocTitle", F::Text, &S::DefGroupRestrictionDocTitle},
    {u"DefGroupRestrictionIsColor", F::Integer, &S::DefGroupRestrictionIsColor},
    {u"DefGroupRestrictionDuplex", F::Integer, &S::DefGroupRestrictionDuplex},
    {u"ComputerAutoDiscovery", F::Flag, &S::ComputerAutoDiscovery},
    {u"ComputerUnknownRestrict", F::Flag, &S::ComputerUnknownRestrict},
    {u"DefComputerGroupID", F::Integer, &S::DefComputerGroupID},
    {u"DefComputerGroupAutodetect", F::Flag, &S::DefComputerGroupAutodetect},
    {u"DefComputerQuotaAccount", F::Amount, &S::DefComputerQuotaAccount},
    {u"DefComputerQuotaAccountType", F::Integer, &S::DefComputerQuotaAccountType},
    {u"DefComputerQuotaIsUpdate", F::Flag, &S::DefComputerQuotaIsUpdate},
    {u"DefComputerQuotaUpdateType", F::Integer, &S::DefComputerQuotaUpdateType},
    {u"DefComputerQuotaUpdateMuch", F::Amount, &S::DefComputerQuotaUpdateMuch},
    {u"DefComputerQuotaUpdateWhen", F::Integer, &S::DefComputerQuotaUpdateWhen},
    {u"DefComputerRestrictionIsPagesOver", F::Flag, &S::DefComputerRestrictionIsPagesOver},
    {u"DefComputerRestrictionPagesOver", F::Integer, &S::DefComputerRestrictionPagesOver},
    {u"DefComputerRestrictionIsSizeOver", F::Flag, &S::DefComputerRestrictionIsSizeOver},
    {u"DefComputerRestrictionSizeMegOver", F::Decimal, &S::DefComputerRestrictionSizeMegOver},
    {u"DefComputerRestrictionIsDocTitle", F::Flag, &S::DefComputerRestrictionIsDocTitle},
    {u"DefComputerRestrictionDocTitle", F::Text, &S::DefComputerRestrictionDocTitle},
    {u"DefComputerRestrictionIsColor", F::Integer, &S::DefComputerRestrictionIsColor},
    {u"DefComputerRestrictionDuplex", F::Integer, &S::DefComputerRestrictionDuplex},
    {u"PrinterAutoDiscovery", F::Flag, &S::PrinterAutoDiscovery},
    {u"PrinterUnknownRestrict", F::Flag, &S::PrinterUnknownRestrict},
    {u"DefPrinterGroupID", F::Integer, &S::DefPrinterGroupID},
    {u"DefPrinterGroupAutodetect", F::Flag, &S::DefPrinterGroupAutodetect},
    {u"DefPrinterQuotaAccount", F::Amount, &S::DefPrinterQuotaAccount},
    {u"DefPrinterQuotaAccountType", F::Integer, &S::DefPrinterQuotaAccountType},
    {u"DefPrinterQuotaIsUpdate", F::Flag, &S::DefPrinterQuotaIsUpdate},
    {u"DefPrinterQuotaUpdateType", F::Integer, &S::DefPrinterQuotaUpdateType},
    {u"DefPrinterQuotaUpdateMuch", F::Amount, &S::DefPrinterQuotaUpdateMuch},
    {u"DefPrinterQuotaUpdateWhen", F::Integer, &S::DefPrinterQuotaUpdateWhen},
    {u"DefPrinterRestrictionIsPagesOver", F::Flag, &S::DefPrinterRestrictionIsPagesOver},
    {u"DefPrinterRestrictionPagesOver", F::Integer, &S::DefPrinterRestrictionPagesOver},
    {u"DefPrinterRestrictionIsSizeOver", F::Flag, &S::DefPrinterRestrictionIsSizeOver},
    {u"DefPrinterRestrictionSizeMegOver", F::Decimal, &S::DefPrinterRestrictionSizeMegOver},
    {u"DefPrinterRestrictionIsDocTitle", F::Flag, &S::DefPrinterRestrictionIsDocTitle},
    {u"DefPrinterRestrictionDocTitle", F::Text, &S::DefPrinterRestrictionDocTitle},
    {u"DefPrinterRestrictionIsColor", F::Integer, &S::DefPrinterRestrictionIsColor},
    {u"DefPrinterRestrictionDuplex", F::Integer, &S::DefPrinterRestrictionDuplex},
    {u"DefPrinterEnabled", F::Flag, &S::DefPrinterEnabled},
    {u"DefPrinterMonitored", F::Flag, &S::DefPrinterMonitored},
    {u"NetworkPrinterAutoDiscovery", F::Flag, &S::NetworkPrinterAutoDiscovery},
    {u"DefNetworkPrinterGroupID", F::Integer, &S::DefNetworkPrinterGroupID},
    {u"MonitoringPeriod", F::Integer, &S::MonitoringPeriod},
    {u"DefNetworkPrinterGroupAutodetect", F::Flag, &S::DefNetworkPrinterGroupAutodetect},
    {u"DefLogMaxSize", F::Integer, &S::DefLogMaxSize},
    {u"DefLogMaxReached", F::Integer, &S::DefLogMaxReached},
    {u"DefLogMaxDay", F::Integer, &S::DefLogMaxDay},
    {u"DefNotifyExceededMessage", F::Text, &S::DefNotifyExceededMessage},
    {u"DefNotifyLowMessage", F::Text, &S::DefNotifyLowMessage},
    {u"DefNotifyOnLowBalance", F::Decimal, &S::DefNotifyOnLowBalance},
    {u"DefNotifyOnExceeded", F::Flag, &S::DefNotifyOnExceeded},
    {u"DefNotifySendOnLow", F::Flag, &S::DefNotifySendOnLow},
    {u"DefWhenCheckUpdate", F::Integer, &S::DefWhenCheckUpdate},
    {u"LastCheckUpdate", F::Text, &S::LastCheckUpdate},
    {u"AutoUpdate", F::Flag, &S::AutoUpdate},
    {u"DefWhenBackup", F::Integer, &S::DefWhenBackup},
    {u"EnableClients", F::Flag, &S::EnableClients},
    {u"EnableClientsPlus", F::Flag, &S::EnableClientsPlus},
    {u"CancelPrintIfNoClientsPlus", F::Flag, &S::CancelPrintIfNoClientsPlus},
    {u"EnablePrepaid", F::Flag, &S::EnablePrepaid},
    {u"ClientPipe", F::Text, &S::ClientPipe},
    {u"ClientTcpPort", F::Text, &S::ClientTcpPort},
    {u"VelmoraServers", F::Text, &S::VelmoraServers},
    {u"CurrentVersion", F::Text, &S::ProductVersion},
    {u"ProductDateBuild", F::Text, &S::ProductDateBuild},
    {u"DefEnableWindowsUsersLogon", F::Flag, &S::DefEnableWindowsUsersLogon},
    {u"DefUsersLogonCachePeriodValid", F::Integer, &S::DefUsersLogonCachePeriodValid},
    {u"DefGraphType", F::Integer, &S::DefGraphType},
    {u"AllowScripting", F::Flag, &S::AllowScripting},
    {u"bReportMail", F::Flag, &S::bReportMail},
    {u"ReportMailFreq", F::Integer, &S::ReportMailFreq},
    {u"ReportMailSMTPServer", F::Text, &S::ReportMailSMTPServer},
    {u"ReportMailSMTPServerPort", F::Integer, &S::ReportMailSMTPServerPort},
    {u"ReportMailSecurityType", F::Integer, &S::ReportMailSecurityType},
    {u"ReportMailLogin", F::Text, &S::ReportMailLogin},
    {u"ReportMailPassword", F::Secret, &S::ReportMailPassword},
    {u"ReportMailSubject", F::Text, &S::ReportMailSubject},
    {u"ReportMailAddRecipient", F::Text, &S::ReportMailAddRecipient},
    {u"ReportMailSenderMail", F::Text, &S::ReportMailSenderMail},
    {u"ReportMailLastSend", F::Integer, &S::ReportMailLastSend},
    {u"ReportMailXPriority", F::Integer, &S::ReportMailXPriority},
    {u"EnablePJLMonitoring", F::Switch, &S::EnablePJLMonitoring},
    {u"ReportExtError", F::Switch, &S::ReportExtError},
    {u"AllowNotify", F::Switch, &S::AllowNotify},
    {u"ScriptCode", F::Script, &S::ScriptCode},
    {u"NotifyParams", F::Notifiers, {}},
    {u"CustomLogoUse", F::Flag, &S::CustomLogoUse},
    {u"CustomLogoLink", F::Text, &S::CustomLogoLink},
    {u"BackupEnable", F::Flag, &S::BackupEnable},
    {u"BackupTime", F::Text, &S::BackupTime},
    {u"BackupMaxNumber", F::Integer, &S::BackupMaxNumber},
    {u"ShowImageInLog", F::Flag, &S::ShowImageInLog},
    {u"ViewLastAlert", F::LocalTime, &S::ViewLastAlert},
    {u"News", F::Markup, &S::News},
    {u"PrsMode", F::Flag, &S::PrsMode},
    {u"PrsWaitSeconds", F::Integer, &S::PrsWaitSeconds},
    {u"PrsPrintIfEndTime", F::Integer, &S::PrsPrintIfEndTime},
    {u"PrsQueryPause", F::Integer, &S::PrsQueryPause},
    {u"RecalcEnable", F::Flag, &S::RecalcEnable},
    {u"AODEnable", F::Flag, &S::AODEnable},
    {u"AODParams", F::Text, &S::AODParams},
    {u"Transform", F::Transform, {}},
};

template <typename T>
const T& FieldOf(const ServerSettings& settings, const SettingsElement& element) {
  return settings.*std::get<T ServerSettings::*>(element.field);
}

// XML 1.0 carries no C0 control other than tab, LF and CR, and neither U+FFFE nor U+FFFF; no
// escape can stand for them, so they are replaced. Surrogates pass: the UTF-8 encoder mends
// unpaired ones.
std::u16string XmlCharactersOnly(std::u16string text) {
  for (char16_t& c : text)
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
  return text;
}

// A stored fragment is written as markup only when it parses as well-formed content; anything
// else would break the whole document, so it is written as text instead.
bool IsWellFormedFragment(std::u16string_view text) {
  CXmlDocument doc;
  return doc.ParseText(u"<f>" + std::u16string(text) + u"</f>") && doc.IsDocumentValid();
}

// An XML declaration may only open a document; inside an element it is dropped.
std::u16string_view WithoutDeclaration(std::u16string_view text) {
  size_t start = text.find_first_not_of(u" \t\r\n");
  if (start == std::u16string_view::npos || text.substr(start, 5) != u"<?xml" || start + 5 >= text.size()) return text;
  char16_t next = text[start + 5];
  if (next != u' ' && next != u'\t' && next != u'\r' && next != u'\n' && next != u'?') return text;
  size_t end = text.find(u"?>", start + 5);
  return end == std::u16string_view::npos ? text : text.substr(end + 2);
}

std::u16string MarkupOrText(std::u16string_view text) {
  std::u16string value = XmlCharactersOnly(std::u16string(WithoutDeclaration(text)));
  if (IsWellFormedFragment(value)) return value;
  return CXmlDocument::EscapeText(value, 0);
}

}  // namespace

std::span<const SettingsElement> SettingsDocumentElements() { return kElements; }

const SettingsElement* FindSettingsElement(std::u16string_view name) {
  auto it = std::find_if(std::begin(kElements), std::end(kElements),
                         [&](const SettingsElement& e) { return e.name == name; });
  return it == std::end(kElements) ? nullptr : &*it;
}

std::u16string SettingsElementValue(const ServerSettings& settings, const SettingsElement& element) {
  switch (element.form) {
    case F::Switch: return FieldOf<int32_t>(settings, element) != 0 ? u"1" : u"0";
    case F::Flag: return FieldOf<int32_t>(settings, element) == 1 ? u"1" : u"0";
    case F::Integer: return IntToText(FieldOf<int32_t>(settings, element));
    case F::Amount: return FieldOf<CAmount>(settings, element).Format();
    case F::Decimal: return FloatToText(FieldOf<float>(settings, element));
    case F::Text: return CXmlDocument::EscapeText(XmlCharactersOnly(FieldOf<std::u16string>(settings, element)), 0);
    case F::Secret:
      return FieldOf<std::u16string>(settings, element).empty() ? std::u16string()
                                                                : std::u16string(kPasswordPlaceholder);
    case F::Script: return CXmlDocument::WrapCData(XmlCharactersOnly(FieldOf<std::u16string>(settings, element)));
    case F::Markup: return MarkupOrText(FieldOf<std::u16string>(settings, element));
    case F::Notifiers: return MarkupOrText(NotifyParamsToXml(settings.Notify));  // without the mail password
    case F::Transform: return MarkupOrText(SaveTransformSettings(settings.Transform));
    case F::LocalTime: {
      std::u16string text;
      TimeToText(FieldOf<time_t>(settings, element), text, 1);
      return text;
    }
  }
  return {};
}

std::u16string WriteSettingsDocument(const ServerSettings& settings) {
  std::u16string doc = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n<settings>\r\n";
  for (const auto& element : kElements) {
    doc += u'<';
    doc += element.name;
    doc += u'>';
    doc += SettingsElementValue(settings, element);
    doc += u"</";
    doc += element.name;
    doc += u">\r\n";
  }
  doc += u"</settings>\r\n</velmo30>";
  return doc;
}
