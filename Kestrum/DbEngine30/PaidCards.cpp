// Prepaid cards: vouchers whose value is credited to a quota once.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "common/StringUtil.h"

static const std::u16string kCardColumns =
    u"SELECT ID,CardCode,PCValue,IsUsed,UserID,ComputerID,Created,Used,Expired FROM PaidCards";

// isUsedAsRead: the flag as stored (the server-database look-up), else 1 only for 1.
static uint32_t ReadCard(DirRow& row, PaidCardRecord& r, bool isUsedAsRead) {
  r.CardCode = row.Text(1);
  r.PCValue = row.Amount(2);
  r.IsUsed = isUsedAsRead ? row.Int(3) : row.Flag(3);
  r.UserID = row.Int(4);
  r.ComputerID = row.Int(5);
  row.Time(6, r.Created);
  row.Time(7, r.Used);
  row.Time(8, r.Expired);
  return static_cast<uint32_t>(row.Int(0));
}

static bool QuickGetPaidCardIn(DirSql& sql, const std::u16string& code, PaidCardRecord& record, uint32_t& id) {
  bool found = false;
  sql.Query(kCardColumns + u" WHERE CardCode = ?", {ArgText(TrimWhitespace(code))}, [&](DirRow& row) {
    id = ReadCard(row, record, !sql.IsSqlite());
    found = true;
    return false;
  });
  return found;
}

static bool LoadPaidCardsIn(DirSql& sql, CDbEngine::PaidCardMap& map) {
  sql.Query(kCardColumns, {}, [&](DirRow& row) {
    PaidCardRecord record;
    uint32_t id = ReadCard(row, record, false);
    map.emplace(id, record);
    return true;
  });
  return true;
}

// Runs under the lock "PaidCards" from the test for the code to the commit, so two adds of
// one code make one card.
static uint32_t AddNewPaidCardIn(DirSql& sql, const std::u16string& code, CAmount value, time_t expired) {
  PaidCardRecord existing;
  uint32_t existingId = 0;
  if (QuickGetPaidCardIn(sql, code, existing, existingId)) return 0;
  sql.Begin();
  uint32_t id = static_cast<uint32_t>(sql.NextId(u"PaidCards"));
  const time_t now = time(nullptr);
  sql.Execute(u"INSERT INTO PaidCards (ID,CardCode,PCValue,IsUsed,UserID,ComputerID,Created,Used,Expired) "
              u"VALUES (?,?,?,0,0,0,?,?,?)",
              {ArgInt(id), ArgText(code), ArgAmount(value), ArgTime(now), ArgTime(now), ArgTime(expired)});
  sql.Commit();
  return id;
}

