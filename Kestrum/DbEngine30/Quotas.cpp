// Quotas: the money accounts that jobs are tested against and charged to.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/SqlIdList.h"
#include "common/Format.h"
#include "common/Translation.h"

#include <algorithm>
#include <iterator>

static const std::u16string kQuotaColumns =
    u"SELECT ID,Account,AccountType,IsUpdate,UpdateType,UpdateMuch,UpdateWhen FROM Quotas";

// isUpdateAsSet: any non-zero IsUpdate counts as set (the look-ups); else only 1 (the loaders).
static uint32_t ReadQuota(DirRow& row, QuotaRecord& record, bool isUpdateAsSet) {
  record.Account = row.Amount(1);
  record.AccountType = row.Int(2);
  record.IsUpdate = isUpdateAsSet ? (row.Int(3) != 0 ? 1 : 0) : row.Flag(3);
  record.UpdateType = row.Int(4);
  record.UpdateMuch = row.Amount(5);
  record.UpdateWhen = row.Int(6);
  return static_cast<uint32_t>(row.Int(0));
}

static bool QuickGetQuotaIn(DirSql& sql, uint32_t id, QuotaRecord& record, uint32_t& idRead) {
  bool found = false;
  sql.Query(kQuotaColumns + u" WHERE ID = ?", {ArgInt(id)}, [&](DirRow& row) {
    idRead = ReadQuota(row, record, true);
    found = true;
    return false;
  });
  return found;
}

static void QuickGetQuotasIn(DirSql& sql, const uint32_t (&ids)[6], QuotaRecord* (&records)[6]) {
  QueryRecordsById(sql, kQuotaColumns, ids, records, [](DirRow& row, QuotaRecord& r) { ReadQuota(row, r, true); });
}

static bool LoadQuotasIn(DirSql& sql, CDbEngine::QuotaMap& map) {
  sql.Query(kQuotaColumns, {}, [&](DirRow& row) {
    QuotaRecord record;
    uint32_t id = ReadQuota(row, record, false);
    map.emplace(id, record);
    return true;
  });
  return true;
}

static uint32_t AddNewQuotaIn(DirSql& sql, const QuotaRecord& r) {
  sql.Begin();
  uint32_t id = static_cast<uint32_t>(sql.NextId(u"Quotas"));
  sql.Execute(u"INSERT INTO Quotas (ID,AccountType,IsUpdate,UpdateType,UpdateWhen,Account,UpdateMuch) "
              u"VALUES (?,?,?,?,?,?,?)",
              {ArgInt(id), ArgInt(static_cast<uint32_t>(r.AccountType)), ArgInt(r.IsUpdate == 1 ? 1 : 0),
               ArgInt(static_cast<uint32_t>(r.UpdateType)), ArgInt(static_cast<uint32_t>(r.UpdateWhen)),
               ArgAmount(r.Account), ArgAmount(r.UpdateMuch)});
  sql.Commit();
  return id;
}

static bool ChangeQuotaIn(DirSql& sql, uint32_t id, const QuotaRecord& r) {
  sql.Begin();
  int32_t found = 0;
  if (!sql.QueryInt(u"SELECT ID FROM Quotas WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  if (found == 0) return false;
  sql.Execute(u"UPDATE Quotas SET Account = ?, AccountType = ?, IsUpdate = ?, UpdateType = ?, UpdateMuch = ?, "
              u"UpdateWhen = ? WHERE ID = ?",
              {ArgAmount(r.Account), ArgInt(static_cast<uint32_t>(r.AccountType)), ArgInt(r.IsUpdate == 1 ? 1 : 0),
               ArgInt(static_cast<uint32_t>(r.UpdateType)), ArgAmount(r.UpdateMuch),
               ArgInt(static_cast<uint32_t>(r.UpdateWhen)), ArgInt(id)});
  sql.Commit();
  return true;
}

static QuotaRecord QuotaRow(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                            CAmount updateMuch, uint32_t updateWhen) {
  QuotaRecord r;
  r.Account = account;
  r.AccountType = static_cast<int32_t>(accountType);
  r.IsUpdate = isUpdate == 1 ? 1 : 0;
  r.UpdateType = static_cast<int32_t>(updateType);
  r.UpdateMuch = updateMuch;
  r.UpdateWhen = static_cast<int32_t>(updateWhen);
  return r;
}

bool CDbEngine::QuickGetQuota(uint32_t id, QuotaRecord& record, uint32_t& idRead) {
  return Dispatch(*this, false, [&] { return QuickGetQuotaDbLite(id, record, idRead); },
                  [&] { return QuickGetQuotaDb(id, record, idRead); });
}
bool CDbEngine::QuickGetQuotaDbLite(uint32_t id, QuotaRecord& record, uint32_t& idRead) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetQuotaDbLite", false,
                   [&](DirSql& sql) { return QuickGetQuotaIn(sql, id, record, idRead); });
}
bool CDbEngine::QuickGetQuotaDb(uint32_t id, QuotaRecord& record, uint32_t& idRead) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetQuotaDb", false,
               [&](DirSql& sql) { return QuickGetQuotaIn(sql, id, record, idRead); });
}

