// The server's event log (EventEntries) and the desktop clients' (ClientEventEntries).
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"

static void LocalDay(time_t day, uint32_t& y, uint32_t& m, uint32_t& d) {
  struct tm t {};
  localtime_r(&day, &t);
  y = static_cast<uint32_t>(t.tm_year + 1900);
  m = static_cast<uint32_t>(t.tm_mon + 1);
  d = static_cast<uint32_t>(t.tm_mday);
}

static thread_local std::u16string t_addedEventSuffix;

CDbEngine::AddedEventCaller::AddedEventCaller(std::u16string suffix) : previous_(std::move(t_addedEventSuffix)) {
  t_addedEventSuffix = std::move(suffix);
}

CDbEngine::AddedEventCaller::~AddedEventCaller() { t_addedEventSuffix = std::move(previous_); }

const std::u16string& CDbEngine::AddedEventCaller::Suffix() { return t_addedEventSuffix; }

void CDbEngine::AppendToEvent(std::u16string code, std::u16string info) {
  AppendToEventAt(std::move(code), std::move(info), time(nullptr));
}

void CDbEngine::AppendToEventAt(std::u16string code, std::u16string info, time_t when) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    AppendToEventDbLite(code, info, when);
  else
    AppendToEventDb(code, info, when);
}

std::u16string CDbEngine::StoredEventText(const std::u16string& info) const {
  if (IsDbConfigured() && GetDbType() == kDbSqlite) return ShortenText(info, kDbLiteEventInfoLimit);
  return info;
}

void CDbEngine::AppendToEventDbLite(std::u16string code, std::u16string info, time_t when) {
  RunDbLite<bool>(*this, true, nullptr, "CDbEngine::AppendToEventDbLite", false, [&](DirSql& sql) -> bool {
    std::u16string stamp;
    TimeToText(when, stamp, 0);
    sql.Execute(u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES (?, ?, ?)",
                {ArgText(stamp), ArgText(code), ArgText(ShortenText(info, kDbLiteEventInfoLimit))});
    return true;
  });
}

void CDbEngine::AppendToEventDb(std::u16string code, std::u16string info, time_t when) {
  RunDb<bool>(*this, true, nullptr, "CDbEngine::AppendToEventDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    CADOTransaction transaction(db);
    CADORecordset rs(db);
    if (!rs.Open(u"EventEntries", CADORecordset::openTable)) return true;
    rs.AddNew();
    rs.SetFieldValue(u"DateTime", LocalDateValue(when));
    rs.SetFieldValue(u"EventID", code);
    rs.SetFieldValue(u"Info", info);
    if (!rs.Update()) return true;
    rs.Close();
    transaction.Commit();
    return true;
  });
}

bool CDbEngine::LoadEvents(std::vector<EventRecord>& events, time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadEventsDbLite(events, day) : LoadEventsDb(events, day);
}

bool CDbEngine::LoadEventsDbLite(std::vector<EventRecord>& events, time_t day) {
  events.clear();
  return RunDbLite<bool>(*this, false, nullptr, "CDbEngine::LoadEventsDbLite", false, [&](DirSql& sql) -> bool {
    uint32_t y, m, d;
    LocalDay(day, y, m, d);
    sql.EachRow(u"Select DateTime, EventID, Info from EventEntries " + EventDayCondition(kDbSqlite, y, m, d), {},
                [&](DirRow& row) {
                  EventRecord event;
                  row.Time(0, event.DateTime);
                  event.EventID = row.Text(1);
                  event.Info = row.Text(2);
                  events.push_back(event);
                });
    return true;
  });
}

// Reads `DateTime` of the current row; NULL gives 2000-01-01.
static time_t EventTime(CADORecordset& rs) {
  CADODateTime when = CADODateTime::Null();
  if (!rs.IsFieldNull(u"DateTime")) rs.GetFieldValue(u"DateTime", when);
  return CDbEngine::DateToTime(when);
}

static std::u16string TextField(CADORecordset& rs, const char16_t* name) {
  std::u16string text;
  rs.GetFieldValue(name, text);
  return text;
}

