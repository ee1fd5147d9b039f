// The charge of a held job once the release sweep has decided it as printed.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"

#include <algorithm>

static const std::u16string kClaimCharge = u"UPDATE Entries SET Charged = 1 WHERE ID = ? AND Charged = 0";
static const std::u16string kReleaseClaim = u"UPDATE Entries SET Charged = 0 WHERE ID = ? AND Charged = 1";

// Runs a conditional update of the entry's Charged flag; true when it changed the row.
static bool FlipChargedFlag(CDbEngine& engine, const std::u16string& statement, int32_t entryId, const char* name) {
  auto body = [&](DirSql& sql) {
    sql.Begin();
    const int32_t changed = sql.Execute(statement, {ArgInt(entryId)});
    sql.Commit();
    return changed == 1;
  };
  return Dispatch(engine, false, [&] { return RunDbLite(engine, true, nullptr, name, false, body); },
                  [&] { return RunDb(engine, true, nullptr, name, false, body); });
}

int32_t CDbEngine::ChargeDelayedJob(int32_t entryId, int32_t status, int32_t releaseMode) {
  return ChargeDelayedJob(entryId, status, releaseMode, &CDbEngine::CheckQuotas);
}

int32_t CDbEngine::ChargeDelayedJob(int32_t entryId, int32_t status, int32_t releaseMode, const QuotaCheck& check) {
  if (releaseMode == 0 || status != 1) return 0;
  EntryRecord entry;
  if (!QuickGetEntry(entryId, entry)) return 0;
  UserComputerRecord user, computer;
  PrinterRecord printer;
  if (!QuickGetUser(entry.UserID, user) || !QuickGetComputer(entry.ComputerID, computer) ||
      !QuickGetPrinter(entry.PrinterID, printer, -1))
    return 0;

  // A group or quota that cannot be read keeps its defaults: quota ID 0, not limited.
  GroupRecord userGroup, computerGroup, printerGroup;
  QuickGetGroups(static_cast<uint32_t>(user.GroupID), static_cast<uint32_t>(computer.GroupID),
                 static_cast<uint32_t>(printer.GroupID), userGroup, computerGroup, printerGroup);
  const uint32_t ids[6] = {static_cast<uint32_t>(user.QuotaID),          static_cast<uint32_t>(computer.QuotaID),
                           static_cast<uint32_t>(printer.QuotaID),       static_cast<uint32_t>(userGroup.QuotaID),
                           static_cast<uint32_t>(computerGroup.QuotaID), static_cast<uint32_t>(printerGroup.QuotaID)};
  QuotaRecord quotas[6];
  QuotaRecord* records[6] = {&quotas[0], &quotas[1], &quotas[2], &quotas[3], &quotas[4], &quotas[5]};
  QuickGetQuotas(ids, records);

  // The jobs of an enabled, monitored printer are charged when they are printed.
  if (printer.Enabled != 0 && printer.Monitored != 0) return 0;

  // The check's Status and Reason stay in this copy: the sweep's decision is what is stored.
  std::vector<uint32_t> chargeIds;
  std::vector<QuotaRecord> chargeRecords;
  check(ids, quotas, chargeIds, chargeRecords, entry);
  if (chargeIds.empty()) return 0;

  // The balances read above may be stale by now: the charge is the cost taken off each stored
  // balance, never the balance computed from the read.
  std::vector<uint32_t> charged;
  for (uint32_t id : chargeIds)
    if (std::find(charged.begin(), charged.end(), id) == charged.end()) charged.push_back(id);
  const std::vector<CAmount> amounts(charged.size(), CAmount{} - entry.Cost);

  // One charge per job: whoever sets the flag charges; a second call, or a sweep running at
  // the same time, finds it set and charges nothing.
  if (!FlipChargedFlag(*this, kClaimCharge, entryId, "CDbEngine::ChargeDelayedJob")) return 0;
  if (AddToQuotaAccounts(charged, amounts)) return 1;
  // Nothing was written: give the job back so that a later decision can charge it.
  FlipChargedFlag(*this, kReleaseClaim, entryId, "CDbEngine::ChargeDelayedJob");
  return 0;
}
