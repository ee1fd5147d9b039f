// The background list readers: the entries of an object over a period and the job history,
// read on a thread of their own into a list that the starter owns.
#include "Kestrum/DbEngine30/ListReaders.h"

#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "platform/crash/ThreadCrashGuard.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"

#include <chrono>
#include <thread>

static constexpr int32_t kReaderPageRows = 20;

std::u16string HistoryReaderSql(int32_t dbType, int32_t fromId, int32_t toId, int32_t userId, int32_t printerId,
                                int32_t byServer, const std::vector<uint32_t>& printers, int32_t computerId,
                                int32_t colorDuplex, int32_t reason, int32_t paperTypeId) {
  std::u16string sql = dbType == kDbSqlite ? u"SELECT " + std::u16string(kEntryColumns) + u" FROM Entries"
                                           : std::u16string(u"SELECT * FROM Entries");
  sql += Format(u" WHERE DateID>=%i AND DateID<=%i", fromId, toId);
  if (userId != -1) sql += Format(u" AND UserID=%i", userId);
  if (byServer && printerId != -1) {
    // A print server without printers has no entries of its own.
    if (printers.empty()) {
      sql += u" AND 1=0";
    } else {
      sql += u" AND (";
      for (size_t i = 0; i < printers.size(); ++i) sql += Format(i ? u" OR PrinterID=%u" : u" PrinterID=%u", printers[i]);
      sql += u")";
    }
  }
  if (!byServer && printerId != -1) sql += Format(u" AND PrinterID=%i", printerId);
  if (computerId != -1) sql += Format(u" AND ComputerID=%i", computerId);
  if (colorDuplex == 1) sql += u" AND Color=1";
  if (colorDuplex == 2) sql += u" AND Duplex=1";
  if (reason != -1) sql += Format(u" AND Reason=%i", reason);
  if (paperTypeId != -1) sql += Format(u" AND PaperTypeID=%i", paperTypeId);
  return sql + u" ORDER BY DTime DESC";
}

// Walks the rows of a reader's statement on the configured back end; `each` gets every row in
// turn with its position from 0 and returns false to stop. Database failures are reported
// under `name`.
static void ReadEntries(CDbEngine& engine, const std::u16string& sql, const char* liteName, const char* adoName,
                        const std::function<bool(EntryRecord&, int64_t)>& each) {
  if (engine.GetDbType() == kDbSqlite) {
    RunDbLite<bool>(engine, false, nullptr, liteName, false, [&](DirSql& db) {
      int64_t n = 0;
      db.Query(sql, {}, [&](DirRow& row) {
        EntryRecord entry;
        ReadEntryRow(row, entry);
        return each(entry, n++);
      });
      return true;
    });
    return;
  }
  RunDb<bool>(engine, false, nullptr, adoName, false, [&](DirSql& db) {
    CADORecordset rs(db.AdoDatabase());
    if (!rs.Open(engine.EscapeSql(sql), CADORecordset::openQuery)) return false;
    for (int64_t n = 0; !rs.IsEof(); rs.MoveNext(), ++n) {
      EntryRecord entry;
      ReadEntryRowDb(rs, entry);
      if (!each(entry, n)) break;
    }
    rs.Close();
    return true;
  });
}

uint32_t CDbEngine::ThreadGetEntries(void* engine) { return static_cast<CDbEngine*>(engine)->ThreadGetEntriesProc(); }

uint32_t CDbEngine::ThreadGetHistory(void* engine) { return static_cast<CDbEngine*>(engine)->ThreadGetHistoryProc(); }

uint32_t CDbEngine::ThreadGetEntriesProc() {
  CThreadCrashGuard crashGuard;
  const int32_t kind = EntriesObjectKind, objectId = EntriesObjectId, period = EntriesPeriod;
  time_t from = EntriesFrom, to = EntriesTo;
  ResolveLogPeriod(period, time(nullptr), from, to);
  if (!IsDbConfigured()) return 0;
  // Users, computers and printers have a filter; every other kind lists all objects.
  const int32_t listKind = kind == 2 || kind == 3 || kind == 4 ? kind : -1;
  const std::u16string sql = EntriesQuerySql(GetDbType(), listKind, period, DateIdFromTime(from),
                                             DateIdFromTime(to), objectId);
  ReadEntries(*this, sql, "CDbEngine::ThreadGetEntriesProc", "CDbEngine::ThreadGetEntriesProc",
              [&](EntryRecord& entry, int64_t n) {
                if (n % kReaderPageRows == 0 && EntriesStopEvent.IsSet()) return false;
                CGlobalMutexLock lock(u"Entries");
                if (EntriesList) EntriesList->push_back(entry);
                return true;
              });
  return 0;
}

uint32_t CDbEngine::ThreadGetHistoryProc() {
  CThreadCrashGuard crashGuard;
  const int32_t userId = HistoryUserId, printerId = HistoryPrinterId, byServer = HistoryByServer,
                computerId = HistoryComputerId, maxRows = HistoryMaxRows, colorDuplex = HistoryColorDuplex,
                paperTypeId = HistoryPaperTypeId, reason = HistoryReason;
  const std::u16string document = UpperAscii(HistoryDocument);
  const int32_t fromId = DateIdFromTime(HistoryFrom), toId = DateIdFromTime(HistoryTo);
  std::vector<uint32_t> printers;
  if (byServer) {
    PrinterMap all;
    LoadPrinters(all);
    for (const auto& [id, printer] : all)
      if (static_cast<int32_t>(printer.ComputerID) == printerId) printers.push_back(id);
  }
  if (!IsDbConfigured()) return 0;
  const std::u16string sql = HistoryReaderSql(GetDbType(), fromId, toId, userId, printerId, byServer, printers,
                                              computerId, colorDuplex, reason, paperTypeId);
  int64_t examined = 0;
  ReadEntries(*this, sql, "CDbEngine::ThreadGetHistoryProc", "CDbEngine::ThreadGetHistoryProc",
              [&](EntryRecord& entry, int64_t n) {
                if (n % kReaderPageRows == 0) {
                  if (HistoryStopEvent.IsSet()) return false;
                  // The reader yields between pages to the server's own work.
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (examined >= maxRows) return false;
                ++examined;
                if (!document.empty() && UpperAscii(entry.Document).find(document) == std::u16string::npos) return true;
                CGlobalMutexLock lock(u"Entries");
                if (HistoryList) HistoryList->push_back(entry);
                return true;
              });
  return 0;
}

bool CDbEngine::StartGetEntries() {
  if (EntriesThread) return false;
  EntriesStopEvent.Reset();
  EntriesThread = std::make_shared<ReaderThread>([this] { ThreadGetEntries(this); });
  return true;
}

bool CDbEngine::StartGetHistory() {
  if (HistoryThread) return false;
  HistoryStopEvent.Reset();
  HistoryThread = std::make_shared<ReaderThread>([this] { ThreadGetHistory(this); });
  return true;
}

void CDbEngine::StopGetEntries() {
  EntriesStopEvent.Set();
  WaitGetEntries();
}

void CDbEngine::StopGetHistory() {
  HistoryStopEvent.Set();
  WaitGetHistory();
}

void CDbEngine::WaitGetEntries() { EntriesThread.reset(); }

void CDbEngine::WaitGetHistory() { HistoryThread.reset(); }
