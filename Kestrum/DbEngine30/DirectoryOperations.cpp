#include "Kestrum/DbEngine30/DirectoryOperations.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/GlobalMutexLock.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

static CADODateTime ToAdoDate(time_t value) {
  struct tm t {};
  localtime_r(&value, &t);
  return CADODateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

static void BindLite(sqlite3x::sqlite3_command& cmd, const SqlParams& params) {
  int index = 1;
  for (const auto& p : params) {
    if (p.kind == SqlParam::kInt) {
      cmd.bind(index++, p.number);
    } else if (p.kind == SqlParam::kText) {
      cmd.bind(index++, p.text);
    } else if (p.kind == SqlParam::kReal) {
      cmd.bind(index++, p.real);
    } else {
      std::u16string text;
      TimeToTextMs(static_cast<time_t>(p.number), text);
      cmd.bind(index++, text);
    }
  }
}

static void BindAdo(CADOCommand& cmd, const SqlParams& params) {
  int index = 0;
  for (const auto& p : params) {
    std::u16string name = u"p" + Utf8ToWide(std::to_string(index++));
    if (p.kind == SqlParam::kInt) {
      cmd.AddParameter(name, ADOTypeInteger, CADOParameter::paramInput, 4, static_cast<long>(p.number));
    } else if (p.kind == SqlParam::kText) {
      long size = static_cast<long>(p.text.size() > 0 ? p.text.size() : 1);
      cmd.AddParameter(name, ADOTypeVarWChar, CADOParameter::paramInput, size, p.text);
    } else if (p.kind == SqlParam::kReal) {
      cmd.AddParameter(name, ADOTypeDouble, CADOParameter::paramInput, 8, p.real);
    } else {
      cmd.AddParameter(name, ADOTypeDate, CADOParameter::paramInput, 8, ToAdoDate(static_cast<time_t>(p.number)));
    }
  }
}

namespace {

class LiteRow : public SqlRow {
 public:
  explicit LiteRow(sqlite3x::sqlite3_cursor& cursor) : cursor_(cursor) {}
  bool IsNull(int index) override { return cursor_.isnull(index); }
  int32_t GetInt(int index) override { return cursor_.getint(index); }
  std::u16string GetText(int index) override { return cursor_.getstring(index); }
  bool GetTime(int index, time_t& value) override {
    if (cursor_.isnull(index)) return false;
    return ParseDateTimeText(cursor_.getstring(index), value) != 0;
  }
  int64_t GetInt64(int index) override { return cursor_.getint64(index); }

 private:
  sqlite3x::sqlite3_cursor& cursor_;
};

class AdoRow : public SqlRow {
 public:
  explicit AdoRow(CADORecordset& rs) : rs_(rs) {}
  bool IsNull(int index) override { return rs_.IsFieldNull(index); }
  int32_t GetInt(int index) override {
    long value = 0;
    if (rs_.IsFieldEmpty(index)) return 0;
    rs_.GetFieldValue(index, value);
    return static_cast<int32_t>(value);
  }
  std::u16string GetText(int index) override {
    std::u16string value;
    if (!rs_.IsFieldEmpty(index)) rs_.GetFieldValue(index, value);
    return value;
  }
  bool GetTime(int index, time_t& value) override {
    if (rs_.IsFieldNull(index)) return false;
    CADODateTime date;
    if (!rs_.GetFieldValue(index, date) || date.GetStatus() != CADODateTime::valid) return false;
    value = CDbEngine::DateToTime(date);
    return true;
  }
  int64_t GetInt64(int index) override {
    CADOVariant value, wide;
    rs_.GetFieldValue(index, value);
    if (value.IsEmptyOrNull()) return 0;
    if (value.ChangeType(CADOVariant::I8, wide) != 0)
      throw CADOException(static_cast<int32_t>(ADOErrTypeMismatch), u"The field's value is not an integer.");
    return wide.GetInteger();
  }

 private:
  CADORecordset& rs_;
};

}  // namespace

void LiteExecute(sqlite3x::sqlite3_connection& db, const std::u16string& sql, const SqlParams& params) {
  sqlite3x::sqlite3_command cmd(db, sql);
  BindLite(cmd, params);
  cmd.execute();
}

void LiteQuery(sqlite3x::sqlite3_connection& db, const std::u16string& sql, const SqlParams& params,
               const SqlRowFn& row) {
  sqlite3x::sqlite3_command cmd(db, sql);
  BindLite(cmd, params);
  sqlite3x::sqlite3_cursor cursor = cmd.executecursor();
  LiteRow view(cursor);
  while (cursor.step()) row(view);
}

int32_t LiteMaxId(sqlite3x::sqlite3_connection& db, const std::u16string& table) {
  sqlite3x::sqlite3_command cmd(db, u"SELECT MAX(ID) FROM " + table);
  return cmd.executeint();  // NULL in an empty table: 0
}

int32_t AdoExecute(CADODatabase& db, const std::u16string& sql, const SqlParams& params) {
  CADOCommand cmd(&db, sql);
  BindAdo(cmd, params);
  cmd.Execute();
  return cmd.GetRecordsAffected();
}

void AdoQuery(CADODatabase& db, const std::u16string& sql, const SqlParams& params, const SqlRowFn& row) {
  CADOCommand cmd(&db, sql);
  BindAdo(cmd, params);
  CADORecordset rs(&db);
  if (!rs.Execute(&cmd)) return;
  AdoRow view(rs);
  while (!rs.IsEof()) {
    row(view);
    rs.MoveNext();
  }
  rs.Close();
}

int32_t AdoMaxId(CADODatabase& db, const std::u16string& table) {
  int32_t highest = 0;
  AdoQuery(db, u"SELECT MAX(ID) FROM " + table, {}, [&](SqlRow& r) {
    if (!r.IsNull(0)) highest = r.GetInt(0);
  });
  return highest;
}

std::u16string RemovalMark(time_t now) {
  struct tm t {};
  localtime_r(&now, &t);
  char text[64] = "";
  strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &t);
  return u" - removed at " + AnsiStringToWide(text);
}

