// Quota balances. A balance is only ever changed inside one transaction: relative changes add
// to the stored value (so a charge and a credit running at once both count), and a list of
// changes is written whole or not at all.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/SqlIdList.h"
#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADODatabase.h"

#include <algorithm>

// Writes every change or, when a quota has no row, none (false).
// The quotas are written in ascending ID order, the one order in which every write takes them.
static bool WriteBalancesIn(DirSql& sql, const std::u16string& statement, const std::vector<uint32_t>& ids,
                            const std::vector<int64_t>& values) {
  std::vector<size_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
  sql.Begin();
  for (size_t i : order)
    if (sql.Execute(statement, {ArgBigInt(values[i]), ArgInt(ids[i])}) != 1) return false;
  sql.Commit();
  return true;
}

static std::vector<int64_t> Accounts(const std::vector<QuotaRecord>& records, size_t n) {
  std::vector<int64_t> values;
  for (size_t i = 0; i < n; ++i) values.push_back(records[i].Account.value);
  return values;
}

static std::vector<int64_t> Amounts(const std::vector<CAmount>& amounts) {
  std::vector<int64_t> values;
  for (const auto& a : amounts) values.push_back(a.value);
  return values;
}

static const std::u16string kSetBalance = u"UPDATE Quotas SET Account = ? WHERE ID = ?";
static const std::u16string kAddToBalance = u"UPDATE Quotas SET Account = Account + ? WHERE ID = ?";

bool CDbEngine::AppendQuotas(const std::vector<uint32_t>& ids, const std::vector<QuotaRecord>& records) {
  if (records.size() < ids.size()) return false;
  if (ids.empty()) return IsDbConfigured() != 0;
  return Dispatch(*this, false, [&] { return AppendQuotasDbLite(ids, records); },
                  [&] { return AppendQuotasDb(ids, records); });
}
bool CDbEngine::AppendQuotasDbLite(const std::vector<uint32_t>& ids, const std::vector<QuotaRecord>& records) {
  if (records.size() < ids.size()) return false;
  return RunDbLite(*this, true, nullptr, "CDbEngine::AppendQuotasDbLite", false, [&](DirSql& sql) {
    return WriteBalancesIn(sql, kSetBalance, ids, Accounts(records, ids.size()));
  });
}
bool CDbEngine::AppendQuotasDb(const std::vector<uint32_t>& ids, const std::vector<QuotaRecord>& records) {
  if (records.size() < ids.size()) return false;
  return RunDb(*this, true, nullptr, "CDbEngine::AppendQuotasDb", false, [&](DirSql& sql) {
    return WriteBalancesIn(sql, kSetBalance, ids, Accounts(records, ids.size()));
  });
}

bool CDbEngine::AddToQuotaAccounts(const std::vector<uint32_t>& ids, const std::vector<CAmount>& amounts) {
  if (amounts.size() != ids.size()) return false;
  if (ids.empty()) return IsDbConfigured() != 0;
  return Dispatch(*this, false, [&] { return AddToQuotaAccountsDbLite(ids, amounts); },
                  [&] { return AddToQuotaAccountsDb(ids, amounts); });
}
bool CDbEngine::AddToQuotaAccountsDbLite(const std::vector<uint32_t>& ids, const std::vector<CAmount>& amounts) {
  if (amounts.size() != ids.size()) return false;
  return RunDbLite(*this, true, nullptr, "CDbEngine::AddToQuotaAccountsDbLite", false,
                   [&](DirSql& sql) { return WriteBalancesIn(sql, kAddToBalance, ids, Amounts(amounts)); });
}
bool CDbEngine::AddToQuotaAccountsDb(const std::vector<uint32_t>& ids, const std::vector<CAmount>& amounts) {
  if (amounts.size() != ids.size()) return false;
  return RunDb(*this, true, nullptr, "CDbEngine::AddToQuotaAccountsDb", false,
               [&](DirSql& sql) { return WriteBalancesIn(sql, kAddToBalance, ids, Amounts(amounts)); });
}

