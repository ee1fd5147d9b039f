// The charge of a held job once the release sweep has decided it as printed.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/JobReasons.h"

#include <algorithm>
#include <iterator>


static const std::u16string kDecideHeldTo =
    u"UPDATE Entries SET Status = ?, Reason = ? WHERE ID = ? AND (Status = 2 OR Status = 3)";
static const std::u16string kClaimCharge = u"UPDATE Entries SET Charged = 1 WHERE ID = ? AND Charged = 0";

int32_t CDbEngine::ChargeDelayedJob(int32_t entryId, int32_t status, int32_t releaseMode) {
  return ChargeDelayedJob(entryId, status, releaseMode, &CDbEngine::CheckQuotas);
}

// What a printed held job is charged to: the quotas to charge and the six quota ids of the job;
// false when nothing is to be charged here.
bool CDbEngine::DelayedChargePlan(int32_t entryId, const QuotaCheck& check, EntryRecord& entry,
                                  std::vector<uint32_t>& chargeIds, uint32_t (&ids)[6], int32_t* overQuotaReason,
                                  bool* readFailed) {
  if (readFailed) *readFailed = false;
  // A row the database could not read is not a missing row, and a group or quota it could not
  // read is no group or quota without a limit: the job is not released uncharged for either.
  auto failed = [&] {
    if (readFailed) *readFailed = true;
    return false;
  };
  const Lookup entryRead = FindEntry(entryId, entry);
  if (entryRead != Lookup::kFound) return entryRead == Lookup::kFailed ? failed() : false;
  UserComputerRecord user, computer;
  PrinterRecord printer;
  const Lookup owners[] = {FindUser(entry.UserID, user), FindComputer(entry.ComputerID, computer),
                           FindPrinter(entry.PrinterID, printer, -1)};
  if (std::find(std::begin(owners), std::end(owners), Lookup::kFailed) != std::end(owners)) return failed();
  if (std::find(std::begin(owners), std::end(owners), Lookup::kMissing) != std::end(owners)) return false;
  GroupRecord userGroup, computerGroup, printerGroup;
  if (!QuickGetGroups(static_cast<uint32_t>(user.GroupID), static_cast<uint32_t>(computer.GroupID),
                      static_cast<uint32_t>(printer.GroupID), userGroup, computerGroup, printerGroup))
    return failed();
  const uint32_t read[6] = {static_cast<uint32_t>(user.QuotaID),          static_cast<uint32_t>(computer.QuotaID),
                            static_cast<uint32_t>(printer.QuotaID),       static_cast<uint32_t>(userGroup.QuotaID),
                            static_cast<uint32_t>(computerGroup.QuotaID), static_cast<uint32_t>(printerGroup.QuotaID)};
  std::copy(std::begin(read), std::end(read), std::begin(ids));
  QuotaRecord quotas[6];
  QuotaRecord* records[6] = {&quotas[0], &quotas[1], &quotas[2], &quotas[3], &quotas[4], &quotas[5]};
  if (!QuickGetQuotas(ids, records)) return failed();

  // The jobs of an enabled, monitored printer are charged when they are printed.
  if (printer.Enabled != 0 && printer.Monitored != 0) return false;

  // The check's Status and Reason stay in a copy: the release's decision is what is stored.
  EntryRecord checked = entry;
  std::vector<QuotaRecord> chargeRecords;
  if (check(ids, quotas, chargeIds, chargeRecords, checked) != 0) {
    // A balance that no longer covers the job: nothing to take, the release is refused.
    chargeIds.clear();
    if (overQuotaReason) *overQuotaReason = checked.Reason != 0 ? checked.Reason : kReasonQuotaUser;
    return false;
  }
  return !chargeIds.empty();
}

