#include "Kestrum/DbEngine30/QuotaRefill.h"

#include "Kestrum/DbEngine30/DirectorySql.h"

static const std::u16string kResetBalance =
    u"UPDATE Quotas SET Account = ? WHERE ID = ? AND AccountType = 1 AND IsUpdate <> 0 AND UpdateType = 0";
static const std::u16string kAddToBalance =
    u"UPDATE Quotas SET Account = Account + ? WHERE ID = ? AND AccountType = 1 AND IsUpdate <> 0 AND UpdateType = 1";

// Row counts are not looked at: MariaDB counts a reset to the value already stored as no row.
static bool RefillIn(DirSql& sql, const std::vector<QuotaRefill>& refills) {
  sql.Begin();
  for (const QuotaRefill& refill : refills) {
    if (refill.updateType == 0)
      sql.Execute(kResetBalance, {ArgInt(refill.much.value), ArgInt(refill.id)});
    else if (refill.updateType == 1 && refill.much.value != 0)
      sql.Execute(kAddToBalance, {ArgInt(refill.much.value), ArgInt(refill.id)});
  }
  sql.Commit();
  return true;
}

bool RefillQuotaBalances(CDbEngine& engine, const std::vector<QuotaRefill>& refills) {
  if (refills.empty()) return engine.IsDbConfigured() != 0;
  return Dispatch(
      engine, false,
      [&] {
        return RunDbLite(engine, true, u"Quotas", "RefillQuotaBalancesDbLite", false,
                         [&](DirSql& sql) { return RefillIn(sql, refills); });
      },
      [&] {
        return RunDb(engine, true, u"Quotas", "RefillQuotaBalancesDb", false,
                     [&](DirSql& sql) { return RefillIn(sql, refills); });
      });
}
