// The server's global settings in memory: one field per key of the tables Settings and
// SettingsBig (SettingsKeys.h lists them with their kinds and defaults), the eight values held
// in the registry, the translation table and the built-in long texts.
//
// Threads never change a shared record: SettingsStore publishes immutable snapshots
// (std::shared_ptr<const ServerSettings>); a change is made on a copy and saved, and the save
// publishes the copy. So the record itself needs no lock.
#pragma once

#include "Kestrum/DbEngine30/ImageExceptionList.h"
#include "Kestrum/DbEngine30/SettingsXmlMembers.h"
#include "Kestrum/jobs/TransformSettings.h"
#include "common/Amount.h"
#include "common/INIFile.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

// The process's translation table, loaded once, shared by every copy of the record; it reads
// as the table itself wherever a CINIFile is expected (Translate).
class SharedTranslationTable {
 public:
  SharedTranslationTable();
  operator const CINIFile&() const { return *table_; }
  bool loaded() const { return loaded_; }

 private:
  std::shared_ptr<const CINIFile> table_;
  bool loaded_ = false;
};

struct ServerSettings {
  // Fills every field with its built-in value and loads the translation table.
  ServerSettings();

  int32_t Loaded = 0;  // 1 once the tables were read completely

  // Default prices.
  CAmount DefGrayCost, DefColorCost, DefDGrayCost, DefDColorCost;
  int32_t DefPaperCostType = 0;
  CAmount DefPaperCostSheetGrayCost, DefPaperCostSheetColorCost;
  int32_t DefPaperCostSheetDuplexDiscount = 0;
  CAmount DefPaperCostSquareGrayCost, DefPaperCostSquareColorCost;
  int32_t DefPaperCostSquareDuplexDiscount = 0;
  CAmount DefPaperCostLengthGrayCost, DefPaperCostLengthColorCost;
  int32_t DefPaperCostLengthDuplexDiscount = 0;

  // What auto-discovery gives new users, groups, computers and printers.
  int32_t UserAutoDiscovery = 0, UserUnknownRestrict = 0, DefUserGroupID = 0, DefUserDomainID = 0,
          DefUserComputerID = 0, DefUserGroupAutodetect = 0;
  CAmount DefUserQuotaAccount;
  int32_t DefUserQuotaAccountType = 0, DefUserQuotaIsUpdate = 0, DefUserQuotaUpdateType = 0;
  CAmount DefUserQuotaUpdateMuch;
  int32_t DefUserQuotaUpdateWhen = 0, DefUserRestrictionIsPagesOver = 0, DefUserRestrictionPagesOver = 0,
          DefUserRestrictionIsSizeOver = 0;
  float DefUserRestrictionSizeMegOver = 0;
  int32_t DefUserRestrictionIsDocTitle = 0;
  std::u16string DefUserRestrictionDocTitle;
  int32_t DefUserRestrictionIsColor = 0, DefUserRestrictionDuplex = 0;

  int32_t GroupAutoDiscovery = 0, GroupUnknownRestrict = 0;
  CAmount DefGroupQuotaAccount;
  int32_t DefGroupQuotaAccountType = 0, DefGroupQuotaIsUpdate = 0, DefGroupQuotaUpdateType = 0;
  CAmount DefGroupQuotaUpdateMuch;
  int32_t DefGroupQuotaUpdateWhen = 0, DefGroupRestrictionIsPagesOver = 0, DefGroupRestrictionPagesOver = 0,
          DefGroupRestrictionIsSizeOver = 0;
  float DefGroupRestrictionSizeMegOver = 0;
  int32_t DefGroupRestrictionIsDocTitle = 0;
  std::u16string DefGroupRestrictionDocTitle;
  int32_t DefGroupRestrictionIsColor = 0, DefGroupRestrictionDuplex = 0;

  int32_t ComputerAutoDiscovery = 0, ComputerUnknownRestrict = 0, DefComputerGroupID = 0,
          DefComputerGroupAutodetect = 0;
  CAmount DefComputerQuotaAccount;
  int32_t DefComputerQuotaAccountType = 0, DefComputerQuotaIsUpdate = 0, DefComputerQuotaUpdateType = 0;
  CAmount DefComputerQuotaUpdateMuch;
  int32_t DefComputerQuotaUpdateWhen = 0, DefComputerRestrictionIsPagesOver = 0,
          DefComputerRestrictionPagesOver = 0, DefComputerRestrictionIsSizeOver = 0;
  float DefComputerRestrictionSizeMegOver = 0;
  int32_t DefComputerRestrictionIsDocTitle = 0;
  std::u16string DefComputerRestrictionDocTitle;
  int32_t DefComputerRestrictionIsColor = 0, DefComputerRestrictionDuplex = 0;

