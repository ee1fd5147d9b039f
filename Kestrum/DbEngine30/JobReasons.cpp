#include "Kestrum/DbEngine30/JobReasons.h"

static constexpr const char16_t* kKindWords[] = {u"PAGESOVER", u"SIZEOVER",  u"COLOR",     u"DOCTITLE",
                                                 u"ONLYCOLOR", u"DUPLEX", u"ONLYDUPLEX"};
static constexpr const char16_t* kSourceWords[] = {u"USER",      u"COMPUTER",      u"PRINTER",
                                                   u"USERGROUP", u"COMPUTERGROUP", u"PRINTERGROUP"};
static constexpr const char16_t* kQuotaNames[] = {u"QUOTA_USER",      u"QUOTA_COMPUTER",      u"QUOTA_PRINTER",
                                                  u"QUOTA_USERGROUP", u"QUOTA_COMPUTERGROUP", u"QUOTA_PRINTERGROUP"};
static constexpr const char16_t* kObjectNames[] = {u"UNKNOWN_USER", u"UNKNOWN_COMPUTER", u"UNKNOWN_PRINTER",
                                                   u"DISABLE_USER", u"DISABLE_COMPUTER", u"DISABLE_PRINTER"};

// The name both tables share; empty for a code neither assigns and for the three that differ.
static std::u16string CommonName(JobReason reason) {
  if (reason == kReasonOk) return u"OK";
  if (reason >= 10 && reason <= 15) return kQuotaNames[reason - 10];
  if (reason >= 20 && reason <= 76 && reason % 10 <= 6) {
    return std::u16string(u"RESTRICTION_") + kKindWords[reason % 10] + u"_" + kSourceWords[reason / 10 - 2];
  }
  if (reason >= 100 && reason <= 105) return kObjectNames[reason - 100];
  if (reason == kReasonScript) return u"SCRIPT";
  if (reason == kReasonCancelUser) return u"CANCEL_USER";
  return {};
}

std::u16string ReasonCodeName(JobReason reason) {
  if (reason == kReasonPrinterError) return u"PRINTER_ERROR";
  std::u16string name = CommonName(reason);
  return name.empty() ? u"NO_CODE" : name;
}

void BuildReasonCodeMap(std::map<JobReason, std::u16string>& map) {
  map.clear();
  for (JobReason code = 0; code <= kReasonPrinterError; ++code) {
    std::u16string name = CommonName(code);
    if (!name.empty()) map.emplace(code, std::move(name));
  }
  map[kReasonReleaseStation] = u"PRS_ADMINISTRATOR";
  map[70] = u"REASON_RESTRICTION_PAGESOVER_PRINTERGROUP";
  map[kReasonPrinterError] = u"REASON_PRINTER_ERROR";
}
