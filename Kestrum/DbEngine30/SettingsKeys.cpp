#include "Kestrum/DbEngine30/SettingsKeys.h"

#include "Kestrum/DbEngine30/SettingsValueText.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "platform/process/ProgramFolder.h"
#include "xml/XmlDocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace {

using K = SettingsKind;
using T = SettingsTable;
using R = SettingsLoadRule;
using W = SettingsWriteRule;
using D = SettingsDefault;
using S = ServerSettings;

// The quota messages: as the record holds them (real line breaks) and as a row stores them.
constexpr std::u16string_view kNotifyExceededText =
    u"Print job cancelled.\r\nPrinter - %P, Printers' Group - %PG,\r\nUser - %U, Users' Group - %UG\r\n"
    u"Computer - %C, Computers' Group - %CG\r\nAdditional information: %I";
constexpr std::u16string_view kNotifyExceededStored =
    u"Print job cancelled.\\r\\nPrinter - %P, Printers' Group - %PG,\\r\\nUser - %U, Users' Group - %UG\\r\\n"
    u"Computer - %C, Computers' Group - %CG\\r\\nAdditional information: %I";
constexpr std::u16string_view kNotifyLowText =
    u"Current quota is getting low.\r\nPrinter - %P, Printers' Group - %PG,\r\nUser - %U, Users' Group - %UG\r\n"
    u"Computer - %C, Computers' Group - %CG\r\nAdditional information: %I";
constexpr std::u16string_view kNotifyLowStored =
    u"Current quota is getting low.\\r\\nPrinter - %P, Printers' Group - %PG,\\r\\nUser - %U, Users' Group - %UG\\r\\n"
    u"Computer - %C, Computers' Group - %CG\\r\\nAdditional information: %I";

