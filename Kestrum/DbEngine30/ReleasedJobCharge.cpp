// The charge of a held job once the release sweep has decided it as printed.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"


static const std::u16string kClaimCharge = u"UPDATE Entries SET Charged = 1 WHERE ID = ? AND Charged = 0";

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

  // The claim of the entry's Charged flag and the charge are one transaction: whoever sets the
  // flag charges, a second call or a sweep running at the same time finds it set, and a charge
  // that fails (or a balance that no longer covers the cost) leaves the flag as it was. The
  // cost is taken off each stored balance, never the balance computed from the read above.
  auto body = [&](DirSql& sql) {
    sql.Begin();
    if (sql.Execute(kClaimCharge, {ArgInt(entryId)}) != 1) return false;
    if (TakeJobCost(sql, chargeIds, entry.Cost, true) != 0) return false;
    sql.Commit();
    return true;
  };
  const char* name = "CDbEngine::ChargeDelayedJob";
  return Dispatch(*this, false, [&] { return RunDbLite(*this, true, nullptr, name, false, body); },
                  [&] { return RunDb(*this, true, nullptr, name, false, body); })
             ? 1
             : 0;
}
