#include "Kestrum/DbEngine30/DbLiteDatabase.h"

#include "Kestrum/DbEngine30/GetHour.h"

#include <sqlite3.h>

#include <utility>

using sqlite3x::sqlite3_connection;

static constexpr int kBusyTimeoutMs = 60000;

// Every connection of the engine waits out other processes' locks (the helper service and the
// set-up wizard open the same file) and knows gethour.
static void Prepare(sqlite3_connection& connection) {
  connection.setbusytimeout(kBusyTimeoutMs);
  RegisterGetHour(connection.db());
}

DbLiteDatabase::DbLiteDatabase(const std::u16string& path) : path_(path) {
  writer_ = std::make_unique<sqlite3_connection>();
  writer_->open(path);
  Prepare(*writer_);
  // Kept in the file, so the shipped database already has it; a file made here gets it now.
  writer_->execute(u"PRAGMA journal_mode = WAL");
}

DbLiteDatabase::~DbLiteDatabase() = default;

sqlite3_connection& DbLiteDatabase::AcquireWrite() {
  if (HeldByThisThread()) {
    ++writeDepth_;
    return *writer_;
  }
  writeMutex_.lock();
  writeOwner_.store(std::this_thread::get_id());
  writeDepth_ = 1;
  return *writer_;
}

void DbLiteDatabase::ReleaseWrite() {
  if (--writeDepth_ > 0) return;
  if (!writer_->db()) {
    closed_.store(true);
  } else if (!sqlite3_get_autocommit(writer_->db())) {
    // The operation left its transaction open: it must not reach the next holder.
    sqlite3_exec(writer_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  writeOwner_.store(std::thread::id());
  writeMutex_.unlock();
}

std::unique_ptr<sqlite3_connection> DbLiteDatabase::TakeReader() {
  {
    std::lock_guard<std::mutex> lock(readersMutex_);
    if (!idleReaders_.empty()) {
      std::unique_ptr<sqlite3_connection> reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
  }
  auto reader = std::make_unique<sqlite3_connection>();
  reader->open(path_);
  Prepare(*reader);
  // Writes go through the write lease only; a write slipped onto a reader fails here.
  reader->execute(u"PRAGMA query_only = 1");
  return reader;
}

void DbLiteDatabase::GiveBackReader(std::unique_ptr<sqlite3_connection> reader) {
  if (!reader || !reader->db() || !sqlite3_get_autocommit(reader->db())) return;
  std::lock_guard<std::mutex> lock(readersMutex_);
  if (idleReaders_.size() < kMaxIdleReaders) idleReaders_.push_back(std::move(reader));
}

DbLiteWrite::DbLiteWrite(std::shared_ptr<DbLiteDatabase> db)
    : db_(std::move(db)), connection_(&db_->AcquireWrite()) {}

DbLiteWrite::~DbLiteWrite() {
  if (db_) db_->ReleaseWrite();
}

DbLiteRead::DbLiteRead(std::shared_ptr<DbLiteDatabase> db) : db_(std::move(db)) {
  if (db_->HeldByThisThread()) {
    connection_ = &db_->WriteConnection();
  } else {
    own_ = db_->TakeReader();
    connection_ = own_.get();
  }
}

DbLiteRead::~DbLiteRead() {
  if (db_ && own_) db_->GiveBackReader(std::move(own_));
}
