// The named objects of Users and Computers on either back end: add, change, removal mark,
// look-ups and load.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "common/ComputerName.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"

#include <mutex>
#include <set>

const DirectoryTable kComputersTable{u"Computers", true, "Computer", u"Computer added"};
const DirectoryTable kUsersTable{u"Users", false, "User", u"User added"};

const char* TwinName(const char* verb, const char* noun, bool lite) {
  static std::mutex mutex;
  static std::set<std::string> names;
  std::lock_guard<std::mutex> lock(mutex);
  return names.insert(std::string("CDbEngine::") + verb + noun + (lite ? "DbLite" : "Db")).first->c_str();
}

static std::u16string WithoutBackslashes(std::u16string name) {
  ReplaceAll(name, u"\\", u"");
  return name;
}

static const std::u16string kObjectColumns = u"ID,GroupID,QuotaID,RestrictionID,Enabled,Removed,Name";

static void ReadObject(const DirectoryTable& t, DirRow& r, UserComputerRecord& record) {
  record.GroupID = r.Int(1);
  record.QuotaID = r.Int(2);
  record.RestrictionID = r.Int(3);
  record.Enabled = r.Int(4) == 1 ? 1 : 0;
  record.Removed = r.Int(5) == 1 ? 1 : 0;
  record.Name = t.computer ? ToUncComputerName(r.Text(6)) : r.Text(6);
}

// Runs the body on the SQLite twin or the ADO twin, as `lite` picks.
template <typename R, typename Body>
static R RunTwin(CDbEngine& engine, bool lite, bool write, const char* name, R failure, Body body) {
  return lite ? RunDbLite<R>(engine, write, nullptr, name, failure, body)
              : RunDb<R>(engine, write, nullptr, name, failure, body);
}

uint32_t CDbEngine::AddObject(const DirectoryTable& t, int32_t groupId, int32_t quotaId, int32_t restrictionId,
                              std::u16string name, int32_t enabled, bool lite) {
  name = TrimWhitespace(name);
  if (name.empty()) return 0;
  const std::u16string stored = t.computer ? TrimWhitespace(WithoutBackslashes(name)) : name;
  if (stored.size() > kObjectNameColumnWidth) return 0;
  const std::u16string insert = u"INSERT INTO " + t.table +
                                u" (ID,Name,GroupID,QuotaID,RestrictionID,Enabled,Removed) VALUES (?,?,?,?,?,?,0)";
  // The name test and the insert run under the table's lock: two adds of one name give one row.
  CGlobalMutexLock lock(t.table);
  UserComputerRecord found;
  uint32_t foundId = 0;
  // A name test that failed makes nothing: the row may well be there.
  if (GetObjectByName(t, name, found, foundId, lite) != Lookup::kMissing) return 0;
  return RunTwin<uint32_t>(*this, lite, true, TwinName("AddNew", t.name, lite), 0, [&](DirSql& sql) -> uint32_t {
    sql.Begin();
    const int32_t id = sql.NextId(t.table);
    sql.Execute(insert, {ArgInt(id), ArgText(stored), ArgInt(groupId), ArgInt(quotaId), ArgInt(restrictionId),
                         ArgInt(enabled == 1 ? 1 : 0)});
    sql.Commit();
    return static_cast<uint32_t>(id);
  });
}

// The Name of the row with that ID in the body's transaction; a missing row goes through
// MissingRow (reported on SQLite). Empty when there is none.
static std::u16string NameOfRow(DirSql& sql, const std::u16string& table, uint32_t id) {
  bool row = false;
  std::u16string name;
  sql.Query(u"SELECT Name FROM " + table + u" WHERE ID = ?", {ArgInt(id)}, [&](DirRow& r) {
    name = r.Text(0);
    row = true;
    return false;
  });
  if (!row) sql.MissingRow();
  return name;
}

bool CDbEngine::ChangeObject(const DirectoryTable& t, uint32_t id, int32_t groupId, int32_t quotaId,
                             int32_t restrictionId, std::u16string name, int32_t enabled, bool lite) {
  if (t.computer) name = WithoutBackslashes(name);
  if (name.size() > kObjectNameColumnWidth) return false;
  const std::u16string update = u"UPDATE " + t.table +
                                u" SET GroupID = ?, QuotaID = ?, RestrictionID = ?, Enabled = ?, Name = ? WHERE ID = ?";
  CGlobalMutexLock lock(t.table);
  return RunTwin<bool>(*this, lite, true, TwinName("Change", t.name, lite), false, [&](DirSql& sql) -> bool {
    sql.Begin();
    if (NameOfRow(sql, t.table, id).empty()) return false;
    sql.Execute(update, {ArgInt(groupId), ArgInt(quotaId), ArgInt(restrictionId), ArgInt(enabled == 1 ? 1 : 0),
                         ArgText(name), ArgInt(id)});
    sql.Commit();
    return true;
  });
}