static const std::u16string kTakeFromAnyBalance = u"UPDATE Quotas SET Account = Account - ? WHERE ID = ?";
// The charge of a job that has not printed yet: a limited quota pays only from a balance that
// still covers the cost when the row is written, so jobs racing for one balance cannot overdraw it.
static const std::u16string kTakeFromCoveringBalance =
    u"UPDATE Quotas SET Account = Account - ? WHERE ID = ? AND (AccountType = 0 OR Account >= ?)";

// The server database's name in lower case; empty on SQLite.
static std::u16string DbmsOf(DirSql& sql) {
  if (sql.IsSqlite() || !sql.AdoDatabase() || !sql.AdoDatabase()->GetActiveConnection()) return {};
  std::u16string dbms = sql.AdoDatabase()->GetActiveConnection()->DbmsName();
  for (char16_t& c : dbms) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  return dbms;
}

static bool IsPostgres(DirSql& sql) { return DbmsOf(sql).find(u"postgres") != std::u16string::npos; }
static bool IsMariaDb(DirSql& sql) {
  const std::u16string dbms = DbmsOf(sql);
  return dbms.find(u"mysql") != std::u16string::npos || dbms.find(u"mariadb") != std::u16string::npos;
}


// The row lock of a quota that the next update of its balance takes, without changing it.
static std::u16string LockQuotaStatement(DirSql& sql) {
  const std::u16string dbms = DbmsOf(sql);
  if (dbms.empty()) return {};
  if (dbms.find(u"postgres") != std::u16string::npos) return u"SELECT ID FROM Quotas WHERE ID = ? FOR NO KEY UPDATE";
  if (dbms.find(u"mysql") != std::u16string::npos || dbms.find(u"mariadb") != std::u16string::npos ||
      dbms.find(u"oracle") != std::u16string::npos)
    return u"SELECT ID FROM Quotas WHERE ID = ? FOR UPDATE";
  if (dbms.find(u"sql server") != std::u16string::npos)
    return u"SELECT ID FROM Quotas WITH (UPDLOCK, ROWLOCK) WHERE ID = ?";
  return {};
}

void LockQuotasInOrder(DirSql& sql, const std::vector<uint32_t>& quotas) {
  std::vector<uint32_t> ordered;
  for (uint32_t id : quotas)
    if (id != 0) ordered.push_back(id);
  std::sort(ordered.begin(), ordered.end());
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  if (ordered.empty()) return;
  // SQLite: the write transaction holds the whole database from its start.
  const std::u16string statement = LockQuotaStatement(sql);
  if (statement.empty()) return;
  if (ordered.size() > 1 && (IsPostgres(sql) || IsMariaDb(sql))) {
    // One round trip: PostgreSQL sorts before it locks, MariaDB's range scan of the key takes
    // the rows in key order, so the rows are locked in ID order.
    SqlArgs args;
    const std::u16string list = IdList(ordered, args);
    sql.EachRow(u"SELECT ID FROM Quotas WHERE ID IN " + list + u" ORDER BY ID " +
                    (IsPostgres(sql) ? u"FOR NO KEY UPDATE" : u"FOR UPDATE"),
                args, [](DirRow&) {});
    return;
  }
  for (uint32_t id : ordered) {
    int32_t ignored = 0;
    sql.QueryInt(statement, {ArgInt(id)}, ignored);
  }
}

