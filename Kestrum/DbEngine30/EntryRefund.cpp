#include "Kestrum/DbEngine30/EntryRefund.h"

#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/JobReasons.h"

#include <algorithm>

namespace {

const std::u16string kClaimRefund = u"UPDATE Entries SET Charged = 0, Cost = 0 WHERE ID = ? AND Charged = 1 AND Cost = ?";
const std::u16string kClearCost = u"UPDATE Entries SET Cost = 0 WHERE ID = ? AND Charged <> 1";
const std::u16string kCredit = u"UPDATE Quotas SET Account = Account + ? WHERE ID = ?";
const std::u16string kVoid = u"UPDATE Entries SET Status = 0, Reason = ? WHERE ID = ? AND Status <> 0";
const std::u16string kUnlinkGuid = u"UPDATE EntriesExt SET JobGUID = NULL WHERE ID = ?";
const std::u16string kChargedOf = u"SELECT Charged FROM Entries WHERE ID = ?";

// The limited quotas of the entry's user, printer, computer and their groups, each once.
std::vector<uint32_t> LimitedQuotas(CDbEngine& engine, const EntryRecord& entry) {
  UserComputerRecord user, computer;
  PrinterRecord printer;
  engine.QuickGetUser(entry.UserID, user);
  engine.QuickGetComputer(entry.ComputerID, computer);
  engine.QuickGetPrinter(entry.PrinterID, printer, -1);
  GroupRecord groups[3];
  engine.QuickGetGroups(static_cast<uint32_t>(user.GroupID), static_cast<uint32_t>(printer.GroupID),
                        static_cast<uint32_t>(computer.GroupID), groups[0], groups[1], groups[2]);
  const uint32_t ids[6] = {static_cast<uint32_t>(user.QuotaID),      static_cast<uint32_t>(groups[0].QuotaID),
                           static_cast<uint32_t>(printer.QuotaID),   static_cast<uint32_t>(groups[1].QuotaID),
                           static_cast<uint32_t>(computer.QuotaID),  static_cast<uint32_t>(groups[2].QuotaID)};
  QuotaRecord records[6];
  QuotaRecord* pointers[6] = {&records[0], &records[1], &records[2], &records[3], &records[4], &records[5]};
  engine.QuickGetQuotas(ids, pointers);
  std::vector<uint32_t> quotas;
  for (int i = 0; i < 6; ++i) {
    if (ids[i] == 0 || records[i].AccountType != 1) continue;
    if (std::find(quotas.begin(), quotas.end(), ids[i]) == quotas.end()) quotas.push_back(ids[i]);
  }
  return quotas;
}

}  // namespace

bool RefundEntryCharge(CDbEngine& engine, int32_t entryId) {
  if (entryId <= 0) return false;
  EntryRecord entry;
  if (!engine.QuickGetEntry(entryId, entry) || entry.Cost.value <= 0) return false;
  const std::vector<uint32_t> quotas = LimitedQuotas(engine, entry);
  bool credited = false;
  auto body = [&](DirSql& sql) {
    credited = false;
    sql.Begin();
    LockQuotasInOrder(sql, quotas);
    // Whoever takes the charge back credits it; the cost read above must still be the one
    // charged, else a correction came in between and the refund waits for the next call.
    bool claimed = false;
    if (sql.Execute(kClaimRefund, {ArgInt(entryId), ArgInt(entry.Cost.value)}) == 1) {
      for (uint32_t quota : quotas) sql.Execute(kCredit, {ArgInt(entry.Cost.value), ArgInt(quota)});
      claimed = true;
    } else {
      sql.Execute(kClearCost, {ArgInt(entryId)});
    }
    sql.Commit();
    credited = claimed && !quotas.empty();
    return true;
  };
  const char* name = "CDbEngine::RefundEntryCharge";
  Dispatch(engine, false, [&] { return RunDbLite(engine, true, nullptr, name, false, body); },
           [&] { return RunDb(engine, true, nullptr, name, false, body); });
  return credited;
}

bool GiveBackEntry(CDbEngine& engine, int32_t entryId, std::vector<uint32_t>& credited) {
  credited.clear();
  if (entryId <= 0) return false;
  // A correction of the cost between the read and the claim makes the claim miss: read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EntryRecord entry;
    if (!engine.QuickGetEntry(entryId, entry)) return false;
    const std::vector<uint32_t> quotas = entry.Cost.value > 0 ? LimitedQuotas(engine, entry) : std::vector<uint32_t>();
    bool costMoved = false;
    std::vector<uint32_t> creditedNow;
    auto body = [&](DirSql& sql) {
      costMoved = false;
      creditedNow.clear();
      sql.Begin();
      LockQuotasInOrder(sql, quotas);
      sql.Execute(kVoid, {ArgInt(kReasonCancelUser), ArgInt(entryId)});
      sql.Execute(kUnlinkGuid, {ArgInt(entryId)});
      std::vector<uint32_t> claimed;
      if (sql.Execute(kClaimRefund, {ArgInt(entryId), ArgInt(entry.Cost.value)}) == 1) {
        for (uint32_t quota : quotas) sql.Execute(kCredit, {ArgInt(entry.Cost.value), ArgInt(quota)});
        claimed = quotas;
      } else {
        int32_t charged = 0;
        sql.QueryInt(kChargedOf, {ArgInt(entryId)}, charged);
        if (charged == 1) {
          costMoved = true;
          return false;  // rolled back
        }
        sql.Execute(kClearCost, {ArgInt(entryId)});
      }
      sql.Commit();
      creditedNow = claimed;
      return true;
    };
    const char* name = "CDbEngine::GiveBackEntry";
    const bool written = Dispatch(engine, false, [&] { return RunDbLite(engine, true, nullptr, name, false, body); },
                                  [&] { return RunDb(engine, true, nullptr, name, false, body); });
    if (written) {
      credited = creditedNow;
      return true;
    }
    if (!costMoved) return false;
  }
  return false;
}