bool CDbEngine::QuickGetQuotas(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]) {
  if (std::all_of(std::begin(ids), std::end(ids), [](uint32_t id) { return id == 0; })) return true;
  return Dispatch(*this, false, [&] { return QuickGetQuotasDbLite(ids, records); },
                  [&] { return QuickGetQuotasDb(ids, records); });
}
bool CDbEngine::QuickGetQuotasDbLite(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetQuotasDbLite", false,
                   [&](DirSql& sql) { return QuickGetQuotasIn(sql, ids, records), true; });
}
bool CDbEngine::QuickGetQuotasDb(const uint32_t (&ids)[6], QuotaRecord* (&records)[6]) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetQuotasDb", false,
               [&](DirSql& sql) { return QuickGetQuotasIn(sql, ids, records), true; });
}

bool CDbEngine::LoadQuotas(QuotaMap& map) {
  return Dispatch(*this, false, [&] { return LoadQuotasDbLite(map); }, [&] { return LoadQuotasDb(map); });
}
bool CDbEngine::LoadQuotasDbLite(QuotaMap& map) {
  map.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadQuotasDbLite", false,
                   [&](DirSql& sql) { return LoadQuotasIn(sql, map); });
}
bool CDbEngine::LoadQuotasDb(QuotaMap& map) {
  map.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadQuotasDb", false,
               [&](DirSql& sql) { return LoadQuotasIn(sql, map); });
}

bool CDbEngine::LoadQuotaRows(const std::vector<uint32_t>& ids, QuotaMap& rows) {
  rows.clear();
  auto body = [&](DirSql& sql) {
    for (uint32_t id : ids)
      sql.Query(kQuotaColumns + u" WHERE ID = ?", {ArgInt(id)}, [&](DirRow& row) {
        QuotaRecord record;
        const uint32_t idRead = ReadQuota(row, record, false);
        rows.emplace(idRead, record);
        return false;
      });
    return true;
  };
  return Dispatch(*this, false, [&] { return RunDbLite(*this, false, nullptr, "CDbEngine::LoadQuotaRows", false, body); },
                  [&] { return RunDb(*this, false, nullptr, "CDbEngine::LoadQuotaRows", false, body); });
}

uint32_t CDbEngine::AddNewQuota(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                                CAmount updateMuch, uint32_t updateWhen) {
  return Dispatch(
      *this, 0u, [&] { return AddNewQuotaDbLite(account, accountType, isUpdate, updateType, updateMuch, updateWhen); },
      [&] { return AddNewQuotaDb(account, accountType, isUpdate, updateType, updateMuch, updateWhen); });
}
uint32_t CDbEngine::AddNewQuotaDbLite(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                                      CAmount updateMuch, uint32_t updateWhen) {
  QuotaRecord r = QuotaRow(account, accountType, isUpdate, updateType, updateMuch, updateWhen);
  return RunDbLite(*this, true, u"Quotas", "CDbEngine::AddNewQuotaDbLite", 0u,
                   [&](DirSql& sql) { return AddNewQuotaIn(sql, r); });
}
uint32_t CDbEngine::AddNewQuotaDb(CAmount account, uint32_t accountType, uint32_t isUpdate, uint32_t updateType,
                                  CAmount updateMuch, uint32_t updateWhen) {
  QuotaRecord r = QuotaRow(account, accountType, isUpdate, updateType, updateMuch, updateWhen);
  return RunDb(*this, true, u"Quotas", "CDbEngine::AddNewQuotaDb", 0u,
               [&](DirSql& sql) { return AddNewQuotaIn(sql, r); });
}

bool CDbEngine::ChangeQuota(uint32_t id, CAmount account, uint32_t accountType, uint32_t isUpdate,
                            uint32_t updateType, CAmount updateMuch, uint32_t updateWhen) {
  return Dispatch(
      *this, false,
      [&] { return ChangeQuotaDbLite(id, account, accountType, isUpdate, updateType, updateMuch, updateWhen); },
      [&] { return ChangeQuotaDb(id, account, accountType, isUpdate, updateType, updateMuch, updateWhen); });
}
bool CDbEngine::ChangeQuotaDbLite(uint32_t id, CAmount account, uint32_t accountType, uint32_t isUpdate,
                                  uint32_t updateType, CAmount updateMuch, uint32_t updateWhen) {
  QuotaRecord r = QuotaRow(account, accountType, isUpdate, updateType, updateMuch, updateWhen);
  return RunDbLite(*this, true, u"Quotas", "CDbEngine::ChangeQuotaDbLite", false,
                   [&](DirSql& sql) { return ChangeQuotaIn(sql, id, r); });
}
// Under the lock "Quotas" here too, so a change never interleaves with a credit.
bool CDbEngine::ChangeQuotaDb(uint32_t id, CAmount account, uint32_t accountType, uint32_t isUpdate,
                              uint32_t updateType, CAmount updateMuch, uint32_t updateWhen) {
  QuotaRecord r = QuotaRow(account, accountType, isUpdate, updateType, updateMuch, updateWhen);
  return RunDb(*this, true, u"Quotas", "CDbEngine::ChangeQuotaDb", false,
               [&](DirSql& sql) { return ChangeQuotaIn(sql, id, r); });
}