  int32_t PrinterAutoDiscovery = 0, PrinterUnknownRestrict = 0, DefPrinterGroupID = 0,
          DefPrinterGroupAutodetect = 0;
  CAmount DefPrinterQuotaAccount;
  int32_t DefPrinterQuotaAccountType = 0, DefPrinterQuotaIsUpdate = 0, DefPrinterQuotaUpdateType = 0;
  CAmount DefPrinterQuotaUpdateMuch;
  int32_t DefPrinterQuotaUpdateWhen = 0, DefPrinterRestrictionIsPagesOver = 0, DefPrinterRestrictionPagesOver = 0,
          DefPrinterRestrictionIsSizeOver = 0;
  float DefPrinterRestrictionSizeMegOver = 0;
  int32_t DefPrinterRestrictionIsDocTitle = 0;
  std::u16string DefPrinterRestrictionDocTitle;
  int32_t DefPrinterRestrictionIsColor = 0, DefPrinterRestrictionDuplex = 0;
  int32_t DefPrinterEnabled = 0, DefPrinterMonitored = 0;

  // Network printers found by the printer monitor.
  int32_t NetworkPrinterAutoDiscovery = 0, DefNetworkPrinterGroupID = 0, DefNetworkPrinterGroupAutodetect = 0;
  // The read community of the printer monitor's SNMP requests.
  std::u16string SnmpCommunity = u"public";

  // Print log, quota messages, updates, backup.
  int32_t DefLogMaxSize = 0, DefLogMaxReached = 0, DefLogMaxDay = 0;
  std::u16string DefNotifyExceededMessage, DefNotifyLowMessage;  // with real line breaks
  float DefNotifyOnLowBalance = 0;
  int32_t DefNotifyOnExceeded = 0, DefNotifySendOnLow = 0, DefWhenCheckUpdate = 0, DefWhenBackup = 0;
  std::u16string LastCheckUpdate;
  int32_t AutoUpdate = 0;

  // Clients.
  int32_t EnableClients = 0, EnableClientsPlus = 0, CancelPrintIfNoClientsPlus = 0, EnablePrepaid = 0;
  std::u16string ClientPipe, ClientTcpPort, VelmoraServers;

  // Web console.
  int32_t DefEnableWindowsUsersLogon = 0, DefUsersLogonCachePeriodValid = 0, DefGraphType = 0;

  // Print-event scripts.
  int32_t AllowScripting = 0;
  std::u16string ScriptCode;
  // Not a stored key: one more each time a published record's ScriptCode differs from the one
  // it replaced, so that a return to an earlier text is a change too.
  uint64_t ScriptGeneration = 0;

  // Scheduled report mail.
  int32_t bReportMail = 0, ReportMailFreq = 0;
  std::u16string ReportMailSMTPServer;
  int32_t ReportMailSMTPServerPort = 0, ReportMailSecurityType = 0;
  std::u16string ReportMailLogin;
  std::u16string ReportMailPassword;  // a secret: never logged
  std::u16string ReportMailSubject, ReportMailAddRecipient, ReportMailSenderMail;
  int32_t ReportMailXPriority = 0;
  int32_t ReportMailLastSend = 0;  // a date as the number YYYYMMDD

  // Notifications.
  int32_t AllowNotify = 0;
  NotifyParams Notify;  // key NotifyParams

  // Page images and the spool-file archive.
  int32_t ImagesIsSave = 0, ImagesType = 0, ImagesSaveType = 0, ImagesSavePagesMaxCount = 0, ImagesSaveQuality = 0,
          ImagesSaveLongPixelLength = 0;
  ImageExceptionList ImagesSaveExceptions;
  int32_t SpoolerIsSave = 0, MaximumSpoolerArchiveSize = 0;
  std::u16string ImagesSavePath;

  // Logo, backup, print log view, dashboard.
  int32_t CustomLogoUse = 0;
  std::u16string CustomLogoFileSource, CustomLogoLink;
  int32_t BackupEnable = 0;
  std::u16string BackupTime;
  int32_t BackupMaxNumber = 0;
  int32_t ShowImageInLog = 0;
  time_t ViewLastAlert = 0;
  std::u16string News;

  // Print release.
  int32_t PrsMode = 0, PrsWaitSeconds = 0, PrsPrintIfEndTime = 0, PrsQueryPause = 0;

  // Watermark.
  int32_t WMEnable = 0;
  std::u16string WMText, WMGrayLevel;
  int32_t WMFontSize = 0;
  std::u16string WMFontType;
  int32_t WMBottomOffset = 0, WMLeftOffset = 0;

  int32_t RecalcEnable = 0, AODEnable = 0;
  std::u16string AODParams;

  TransformSettings Transform;  // key Transform

  // Held in the registry, not in the tables.
  std::u16string Lang;
  std::u16string ProductVersion;  // registry value VelmoraVersion
  std::u16string ProductDateBuild;
  int32_t DisableLogin = 0, EnablePJLMonitoring = 0, MonitoringPeriod = 0, UserCookieAuth = 0, ReportExtError = 0;

  // Read-only after construction; every record of the process shares the one table.
  SharedTranslationTable TranslationTable;
  bool TranslationTableLoaded = false;  // false: the table could not be read and is empty
  std::u16string ScriptCodeTemplate;  // line breaks written as the escapes \r\n
  std::u16string NewsTemplate;
};

// Built-in texts of the record.
extern const std::u16string_view kScriptCodeTemplate;  // escaped line breaks
extern const std::u16string_view kNewsTemplate;
extern const std::u16string_view kNotifiersDefaultXml;
extern const std::u16string_view kCustomLogoLinkDefault;
extern const std::u16string_view kAODParamsDefault;