bool CDbEngine::MarkRemoved(const std::u16string& table, uint32_t id, const char* noun, bool lite) {
  const std::u16string update = u"UPDATE " + table + u" SET Name = ?, Removed = 1 WHERE ID = ?";
  std::u16string lockName = table;  // "`Groups`" locks "Groups"
  std::erase(lockName, u'`');
  CGlobalMutexLock lock(lockName);
  return RunTwin<bool>(*this, lite, true, TwinName("Remove", noun, lite), false, [&](DirSql& sql) -> bool {
    sql.Begin();
    const std::u16string name = NameOfRow(sql, table, id);
    if (name.empty()) return false;
    sql.Execute(update, {ArgText(name + RemovalMark(time(nullptr))), ArgInt(id)});
    sql.Commit();
    return true;
  });
}

bool CDbEngine::GetObject(const DirectoryTable& t, int32_t id, UserComputerRecord& record, bool lite) {
  return FindObject(t, id, record, lite) == Lookup::kFound;
}

CDbEngine::Lookup CDbEngine::FindObject(const DirectoryTable& t, int32_t id, UserComputerRecord& record, bool lite) {
  const std::u16string select = u"SELECT " + kObjectColumns + u" FROM " + t.table + u" WHERE ID = ?";
  return RunTwin<Lookup>(*this, lite, false, TwinName("QuickGet", t.name, lite), Lookup::kFailed, [&](DirSql& sql) {
    bool found = false;
    sql.Query(select, {ArgInt(id)}, [&](DirRow& r) {  // the first row
      ReadObject(t, r, record);
      found = r.Int(0) > 0;
      return false;
    });
    return found ? Lookup::kFound : Lookup::kMissing;
  });
}

bool CDbEngine::NameIndexServes(DirSql& sql, const std::u16string& table) {
  if (m_dbType != kDbMySql || sql.IsSqlite()) return false;
  {
    std::lock_guard lock(m_nameIndexMutex);
    const auto known = m_nameIndexServes.find(table);
    if (known != m_nameIndexServes.end()) return known->second;
  }
  std::u16string collation;
  sql.Query(u"SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
            u"LOWER(TABLE_NAME) = LOWER(?) AND LOWER(COLUMN_NAME) = 'name'",
            {ArgText(table)}, [&](DirRow& row) {
              collation = row.Text(0);
              return false;
            });
  const bool serves = collation.size() > 3 && collation.ends_with(u"_ci");
  std::lock_guard lock(m_nameIndexMutex);
  m_nameIndexServes[table] = serves;
  return serves;
}

CDbEngine::Lookup CDbEngine::GetObjectByName(const DirectoryTable& t, std::u16string name, UserComputerRecord& record,
                                             uint32_t& id, bool lite) {
  const std::u16string byUpper = u"SELECT " + kObjectColumns + u" FROM " + t.table + u" WHERE UPPER(Name) = UPPER(?)";
  // The same rows through the name's own index, where the column ignores case.
  const std::u16string byIndex =
      u"SELECT " + kObjectColumns + u" FROM " + t.table + u" WHERE Name = ? AND UPPER(Name) = UPPER(?)";
  // A computer stored with up to four leading backslashes is still found by its bare name.
  std::vector<std::u16string> tries;
  if (t.computer) {
    id = 0;
    const std::u16string bare = UpperAscii(TrimWhitespace(WithoutBackslashes(name)));
    for (int n = 0; n < 5; ++n) tries.push_back(UpperAscii(TrimWhitespace(std::u16string(n, u'\\') + bare)));
  } else {
    tries.push_back(UpperAscii(TrimWhitespace(name)));
  }
  return RunTwin<Lookup>(*this, lite, false, TwinName("QuickGet", t.name, lite), Lookup::kFailed, [&](DirSql& sql) {
    const bool indexed = NameIndexServes(sql, t.table);
    for (const auto& candidate : tries) {
      bool found = false;
      const SqlArgs args = indexed ? SqlArgs{ArgText(candidate), ArgText(candidate)} : SqlArgs{ArgText(candidate)};
      sql.Query(indexed ? byIndex : byUpper, args, [&](DirRow& r) {
        const int32_t rowId = r.Int(0);
        id = static_cast<uint32_t>(rowId);
        ReadObject(t, r, record);
        found = found || rowId > 0;
        // Users: the last matching row wins; computers: the first.
        return !(found && t.computer);
      });
      if (found) return Lookup::kFound;
    }
    return Lookup::kMissing;
  });
}

bool CDbEngine::LoadObjects(const DirectoryTable& t, std::map<uint32_t, UserComputerRecord>& map, bool lite) {
  map.clear();
  const std::u16string select = u"SELECT " + kObjectColumns + u" FROM " + t.table;
  const char* twin = TwinName("Load", (std::string(t.name) + "s").c_str(), lite);
  return RunTwin<bool>(*this, lite, false, twin, false, [&](DirSql& sql) {
    sql.EachRow(select, {}, [&](DirRow& r) {
      const uint32_t id = static_cast<uint32_t>(r.Int(0));
      if (map.count(id)) return;  // the first row of an ID wins
      UserComputerRecord record;
      ReadObject(t, r, record);
      map.emplace(id, record);
    });
    return true;
  });
}
