// The server's event log (EventEntries) and the desktop clients' (ClientEventEntries).
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"

static void LocalDay(time_t day, uint32_t& y, uint32_t& m, uint32_t& d) {
  struct tm t {};
  localtime_r(&day, &t);
  y = static_cast<uint32_t>(t.tm_year + 1900);
  m = static_cast<uint32_t>(t.tm_mon + 1);
  d = static_cast<uint32_t>(t.tm_mday);
}

void CDbEngine::AppendToEvent(std::u16string code, std::u16string info) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    AppendToEventDbLite(code, info);
  else
    AppendToEventDb(code, info);
}

void CDbEngine::AppendToEventDbLite(std::u16string code, std::u16string info) {
  if (!DbLiteReady(*this)) return;
  try {
    std::u16string when;
    TimeToText(time(nullptr), when, 0);
    auto db = LeaseDbLiteWrite();
    sqlite3x::sqlite3_command insert(*db, u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES (?, ?, ?)");
    insert.bind(1, when);
    insert.bind(2, code);
    insert.bind(3, ShortenText(info, kDbLiteEventInfoLimit));
    insert.execute();
  }
  PRINTLOG_LITE_CATCH("CDbEngine::AppendToEventDbLite", )
}

void CDbEngine::AppendToEventDb(std::u16string code, std::u16string info) {
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);
  guard.connection = m_ADOConn.LoadDb4Write(m_connString);
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return;
  try {
    CADOTransaction transaction(db);
    CADORecordset rs(db);
    if (!rs.Open(u"EventEntries", CADORecordset::openTable)) return;
    rs.AddNew();
    rs.SetFieldValue(u"DateTime", LocalDateValue(time(nullptr)));
    rs.SetFieldValue(u"EventID", code);
    rs.SetFieldValue(u"Info", info);
    if (!rs.Update()) return;
    rs.Close();
    transaction.Commit();
  }
  PRINTLOG_ADO_CATCH(guard, "CDbEngine::AppendToEventDb", )
}

bool CDbEngine::LoadEvents(std::vector<EventRecord>& events, time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadEventsDbLite(events, day) : LoadEventsDb(events, day);
}

bool CDbEngine::LoadEventsDbLite(std::vector<EventRecord>& events, time_t day) {
  events.clear();
  if (!DbLiteReady(*this)) return false;
  uint32_t y, m, d;
  LocalDay(day, y, m, d);
  try {
    auto db = LeaseDbLiteRead();
    sqlite3x::sqlite3_command query(
        *db, u"Select DateTime, EventID, Info from EventEntries " + EventDayCondition(kDbSqlite, y, m, d));
    sqlite3x::sqlite3_cursor row = query.executecursor();
    while (row.step()) {
      EventRecord event;
      ParseDateTimeText(row.getstring(0), event.DateTime);
      event.EventID = row.getstring(1);
      event.Info = row.getstring(2);
      events.push_back(event);
    }
    return true;
  }
  PRINTLOG_LITE_CATCH("CDbEngine::LoadEventsDbLite", false)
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
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);
  guard.connection = m_ADOConn.LoadDb4Read(m_connString);
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return false;
  uint32_t y, m, d;
  LocalDay(day, y, m, d);
  try {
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
  }
  PRINTLOG_ADO_CATCH(guard, "CDbEngine::LoadEventsDb", false)
}

bool CDbEngine::LoadClientEvents(std::vector<ClientEventRecord>& events, time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? LoadClientEventsDbLite(events, day) : LoadClientEventsDb(events, day);
}

bool CDbEngine::LoadClientEventsDbLite(std::vector<ClientEventRecord>& events, time_t day) {
  events.clear();
  if (!DbLiteReady(*this)) return false;
  uint32_t y, m, d;
  LocalDay(day, y, m, d);
  try {
    auto db = LeaseDbLiteRead();
    sqlite3x::sqlite3_command query(*db, u"Select DateTime, EventID, UserName, ComputerName, Info from "
                                         u"ClientEventEntries " +
                                             EventDayCondition(kDbSqlite, y, m, d));
    sqlite3x::sqlite3_cursor row = query.executecursor();
    while (row.step()) {
      ClientEventRecord event;
      ParseDateTimeText(row.getstring(0), event.DateTime);
      event.EventID = row.getstring(1);
      event.UserName = row.getstring(2);
      event.ComputerName = row.getstring(3);
      event.Info = row.getstring(4);
      events.push_back(event);
    }
    return true;
  }
  PRINTLOG_LITE_CATCH("CDbEngine::LoadClientEventsDbLite", false)
}

bool CDbEngine::LoadClientEventsDb(std::vector<ClientEventRecord>& events, time_t day) {
  events.clear();
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);
  guard.connection = m_ADOConn.LoadDb4Read(m_connString);
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return false;
  uint32_t y, m, d;
  LocalDay(day, y, m, d);
  try {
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
  }
  PRINTLOG_ADO_CATCH(guard, "CDbEngine::LoadClientEventsDb", false)
}

// Deletes the rows of a table older than the local day of `day`.
#define CLEAN_DBLITE(table, name)                                                                    \
  if (!DbLiteReady(*this)) return false;                                                             \
  try {                                                                                              \
    std::u16string date;                                                                             \
    DateToDisplayText(day, date);                                                                    \
    auto db = LeaseDbLiteWrite();                                                                    \
    db->execute(u"DELETE FROM " table u" WHERE" + EventCleanCondition(kDbSqlite, date));             \
    return true;                                                                                     \
  }                                                                                                  \
  PRINTLOG_LITE_CATCH(name, false)

#define CLEAN_DB(table, name)                                                                        \
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);                                                     \
  guard.connection = m_ADOConn.LoadDb4Write(m_connString);                                           \
  CADODatabase* db = guard.Database();                                                               \
  if (!db || !db->IsOpen()) return false;                                                            \
  try {                                                                                              \
    std::u16string date;                                                                             \
    DateToDisplayText(day, date);                                                                    \
    CADOCommand command(db, EscapeSql(u"DELETE FROM " table u" WHERE " + EventCleanCondition(m_dbType, date))); \
    command.Execute();                                                                               \
    return true;                                                                                     \
  }                                                                                                  \
  PRINTLOG_ADO_CATCH(guard, name, false)

bool CDbEngine::CleanEvents(time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? CleanEventsDbLite(day) : CleanEventsDb(day);
}
bool CDbEngine::CleanEventsDbLite(time_t day) { CLEAN_DBLITE(u"EventEntries", "CDbEngine::CleanEventsDbLite") }
bool CDbEngine::CleanEventsDb(time_t day) { CLEAN_DB(u"EventEntries", "CDbEngine::CleanEventsDb") }

bool CDbEngine::CleanClientEvents(time_t day) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? CleanClientEventsDbLite(day) : CleanClientEventsDb(day);
}
bool CDbEngine::CleanClientEventsDbLite(time_t day) {
  CLEAN_DBLITE(u"ClientEventEntries", "CDbEngine::CleanClientEventsDbLite")
}
bool CDbEngine::CleanClientEventsDb(time_t day) {
  CLEAN_DB(u"ClientEventEntries", "CDbEngine::CleanClientEventsDb")
}
