// The notifier settings: which notifications the server makes and where it delivers them. Stored
// as one Notifiers document (version 4.2) under the key NotifyParams; the master switch of all
// channels is the separate setting AllowNotify.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/Amount.h"

// One printing-amount rule (a "Print" item).
struct NotifyPrintRule {
  int32_t objectType = 0;  // 2 user, 3 computer, 4 printer
  int32_t objectID = 0;    // 0: every object of that kind
  int32_t nType = 0;       // 0 compares cost, 1 compares pages
  int32_t count = 1000000;
  CAmount cost{1000000};
  friend bool operator==(const NotifyPrintRule&, const NotifyPrintRule&) = default;
};

// One inactivity rule (an "Idle" item).
struct NotifyIdleRule {
  int32_t objectType = 0;
  int32_t objectID = 0;
  int32_t seconds = 18000;
  friend bool operator==(const NotifyIdleRule&, const NotifyIdleRule&) = default;
};

// Switches hold 1 for on and 0 for off.
struct NotifyParams {
  int32_t PrintDailyWeeklyMonthly = 1;
  time_t sent = 0;  // when the printing summary was last made
  int32_t CheckRunLogService = 1;
  int32_t CheckAddDeleteObject = 1;
  int32_t CheckPrinterStatus = 1;
  int32_t DatabaseError = 1;
  int32_t SupplyLevel = 1;
  int32_t level = 10;  // supply threshold in percent
  std::vector<NotifyPrintRule> printRules;
  std::vector<NotifyIdleRule> idleRules;
  // Delivery channels.
  int32_t NotifyToSite = 1;
  std::u16string layout = u"bottomRight";
  int32_t timeout = 30000;
  int32_t NotifyToPush = 0;
  int32_t NotifyToEmail = 0;
  std::u16string SMTPServer;
  int32_t SMTPServerPort = 25;
  std::u16string mailSenderMail;
  int32_t securityType = 0;  // 0 none, 1 STARTTLS, 2 TLS
  std::u16string mailLogin;
  std::u16string mailPassword;  // never written into the document (see SettingsSecrets.h)
  std::u16string mailSubject = u"Print Notify Message";
  std::u16string mailAddRecipient;
  int32_t mailXPriority = 3;

  friend bool operator==(const NotifyParams&, const NotifyParams&) = default;
};

// True when text is a Notifiers document that NotifyParamsFromXml takes (parses, one root,
// version exactly "4.2").
bool IsNotifiersDocument(std::u16string_view text);
// Applies a Notifiers document to the record; any other text leaves the record as it was. A
// mailPassword in the document (the old form) replaces the record's; without one, or with an
// empty one, the record keeps its password.
void NotifyParamsFromXml(NotifyParams& params, std::u16string_view text);
// The record as its Notifiers document, without the mail password; reading it back into a
// record gives the same record.
std::u16string NotifyParamsToXml(const NotifyParams& params);
