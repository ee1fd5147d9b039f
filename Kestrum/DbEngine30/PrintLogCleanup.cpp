// Print-log clean-up: page images out of the details rows, the oldest days out of the log.
//
// The walks read through a read connection and write in short batches, each a transaction of
// its own, so job intake waits for one batch at most, never for the whole walk.
#include "Kestrum/DbEngine30/PrintLogCleanup.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "platform/text/CharsetConvert.h"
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

#include <algorithm>
#include <chrono>
#include <memory>

static constexpr std::u16string_view kImagesOpen = u"<Images";
static constexpr std::u16string_view kImagesClose = u"</Images>";
static constexpr int64_t kSecondsPerDay = 24 * 3600;
// Rows and characters read ahead of their rewriting, which is done in write transactions that
// end after kWriteBatchTime.
static constexpr size_t kImageBatchRows = 256;
static constexpr size_t kImageBatchChars = 8u << 20;
// How long the cut of the log after the clean-up waits for readers of an older snapshot (a
// backup in progress), holding the write lease, before it leaves the cut to a later checkpoint.
static constexpr int kTruncateWaitMs = 50;
static constexpr int kBusyTimeoutMs = 60000;
// A write transaction of the clean-up changes a few rows at a time and commits once this long
// has gone by: a job append waits for one such transaction at most, however slow the rows are
// (an entry removed leaves a dozen indexes, the document text index and the totals; a page
// image removed gives back its pages).
static constexpr auto kWriteBatchTime = std::chrono::milliseconds(8);
static constexpr size_t kRemoveStepRows = 16;
// The log's length (pages) from which the clean-up starts it over between its transactions:
// a few of them, so that the write connection is held for that seldom.
static constexpr int kLogRestartPages = 4000;
// Pages given back per compaction step: a few milliseconds of work.
static constexpr const char* kVacuumStep = "PRAGMA incremental_vacuum(128)";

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
  // A day whose entries have no details (or no texts) still counts its rows.
  return u"SELECT Entries.DateID, count(Entries.id)*60 + COALESCE(sum(" + length + u"(Entries.Document)), 0)*2 + "
         u"COALESCE(sum(" + length + u"(Entries.Datatype)), 0)*2 + COALESCE(sum(" + length +
         u"(EntriesExt.Info)), 0)*2 FROM Entries LEFT OUTER JOIN EntriesExt ON Entries.Id = EntriesExt.Id GROUP BY "
         u"Entries.DateID ORDER BY Entries.DateID DESC";
}

bool StripPageImages(const std::u16string& info, std::u16string& stripped) {
  if (TrimWhitespace(ExtractBetween(info, kImagesOpen, kImagesClose)).size() < 2) return false;
  stripped = ReplaceTagContent(info, kImagesOpen, kImagesClose, u">");
  return true;
}

static CDbEngine::CleanupClock ClockOrSteady(const CDbEngine::CleanupClock& clock) {
  return clock ? clock : CDbEngine::CleanupClock([] { return std::chrono::steady_clock::now(); });
}

// Keeps the write connection's commits from checkpointing while the clean-up runs (it
// checkpoints between its own transactions instead).
class AutoCheckpointPause {
 public:
  explicit AutoCheckpointPause(std::shared_ptr<DbLiteDatabase> db) : db_(std::move(db)) { db_->PauseAutoCheckpoint(); }
  ~AutoCheckpointPause() { db_->ResumeAutoCheckpoint(); }
  AutoCheckpointPause(const AutoCheckpointPause&) = delete;
  AutoCheckpointPause& operator=(const AutoCheckpointPause&) = delete;

 private:
  std::shared_ptr<DbLiteDatabase> db_;
};

// ---- Page images ----

bool CDbEngine::CleanImages() {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? CleanImagesDbLite() : CleanImagesDb();
}

