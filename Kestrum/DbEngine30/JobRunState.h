// What one run of the job pipeline holds while it decides a job: the entry being built, the
// objects the job names with their groups, quotas and restrictions, and what the checks
// decided so far. It lives for one call of CDbEngine::ProcessPrintJob.
#pragma once

#include "Kestrum/DbEngine30/CacheReloadFlags.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbEngine30/ServerSettings.h"
#include "platform/spooler/JobInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The order of the six sources of quotas and restrictions.
enum JobSource : int { kSourceUser, kSourceComputer, kSourcePrinter, kSourceUserGroup, kSourceComputerGroup,
                       kSourcePrinterGroup, kSourceCount };

struct JobRunState {
  JobRunState(JOB_INFO_2W& job, CacheReloadFlags& flags, std::shared_ptr<const ServerSettings> settings)
      : job(job), reloadFlags(flags), settings(std::move(settings)) {}

  JOB_INFO_2W& job;                                 // the caller's job; its device mode may change
  CacheReloadFlags& reloadFlags;                    // set, never cleared
  std::shared_ptr<const ServerSettings> settings;  // one snapshot for the whole run

  EntryRecord entry;     // the print-log entry being built
  bool allowed = true;   // cleared by every refusal
  // A look-up of the identification could not be made: the job is left undecided and
  // unlogged, and nothing is made for it.
  bool lookupFailed = false;

  UserComputerRecord printServer;
  uint32_t printServerId = 0;  // 0 while unknown
  PrinterRecord printer;
  int32_t printerId = -1;      // -1 while unknown
  UserComputerRecord user;
  uint32_t userId = 0;
  UserComputerRecord computer;
  uint32_t computerId = 0;
  std::u16string computerName;  // pMachineName after the host-name resolution

  std::u16string userGroupName = u"none", computerGroupName = u"none", printerGroupName = u"none";
  GroupRecord userGroup, computerGroup, printerGroup;
  uint32_t quotaIds[kSourceCount] = {};
  QuotaRecord quotas[kSourceCount];
  uint32_t restrictionIds[kSourceCount] = {};
  RestrictionRecord restrictions[kSourceCount];

  // The quotas the quota check listed, and their balances after this job.
  std::vector<uint32_t> chargeIds;
  std::vector<QuotaRecord> chargeRecords;
  bool asked = false;  // the user was asked to confirm

  // The paper type the pricing found (its name goes to the scripts and the messages).
  PaperTypeRecord paperType;

  // Refuses the job with a reason code.
  void Refuse(int32_t reason) {
    allowed = false;
    entry.Status = 0;
    entry.Reason = reason;
  }
  // An enabled, monitored printer takes its jobs without user, computer or account tests.
  bool PrinterExempts() const { return printer.Enabled != 0 && printer.Monitored != 0; }
};