bool CDbEngine::LoadEventsDb(std::vector<EventRecord>& events, time_t day) {
  events.clear();
  return RunDb<bool>(*this, false, nullptr, "CDbEngine::LoadEventsDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    uint32_t y, m, d;
    LocalDay(day, y, m, d);
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(u"SELECT * FROM EventEntries WHERE " + EventDayCondition(m_dbType, y, m, d)),
                 CADORecordset::openQuery))
      return false;
    for (; !rs.IsEof(); rs.MoveNext()) {
      EventRecord event;
      event.DateTime = EventTime(rs);
      event.EventID = TrimWhitespace(TextField(rs, u"EventID"));
      event.Info = TrimWhitespace(TextField(rs, u"Info"));
      events.push_back(event);
    }
    rs.Close();
    return true;
  });
}

bool CDbEngine::LoadClientEvents(std::vector<ClientEventRecord>& events, time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadClientEventsDbLite(events, day) : LoadClientEventsDb(events, day);
}

bool CDbEngine::LoadClientEventsDbLite(std::vector<ClientEventRecord>& events, time_t day) {
  events.clear();
  return RunDbLite<bool>(*this, false, nullptr, "CDbEngine::LoadClientEventsDbLite", false, [&](DirSql& sql) -> bool {
    uint32_t y, m, d;
    LocalDay(day, y, m, d);
    sql.EachRow(u"Select DateTime, EventID, UserName, ComputerName, Info from ClientEventEntries " +
                    EventDayCondition(kDbSqlite, y, m, d),
                {}, [&](DirRow& row) {
                  ClientEventRecord event;
                  row.Time(0, event.DateTime);
                  event.EventID = row.Text(1);
                  event.UserName = row.Text(2);
                  event.ComputerName = row.Text(3);
                  event.Info = row.Text(4);
                  events.push_back(event);
                });
    return true;
  });
}

bool CDbEngine::LoadClientEventsDb(std::vector<ClientEventRecord>& events, time_t day) {
  events.clear();
  return RunDb<bool>(*this, false, nullptr, "CDbEngine::LoadClientEventsDb", false, [&](DirSql& sql) -> bool {
    CADODatabase* db = sql.AdoDatabase();
    uint32_t y, m, d;
    LocalDay(day, y, m, d);
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(u"SELECT * FROM ClientEventEntries WHERE " + EventDayCondition(m_dbType, y, m, d)),
                 CADORecordset::openQuery))
      return false;
    for (; !rs.IsEof(); rs.MoveNext()) {
      ClientEventRecord event;
      event.DateTime = EventTime(rs);
      event.EventID = TextField(rs, u"EventID");
      event.UserName = TrimWhitespace(TextField(rs, u"UserName"));
      event.ComputerName = TrimWhitespace(TextField(rs, u"ComputerName"));
      event.Info = TrimWhitespace(TextField(rs, u"Info"));
      events.push_back(event);
    }
    rs.Close();
    return true;
  });
}

// Deletes the rows of a table older than the local day of `day`.
static bool CleanBefore(CDbEngine& engine, bool lite, const std::u16string& table, const char* name, time_t day) {
  auto body = [&](DirSql& sql) {
    std::u16string date;
    DateToDisplayText(day, date);
    if (lite) {
      sql.Execute(u"DELETE FROM " + table + u" WHERE" + EventCleanCondition(kDbSqlite, date));
    } else {
      const std::u16string condition = EventCleanCondition(engine.GetDbType(), date);
      sql.Execute(engine.EscapeSql(u"DELETE FROM " + table + u" WHERE " + condition));
    }
    return true;
  };
  return lite ? RunDbLite<bool>(engine, true, nullptr, name, false, body)
              : RunDb<bool>(engine, true, nullptr, name, false, body);
}

bool CDbEngine::CleanEvents(time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? CleanEventsDbLite(day) : CleanEventsDb(day);
}
bool CDbEngine::CleanEventsDbLite(time_t day) {
  return CleanBefore(*this, true, u"EventEntries", "CDbEngine::CleanEventsDbLite", day);
}
bool CDbEngine::CleanEventsDb(time_t day) {
  return CleanBefore(*this, false, u"EventEntries", "CDbEngine::CleanEventsDb", day);
}

bool CDbEngine::CleanClientEvents(time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? CleanClientEventsDbLite(day) : CleanClientEventsDb(day);
}
bool CDbEngine::CleanClientEventsDbLite(time_t day) {
  return CleanBefore(*this, true, u"ClientEventEntries", "CDbEngine::CleanClientEventsDbLite", day);
}
bool CDbEngine::CleanClientEventsDb(time_t day) {
  return CleanBefore(*this, false, u"ClientEventEntries", "CDbEngine::CleanClientEventsDb", day);
}