// On PostgreSQL: the cost off every listed quota in one statement, and with `lock` the rows
// locked first in that same statement, in ID order (PostgreSQL sorts before it locks, and the
// update changes only rows the sorted scan locked). The first listed quota whose row the
// statement did not change fell short.
static uint32_t TakeJobCostPg(DirSql& sql, const std::vector<uint32_t>& quotas, CAmount cost, bool mustCover,
                              bool lock) {
  SqlArgs args;
  std::u16string statement;
  if (lock) {
    std::vector<uint32_t> ordered = quotas;
    std::sort(ordered.begin(), ordered.end());
    statement = u"WITH Locked AS (SELECT ID FROM Quotas WHERE ID IN " + IdList(ordered, args) +
                u" ORDER BY ID FOR NO KEY UPDATE) UPDATE Quotas SET Account = Account - ? FROM Locked "
                u"WHERE Quotas.ID = Locked.ID";
    args.push_back(ArgAmount(cost));
  } else {
    args.push_back(ArgAmount(cost));
    statement = u"UPDATE Quotas SET Account = Account - ? WHERE ID IN " + IdList(quotas, args);
  }
  if (mustCover) {
    statement += u" AND (Quotas.AccountType = 0 OR Quotas.Account >= ?)";
    args.push_back(ArgAmount(cost));
  }
  std::vector<uint32_t> changed;
  sql.EachRow(statement + u" RETURNING Quotas.ID", args,
              [&](DirRow& row) { changed.push_back(static_cast<uint32_t>(row.Int(0))); });
  if (!mustCover) return 0;
  for (uint32_t quota : quotas)
    if (std::find(changed.begin(), changed.end(), quota) == changed.end()) return quota;
  return 0;
}

// A cost of 0 changes no balance and is not written (MariaDB counts an unchanged row as no row).
uint32_t TakeJobCost(DirSql& sql, const std::vector<uint32_t>& list, CAmount cost, bool mustCover) {
  if (cost.value == 0) return 0;
  const std::vector<uint32_t> quotas = DistinctNonZero(list);
  if (quotas.size() > 1 && IsPostgres(sql)) return TakeJobCostPg(sql, quotas, cost, mustCover, false);
  for (uint32_t quota : quotas) {
    if (!mustCover) {
      sql.Execute(kTakeFromAnyBalance, {ArgAmount(cost), ArgInt(quota)});
      continue;
    }
    if (sql.Execute(kTakeFromCoveringBalance, {ArgAmount(cost), ArgInt(quota), ArgAmount(cost)}) != 1)
      return quota;
  }
  return 0;
}

// On MariaDB, which has no UPDATE ... RETURNING: the rows read and locked in ID order in one
// statement (the range scan of the key takes them in that order), the balances judged from
// what was read under the lock, then the cost off all of them in a second statement.
static uint32_t LockAndTakeJobCostMy(DirSql& sql, const std::vector<uint32_t>& quotas, CAmount cost, bool mustCover) {
  std::vector<uint32_t> ordered = quotas;
  std::sort(ordered.begin(), ordered.end());
  SqlArgs args;
  const std::u16string list = IdList(ordered, args);
  struct Row {
    uint32_t id;
    int64_t account;
    int32_t type;
  };
  std::vector<Row> rows;
  sql.EachRow(u"SELECT ID, Account, AccountType FROM Quotas WHERE ID IN " + list + u" ORDER BY ID FOR UPDATE", args,
              [&](DirRow& row) {
                rows.push_back({static_cast<uint32_t>(row.Int(0)), row.Int64(1), row.Int(2)});
              });
  if (mustCover) {
    for (uint32_t quota : quotas) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == quota; });
      if (row == rows.end() || (row->type != 0 && row->account < cost.value)) return quota;
    }
  }
  SqlArgs take = {ArgAmount(cost)};
  const int32_t changed = sql.Execute(u"UPDATE Quotas SET Account = Account - ? WHERE ID IN " + IdList(ordered, take), take);
  if (mustCover && changed != static_cast<int32_t>(quotas.size())) return quotas.front();
  return 0;
}

uint32_t LockAndTakeJobCost(DirSql& sql, const std::vector<uint32_t>& list, CAmount cost, bool mustCover) {
  if (cost.value == 0) return 0;
  const std::vector<uint32_t> quotas = DistinctNonZero(list);
  if (quotas.empty()) return 0;
  if (IsPostgres(sql)) return TakeJobCostPg(sql, quotas, cost, mustCover, true);
  if (IsMariaDb(sql)) return LockAndTakeJobCostMy(sql, quotas, cost, mustCover);
  LockQuotasInOrder(sql, quotas);
  return TakeJobCost(sql, quotas, cost, mustCover);
}

