// The release station's decision on a held print-log entry.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"

static const std::u16string kDecideHeld =
    u"UPDATE Entries SET Status = ?, Reason = ? WHERE ID = ? AND (Status = 2 OR Status = 3)";

int32_t CDbEngine::DecideHeldEntry(int32_t id, int32_t status, int32_t reason) {
  // The condition is checked by the update itself: a sweep, "/printjob" and "/rejectjob"
  // running at the same moment cannot all decide one job.
  auto body = [&](DirSql& sql) -> int32_t {
    return sql.Execute(kDecideHeld, {ArgInt(status), ArgInt(reason), ArgInt(id)}) == 1 ? 1 : 0;
  };
  const char* name = "CDbEngine::DecideHeldEntry";
  return Dispatch(*this, -1, [&] { return RunDbLite<int32_t>(*this, true, u"Entries", name, -1, body); },
                  [&] { return RunDb<int32_t>(*this, true, nullptr, name, -1, body); });
}