std::u16string UpperAscii(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

#include "common/ComputerName.h"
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

static void ReadObject(const DirectoryTable& t, SqlRow& r, UserComputerRecord& record) {
  record.GroupID = r.GetInt(1);
  record.QuotaID = r.GetInt(2);
  record.RestrictionID = r.GetInt(3);
  record.Enabled = r.GetInt(4) == 1 ? 1 : 0;
  record.Removed = r.GetInt(5) == 1 ? 1 : 0;
  record.Name = t.computer ? ToUncComputerName(r.GetText(6)) : r.GetText(6);
}

uint32_t CDbEngine::AddObject(const DirectoryTable& t, int32_t groupId, int32_t quotaId, int32_t restrictionId,
                              std::u16string name, int32_t enabled, bool lite) {
  name = TrimWhitespace(name);
  if (name.empty()) return 0;
  const std::u16string stored = t.computer ? TrimWhitespace(WithoutBackslashes(name)) : name;
  const std::u16string sql = u"INSERT INTO " + t.table +
                             u" (ID,Name,GroupID,QuotaID,RestrictionID,Enabled,Removed) VALUES (?,?,?,?,?,?,0)";
  auto values = [&](int32_t id) {
    return SqlParams{SqlParam::Int(id),      SqlParam::Text(stored), SqlParam::Int(groupId),
                     SqlParam::Int(quotaId), SqlParam::Int(restrictionId), SqlParam::Int(enabled == 1 ? 1 : 0)};
  };
  // The name test and the insert run under the table's lock: two adds of one name give one row.
  CGlobalMutexLock lock(t.table);
  UserComputerRecord found;
  uint32_t foundId = 0;
  if (GetObjectByName(t, name, found, foundId, lite)) return 0;
  const char* twin = TwinName("AddNew", t.name, lite);
  if (lite) {
    return WithDbLite<uint32_t>(*this, twin, __LINE__, 0, [&]() -> uint32_t {
      auto db = LeaseDbLiteWrite();
      sqlite3x::sqlite3_transaction tr(*db);
      const int32_t id = LiteMaxId(*db, t.table) + 1;
      LiteExecute(*db, sql, values(id));
      tr.commit();
      return static_cast<uint32_t>(id);
    });
  }
  return WithAdo<uint32_t>(*this, true, twin, __LINE__, 0, [&](CADODatabase& db) -> uint32_t {
    CADOTransaction tr(&db);
    const int32_t id = AdoMaxId(db, t.table) + 1;
    AdoExecute(db, sql, values(id));
    tr.Commit();
    return tr.IsActive() ? 0 : static_cast<uint32_t>(id);
  });
}

bool CDbEngine::ChangeObject(const DirectoryTable& t, uint32_t id, int32_t groupId, int32_t quotaId,
                             int32_t restrictionId, std::u16string name, int32_t enabled, bool lite) {
  if (t.computer) name = WithoutBackslashes(name);
  const std::u16string select = u"SELECT Name FROM " + t.table + u" WHERE ID = ?";
  const std::u16string update = u"UPDATE " + t.table +
                                u" SET GroupID = ?, QuotaID = ?, RestrictionID = ?, Enabled = ?, Name = ? WHERE ID = ?";
  const SqlParams values{SqlParam::Int(groupId),  SqlParam::Int(quotaId), SqlParam::Int(restrictionId),
                         SqlParam::Int(enabled == 1 ? 1 : 0), SqlParam::Text(name), SqlParam::Int(id)};
  const char* twin = TwinName("Change", t.name, lite);
  CGlobalMutexLock lock(t.table);
  if (lite) {
    return WithDbLite<bool>(*this, twin, __LINE__, false, [&]() -> bool {
      auto db = LeaseDbLiteWrite();
      sqlite3x::sqlite3_transaction tr(*db);
      sqlite3x::sqlite3_command cmd(*db, select);
      cmd.bind(1, static_cast<int64_t>(id));
      if (cmd.executestring().empty()) return false;  // no row: "nothing to read", reported
      LiteExecute(*db, update, values);
      tr.commit();
      return true;
    });
  }
  return WithAdo<bool>(*this, true, twin, __LINE__, false, [&](CADODatabase& db) -> bool {
    CADOTransaction tr(&db);
    bool row = false;
    std::u16string current;
    AdoQuery(db, select, {SqlParam::Int(id)}, [&](SqlRow& r) {
      if (!row) current = r.GetText(0);
      row = true;
    });
    if (!row || current.empty()) return false;
    AdoExecute(db, update, values);
    tr.Commit();
    return !tr.IsActive();
  });
}

bool CDbEngine::MarkRemoved(const std::u16string& table, uint32_t id, const char* noun, bool lite) {
  const std::u16string select = u"SELECT Name FROM " + table + u" WHERE ID = ?";
  const std::u16string update = u"UPDATE " + table + u" SET Name = ?, Removed = 1 WHERE ID = ?";
  const char* twin = TwinName("Remove", noun, lite);
  std::u16string lockName = table;  // "`Groups`" locks "Groups"
  std::erase(lockName, u'`');
  CGlobalMutexLock lock(lockName);
  if (lite) {
    return WithDbLite<bool>(*this, twin, __LINE__, false, [&]() -> bool {
      auto db = LeaseDbLiteWrite();
      sqlite3x::sqlite3_transaction tr(*db);
      sqlite3x::sqlite3_command cmd(*db, select);
      cmd.bind(1, static_cast<int64_t>(id));
      const std::u16string name = cmd.executestring();
      if (name.empty()) return false;
      LiteExecute(*db, update, {SqlParam::Text(name + RemovalMark(time(nullptr))), SqlParam::Int(id)});
      tr.commit();
      return true;
    });
  }
  return WithAdo<bool>(*this, true, twin, __LINE__, false, [&](CADODatabase& db) -> bool {
    CADOTransaction tr(&db);
    std::u16string name;
    bool row = false;
    AdoQuery(db, select, {SqlParam::Int(id)}, [&](SqlRow& r) {
      if (!row) name = r.GetText(0);
      row = true;
    });
    if (name.empty()) return false;
    AdoExecute(db, update, {SqlParam::Text(name + RemovalMark(time(nullptr))), SqlParam::Int(id)});
    tr.Commit();
    return !tr.IsActive();
  });
}

bool CDbEngine::GetObject(const DirectoryTable& t, int32_t id, UserComputerRecord& record, bool lite) {
  const std::u16string sql = u"SELECT " + kObjectColumns + u" FROM " + t.table + u" WHERE ID = ?";
  auto run = [&](auto query) {
    bool found = false;
    query(sql, SqlParams{SqlParam::Int(id)}, [&](SqlRow& r) {
      if (found) return;  // the first row
      ReadObject(t, r, record);
      found = r.GetInt(0) > 0;
    });
    return found;
  };
  const char* twin = TwinName("QuickGet", t.name, lite);
  if (lite) {
    return WithDbLite<bool>(*this, twin, __LINE__, false, [&]() {
      auto db = LeaseDbLiteRead();
      return run([&](const std::u16string& s, const SqlParams& p, const SqlRowFn& f) { LiteQuery(*db, s, p, f); });
    });
  }
  return WithAdo<bool>(*this, false, twin, __LINE__, false, [&](CADODatabase& db) {
    return run([&](const std::u16string& s, const SqlParams& p, const SqlRowFn& f) { AdoQuery(db, s, p, f); });
  });
}

bool CDbEngine::GetObjectByName(const DirectoryTable& t, std::u16string name, UserComputerRecord& record,
                                uint32_t& id, bool lite) {
  const std::u16string sql = u"SELECT " + kObjectColumns + u" FROM " + t.table + u" WHERE UPPER(Name) = UPPER(?)";
  // A computer stored with up to four leading backslashes is still found by its bare name.
  std::vector<std::u16string> tries;
  if (t.computer) {
    id = 0;
    const std::u16string bare = UpperAscii(TrimWhitespace(WithoutBackslashes(name)));
    for (int n = 0; n < 5; ++n) tries.push_back(UpperAscii(TrimWhitespace(std::u16string(n, u'\\') + bare)));
  } else {
    tries.push_back(UpperAscii(TrimWhitespace(name)));
  }
  auto run = [&](auto query) {
    for (const auto& candidate : tries) {
      bool found = false;
      query(sql, SqlParams{SqlParam::Text(candidate)}, [&](SqlRow& r) {
        // Users: the last matching row wins; computers: the first.
        if (found && t.computer) return;
        const int32_t rowId = r.GetInt(0);
        id = static_cast<uint32_t>(rowId);
        ReadObject(t, r, record);
        found = found || rowId > 0;
      });
      if (found) return true;
    }
    return false;
  };
  const char* twin = TwinName("QuickGet", t.name, lite);
  if (lite) {
    return WithDbLite<bool>(*this, twin, __LINE__, false, [&]() {
      auto db = LeaseDbLiteRead();
      return run([&](const std::u16string& s, const SqlParams& p, const SqlRowFn& f) { LiteQuery(*db, s, p, f); });
    });
  }
  return WithAdo<bool>(*this, false, twin, __LINE__, false, [&](CADODatabase& db) {
    return run([&](const std::u16string& s, const SqlParams& p, const SqlRowFn& f) { AdoQuery(db, s, p, f); });
  });
}

bool CDbEngine::LoadObjects(const DirectoryTable& t, std::map<uint32_t, UserComputerRecord>& map, bool lite) {
  map.clear();
  const std::u16string sql = u"SELECT " + kObjectColumns + u" FROM " + t.table;
  auto take = [&](SqlRow& r) {
    const uint32_t id = static_cast<uint32_t>(r.GetInt(0));
    if (map.count(id)) return;  // the first row of an ID wins
    UserComputerRecord record;
    ReadObject(t, r, record);
    map.emplace(id, record);
  };
  const char* twin = TwinName("Load", (std::string(t.name) + "s").c_str(), lite);
  if (lite) {
    return WithDbLite<bool>(*this, twin, __LINE__, false, [&]() {
      auto db = LeaseDbLiteRead();
      LiteQuery(*db, sql, {}, take);
      return true;
    });
  }
  return WithAdo<bool>(*this, false, twin, __LINE__, false, [&](CADODatabase& db) {
    AdoQuery(db, sql, {}, take);
    return true;
  });
}
