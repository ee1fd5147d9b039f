// The thread of a background list reader (CDbEngine::StartGetEntries, StartGetHistory).
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"

#include <thread>

class CDbEngine::ReaderThread {
 public:
  template <typename Fn>
  explicit ReaderThread(Fn fn) : thread_(std::move(fn)) {}
  // Joins: a reader is never left running on its own.
  ~ReaderThread() { Join(); }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The history reader's statement: the entries of the days, newest first, through the filters
// (-1: any); numbers only. `printers` are the printers of the print server when filtering by
// server. dbType kDbSqlite names the columns, the server databases select all.
std::u16string HistoryReaderSql(int32_t dbType, int32_t fromId, int32_t toId, int32_t userId, int32_t printerId,
                                int32_t byServer, const std::vector<uint32_t>& printers, int32_t computerId,
                                int32_t colorDuplex, int32_t reason, int32_t paperTypeId);
