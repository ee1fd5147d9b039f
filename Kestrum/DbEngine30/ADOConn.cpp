#include "Kestrum/DbEngine30/ADOConn.h"

#include "Kestrum/DbEngine30/DbEngine.h"

#include <algorithm>
#include <utility>

static constexpr int32_t kAccess = 2;

ADOConn::ADOConn() = default;

ADOConn::~ADOConn() {
  std::lock_guard<std::recursive_mutex> lock(poolMutex_);
  for (Slot& slot : read_) slot = Slot();
  for (Slot& slot : write_) slot = Slot();
}

void ADOConn::SetConnectionFactory(std::shared_ptr<PooledConnectionFactory> factory) {
  std::lock_guard<std::recursive_mutex> lock(poolMutex_);
  factory_ = std::move(factory);
}

void ADOConn::SetSleep(Sleep sleep) { sleep_ = std::move(sleep); }

PooledConnection* ADOConn::LoadDb4Read(const std::u16string& connectionString) {
  return Lease(read_.data(), kReadSlots, kReadMode, connectionString, true, "ADOConn::LoadDb4Read");
}

PooledConnection* ADOConn::LoadDb4Write(const std::u16string& connectionString) {
  return Lease(write_.data(), kWriteSlots, kWriteMode, connectionString, false, "ADOConn::LoadDb4Write");
}

PooledConnection* ADOConn::Lease(Slot* slots, int count, int32_t mode, const std::u16string& connectionString,
                                 bool retryFailedOpen, const char* name) {
  // The pool's own waits end early at a give-back, so they are bounded by the time the
  // attempts would take rather than by their number.
  const auto deadline = std::chrono::steady_clock::now() + kLeaseAttempts * kAttemptPause;
  for (int attempt = 0; attempt < kLeaseAttempts;) {
    uint64_t freedBefore = 0;
    {
      std::lock_guard<std::mutex> counted(freedMutex_);
      freedBefore = freeCount_;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(poolMutex_);
      Slot* slot = nullptr;
      for (int i = 0; i < count && !slot; ++i)
        if (!slots[i].inUse) slot = &slots[i];
      if (slot) {
        // Only this slot is tried: an idle connection for another string, or one found closed,
        // makes way for a new one.
        if (slot->connection &&
            (slot->connection->GetConnectionString() != connectionString || !slot->connection->IsOpen()))
          slot->connection.reset();
        if (!slot->connection) {
          std::unique_ptr<PooledConnection> fresh =
              factory_ ? factory_->Create(mode, connectionString, kOpenTimeoutSeconds) : nullptr;
          if (!fresh) return nullptr;
          PooledConnectionError error;
          switch (fresh->Open(error)) {
            case PooledConnection::OpenResult::Opened:
              slot->connection = std::move(fresh);
              break;
            case PooledConnection::OpenResult::Refused:
              return nullptr;
            case PooledConnection::OpenResult::Failed:
              fresh.reset();
              Report(error, name, __LINE__);
              if (!retryFailedOpen) return nullptr;
              break;
          }
        }
        if (slot->connection) {
          slot->inUse = true;
          return slot->connection.get();
        }
      }
    }
    if (sleep_) {
      sleep_(kAttemptPause);
      ++attempt;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::unique_lock<std::mutex> counted(freedMutex_);
    freed_.wait_until(counted, std::min(now + kAttemptPause, deadline),
                      [&] { return freeCount_ != freedBefore; });
  }
  return nullptr;
}

void ADOConn::FreeConnection(PooledConnection* connection, bool error, int32_t dbType) {
  if (!connection) return;
  {
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    for (Slot* slots : {read_.data(), write_.data()}) {
      int count = slots == read_.data() ? kReadSlots : kWriteSlots;
      for (int i = 0; i < count; ++i) {
        Slot& slot = slots[i];
        if (slot.connection.get() != connection) continue;
        if (error || dbType == kAccess) {
          PooledConnectionError closeError;
          if (slot.connection->IsOpen() && !slot.connection->Close(closeError))
            Report(closeError, "SetFreeConnOnExit::~SetFreeConnOnExit", __LINE__);
          // Deleted also when the close failed: a connection that cannot be closed cleanly is
          // not one to lease again.
          slot.connection.reset();
        }
        slot.inUse = false;
      }
    }
  }
  {
    std::lock_guard<std::mutex> counted(freedMutex_);
    ++freeCount_;
  }
  freed_.notify_all();
  RemoveUnused();
}

void ADOConn::RemoveUnused() {
  std::lock_guard<std::recursive_mutex> lock(poolMutex_);
  if (RemoveUnusedOf(read_.data(), kReadSlots)) RemoveUnusedOf(write_.data(), kWriteSlots);
}

bool ADOConn::RemoveUnusedOf(Slot* slots, int count) {
  int idle = 0;
  for (int i = 0; i < count; ++i) {
    Slot& slot = slots[i];
    if (slot.inUse || !slot.connection) continue;
    if (++idle == 1 || !slot.connection->IsOpen()) continue;
    PooledConnectionError error;
    if (!slot.connection->Close(error)) {
      Report(error, "ADOConn::RemoveUnused", __LINE__);
      return false;
    }
    slot.connection.reset();
  }
  return true;
}

void ADOConn::Report(const PooledConnectionError& error, const char* function, int line) {
  if (owner_) owner_->ReportError(error.text, error.code, __FILE__, function, line);
}

SetFreeConnOnExit::~SetFreeConnOnExit() {
  if (pool_ && connection) pool_->FreeConnection(connection, error != 0, dbType_);
}