bool CDbEngine::CleanImagesDbLite() {
  return RunDbLiteSteps<bool>(*this, u"EntriesExt", "CDbEngine::CleanImagesDbLite", false, [&] {
    const CleanupClock clock = ClockOrSteady(m_cleanupClock);
    AutoCheckpointPause paused(CurrentDbLite());
    std::vector<std::pair<int64_t, std::u16string>> batch;
    size_t batchChars = 0;
    auto flush = [&] {
      for (size_t next = 0; next < batch.size();) {
        YieldDbLiteWrite();
        {
          auto db = LeaseDbLiteWrite();
          const auto until = clock() + kWriteBatchTime;
          sqlite3x::sqlite3_transaction transaction(*db);
          {
            sqlite3x::sqlite3_command update(*db, u"UPDATE EntriesExt SET Info = ? WHERE ID = ?");
            do {
              update.bind(1, batch[next].second);
              update.bind(2, batch[next].first);
              update.execute();
              ++next;
            } while (next < batch.size() && clock() < until);
          }
          transaction.commit();
        }
        CheckpointDbLite();
      }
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
  });
}

// The ids of the next batch of details rows after `after` (all when first) whose text names
// page images, in id order on the key: a batch costs the same however large the table.
static std::u16string ImageRowsSql(int32_t dbType, bool first) {
  const std::u16string n = Format(u"%u", static_cast<unsigned>(kImageBatchRows));
  const std::u16string where = std::u16string(u" FROM EntriesExt WHERE ") + (first ? u"" : u"ID > ? AND ") +
                              u"Info LIKE '%<Images%' ORDER BY ID";
  switch (dbType) {
    case kDbSqlServer:
    case kDbAccess: return u"SELECT TOP " + n + u" ID" + where;
    case kDbOracle: return u"SELECT ID FROM (SELECT ID" + where + u") WHERE ROWNUM <= " + n;
    default: return u"SELECT ID" + where + u" LIMIT " + n;
  }
}

bool CDbEngine::CleanImagesDb() {
  const char* name = "CDbEngine::CleanImagesDb";
  bool first = true;
  int64_t after = 0;
  for (;;) {
    std::vector<int64_t> ids;
    const bool listed = RunDb<bool>(*this, false, nullptr, name, false, [&](DirSql& sql) {
      sql.Query(ImageRowsSql(m_dbType, first), first ? SqlArgs{} : SqlArgs{ArgInt(after)}, [&](DirRow& row) {
        ids.push_back(row.Int64(0));
        return true;
      });
      return true;
    });
    if (!listed) return false;
    if (ids.empty()) return true;
    // One row's text at a time; the batch is one lease of the write connection.
    const bool written = RunDb<bool>(*this, true, u"EntriesExt", name, false, [&](DirSql& sql) {
      for (int64_t id : ids) {
        std::u16string info;
        sql.Query(u"SELECT Info FROM EntriesExt WHERE ID = ?", {ArgInt(id)}, [&](DirRow& row) {
          if (!row.IsNull(0)) info = row.Text(0);
          return false;
        });
        std::u16string stripped;
        if (!StripPageImages(TrimWhitespace(info), stripped)) continue;
        sql.Execute(u"UPDATE EntriesExt SET Info = ? WHERE ID = ?", {ArgText(TrimWhitespace(stripped)), ArgInt(id)});
      }
      return true;
    });
    if (!written) return false;
    if (ids.size() < kImageBatchRows) return true;
    first = false;
    after = ids.back();
  }
}

// ---- Old days ----

bool CDbEngine::CleanLogFiles(int32_t rule, int32_t maxSizeMb, int32_t days) {
  if (!IsDbConfigured()) return false;
  if (GetDbType() == kDbSqlite) return CleanLogFilesDbLite(rule, maxSizeMb, days);
  return CleanLogFilesDb(rule, maxSizeMb, days);
}

// The entries a clean-up removes: those of the cut-off day and every earlier day. A cut-off of
// today or later leaves held jobs, which still wait for their release.
struct CleanupCut {
  int32_t day = 0;
  bool keepHeld = false;
  std::u16string Where() const { return keepHeld ? u"DateID <= ? AND Status NOT IN (2, 3)" : u"DateID <= ?"; }
};

static CleanupCut CutAt(int32_t day) { return {day, day >= TodayDateId()}; }

static std::vector<int32_t> RemovableIds(DirSql& sql, const CleanupCut& cut) {
  std::vector<int32_t> ids;
  sql.Query(u"SELECT ID FROM Entries WHERE " + cut.Where() + u" ORDER BY ID", {ArgInt(cut.day)}, [&](DirRow& row) {
    ids.push_back(row.Int(0));
    return true;
  });
  return ids;
}

// One step of a removal: the removable entries with ids first..last, and their own details
// rows (never details by an id bound, which would take those of a kept entry logged late).
static void RemoveStep(DirSql& sql, const CleanupCut& cut, int32_t first, int32_t last) {
  const SqlArgs args = {ArgInt(cut.day), ArgInt(first), ArgInt(last)};
  sql.Execute(u"DELETE FROM EntriesExt WHERE ID IN (SELECT ID FROM Entries WHERE " + cut.Where() +
                  u" AND ID BETWEEN ? AND ?)",
              args);
  sql.Execute(u"DELETE FROM EntryCharges WHERE EntryID IN (SELECT ID FROM Entries WHERE " + cut.Where() +
                  u" AND ID BETWEEN ? AND ?)",
              args);
  sql.Execute(u"DELETE FROM Entries WHERE " + cut.Where() + u" AND ID BETWEEN ? AND ?", args);
}

// Removes the entries ids (ascending) in write transactions that `writer` runs, each on a
// write lease of its own: steps of kRemoveStepRows entries until kWriteBatchTime has passed
// by `clock`, then the commit. `writer` gives false when the batch failed, which ends the walk.
template <typename Writer>
static bool RemoveEntriesInBatches(const std::vector<int32_t>& ids, const CleanupCut& cut,
                                   const CDbEngine::CleanupClock& clock, Writer writer) {
  size_t next = 0;
  while (next < ids.size()) {
    const bool written = writer([&](DirSql& sql) {
      const auto until = clock() + kWriteBatchTime;
      size_t done = next;
      sql.Begin();
      do {
        const size_t end = std::min(ids.size(), done + kRemoveStepRows);
        RemoveStep(sql, cut, ids[done], ids[end - 1]);
        done = end;
      } while (done < ids.size() && clock() < until);
      sql.Commit();
      next = done;
    });
    if (!written) return false;
  }
  return true;
}

bool CDbEngine::CleanLogFilesDbLite(int32_t rule, int32_t maxSizeMb, int32_t days) {
  int32_t cutOff = 0;
  bool nothingToCut = false;
  // The event logs follow only when the entries were cut.
  const bool cleaned = RunDbLiteSteps<bool>(*this, nullptr, "CDbEngine::CleanLogFilesDbLite", false, [&] {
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
      if (cutOff == 0) {
        nothingToCut = true;
        return false;
      }
    }
    const CleanupCut cut = CutAt(cutOff);
    const std::vector<int32_t> ids = RemovableIds(*MakeLiteDirSql(*this, false), cut);
    AutoCheckpointPause paused(CurrentDbLite());
    RemoveEntriesInBatches(ids, cut, ClockOrSteady(m_cleanupClock), [&](const auto& batch) {
      YieldDbLiteWrite();
      batch(*MakeLiteDirSql(*this, true));
      // Copies this batch's pages into the file beside the writers, before the next batch.
      CheckpointDbLite();
      return true;
    });
    CompactDbLite();
    return true;
  });
  if (!cleaned) return nothingToCut;
  const time_t midnight = TimeFromDateId(cutOff);
  const bool events = CleanEvents(midnight);
  return CleanClientEvents(midnight) && events;
}