const SettingsKey kKeys[] = {
    {.name = u"DefGrayCost", .kind = K::Amount, .field = &S::DefGrayCost, .builtIn = u"0.020", .missing = u"0.08", .missingServer = {}},
    {.name = u"DefColorCost", .kind = K::Amount, .field = &S::DefColorCost, .builtIn = u"0.050", .missing = u"0.20", .missingServer = {}},
    {.name = u"DefDGrayCost", .kind = K::Amount, .field = &S::DefDGrayCost, .builtIn = u"0.030", .missing = u"0.12", .missingServer = {}},
    {.name = u"DefDColorCost", .kind = K::Amount, .field = &S::DefDColorCost, .builtIn = u"0.080", .missing = u"0.30", .missingServer = {}},
    {.name = u"DefPaperCostType", .kind = K::Integer, .field = &S::DefPaperCostType, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPaperCostSheetGrayCost", .kind = K::Amount, .field = &S::DefPaperCostSheetGrayCost, .builtIn = u"0.08", .missing = u"0.08", .missingServer = {}},
    {.name = u"DefPaperCostSheetColorCost", .kind = K::Amount, .field = &S::DefPaperCostSheetColorCost, .builtIn = u"0.20", .missing = u"0.20", .missingServer = {}},
    {.name = u"DefPaperCostSheetDuplexDiscount", .kind = K::Integer, .field = &S::DefPaperCostSheetDuplexDiscount, .builtIn = u"250", .missing = u"25", .missingServer = {}},
    {.name = u"DefPaperCostSquareGrayCost", .kind = K::Amount, .field = &S::DefPaperCostSquareGrayCost, .builtIn = u"0.08", .missing = u"0.08", .missingServer = {}},
    {.name = u"DefPaperCostSquareColorCost", .kind = K::Amount, .field = &S::DefPaperCostSquareColorCost, .builtIn = u"0.20", .missing = u"0.20", .missingServer = {}},
    {.name = u"DefPaperCostSquareDuplexDiscount", .kind = K::Integer, .field = &S::DefPaperCostSquareDuplexDiscount, .builtIn = u"250", .missing = u"25", .missingServer = {}},
    {.name = u"DefPaperCostLengthGrayCost", .kind = K::Amount, .field = &S::DefPaperCostLengthGrayCost, .builtIn = u"1.20", .missing = u"1.20", .missingServer = {}},
    {.name = u"DefPaperCostLengthColorCost", .kind = K::Amount, .field = &S::DefPaperCostLengthColorCost, .builtIn = u"4.50", .missing = u"4.50", .missingServer = {}},
    {.name = u"DefPaperCostLengthDuplexDiscount", .kind = K::Integer, .field = &S::DefPaperCostLengthDuplexDiscount, .builtIn = u"250", .missing = u"25", .missingServer = {}},
    {.name = u"UserAutoDiscovery", .kind = K::Flag, .field = &S::UserAutoDiscovery, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"UserUnknownRestrict", .kind = K::Flag, .field = &S::UserUnknownRestrict, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefUserGroupID", .kind = K::Integer, .field = &S::DefUserGroupID, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserDomainID", .kind = K::Integer, .field = &S::DefUserDomainID, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserComputerID", .kind = K::Integer, .field = &S::DefUserComputerID, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserGroupAutodetect", .kind = K::Flag, .field = &S::DefUserGroupAutodetect, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserQuotaAccount", .kind = K::Amount, .field = &S::DefUserQuotaAccount, .builtIn = u"100.000", .missing = u"50.0", .missingServer = {}},
    {.name = u"DefUserQuotaAccountType", .kind = K::Integer, .field = &S::DefUserQuotaAccountType, .builtIn = u"0", .missing = u"1", .missingServer = {}},
    {.name = u"DefUserQuotaIsUpdate", .kind = K::Flag, .field = &S::DefUserQuotaIsUpdate, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserQuotaUpdateType", .kind = K::Integer, .field = &S::DefUserQuotaUpdateType, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserQuotaUpdateMuch", .kind = K::Amount, .field = &S::DefUserQuotaUpdateMuch, .builtIn = u"0.0", .missing = u"0.0", .missingServer = {}},
    {.name = u"DefUserQuotaUpdateWhen", .kind = K::Integer, .field = &S::DefUserQuotaUpdateWhen, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserRestrictionIsPagesOver", .kind = K::Flag, .field = &S::DefUserRestrictionIsPagesOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserRestrictionPagesOver", .kind = K::Integer, .field = &S::DefUserRestrictionPagesOver, .builtIn = u"10", .missing = u"10", .missingServer = {}},
    {.name = u"DefUserRestrictionIsSizeOver", .kind = K::Flag, .field = &S::DefUserRestrictionIsSizeOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserRestrictionSizeMegOver", .kind = K::Real, .field = &S::DefUserRestrictionSizeMegOver, .builtIn = u"10.0", .missing = u"10.0", .missingServer = {}},
    {.name = u"DefUserRestrictionIsDocTitle", .kind = K::Flag, .field = &S::DefUserRestrictionIsDocTitle, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserRestrictionDocTitle", .kind = K::Text, .field = &S::DefUserRestrictionDocTitle, .builtIn = u"", .missing = u"", .missingServer = {}, .write = W::CutInRecord},
    {.name = u"DefUserRestrictionIsColor", .kind = K::Integer, .field = &S::DefUserRestrictionIsColor, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefUserRestrictionDuplex", .kind = K::Integer, .field = &S::DefUserRestrictionDuplex, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"GroupAutoDiscovery", .kind = K::Flag, .field = &S::GroupAutoDiscovery, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"GroupUnknownRestrict", .kind = K::Flag, .field = &S::GroupUnknownRestrict, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefGroupQuotaAccount", .kind = K::Amount, .field = &S::DefGroupQuotaAccount, .builtIn = u"100.000", .missing = u"50.0", .missingServer = {}},
    {.name = u"DefGroupQuotaAccountType", .kind = K::Integer, .field = &S::DefGroupQuotaAccountType, .builtIn = u"0", .missing = u"1", .missingServer = {}},
    {.name = u"DefGroupQuotaIsUpdate", .kind = K::Flag, .field = &S::DefGroupQuotaIsUpdate, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupQuotaUpdateType", .kind = K::Integer, .field = &S::DefGroupQuotaUpdateType, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupQuotaUpdateMuch", .kind = K::Amount, .field = &S::DefGroupQuotaUpdateMuch, .builtIn = u"0.0", .missing = u"0.0", .missingServer = {}},
    {.name = u"DefGroupQuotaUpdateWhen", .kind = K::Integer, .field = &S::DefGroupQuotaUpdateWhen, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupRestrictionIsPagesOver", .kind = K::Flag, .field = &S::DefGroupRestrictionIsPagesOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupRestrictionPagesOver", .kind = K::Integer, .field = &S::DefGroupRestrictionPagesOver, .builtIn = u"10", .missing = u"10", .missingServer = {}},
    {.name = u"DefGroupRestrictionIsSizeOver", .kind = K::Flag, .field = &S::DefGroupRestrictionIsSizeOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupRestrictionSizeMegOver", .kind = K::Real, .field = &S::DefGroupRestrictionSizeMegOver, .builtIn = u"10.0", .missing = u"10.0", .missingServer = {}},
    {.name = u"DefGroupRestrictionIsDocTitle", .kind = K::Flag, .field = &S::DefGroupRestrictionIsDocTitle, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupRestrictionDocTitle", .kind = K::Text, .field = &S::DefGroupRestrictionDocTitle, .builtIn = u"", .missing = u"", .missingServer = {}, .write = W::CutInRecord},
    {.name = u"DefGroupRestrictionIsColor", .kind = K::Integer, .field = &S::DefGroupRestrictionIsColor, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefGroupRestrictionDuplex", .kind = K::Integer, .field = &S::DefGroupRestrictionDuplex, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"ComputerAutoDiscovery", .kind = K::Flag, .field = &S::ComputerAutoDiscovery, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"ComputerUnknownRestrict", .kind = K::Flag, .field = &S::ComputerUnknownRestrict, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefComputerGroupID", .kind = K::Integer, .field = &S::DefComputerGroupID, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerGroupAutodetect", .kind = K::Flag, .field = &S::DefComputerGroupAutodetect, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerQuotaAccount", .kind = K::Amount, .field = &S::DefComputerQuotaAccount, .builtIn = u"100.000", .missing = u"50.0", .missingServer = {}},
    {.name = u"DefComputerQuotaAccountType", .kind = K::Integer, .field = &S::DefComputerQuotaAccountType, .builtIn = u"0", .missing = u"1", .missingServer = {}},
    {.name = u"DefComputerQuotaIsUpdate", .kind = K::Flag, .field = &S::DefComputerQuotaIsUpdate, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerQuotaUpdateType", .kind = K::Integer, .field = &S::DefComputerQuotaUpdateType, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerQuotaUpdateMuch", .kind = K::Amount, .field = &S::DefComputerQuotaUpdateMuch, .builtIn = u"0.0", .missing = u"0.0", .missingServer = {}},
    {.name = u"DefComputerQuotaUpdateWhen", .kind = K::Integer, .field = &S::DefComputerQuotaUpdateWhen, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerRestrictionIsPagesOver", .kind = K::Flag, .field = &S::DefComputerRestrictionIsPagesOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerRestrictionPagesOver", .kind = K::Integer, .field = &S::DefComputerRestrictionPagesOver, .builtIn = u"10", .missing = u"10", .missingServer = {}},
    {.name = u"DefComputerRestrictionIsSizeOver", .kind = K::Flag, .field = &S::DefComputerRestrictionIsSizeOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerRestrictionSizeMegOver", .kind = K::Real, .field = &S::DefComputerRestrictionSizeMegOver, .builtIn = u"10.0", .missing = u"10.0", .missingServer = {}},
    {.name = u"DefComputerRestrictionIsDocTitle", .kind = K::Flag, .field = &S::DefComputerRestrictionIsDocTitle, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerRestrictionDocTitle", .kind = K::Text, .field = &S::DefComputerRestrictionDocTitle, .builtIn = u"", .missing = u"", .missingServer = {}, .write = W::CutInRecord},
    {.name = u"DefComputerRestrictionIsColor", .kind = K::Integer, .field = &S::DefComputerRestrictionIsColor, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefComputerRestrictionDuplex", .kind = K::Integer, .field = &S::DefComputerRestrictionDuplex, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"PrinterAutoDiscovery", .kind = K::Flag, .field = &S::PrinterAutoDiscovery, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"PrinterUnknownRestrict", .kind = K::Flag, .field = &S::PrinterUnknownRestrict, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefPrinterGroupID", .kind = K::Integer, .field = &S::DefPrinterGroupID, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterGroupAutodetect", .kind = K::Flag, .field = &S::DefPrinterGroupAutodetect, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterQuotaAccount", .kind = K::Amount, .field = &S::DefPrinterQuotaAccount, .builtIn = u"100.000", .missing = u"100.0", .missingServer = {}},
    {.name = u"DefPrinterQuotaAccountType", .kind = K::Integer, .field = &S::DefPrinterQuotaAccountType, .builtIn = u"0", .missing = u"1", .missingServer = {}},
    {.name = u"DefPrinterQuotaIsUpdate", .kind = K::Flag, .field = &S::DefPrinterQuotaIsUpdate, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterQuotaUpdateType", .kind = K::Integer, .field = &S::DefPrinterQuotaUpdateType, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterQuotaUpdateMuch", .kind = K::Amount, .field = &S::DefPrinterQuotaUpdateMuch, .builtIn = u"0.0", .missing = u"0.0", .missingServer = {}},
    {.name = u"DefPrinterQuotaUpdateWhen", .kind = K::Integer, .field = &S::DefPrinterQuotaUpdateWhen, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterRestrictionIsPagesOver", .kind = K::Flag, .field = &S::DefPrinterRestrictionIsPagesOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterRestrictionPagesOver", .kind = K::Integer, .field = &S::DefPrinterRestrictionPagesOver, .builtIn = u"10", .missing = u"10", .missingServer = {}},
    {.name = u"DefPrinterRestrictionIsSizeOver", .kind = K::Flag, .field = &S::DefPrinterRestrictionIsSizeOver, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterRestrictionSizeMegOver", .kind = K::Real, .field = &S::DefPrinterRestrictionSizeMegOver, .builtIn = u"10.0", .missing = u"10.0", .missingServer = {}},
    {.name = u"DefPrinterRestrictionIsDocTitle", .kind = K::Flag, .field = &S::DefPrinterRestrictionIsDocTitle, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterRestrictionDocTitle", .kind = K::Text, .field = &S::DefPrinterRestrictionDocTitle, .builtIn = u"", .missing = u"", .missingServer = {}, .write = W::CutInRecord},
    {.name = u"DefPrinterRestrictionIsColor", .kind = K::Integer, .field = &S::DefPrinterRestrictionIsColor, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterRestrictionDuplex", .kind = K::Integer, .field = &S::DefPrinterRestrictionDuplex, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefPrinterEnabled", .kind = K::Flag, .field = &S::DefPrinterEnabled, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefPrinterMonitored", .kind = K::Flag, .field = &S::DefPrinterMonitored, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"NetworkPrinterAutoDiscovery", .kind = K::Flag, .field = &S::NetworkPrinterAutoDiscovery, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefNetworkPrinterGroupID", .kind = K::Integer, .field = &S::DefNetworkPrinterGroupID, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefNetworkPrinterGroupAutodetect", .kind = K::Flag, .field = &S::DefNetworkPrinterGroupAutodetect, .builtIn = u"1", .missing = u"0", .missingServer = {}},
    {.name = u"SnmpCommunity", .kind = K::Text, .field = &S::SnmpCommunity, .builtIn = u"public", .missing = u"public", .missingServer = {}, .write = W::CutInRecord},
    {.name = u"DefLogMaxSize", .kind = K::Integer, .field = &S::DefLogMaxSize, .builtIn = u"100", .missing = u"50", .missingServer = {}, .rule = R::AtLeast, .lo = 1, .write = W::RaiseToOne},
    {.name = u"DefLogMaxReached", .kind = K::Integer, .field = &S::DefLogMaxReached, .builtIn = u"3", .missing = u"1", .missingServer = {}},
    {.name = u"DefLogMaxDay", .kind = K::Integer, .field = &S::DefLogMaxDay, .builtIn = u"120", .missing = u"30", .missingServer = {}, .rule = R::AtLeast, .lo = 1, .write = W::RaiseToOne},
    {.name = u"DefNotifyExceededMessage", .kind = K::MultiLine, .field = &S::DefNotifyExceededMessage, .builtIn = kNotifyExceededText, .missing = kNotifyExceededStored, .missingServer = {}, .write = W::CutCopy},
    {.name = u"DefNotifyLowMessage", .kind = K::MultiLine, .field = &S::DefNotifyLowMessage, .builtIn = kNotifyLowText, .missing = kNotifyLowStored, .missingServer = {}, .write = W::CutCopy},
    {.name = u"DefNotifyOnLowBalance", .kind = K::Real, .field = &S::DefNotifyOnLowBalance, .builtIn = u"5.0", .missing = u"5.0", .missingServer = {}},
    {.name = u"DefNotifyOnExceeded", .kind = K::Flag, .field = &S::DefNotifyOnExceeded, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefNotifySendOnLow", .kind = K::Flag, .field = &S::DefNotifySendOnLow, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"DefWhenCheckUpdate", .kind = K::Integer, .field = &S::DefWhenCheckUpdate, .builtIn = u"2", .missing = u"2", .missingServer = {}},
    {.name = u"DefWhenBackup", .kind = K::Integer, .field = &S::DefWhenBackup, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"LastCheckUpdate", .kind = K::Text, .field = &S::LastCheckUpdate, .builtIn = u"2010/01/01", .missing = u"2010/01/01", .missingServer = {}},
    {.name = u"AutoUpdate", .kind = K::Flag, .field = &S::AutoUpdate, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"EnableClients", .kind = K::Flag, .field = &S::EnableClients, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"EnableClientsPlus", .kind = K::Flag, .field = &S::EnableClientsPlus, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"CancelPrintIfNoClientsPlus", .kind = K::Flag, .field = &S::CancelPrintIfNoClientsPlus, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"EnablePrepaid", .kind = K::Flag, .field = &S::EnablePrepaid, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"ClientPipe", .kind = K::Text, .field = &S::ClientPipe, .builtIn = u"\\\\.\\pipe\\velmo22", .missing = u"\\\\.\\pipe\\velmo22", .missingServer = {}},
    {.name = u"ClientTcpPort", .kind = K::Text, .field = &S::ClientTcpPort, .builtIn = u"1562", .missing = u"1562", .missingServer = {}},
    {.name = u"VelmoraServers", .kind = K::Text, .field = &S::VelmoraServers, .builtIn = u"", .missing = u"", .missingServer = {}, .write = W::CutInRecord},
    {.name = u"DefEnableWindowsUsersLogon", .kind = K::Flag, .field = &S::DefEnableWindowsUsersLogon, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"DefUsersLogonCachePeriodValid", .kind = K::Integer, .field = &S::DefUsersLogonCachePeriodValid, .builtIn = u"300", .missing = u"300", .missingServer = {}},
    {.name = u"DefGraphType", .kind = K::Integer, .field = &S::DefGraphType, .builtIn = u"1", .missing = u"1", .missingServer = {}, .rule = R::AlwaysOne},
    {.name = u"AllowScripting", .kind = K::Flag, .field = &S::AllowScripting, .builtIn = u"0", .missing = u"1", .missingServer = {}},
    {.name = u"ScriptCode", .kind = K::MultiLine, .field = &S::ScriptCode, .builtIn = {}, .missing = {}, .missingServer = {}, .table = T::SettingsBig, .builtInFrom = D::ScriptTemplate, .missingFrom = D::ScriptTemplate},
    {.name = u"bReportMail", .kind = K::Flag, .field = &S::bReportMail, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"ReportMailFreq", .kind = K::Integer, .field = &S::ReportMailFreq, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"ReportMailSMTPServer", .kind = K::Text, .field = &S::ReportMailSMTPServer, .builtIn = u"", .missing = u"", .missingServer = {}},
    {.name = u"ReportMailSMTPServerPort", .kind = K::Integer, .field = &S::ReportMailSMTPServerPort, .builtIn = u"25", .missing = u"25", .missingServer = {}},
    {.name = u"ReportMailSecurityType", .kind = K::Integer, .field = &S::ReportMailSecurityType, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"ReportMailLogin", .kind = K::Text, .field = &S::ReportMailLogin, .builtIn = u"", .missing = u"", .missingServer = {}},
    {.name = u"ReportMailPassword", .kind = K::Text, .field = &S::ReportMailPassword, .builtIn = u"", .missing = u"", .missingServer = {}},
    {.name = u"ReportMailSubject", .kind = K::Text, .field = &S::ReportMailSubject, .builtIn = u"Printing Report", .missing = u"Printing Report", .missingServer = {}},
    {.name = u"ReportMailAddRecipient", .kind = K::Text, .field = &S::ReportMailAddRecipient, .builtIn = u"", .missing = u"", .missingServer = {}},
    {.name = u"ReportMailSenderMail", .kind = K::Text, .field = &S::ReportMailSenderMail, .builtIn = u"", .missing = u"", .missingServer = {}},
    {.name = u"ReportMailXPriority", .kind = K::Integer, .field = &S::ReportMailXPriority, .builtIn = u"3", .missing = u"3", .missingServer = {}},
    {.name = u"ReportMailLastSend", .kind = K::Integer, .field = &S::ReportMailLastSend, .builtIn = {}, .missing = u"20120101", .missingServer = {}, .builtInFrom = D::Today},
    {.name = u"AllowNotify", .kind = K::Flag, .field = &S::AllowNotify, .builtIn = u"1", .missing = u"0", .missingServer = {}},
    {.name = u"NotifyParams", .kind = K::NotifyXml, .field = {}, .builtIn = kNotifiersDefaultXml, .missing = {}, .missingServer = {}, .table = T::SettingsBig, .missingFrom = D::CurrentNotifiers},
    {.name = u"ImagesIsSave", .kind = K::Flag, .field = &S::ImagesIsSave, .builtIn = u"0", .missing = u"1", .missingServer = {}},
    {.name = u"ImagesType", .kind = K::Integer, .field = &S::ImagesType, .builtIn = u"2", .missing = u"2", .missingServer = {}},
    {.name = u"ImagesSaveType", .kind = K::Integer, .field = &S::ImagesSaveType, .builtIn = u"1", .missing = u"0", .missingServer = {}},
    {.name = u"ImagesSavePagesMaxCount", .kind = K::Integer, .field = &S::ImagesSavePagesMaxCount, .builtIn = u"5", .missing = u"5", .missingServer = {}},
    {.name = u"ImagesSaveQuality", .kind = K::Integer, .field = &S::ImagesSaveQuality, .builtIn = u"90", .missing = u"90", .missingServer = {}},
    {.name = u"ImagesSaveLongPixelLength", .kind = K::Integer, .field = &S::ImagesSaveLongPixelLength, .builtIn = u"150", .missing = u"150", .missingServer = {}},
    {.name = u"ImagesSaveExceptions", .kind = K::ExceptionsXml, .field = {}, .builtIn = kEmptyImageExceptionsXml, .missing = kEmptyImageExceptionsXml, .missingServer = {}, .table = T::SettingsBig},
    {.name = u"SpoolerIsSave", .kind = K::Flag, .field = &S::SpoolerIsSave, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"MaximumSpoolerArchiveSize", .kind = K::Integer, .field = &S::MaximumSpoolerArchiveSize, .builtIn = u"250", .missing = u"250", .missingServer = {}},
    {.name = u"ImagesSavePath", .kind = K::Text, .field = &S::ImagesSavePath, .builtIn = {}, .missing = {}, .missingServer = {}, .builtInFrom = D::RegImagesSavePath, .missingFrom = D::RegArchiveDirectory},
    {.name = u"CustomLogoUse", .kind = K::Flag, .field = &S::CustomLogoUse, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"CustomLogoFileSource", .kind = K::Text, .field = &S::CustomLogoFileSource, .builtIn = u"", .missing = u"", .missingServer = {}, .table = T::SettingsBig},
    {.name = u"CustomLogoLink", .kind = K::Text, .field = &S::CustomLogoLink, .builtIn = kCustomLogoLinkDefault, .missing = kCustomLogoLinkDefault, .missingServer = {}},
    {.name = u"BackupEnable", .kind = K::Flag, .field = &S::BackupEnable, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"BackupTime", .kind = K::Text, .field = &S::BackupTime, .builtIn = u"00:00", .missing = u"00:00", .missingServer = {}},
    {.name = u"BackupMaxNumber", .kind = K::Integer, .field = &S::BackupMaxNumber, .builtIn = u"5", .missing = u"5", .missingServer = {}, .rule = R::AtMost, .hi = 10},
    {.name = u"ShowImageInLog", .kind = K::Flag, .field = &S::ShowImageInLog, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"ViewLastAlert", .kind = K::Time, .field = &S::ViewLastAlert, .builtIn = {}, .missing = {}, .missingServer = {}, .builtInFrom = D::Now, .missingFrom = D::Now},
    {.name = u"News", .kind = K::Text, .field = &S::News, .builtIn = {}, .missing = {}, .missingServer = {}, .table = T::SettingsBig, .builtInFrom = D::NewsTemplate, .missingFrom = D::NewsTemplate},
    {.name = u"PrsMode", .kind = K::Flag, .field = &S::PrsMode, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"PrsWaitSeconds", .kind = K::Integer, .field = &S::PrsWaitSeconds, .builtIn = u"180", .missing = u"180", .missingServer = {}, .rule = R::Range, .lo = 3, .hi = 600, .replacement = 180},
    {.name = u"PrsPrintIfEndTime", .kind = K::Integer, .field = &S::PrsPrintIfEndTime, .builtIn = u"2", .missing = u"2", .missingServer = {}, .rule = R::Range, .lo = 0, .hi = 3, .replacement = 2},
    {.name = u"PrsQueryPause", .kind = K::Integer, .field = &S::PrsQueryPause, .builtIn = u"10", .missing = u"10", .missingServer = {}, .rule = R::Range, .lo = 5, .hi = 60, .replacement = 10},
    {.name = u"WMEnable", .kind = K::Flag, .field = &S::WMEnable, .builtIn = u"0", .missing = u"0", .missingServer = {}},
    {.name = u"WMText", .kind = K::Text, .field = &S::WMText, .builtIn = u"User - %U, Printer - %P, Computer - %C", .missing = u"User - %U, Printer - %P, Computer - %C", .missingServer = {}},
    {.name = u"WMGrayLevel", .kind = K::Text, .field = &S::WMGrayLevel, .builtIn = u"0.7", .missing = u"0.8", .missingServer = {}, .rule = R::GrayLevel},
    {.name = u"WMFontSize", .kind = K::Integer, .field = &S::WMFontSize, .builtIn = u"12", .missing = u"12", .missingServer = {}, .rule = R::Range, .lo = 3, .hi = 100, .replacement = 12},
    {.name = u"WMFontType", .kind = K::Text, .field = &S::WMFontType, .builtIn = u"Helvetica", .missing = u"Helvetica", .missingServer = {}, .rule = R::FontType},
    {.name = u"WMBottomOffset", .kind = K::Integer, .field = &S::WMBottomOffset, .builtIn = u"20", .missing = u"20", .missingServer = {}, .rule = R::Range, .lo = 0, .hi = 100000, .replacement = 20},
    {.name = u"WMLeftOffset", .kind = K::Integer, .field = &S::WMLeftOffset, .builtIn = u"20", .missing = u"20", .missingServer = {}, .rule = R::Range, .lo = 0, .hi = 100000, .replacement = 20},
    {.name = u"RecalcEnable", .kind = K::Flag, .field = &S::RecalcEnable, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"AODEnable", .kind = K::Flag, .field = &S::AODEnable, .builtIn = u"1", .missing = u"1", .missingServer = {}},
    {.name = u"AODParams", .kind = K::Text, .field = &S::AODParams, .builtIn = kAODParamsDefault, .missing = kAODParamsDefault, .missingServer = {}},
    {.name = u"Transform", .kind = K::TransformXml, .field = {}, .builtIn = {}, .missing = {}, .missingServer = {}, .table = T::SettingsBig, .builtInFrom = D::TransformTemplate, .missingFrom = D::TransformFromKeys},
};

// The order of the six long keys in a save.
constexpr std::array<std::u16string_view, 6> kBigSaveOrder = {u"ScriptCode", u"NotifyParams", u"CustomLogoFileSource",
                                                              u"ImagesSaveExceptions", u"News", u"Transform"};

constexpr std::array<std::u16string_view, 10> kGrayLevels = {u"0.1", u"0.2", u"0.3", u"0.4", u"0.5",
                                                             u"0.6", u"0.7", u"0.8", u"0.9", u"1.0"};
constexpr std::array<std::u16string_view, 4> kFontTypes = {u"Courier", u"Helvetica", u"Times", u"Arial"};

template <typename Value>
Value& FieldOf(ServerSettings& settings, const SettingsKey& key) {
  return settings.*std::get<Value ServerSettings::*>(key.field);
}
template <typename Value>
const Value& FieldOf(const ServerSettings& settings, const SettingsKey& key) {
  return settings.*std::get<Value ServerSettings::*>(key.field);
}

std::u16string RegistryText(std::u16string_view name) {
  std::u16string value;
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, value, u"");
  return value;
}

std::u16string NowText() {
  std::u16string text;
  TimeToText(time(nullptr), text, 1);
  return text;
}

// A multi-line text is stored on one line. The stored form starts with the mark \= and
// writes a backslash as \\, a carriage return as \r and a line feed as \n, so every
// text comes back as it was saved. Rows without the mark are of the older form, which wrote
// only the line ends and left backslashes as they were.
constexpr std::u16string_view kMultiLineMark = u"\\=";

void Unescape(std::u16string& text) {
  if (!text.starts_with(kMultiLineMark)) {
    ReplaceAll(text, u"\\r", u"\r");
    ReplaceAll(text, u"\\n", u"\n");
    return;
  }
  std::u16string plain;
  plain.reserve(text.size());
  for (size_t i = kMultiLineMark.size(); i < text.size(); ++i) {
    if (text[i] != u'\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char16_t next = text[++i];
    plain += next == u'r' ? u'\r' : next == u'n' ? u'\n' : next;
  }
  text = std::move(plain);
}

std::u16string Escape(std::u16string_view text) {
  std::u16string stored(kMultiLineMark);
  stored.reserve(text.size() + kMultiLineMark.size());
  for (char16_t c : text) {
    if (c == u'\\')
      stored += u"\\\\";
    else if (c == u'\r')
      stored += u"\\r";
    else if (c == u'\n')
      stored += u"\\n";
    else
      stored += c;
  }
  return stored;
}

// Cuts a text longer than 255 units to 254, without leaving half of a surrogate pair.
void CutTo254(std::u16string& text) {
  if (text.size() <= 255) return;
  size_t n = 254;
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.resize(n);
}

// Converts the text by the key's kind into the record.
void ReadValue(ServerSettings& settings, const SettingsKey& key, std::u16string_view text) {
  switch (key.kind) {
    case K::Amount: FieldOf<CAmount>(settings, key) = CAmount::FromString(text); break;
    case K::Integer: FieldOf<int32_t>(settings, key) = LeadingInt(text); break;
    case K::Flag: FieldOf<int32_t>(settings, key) = LeadingInt(text) == 1 ? 1 : 0; break;
    case K::Real: FieldOf<float>(settings, key) = LeadingFloat(text); break;
    case K::Text: FieldOf<std::u16string>(settings, key).assign(text); break;
    case K::MultiLine: {
      std::u16string value(text);
      Unescape(value);
      FieldOf<std::u16string>(settings, key) = std::move(value);
      break;
    }
    case K::Time: {
      time_t value = 0;
      if (ParseDateTimeText(text, value)) FieldOf<time_t>(settings, key) = value;
      break;
    }
    case K::NotifyXml: NotifyParamsFromXml(settings.Notify, text); break;
    case K::ExceptionsXml: ImageExceptionsFromXml(settings.ImagesSaveExceptions, text); break;
    case K::TransformXml: LoadTransformSettings(settings.Transform, text); break;
  }
}

void ApplyLoadRule(ServerSettings& settings, const SettingsKey& key) {
  switch (key.rule) {
    case R::None: break;
    case R::Range: {
      int32_t& v = FieldOf<int32_t>(settings, key);
      if (v < key.lo || v > key.hi) v = key.replacement;
      break;
    }
    case R::AtLeast: {
      int32_t& v = FieldOf<int32_t>(settings, key);
      if (v < key.lo) v = key.lo;
      break;
    }
    case R::AtMost: {
      int32_t& v = FieldOf<int32_t>(settings, key);
      if (v > key.hi) v = key.hi;
      break;
    }
    case R::GrayLevel: {
      std::u16string& v = FieldOf<std::u16string>(settings, key);
      if (std::find(kGrayLevels.begin(), kGrayLevels.end(), v) == kGrayLevels.end()) v = u"0.7";
      break;
    }
    case R::FontType: {
      std::u16string& v = FieldOf<std::u16string>(settings, key);
      if (std::find(kFontTypes.begin(), kFontTypes.end(), v) == kFontTypes.end()) v = u"Helvetica";
      break;
    }
    case R::AlwaysOne: FieldOf<int32_t>(settings, key) = 1; break;
  }
}

// The default text of a key whose row is missing.
std::u16string MissingDefault(const ServerSettings& settings, const SettingsKey& key, bool sqlite) {
  switch (key.missingFrom) {
    case D::Text: return std::u16string(!sqlite && !key.missingServer.empty() ? key.missingServer : key.missing);
    case D::ScriptTemplate: return settings.ScriptCodeTemplate;
    case D::NewsTemplate: return settings.NewsTemplate;
    case D::CurrentNotifiers: return NotifyParamsToXml(settings.Notify);
    case D::Now: return NowText();
    case D::Today: return IntToText(TodayDateId());
    case D::RegImagesSavePath: return RegistryText(u"ImagesSavePath");
    case D::RegArchiveDirectory: return RegistryText(u"ArchivePrintDirectory");
    case D::TransformTemplate: return BuiltInTransformDocument();
    case D::TransformFromKeys: return TransformFromFlatKeys(settings);
  }
  return {};
}

// The value of the first row of the key's name.
const std::u16string* FindRow(const std::vector<SettingsRow>& rows, std::u16string_view name) {
  for (const auto& row : rows)
    if (row.name == name) return &row.value;
  return nullptr;
}

void WriteDword(std::u16string_view key, std::u16string_view name, int32_t value) {
  RegSetDword(HKEY_LOCAL_MACHINE, key, name, static_cast<uint32_t>(value));
}

// Every load makes sure the spool archive folder exists (one level); a failure shows later,
// where files are archived.
void EnsureArchiveFolder() {
  std::string program = GetProgramFolder();
  if (program.empty()) return;
  mkdir((program + "/Archive").c_str(), 0755);
}

uint32_t FlagValue(int32_t flag) { return flag == 1 ? 1 : 0; }

}  // namespace

const std::u16string_view kNotifiersDefaultXml =
    u"<Notifiers version=\"4.2\"><Notify type=\"NotifyToSite\" status=\"on\" layout=\"top-right\" timeout=\"10000\" />"
    u"<Notify type=\"NotifyToPush\" status=\"off\" /><Notify type=\"PrintDailyWeeklyMonthly\" status=\"on\" "
    u"sent=\"2023-01-01 00:00:00.000\"/><Notify type=\"CheckRunLogService\" status=\"off\"/>"
    u"<Notify type=\"CheckAddDeleteObject\" status=\"off\"/><Notify type=\"CheckPrinterStatus\" status=\"on\"/>"
    u"<Notify type=\"DatabaseError\" status=\"off\"/><Notify type=\"SupplyLevel\" status=\"on\" level=\"10\"/>"
    u"</Notifiers>";
const std::u16string_view kCustomLogoLinkDefault = u"https://www.brannoch.example/velmora";
const std::u16string_view kAODParamsDefault =
    u"RandomTip,PagesPrintedToday,PagesRejectedToday,PrintersActivityToday,UsersActivityToday,"
    u"ComputersActivityToday,System";

std::span<const SettingsKey> SettingsKeys() { return kKeys; }

const SettingsKey* FindSettingsKey(std::u16string_view name) {
  for (const auto& key : kKeys)
    if (key.name == name) return &key;
  return nullptr;
}

std::u16string_view SettingsTableName(SettingsTable table) {
  return table == T::Settings ? u"Settings" : u"SettingsBig";
}

void ApplyBuiltInSettings(ServerSettings& settings) {
  for (const auto& key : kKeys) {
    switch (key.builtInFrom) {
      case D::Text:
        if (key.kind == K::MultiLine || key.kind == K::Text)
          FieldOf<std::u16string>(settings, key).assign(key.builtIn);  // held as written here
        else
          ReadValue(settings, key, key.builtIn);
        break;
      case D::ScriptTemplate: FieldOf<std::u16string>(settings, key) = settings.ScriptCodeTemplate; break;
      case D::NewsTemplate: FieldOf<std::u16string>(settings, key) = settings.NewsTemplate; break;
      case D::Now: FieldOf<time_t>(settings, key) = time(nullptr); break;
      case D::Today: FieldOf<int32_t>(settings, key) = TodayDateId(); break;
      case D::RegImagesSavePath: FieldOf<std::u16string>(settings, key) = RegistryText(u"ImagesSavePath"); break;
      case D::TransformTemplate: LoadTransformSettings(settings.Transform, BuiltInTransformDocument()); break;
      default: break;
    }
  }
}

void ApplySettingsRows(ServerSettings& settings, const std::vector<SettingsRow>& rows, bool sqlite) {
  for (const auto& key : kKeys) {
    if (key.kind == K::TransformXml) EnsureArchiveFolder();
    if (key.rule != R::AlwaysOne) {
      const std::u16string* row = FindRow(rows, key.name);
      if (row)
        ReadValue(settings, key, *row);
      else
        ReadValue(settings, key, MissingDefault(settings, key, sqlite));
    }
    ApplyLoadRule(settings, key);
  }
}

std::u16string SettingsValueToText(const ServerSettings& settings, const SettingsKey& key) {
  switch (key.kind) {
    case K::Amount: return AmountToText(FieldOf<CAmount>(settings, key).value);
    case K::Integer: return IntToText(FieldOf<int32_t>(settings, key));
    case K::Flag: return FieldOf<int32_t>(settings, key) == 1 ? u"1" : u"0";
    case K::Real: return FloatToText(FieldOf<float>(settings, key));
    case K::Text: return FieldOf<std::u16string>(settings, key);
    case K::MultiLine: return Escape(FieldOf<std::u16string>(settings, key));
    case K::Time: {
      std::u16string text;
      TimeToText(FieldOf<time_t>(settings, key), text, 1);
      return text;
    }
    case K::NotifyXml: return NotifyParamsToXml(settings.Notify);
    case K::ExceptionsXml: return ImageExceptionsToXml(settings.ImagesSaveExceptions);
    case K::TransformXml: return SaveTransformSettings(settings.Transform);
  }
  return {};
}

std::vector<SettingsRow> PrepareSettingsRows(ServerSettings& settings) {
  std::vector<SettingsRow> rows;
  auto add = [&](const SettingsKey& key) {
    switch (key.write) {
      case W::None: break;
      case W::RaiseToOne: {
        int32_t& v = FieldOf<int32_t>(settings, key);
        if (v < 1) v = 1;
        break;
      }
      case W::CutInRecord: CutTo254(FieldOf<std::u16string>(settings, key)); break;
      case W::CutCopy: break;
    }
    std::u16string value = SettingsValueToText(settings, key);
    if (key.write == W::CutCopy) {
      CutTo254(value);
      // A cut between a backslash and the letter it escapes drops that half escape.
      if (key.kind == K::MultiLine) {
        size_t backslashes = 0;
        while (backslashes + kMultiLineMark.size() < value.size() && value[value.size() - 1 - backslashes] == u'\\')
          ++backslashes;
        if (backslashes % 2 == 1) value.pop_back();
      }
    }
    rows.push_back({key.table, std::u16string(key.name), std::move(value)});
  };
  for (const auto& key : kKeys)
    if (key.table == T::Settings) add(key);
  for (auto name : kBigSaveOrder) add(*FindSettingsKey(name));
  return rows;
}

void ReadRegistrySettings(ServerSettings& settings) {
  auto text = [](std::u16string_view name, std::u16string_view fallbackName, std::u16string_view def) {
    std::u16string value;
    if (RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, value, def)) return value;
    if (!fallbackName.empty()) RegGetString(HKEY_LOCAL_MACHINE, kConnectorKey, fallbackName, value, def);
    return value;
  };
  auto number = [](std::u16string_view name, bool fallback, int def) {
    int value = def;
    if (RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, name, value, def)) return value;
    if (fallback) RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, name, value, def);
    return value;
  };
  settings.Lang = text(u"Lang", u"", u"en");
  settings.ProductVersion = text(u"VelmoraVersion", u"VelmoraConnectorVersion", u"4.4.2201");
  settings.ProductDateBuild = text(u"ProductDateBuild", u"ProductDateBuild", u"");
  settings.DisableLogin = number(u"DisableLogin", false, 0) != 0 ? 1 : 0;
  settings.EnablePJLMonitoring = number(u"EnablePJLMonitoring", true, 0) != 0 ? 1 : 0;
  settings.MonitoringPeriod = number(u"MonitoringPeriod", true, 10);
  if (settings.MonitoringPeriod == 0) settings.MonitoringPeriod = 10;
  settings.UserCookieAuth = number(u"UserCookieAuth", true, 1) != 0 ? 1 : 0;
  settings.ReportExtError = number(u"ReportExtError", true, 0) != 0 ? 1 : 0;
}

void WriteRegistrySettings(const ServerSettings& settings) {
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", settings.Lang);
  WriteDword(kProductKey, u"DisableLogin", FlagValue(settings.DisableLogin));
  WriteDword(kProductKey, u"EnablePJLMonitoring", FlagValue(settings.EnablePJLMonitoring));
  WriteDword(kProductKey, u"UserCookieAuth", FlagValue(settings.UserCookieAuth));
  WriteDword(kProductKey, u"MonitoringPeriod", settings.MonitoringPeriod);
  WriteDword(kConnectorKey, u"EnablePJLMonitoring", FlagValue(settings.EnablePJLMonitoring));
  WriteDword(kConnectorKey, u"MonitoringPeriod", settings.MonitoringPeriod);
  if (!RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ReportExtError", FlagValue(settings.ReportExtError)))
    WriteDword(kConnectorKey, u"ReportExtError", FlagValue(settings.ReportExtError));
  WriteDword(kProductKey, u"AutoUpdate", FlagValue(settings.AutoUpdate));
  WriteDword(kConnectorKey, u"AutoUpdate", FlagValue(settings.AutoUpdate));
  WriteDword(kProductKey, u"DefWhenCheckUpdate", settings.DefWhenCheckUpdate);
  WriteDword(kConnectorKey, u"DefWhenCheckUpdate", settings.DefWhenCheckUpdate);
}

std::u16string TransformFromFlatKeys(const ServerSettings& s) {
  LegacyTransformValues v;
  v.ImagesIsSave = s.ImagesIsSave;
  v.ImagesType = s.ImagesType;
  v.ImagesSavePagesMaxCount = s.ImagesSavePagesMaxCount;
  v.ImagesSaveLongPixelLength = s.ImagesSaveLongPixelLength;
  v.WMEnable = s.WMEnable;
  v.WMText = s.WMText;
  v.WMGrayLevel = s.WMGrayLevel;
  v.WMFontSize = s.WMFontSize;
  v.WMFontType = s.WMFontType;
  v.WMBottomOffset = s.WMBottomOffset;
  v.WMLeftOffset = s.WMLeftOffset;
  v.SpoolerIsSave = s.SpoolerIsSave;
  v.MaximumSpoolerArchiveSize = s.MaximumSpoolerArchiveSize;
  return LegacyTransformDocument(v);
}