std::u16string CDbEngine::GetQuotaDescription(const QuotaRecord& record) const {
  auto settings = GetServerSettings();
  if (record.AccountType == 0) return Translate(*settings, u"Unlimited", u"Unlimited", false);
  std::u16string text = Translate(*settings, u"Limited", u"Limited", false) + u". ";
  if (record.IsUpdate == 0) return text;
  static const struct {
    const char16_t* key;
    const char16_t* format;
  } kReset[] = {{u"Reset every day", u"Reset to %s every day"},
                {u"Reset every week", u"Reset to %s every first day of the week"},
                {u"Reset every month", u"Reset to %s every first day of the month"}},
    kUpdate[] = {{u"Update every day", u"Update %s every day"},
                 {u"Update every week", u"Update %s every first day of the week"},
                 {u"Update every month", u"Update %s every first day of the month"}};
  if (record.UpdateWhen < 0 || record.UpdateWhen > 2) return text;
  const auto& chosen = record.UpdateType == 0 ? kReset[record.UpdateWhen] : kUpdate[record.UpdateWhen];
  std::u16string sentence = Format(Translate(*settings, chosen.key, chosen.format, false), record.UpdateMuch.Format());
  if (sentence.size() > 99) sentence.resize(99);
  return text + sentence;
}

// Only the named columns are written, and the balance relatively: an administrator's change
// and a job's charge that meet both count.
static bool ChangeQuotaColumnsIn(DirSql& sql, uint32_t id, const CDbEngine::QuotaChange& c) {
  std::u16string sets;
  SqlArgs args;
  auto set = [&](const char16_t* assignment, SqlArg arg) {
    if (!sets.empty()) sets += u", ";
    sets += assignment;
    args.push_back(std::move(arg));
  };
  if (c.account) set(u"Account = Account + ?", ArgBigInt(c.accountDelta));
  if (c.accountType) set(u"AccountType = ?", ArgInt(c.accountTypeValue));
  if (c.isUpdate) set(u"IsUpdate = ?", ArgInt(c.isUpdateValue == 1 ? 1 : 0));
  if (c.updateType) set(u"UpdateType = ?", ArgInt(c.updateTypeValue));
  if (c.updateMuch) set(u"UpdateMuch = ?", ArgAmount(c.updateMuchValue));
  if (c.updateWhen) set(u"UpdateWhen = ?", ArgInt(c.updateWhenValue));
  sql.Begin();
  int32_t found = 0;
  // The row count of an UPDATE that changes nothing is 0 on MariaDB, so the row is looked up.
  if (!sql.QueryInt(u"SELECT ID FROM Quotas WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  if (sets.empty()) return true;
  args.push_back(ArgInt(id));
  sql.Execute(u"UPDATE Quotas SET " + sets + u" WHERE ID = ?", args);
  sql.Commit();
  return true;
}

bool CDbEngine::ChangeQuotaColumns(uint32_t id, const QuotaChange& change) {
  return Dispatch(*this, false, [&] { return ChangeQuotaColumnsDbLite(id, change); },
                  [&] { return ChangeQuotaColumnsDb(id, change); });
}
bool CDbEngine::ChangeQuotaColumnsDbLite(uint32_t id, const QuotaChange& change) {
  return RunDbLite(*this, true, u"Quotas", "CDbEngine::ChangeQuotaColumnsDbLite", false,
                   [&](DirSql& sql) { return ChangeQuotaColumnsIn(sql, id, change); });
}
bool CDbEngine::ChangeQuotaColumnsDb(uint32_t id, const QuotaChange& change) {
  return RunDb(*this, true, u"Quotas", "CDbEngine::ChangeQuotaColumnsDb", false,
               [&](DirSql& sql) { return ChangeQuotaColumnsIn(sql, id, change); });
}

bool CDbEngine::RemoveQuota(uint32_t id) {
  auto body = [&](DirSql& sql) {
    sql.Execute(u"DELETE FROM Quotas WHERE ID = ?", {ArgInt(id)});
    return true;
  };
  return Dispatch(*this, false, [&] { return RunDbLite(*this, true, u"Quotas", "CDbEngine::RemoveQuotaDbLite", false, body); },
                  [&] { return RunDb(*this, true, u"Quotas", "CDbEngine::RemoveQuotaDb", false, body); });
}
