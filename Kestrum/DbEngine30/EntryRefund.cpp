#include "Kestrum/DbEngine30/EntryRefund.h"

#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/JobReasons.h"

#include <algorithm>

namespace {

// An entry charged before charges were recorded: claimed back only at the cost read before,
// so a correction in between makes the claim miss and the give-back read again.
const std::u16string kClaimRefund = u"UPDATE Entries SET Charged = 0, Cost = 0 WHERE ID = ? AND Charged = 1 AND Cost = ?";
// A recorded charge: the amounts come from the record, read under the entry's lock.
const std::u16string kClaimRecorded = u"UPDATE Entries SET Charged = 0, Cost = 0 WHERE ID = ? AND Charged = 1";
const std::u16string kClearCost = u"UPDATE Entries SET Cost = 0 WHERE ID = ? AND Charged <> 1";
const std::u16string kCredit = u"UPDATE Quotas SET Account = Account + ? WHERE ID = ?";
const std::u16string kVoid = u"UPDATE Entries SET Status = 0, Reason = ? WHERE ID = ? AND Status <> 0";
const std::u16string kUnlinkGuid = u"UPDATE EntriesExt SET JobGUID = NULL WHERE ID = ?";
const std::u16string kChargedOf = u"SELECT Charged FROM Entries WHERE ID = ?";

// The limited quotas of the entry's user, printer, computer and their groups, each once: what
// an entry charged before the record is given back to. False when the groups or quotas could
// not be read: nothing is given back to a guess.
bool LimitedQuotas(CDbEngine& engine, const EntryRecord& entry, std::vector<uint32_t>& quotas) {
  quotas.clear();
  UserComputerRecord user, computer;
  PrinterRecord printer;
  engine.QuickGetUser(entry.UserID, user);
  engine.QuickGetComputer(entry.ComputerID, computer);
  engine.QuickGetPrinter(entry.PrinterID, printer, -1);
  GroupRecord groups[3];
  if (!engine.QuickGetGroups(static_cast<uint32_t>(user.GroupID), static_cast<uint32_t>(printer.GroupID),
                             static_cast<uint32_t>(computer.GroupID), groups[0], groups[1], groups[2]))
    return false;
  const uint32_t ids[6] = {static_cast<uint32_t>(user.QuotaID),      static_cast<uint32_t>(groups[0].QuotaID),
                           static_cast<uint32_t>(printer.QuotaID),   static_cast<uint32_t>(groups[1].QuotaID),
                           static_cast<uint32_t>(computer.QuotaID),  static_cast<uint32_t>(groups[2].QuotaID)};
  QuotaRecord records[6];
  QuotaRecord* pointers[6] = {&records[0], &records[1], &records[2], &records[3], &records[4], &records[5]};
  if (!engine.QuickGetQuotas(ids, pointers)) return false;
  for (int i = 0; i < 6; ++i) {
    if (ids[i] == 0 || records[i].AccountType != 1) continue;
    if (std::find(quotas.begin(), quotas.end(), ids[i]) == quotas.end()) quotas.push_back(ids[i]);
  }
  return true;
}

std::vector<uint32_t> QuotasOf(const std::vector<ChargedQuota>& charge) {
  std::vector<uint32_t> quotas;
  for (const ChargedQuota& each : charge) quotas.push_back(each.quota);
  return quotas;
}

// Gives the entry's charge back, and with voidEntry voids it as GiveBackEntry says, in one
// transaction: the quotas locked first (those of the record, else the entry's limited ones
// now), then the claim of the charge, then the credits. false when it could not be read or
// written; credited: the quotas credited.
bool ReturnCharge(CDbEngine& engine, int32_t entryId, bool voidEntry, const char* name,
                  std::vector<uint32_t>& credited) {
  credited.clear();
  if (entryId <= 0) return false;
  // A charge that changed between the reads and the claim (a correction of an entry charged
  // before the record, a release charging it meanwhile) makes the claim miss: read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EntryRecord entry;
    if (!engine.QuickGetEntry(entryId, entry)) return false;
    if (!voidEntry && entry.Cost.value <= 0) return false;
    std::vector<uint32_t> limited;
    if (entry.Cost.value > 0 && !LimitedQuotas(engine, entry, limited)) return false;
    bool readAgain = false;
    std::vector<uint32_t> creditedNow;
    auto body = [&](DirSql& sql) {
      readAgain = false;
      creditedNow.clear();
      sql.Begin();
      const std::vector<ChargedQuota> seen = ReadJobCharge(sql, entryId, false);
      const std::vector<uint32_t> locked = seen.empty() ? limited : QuotasOf(seen);
      LockQuotasInOrder(sql, locked);
      if (voidEntry) {
        sql.Execute(kVoid, {ArgInt(kReasonCancelUser), ArgInt(entryId)});
        sql.Execute(kUnlinkGuid, {ArgInt(entryId)});
      }
      const bool claimed = seen.empty()
                               ? sql.Execute(kClaimRefund, {ArgInt(entryId), ArgAmount(entry.Cost)}) == 1
                               : sql.Execute(kClaimRecorded, {ArgInt(entryId)}) == 1;
      if (claimed) {
        const std::vector<ChargedQuota> charge = ReadJobCharge(sql, entryId, true);
        if (QuotasOf(charge) != QuotasOf(seen)) {
          readAgain = true;
          return false;  // rolled back
        }
        if (charge.empty()) {
          for (uint32_t quota : limited) sql.Execute(kCredit, {ArgAmount(entry.Cost), ArgInt(quota)});
          creditedNow = limited;
        } else {
          for (const ChargedQuota& each : charge) {
            if (each.amount == 0) continue;
            sql.Execute(kCredit, {ArgBigInt(each.amount), ArgInt(each.quota)});
            creditedNow.push_back(each.quota);
          }
          ForgetJobCharge(sql, entryId);
        }
      } else {
        int32_t charged = 0;
        sql.QueryInt(kChargedOf + LatestReadSuffix(sql), {ArgInt(entryId)}, charged);
        if (charged == 1) {
          readAgain = true;
          return false;  // rolled back
        }
        sql.Execute(kClearCost, {ArgInt(entryId)});
      }
      sql.Commit();
      return true;
    };
    const bool written = Dispatch(engine, false, [&] { return RunDbLite(engine, true, nullptr, name, false, body); },
                                  [&] { return RunDb(engine, true, nullptr, name, false, body); });
    if (written) {
      credited = creditedNow;
      return true;
    }
    if (!readAgain) return false;
  }
  return false;
}

}  // namespace

bool RefundEntryCharge(CDbEngine& engine, int32_t entryId) {
  std::vector<uint32_t> credited;
  return ReturnCharge(engine, entryId, false, "CDbEngine::RefundEntryCharge", credited) && !credited.empty();
}

bool GiveBackEntry(CDbEngine& engine, int32_t entryId, std::vector<uint32_t>& credited) {
  return ReturnCharge(engine, entryId, true, "CDbEngine::GiveBackEntry", credited);
}
