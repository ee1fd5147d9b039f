// Print-log clean-up: page images out of the details rows, the oldest days out of the log.
//
// On SQLite the walks read through a read connection and write in short batches through the
// write lease, so job intake waits for one batch at most, never for the whole walk.
#include "Kestrum/DbEngine30/PrintLogCleanup.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

#include <sqlite3.h>

static constexpr std::u16string_view kImagesOpen = u"<Images";
static constexpr std::u16string_view kImagesClose = u"</Images>";
static constexpr int64_t kSecondsPerDay = 24 * 3600;
// Rows and characters rewritten per write transaction: small enough that a job waiting for the
// write connection is not held up long, large enough not to commit every row.
static constexpr size_t kImageBatchRows = 256;
static constexpr size_t kImageBatchChars = 8u << 20;
// How long the checkpoint after VACUUM waits for readers of an older snapshot (a backup in
// progress) before it leaves the rest to the next automatic checkpoint.
static constexpr int kCheckpointWaitMs = 2000;
static constexpr int kBusyTimeoutMs = 60000;

int32_t AgeRuleCutOffDay(int32_t today, int32_t days) {
  if (days < 1) days = 1;
  return DateIdFromTime(TimeFromDateId(today) - static_cast<int64_t>(days) * kSecondsPerDay);
}

int32_t SizeRuleCutOffDay(const std::vector<std::pair<int32_t, int64_t>>& days, int32_t maxSizeMb) {
  if (maxSizeMb < 1) maxSizeMb = 1;
  const int64_t limit = static_cast<int64_t>(maxSizeMb) << 20;
  int64_t total = 0;
  for (const auto& [day, estimate] : days) {
    total += estimate;
    if (total > limit) return day;
  }
  return 0;
}

std::u16string CleanupEstimateSql(const std::u16string& length) {
  return u"SELECT Entries.DateID, count(Entries.id)*60 + sum(" + length + u"(Entries.Document))*2 + sum(" + length +
         u"(Entries.Datatype))*2 + sum(" + length +
         u"(EntriesExt.Info))*2 FROM Entries LEFT OUTER JOIN EntriesExt ON Entries.Id = EntriesExt.Id GROUP BY "
         u"Entries.DateID ORDER BY Entries.DateID DESC";
}

bool StripPageImages(const std::u16string& info, std::u16string& stripped) {
  if (TrimWhitespace(ExtractBetween(info, kImagesOpen, kImagesClose)).size() < 2) return false;
  stripped = ReplaceTagContent(info, kImagesOpen, kImagesClose, u">");
  return true;
}

// ---- Page images ----

bool CDbEngine::CleanImages() {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? CleanImagesDbLite() : CleanImagesDb();
}

bool CDbEngine::CleanImagesDbLite() {
  if (!DbLiteReady(*this)) return false;
  CGlobalMutexLock lock(u"EntriesExt");
  try {
    std::vector<std::pair<int64_t, std::u16string>> batch;
    size_t batchChars = 0;
    auto flush = [&] {
      if (batch.empty()) return;
      auto db = LeaseDbLiteWrite();
      sqlite3x::sqlite3_transaction transaction(*db);
      {
        sqlite3x::sqlite3_command update(*db, u"UPDATE EntriesExt SET Info = ? WHERE ID = ?");
        for (const auto& [id, info] : batch) {
          update.bind(1, info);
          update.bind(2, id);
          update.execute();
        }
      }
      transaction.commit();
      batch.clear();
      batchChars = 0;
    };
    auto reader = LeaseDbLiteRead();
    // Rows without an Images start tag stay as they are, so they need not be read.
    sqlite3x::sqlite3_command query(*reader, u"SELECT ID, Info FROM EntriesExt WHERE instr(Info, '<Images') > 0");
    sqlite3x::sqlite3_cursor row = query.executecursor();
    while (row.step()) {
      std::u16string stripped;
      if (!StripPageImages(row.getstring(1), stripped)) continue;
      batchChars += stripped.size();
      batch.emplace_back(row.getint64(0), std::move(stripped));
      if (batch.size() >= kImageBatchRows || batchChars >= kImageBatchChars) flush();
    }
    flush();
    return true;
  }
  PRINTLOG_LITE_CATCH("CDbEngine::CleanImagesDbLite", false)
}

bool CDbEngine::CleanImagesDb() {
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);
  guard.connection = m_ADOConn.LoadDb4Write(m_connString);
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return false;
  CGlobalMutexLock lock(u"EntriesExt");
  try {
    CADORecordset rs(db);
    if (!rs.Open(EscapeSql(u"SELECT ID, Info FROM EntriesExt"), CADORecordset::openQuery)) return true;
    for (; !rs.IsEof(); rs.MoveNext()) {
      std::u16string info;
      if (!rs.IsFieldNull(1)) rs.GetFieldValue(u"Info", info);
      std::u16string stripped;
      if (!StripPageImages(TrimWhitespace(info), stripped)) continue;
      rs.Edit();
      rs.SetFieldValue(u"Info", TrimWhitespace(stripped));
      rs.Update();
    }
    rs.Close();
    return true;
  }
  PRINTLOG_ADO_CATCH(guard, "CDbEngine::CleanImagesDb", false)
}

// ---- Old days ----