int32_t CDbEngine::ChargeDelayedJob(int32_t entryId, int32_t status, int32_t releaseMode, const QuotaCheck& check) {
  if (releaseMode == 0 || status != 1) return 0;
  EntryRecord entry;
  std::vector<uint32_t> chargeIds;
  uint32_t ids[6] = {};
  if (!DelayedChargePlan(entryId, check, entry, chargeIds, ids)) return 0;

  // The claim of the entry's Charged flag and the charge are one transaction: whoever sets the
  // flag charges, a second call or a sweep running at the same time finds it set, and a charge
  // that fails (or a balance that no longer covers the cost) leaves the flag as it was. The
  // cost is taken off each stored balance, never the balance computed from the read above.
  auto body = [&](DirSql& sql) {
    sql.Begin();
    LockQuotasInOrder(sql, chargeIds);
    if (sql.Execute(kClaimCharge, {ArgInt(entryId)}) != 1) return false;
    if (TakeJobCost(sql, chargeIds, entry.Cost, true) != 0) return false;
    RecordJobCharge(sql, entryId, chargeIds, entry.Cost);
    sql.Commit();
    return true;
  };
  const char* name = "CDbEngine::ChargeDelayedJob";
  return Dispatch(*this, false, [&] { return RunDbLite(*this, true, nullptr, name, false, body); },
                  [&] { return RunDb(*this, true, nullptr, name, false, body); })
             ? 1
             : 0;
}

int32_t CDbEngine::ReleaseHeldEntry(int32_t id, int32_t status, int32_t reason, int32_t releaseMode) {
  return ReleaseHeldEntry(id, status, reason, releaseMode, &CDbEngine::CheckQuotas);
}

int32_t CDbEngine::ReleaseHeldEntry(int32_t id, int32_t status, int32_t reason, int32_t releaseMode,
                                    const QuotaCheck& check) {
  EntryRecord entry;
  std::vector<uint32_t> chargeIds;
  uint32_t ids[6] = {};
  int32_t overQuota = 0;
  bool unread = false;
  if (releaseMode == 0 || status != 1 || !DelayedChargePlan(id, check, entry, chargeIds, ids, &overQuota, &unread)) {
    if (unread) return kReleaseNotDecided;  // still held: decided once its charge can be read
    if (overQuota != 0) return DecideHeldEntry(id, 0, overQuota) == 1 ? kReleaseRefused : kReleaseNotDecided;
    return DecideHeldEntry(id, status, reason) == 1 ? kReleaseDecided : kReleaseNotDecided;
  }

  // The decision, the claim of the Charged flag and the charge commit together: a job is never
  // marked printed without its charge, nor charged without being released.
  uint32_t shortQuota = 0;
  auto body = [&](DirSql& sql) -> int32_t {
    shortQuota = 0;
    sql.Begin();
    LockQuotasInOrder(sql, chargeIds);
    if (sql.Execute(kDecideHeldTo, {ArgInt(status), ArgInt(reason), ArgInt(id)}) != 1) return kReleaseNotDecided;
    if (sql.Execute(kClaimCharge, {ArgInt(id)}) == 1) {
      if ((shortQuota = TakeJobCost(sql, chargeIds, entry.Cost, true)) != 0)
        return kReleaseRefused;  // rolled back: still held, nothing charged
      RecordJobCharge(sql, id, chargeIds, entry.Cost);
    }
    sql.Commit();
    return kReleaseDecided;
  };
  const char* name = "CDbEngine::ReleaseHeldEntry";
  const int32_t result = Dispatch(*this, kReleaseNotDecided,
                                  [&] { return RunDbLite<int32_t>(*this, true, u"Entries", name, kReleaseNotDecided, body); },
                                  [&] { return RunDb<int32_t>(*this, true, nullptr, name, kReleaseNotDecided, body); });
  if (result != kReleaseRefused) return result;
  // The balance no longer covers the job: it gets the verdict of the quota that fell short.
  int32_t quotaReason = kReasonQuotaUser;
  for (int i = 0; i < 6; ++i)
    if (ids[i] == shortQuota) {
      quotaReason = kReasonQuotaUser + i;
      break;
    }
  return DecideHeldEntry(id, 0, quotaReason) == 1 ? kReleaseRefused : kReleaseNotDecided;
}