// Gives the freed pages back to the file system a few at a time (the schema makes the file
// with incremental auto-vacuum), so job appends wait for one short step at most; a whole VACUUM
// would hold the database for as long as it takes to rewrite the file.
void CDbEngine::CompactDbLite() {
  for (;;) {
    YieldDbLiteWrite();
    {
      auto db = LeaseDbLiteWrite();
      if (db->executeint(u"PRAGMA auto_vacuum") != 2 || db->executeint(u"PRAGMA freelist_count") == 0) break;
      char* error = nullptr;
      const int rc = sqlite3_exec(db->db(), kVacuumStep, nullptr, nullptr, &error);
      const std::u16string message = error ? Utf8ToWide(error) : u"";
      sqlite3_free(error);
      if (rc != SQLITE_OK) throw sqlite3x::database_error(message);
    }
    CheckpointDbLite();
  }
  // In WAL mode the pages given back sit in the log until a checkpoint writes them and cuts
  // the file. The copying is done beside the writers; the cut, which needs the write lease,
  // waits only briefly for readers of an older snapshot (a backup in progress) and is
  // otherwise left to a later checkpoint.
  CheckpointDbLite();
  auto db = LeaseDbLiteWrite();
  sqlite3_busy_timeout(db->db(), kTruncateWaitMs);
  sqlite3_wal_checkpoint_v2(db->db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db->db(), kBusyTimeoutMs);
}

// Copies the log's pages into the database file. The bulk is copied through a read connection,
// beside the writers. Once the log has grown long, the few pages the writers added meanwhile
// are copied with the write connection held, so the log is then wholly in the file and the
// next write starts it over from the beginning (with job appends always adding pages, a
// checkpoint beside them never completes and the log would only grow).
void CDbEngine::CheckpointDbLite() {
  int logged = 0, copied = 0;
  {
    auto db = LeaseDbLiteRead();
    sqlite3_wal_checkpoint_v2(db->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
  }
  // A log copied whole already starts over at the next write.
  if (logged < kLogRestartPages || copied >= logged) return;
  YieldDbLiteWrite();
  auto db = LeaseDbLiteWrite();
  sqlite3_wal_checkpoint_v2(db->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool CDbEngine::CleanLogFilesDb(int32_t rule, int32_t maxSizeMb, int32_t days) {
  int32_t cutOff = 0;
  bool nothingToCut = false;
  // The event logs follow only when the entries were cut.
  // Read on a read connection; each batch leases the write connection on its own, so job
  // appends take turns with the batches instead of waiting for the whole removal.
  const bool cleaned = RunDb<bool>(*this, false, nullptr, "CDbEngine::CleanLogFilesDb", false, [&](DirSql& statements) {
    CADODatabase* db = statements.AdoDatabase();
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
      if (cutOff == 0) {
        nothingToCut = true;
        return false;
      }
    }
    const CleanupCut cut = CutAt(cutOff);
    const std::vector<int32_t> ids = RemovableIds(statements, cut);
    return RemoveEntriesInBatches(ids, cut, ClockOrSteady(m_cleanupClock), [&](const auto& batch) {
      return RunDb<bool>(*this, true, nullptr, "CDbEngine::CleanLogFilesDb", false, [&](DirSql& sql) {
        batch(sql);
        return true;
      });
    });
  });
  if (!cleaned) return nothingToCut;
  const time_t midnight = TimeFromDateId(cutOff);
  const bool events = CleanEvents(midnight);
  return CleanClientEvents(midnight) && events;
}