void CDbEngine::CleanLogFiles(int32_t rule, int32_t maxSizeMb, int32_t days) {
  if (!IsDbConfigured()) return;
  if (GetDbType() == kDbSqlite)
    CleanLogFilesDbLite(rule, maxSizeMb, days);
  else
    CleanLogFilesDb(rule, maxSizeMb, days);
}

void CDbEngine::CleanLogFilesDbLite(int32_t rule, int32_t maxSizeMb, int32_t days) {
  if (!DbLiteReady(*this)) return;
  int32_t cutOff = 0;
  try {
    int32_t lastId = 0;
    if (IsAgeCleanupRule(rule)) {
      cutOff = AgeRuleCutOffDay(TodayDateId(), days);
    } else {
      std::vector<std::pair<int32_t, int64_t>> estimate;
      {
        auto db = LeaseDbLiteRead();
        sqlite3x::sqlite3_command query(*db, CleanupEstimateSql(u"length"));
        sqlite3x::sqlite3_cursor row = query.executecursor();
        while (row.step()) estimate.emplace_back(row.getint(0), row.isnull(1) ? 0 : row.getint64(1));
      }
      cutOff = SizeRuleCutOffDay(estimate, maxSizeMb);
      if (cutOff == 0) return;
      try {
        auto db = LeaseDbLiteRead();
        sqlite3x::sqlite3_command query(*db, u"SELECT MAX(ID) FROM Entries WHERE DateID = ?");
        query.bind(1, cutOff);
        lastId = query.executeint();
      } catch (const sqlite3x::database_error&) {
        lastId = 0;  // the details rows then stay; the entries still go
      }
    }
    {
      auto db = LeaseDbLiteWrite();
      sqlite3x::sqlite3_command remove(*db, u"DELETE FROM Entries WHERE DateID <= ?");
      remove.bind(1, cutOff);
      remove.execute();
    }
    if (lastId > 0) {
      auto db = LeaseDbLiteWrite();
      sqlite3x::sqlite3_command remove(*db, u"DELETE FROM EntriesExt WHERE ID <= ?");
      remove.bind(1, lastId);
      remove.execute();
    }
    {
      auto db = LeaseDbLiteWrite();
      db->execute(u"VACUUM");
      // In WAL mode the compacted pages sit in the log until a checkpoint writes them back and
      // cuts the file; do it now, so the file really shrinks and the log does not stay as big.
      sqlite3_busy_timeout(db->db(), kCheckpointWaitMs);
      sqlite3_wal_checkpoint_v2(db->db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      sqlite3_busy_timeout(db->db(), kBusyTimeoutMs);
    }
  }
  PRINTLOG_LITE_CATCH("CDbEngine::CleanLogFilesDbLite", )
  const time_t midnight = TimeFromDateId(cutOff);
  CleanEvents(midnight);
  CleanClientEvents(midnight);
}

void CDbEngine::CleanLogFilesDb(int32_t rule, int32_t maxSizeMb, int32_t days) {
  SetFreeConnOnExit guard(&m_ADOConn, m_dbType);
  guard.connection = m_ADOConn.LoadDb4Write(m_connString);
  CADODatabase* db = guard.Database();
  if (!db || !db->IsOpen()) return;
  int32_t cutOff = 0;
  try {
    int32_t lastId = 0;
    if (IsAgeCleanupRule(rule)) {
      cutOff = AgeRuleCutOffDay(TodayDateId(), days);
    } else {
      // SQL Server and Access call the text length LEN.
      const std::u16string length = (m_dbType == kDbSqlServer || m_dbType == kDbAccess) ? u"LEN" : u"length";
      std::vector<std::pair<int32_t, int64_t>> estimate;
      {
        CADORecordset rs(db);
        if (rs.Open(EscapeSql(CleanupEstimateSql(length)), CADORecordset::openQuery)) {
          for (; !rs.IsEof(); rs.MoveNext()) {
            long day = 0;
            double bytes = 0;  // the sum's type differs among the engines
            rs.GetFieldValue(0, day);
            if (!rs.IsFieldNull(1)) rs.GetFieldValue(1, bytes);
            estimate.emplace_back(static_cast<int32_t>(day), static_cast<int64_t>(bytes));
          }
          rs.Close();
        }
      }
      cutOff = SizeRuleCutOffDay(estimate, maxSizeMb);
      if (cutOff == 0) return;
      CADORecordset rs(db);
      if (rs.Open(EscapeSql(Format(u"SELECT MAX(ID) FROM Entries WHERE DateID = %i", cutOff)),
                  CADORecordset::openQuery)) {
        long id = 0;
        if (!rs.IsEof() && !rs.IsFieldEmpty(0)) rs.GetFieldValue(0, id);
        lastId = static_cast<int32_t>(id);
        rs.Close();
      }
    }
    CADOCommand removeEntries(db, EscapeSql(Format(u"DELETE FROM Entries WHERE DateID <= %i", cutOff)));
    removeEntries.Execute();
    if (lastId > 0) {
      CADOCommand removeDetails(db, EscapeSql(Format(u"DELETE FROM EntriesExt WHERE ID <= %i", lastId)));
      removeDetails.Execute();
    }
  }
  PRINTLOG_ADO_CATCH(guard, "CDbEngine::CleanLogFilesDb", )
  const time_t midnight = TimeFromDateId(cutOff);
  CleanEvents(midnight);
  CleanClientEvents(midnight);
}
