// The release sweep's side of the print log: the held entries it looks at, read in one bounded
// query, and its decisions, written in one transaction and only where a row changes.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "common/Format.h"

// Oldest first, so that whatever the cap leaves out has waited less than what it takes.
static std::u16string HeldEntriesSql(int32_t dbType, int32_t cap, bool skipSettled) {
  const std::u16string where =
      std::u16string(u"FROM Entries WHERE (Status = 2 OR Status = 3)") + (skipSettled ? u" AND Reason <> 1" : u"");
  const std::u16string columns = u"ID, DTime, Status, Reason ";
  if (dbType == kDbAccess || dbType == kDbSqlServer)
    return Format(u"SELECT TOP %d ", cap) + columns + where + u" ORDER BY DTime, ID";
  if (dbType == kDbOracle)
    return u"SELECT " + columns + u"FROM (SELECT " + columns + where + u" ORDER BY DTime, ID) " +
           Format(u"WHERE ROWNUM <= %d", cap);
  return u"SELECT " + columns + where + Format(u" ORDER BY DTime, ID LIMIT %d", cap);
}

bool CDbEngine::GetHeldEntriesToSweep(int32_t cap, bool skipSettled, std::vector<HeldEntryState>& held) {
  held.clear();
  if (cap <= 0) return true;
  auto body = [&](DirSql& sql) -> bool {
    sql.EachRow(HeldEntriesSql(GetDbType(), cap, skipSettled), {}, [&](DirRow& row) {
      HeldEntryState state;
      state.ID = row.Int(0);
      row.Time(1, state.DTime);
      state.Status = row.Int(2);
      state.Reason = row.Int(3);
      held.push_back(state);
    });
    return true;
  };
  const char* name = "CDbEngine::GetHeldEntriesToSweep";
  return Dispatch(*this, false, [&] { return RunDbLite<bool>(*this, false, nullptr, name, false, body); },
                  [&] { return RunDb<bool>(*this, false, nullptr, name, false, body); });
}

// Held, and not already what the decision makes it: an unchanged row is not written again.
static const std::u16string kDecide =
    u"UPDATE Entries SET Status = ?, Reason = ? WHERE ID = ? AND (Status = 2 OR Status = 3) "
    u"AND (Status <> ? OR Reason <> ?)";

bool CDbEngine::DecideHeldEntries(const std::vector<HeldDecision>& decisions, std::vector<int32_t>& changed) {
  changed.clear();
  if (decisions.empty()) return true;
  std::vector<int32_t> written;
  auto body = [&](DirSql& sql) -> bool {
    written.clear();
    sql.Begin();
    for (const HeldDecision& d : decisions) {
      if (sql.Execute(kDecide, {ArgInt(d.Status), ArgInt(d.Reason), ArgInt(d.ID), ArgInt(d.Status), ArgInt(d.Reason)}) ==
          1)
        written.push_back(d.ID);
    }
    sql.Commit();
    return true;
  };
  const char* name = "CDbEngine::DecideHeldEntries";
  const bool ok = Dispatch(*this, false, [&] { return RunDbLite<bool>(*this, true, u"Entries", name, false, body); },
                           [&] { return RunDb<bool>(*this, true, nullptr, name, false, body); });
  if (ok) changed = std::move(written);
  return ok;
}
