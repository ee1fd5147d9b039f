// Which caches of the web back end a job changed: set by job processing for the kinds of
// objects it created or charged, read by the reload after job intake. 0 clear, else set.
#pragma once

#include <cstdint>
#include <vector>

struct CacheReloadFlags {
  int32_t ReloadSettings = 0;
  int32_t ReloadComputers = 0;
  int32_t ReloadGroups = 0;
  int32_t ReloadPrinters = 0;
  int32_t ReloadPrintServers = 0;
  int32_t ReloadUsers = 0;
  int32_t ReloadAccessUsers = 0;
  int32_t ReloadAccessServers = 0;
  int32_t ReloadQuotas = 0;
  int32_t ReloadRestrictions = 0;
  int32_t ReloadPaperTypes = 0;
  int32_t ReloadPaidCards = 0;
  int32_t ReloadPaperCosts = 0;
  int32_t ReloadReasonCodes = 0;
  // The quotas a job charged. When charging was all that changed the quotas, only these rows
  // are read again, not the whole table (one row per user on a large site).
  std::vector<uint32_t> ChargedQuotas = {};

  bool operator==(const CacheReloadFlags&) const = default;
};