static bool ChangePaidCardIn(DirSql& sql, uint32_t id, const PaidCardRecord& r) {
  sql.Begin();
  int32_t found = 0;
  if (!sql.QueryInt(u"SELECT ID FROM PaidCards WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  if (found == 0) return false;
  sql.Execute(u"UPDATE PaidCards SET CardCode = ?, PCValue = ?, IsUsed = ?, UserID = ?, ComputerID = ?, "
              u"Created = ?, Used = ?, Expired = ? WHERE ID = ?",
              {ArgText(r.CardCode), ArgAmount(r.PCValue), ArgInt(r.IsUsed == 1 ? 1 : 0), ArgInt(r.UserID),
               ArgInt(r.ComputerID), ArgTime(r.Created), ArgTime(r.Used), ArgTime(r.Expired), ArgInt(id)});
  sql.Commit();
  return true;
}

// The card is marked used only while it is unused, and its value is credited in the same
// transaction: a second use changes no row and credits nothing.
static bool UsePaidCardIn(DirSql& sql, uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId,
                          time_t used) {
  sql.Begin();
  if (sql.Execute(u"UPDATE PaidCards SET IsUsed = 1, UserID = ?, ComputerID = ?, Used = ? WHERE ID = ? AND IsUsed = 0",
                  {ArgInt(userId), ArgInt(computerId), ArgTime(used), ArgInt(cardId)}) != 1)
    return false;
  bool read = false;
  CAmount value;
  sql.Query(u"SELECT PCValue FROM PaidCards WHERE ID = ?", {ArgInt(cardId)}, [&](DirRow& row) {
    value = row.Amount(0);
    read = true;
    return false;
  });
  if (!read) return false;
  if (sql.Execute(u"UPDATE Quotas SET Account = Account + ? WHERE ID = ?", {ArgAmount(value), ArgInt(quotaId)}) != 1)
    return false;
  sql.Commit();
  return true;
}

uint32_t CDbEngine::AddNewPaidCard(std::u16string code, CAmount value, time_t expired) {
  return Dispatch(*this, 0u, [&] { return AddNewPaidCardDbLite(code, value, expired); },
                  [&] { return AddNewPaidCardDb(code, value, expired); });
}
uint32_t CDbEngine::AddNewPaidCardDbLite(std::u16string code, CAmount value, time_t expired) {
  const std::u16string trimmed = TrimWhitespace(code);
  return RunDbLite(*this, true, u"PaidCards", "CDbEngine::AddNewPaidCardDbLite", 0u,
                   [&](DirSql& sql) { return AddNewPaidCardIn(sql, trimmed, value, expired); });
}
uint32_t CDbEngine::AddNewPaidCardDb(std::u16string code, CAmount value, time_t expired) {
  const std::u16string trimmed = TrimWhitespace(code);
  return RunDb(*this, true, u"PaidCards", "CDbEngine::AddNewPaidCardDb", 0u,
               [&](DirSql& sql) { return AddNewPaidCardIn(sql, trimmed, value, expired); });
}

static PaidCardRecord CardRow(std::u16string code, CAmount value, int32_t isUsed, int32_t userId, int32_t computerId,
                              time_t created, time_t used, time_t expired) {
  PaidCardRecord r;
  r.CardCode = std::move(code);
  r.PCValue = value;
  r.IsUsed = isUsed;
  r.UserID = userId;
  r.ComputerID = computerId;
  r.Created = created;
  r.Used = used;
  r.Expired = expired;
  return r;
}

bool CDbEngine::ChangePaidCard(uint32_t id, std::u16string code, CAmount value, int32_t isUsed, int32_t userId,
                               int32_t computerId, time_t created, time_t used, time_t expired) {
  return Dispatch(
      *this, false,
      [&] { return ChangePaidCardDbLite(id, code, value, isUsed, userId, computerId, created, used, expired); },
      [&] { return ChangePaidCardDb(id, code, value, isUsed, userId, computerId, created, used, expired); });
}
bool CDbEngine::ChangePaidCardDbLite(uint32_t id, std::u16string code, CAmount value, int32_t isUsed, int32_t userId,
                                     int32_t computerId, time_t created, time_t used, time_t expired) {
  PaidCardRecord r = CardRow(code, value, isUsed, userId, computerId, created, used, expired);
  return RunDbLite(*this, true, u"PaidCards", "CDbEngine::ChangePaidCardDbLite", false,
                   [&](DirSql& sql) { return ChangePaidCardIn(sql, id, r); });
}
bool CDbEngine::ChangePaidCardDb(uint32_t id, std::u16string code, CAmount value, int32_t isUsed, int32_t userId,
                                 int32_t computerId, time_t created, time_t used, time_t expired) {
  PaidCardRecord r = CardRow(code, value, isUsed, userId, computerId, created, used, expired);
  return RunDb(*this, true, nullptr, "CDbEngine::ChangePaidCardDb", false,
               [&](DirSql& sql) { return ChangePaidCardIn(sql, id, r); });
}

bool CDbEngine::RemovePaidCard(uint32_t id) {
  return Dispatch(*this, false, [&] { return RemovePaidCardDbLite(id); }, [&] { return RemovePaidCardDb(id); });
}
bool CDbEngine::RemovePaidCardDbLite(uint32_t id) {
  return RunDbLite(*this, true, nullptr, "CDbEngine::RemovePaidCardDbLite", false, [&](DirSql& sql) {
    sql.Execute(u"DELETE FROM PaidCards WHERE ID = ?", {ArgInt(id)});
    return true;
  });
}
bool CDbEngine::RemovePaidCardDb(uint32_t id) {
  return RunDb(*this, true, nullptr, "CDbEngine::RemovePaidCardDb", false, [&](DirSql& sql) {
    sql.Execute(u"DELETE FROM PaidCards WHERE ID = ?", {ArgInt(id)});
    return true;
  });
}

bool CDbEngine::QuickGetPaidCard(std::u16string code, PaidCardRecord& record, uint32_t& id) {
  if (TrimWhitespace(code).empty()) return false;
  return Dispatch(*this, false, [&] { return QuickGetPaidCardDbLite(code, record, id); },
                  [&] { return QuickGetPaidCardDb(code, record, id); });
}
CDbEngine::Lookup CDbEngine::FindPaidCard(std::u16string code, PaidCardRecord& record, uint32_t& id) {
  if (TrimWhitespace(code).empty()) return Lookup::kMissing;
  auto body = [&](DirSql& sql) { return QuickGetPaidCardIn(sql, code, record, id) ? Lookup::kFound : Lookup::kMissing; };
  return Dispatch(
      *this, Lookup::kFailed,
      [&] { return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPaidCardDbLite", Lookup::kFailed, body); },
      [&] { return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPaidCardDb", Lookup::kFailed, body); });
}
bool CDbEngine::QuickGetPaidCardDbLite(std::u16string code, PaidCardRecord& record, uint32_t& id) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPaidCardDbLite", false,
                   [&](DirSql& sql) { return QuickGetPaidCardIn(sql, code, record, id); });
}
bool CDbEngine::QuickGetPaidCardDb(std::u16string code, PaidCardRecord& record, uint32_t& id) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPaidCardDb", false,
               [&](DirSql& sql) { return QuickGetPaidCardIn(sql, code, record, id); });
}

bool CDbEngine::LoadPaidCards(PaidCardMap& map) {
  return Dispatch(*this, false, [&] { return LoadPaidCardsDbLite(map); }, [&] { return LoadPaidCardsDb(map); });
}
bool CDbEngine::LoadPaidCardsDbLite(PaidCardMap& map) {
  map.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadPaidCardsDbLite", false,
                   [&](DirSql& sql) { return LoadPaidCardsIn(sql, map); });
}
bool CDbEngine::LoadPaidCardsDb(PaidCardMap& map) {
  map.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadPaidCardsDb", false,
               [&](DirSql& sql) { return LoadPaidCardsIn(sql, map); });
}

bool CDbEngine::UsePaidCard(uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId, time_t used) {
  return Dispatch(*this, false, [&] { return UsePaidCardDbLite(cardId, userId, computerId, quotaId, used); },
                  [&] { return UsePaidCardDb(cardId, userId, computerId, quotaId, used); });
}
bool CDbEngine::UsePaidCardDbLite(uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId,
                                  time_t used) {
  return RunDbLite(*this, true, nullptr, "CDbEngine::UsePaidCardDbLite", false,
                   [&](DirSql& sql) { return UsePaidCardIn(sql, cardId, userId, computerId, quotaId, used); });
}
bool CDbEngine::UsePaidCardDb(uint32_t cardId, int32_t userId, int32_t computerId, uint32_t quotaId, time_t used) {
  return RunDb(*this, true, nullptr, "CDbEngine::UsePaidCardDb", false,
               [&](DirSql& sql) { return UsePaidCardIn(sql, cardId, userId, computerId, quotaId, used); });
}