// ---- The record of a charge (EntryCharges) ----

std::vector<uint32_t> ChargedQuotaList(const std::vector<uint32_t>& quotas) { return DistinctNonZero(quotas); }

// "(?,?,?),..." rows for an INSERT's VALUES, their values appended to args.
static std::u16string JobChargeRowsSql(const std::vector<uint32_t>& quotas, SqlArgs& args, int32_t entryId, CAmount cost) {
  std::u16string rows;
  for (uint32_t quota : DistinctNonZero(quotas)) {
    rows += rows.empty() ? u"(?,?,?)" : u",(?,?,?)";
    args.push_back(ArgInt(entryId));
    args.push_back(ArgInt(quota));
    args.push_back(ArgAmount(cost));
  }
  return rows;
}

void RecordJobCharge(DirSql& sql, int32_t entryId, const std::vector<uint32_t>& quotas, CAmount cost) {
  if (DbmsOf(sql).find(u"oracle") != std::u16string::npos) {
    // No list of rows in one VALUES there.
    for (uint32_t quota : DistinctNonZero(quotas))
      sql.Execute(u"INSERT INTO EntryCharges (EntryID,QuotaID,Amount) VALUES (?,?,?)",
                  {ArgInt(entryId), ArgInt(quota), ArgAmount(cost)});
    return;
  }
  SqlArgs args;
  const std::u16string rows = JobChargeRowsSql(quotas, args, entryId, cost);
  if (!rows.empty()) sql.Execute(u"INSERT INTO EntryCharges (EntryID,QuotaID,Amount) VALUES " + rows, args);
}

std::u16string LatestReadSuffix(DirSql& sql) {
  // MariaDB reads a snapshot taken at the transaction's first plain read; a locking read sees
  // what others committed since. SQL Server reads the latest by default (and has no such clause).
  const std::u16string dbms = DbmsOf(sql);
  return dbms.empty() || dbms.find(u"sql server") != std::u16string::npos ? u"" : u" FOR UPDATE";
}

std::vector<ChargedQuota> ReadJobCharge(DirSql& sql, int32_t entryId, bool latest) {
  std::vector<ChargedQuota> charge;
  sql.EachRow(u"SELECT QuotaID, Amount FROM EntryCharges WHERE EntryID = ? ORDER BY QuotaID" +
                  (latest ? LatestReadSuffix(sql) : std::u16string()),
              {ArgInt(entryId)}, [&](DirRow& row) {
                charge.push_back({static_cast<uint32_t>(row.Int(0)), row.Int64(1)});
              });
  return charge;
}

void ForgetJobCharge(DirSql& sql, int32_t entryId) {
  sql.Execute(u"DELETE FROM EntryCharges WHERE EntryID = ?", {ArgInt(entryId)});
}

void MoveJobCharge(DirSql& sql, int32_t entryId, const ChargedQuota& charged, int64_t stored, int64_t cost) {
  const int64_t difference = cost - stored;
  int64_t moved = 0;
  if (difference > 0) {
    // Taken from what the balance holds, never below 0.
    int64_t account = 0;
    sql.Query(u"SELECT Account FROM Quotas WHERE ID = ?" + LatestReadSuffix(sql),
              {ArgInt(charged.quota)}, [&](DirRow& row) {
                account = row.Int64(0);
                return false;
              });
    moved = std::max<int64_t>(0, std::min<int64_t>(difference, account));
  } else {
    moved = -std::max<int64_t>(0, charged.amount - cost);
  }
  if (moved == 0) return;
  sql.Execute(u"UPDATE Quotas SET Account = Account - ? WHERE ID = ?", {ArgBigInt(moved), ArgInt(charged.quota)});
  sql.Execute(u"UPDATE EntryCharges SET Amount = Amount + ? WHERE EntryID = ? AND QuotaID = ?",
              {ArgBigInt(moved), ArgInt(entryId), ArgInt(charged.quota)});
}
