// A cache shared by many threads without a reader lock held over its use: readers take the
// current immutable snapshot and keep it as long as they need it; writers publish a new one
// whole, so no reader ever sees a half-filled map.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

template <class T>
class CCacheSnapshot {
 public:
  CCacheSnapshot() : current_(std::make_shared<const T>()) {}
  CCacheSnapshot(const CCacheSnapshot&) = delete;
  CCacheSnapshot& operator=(const CCacheSnapshot&) = delete;

  // The current snapshot; never null. Stays valid after a later Set or Update.
  std::shared_ptr<const T> Get() const {
    std::lock_guard<std::mutex> lock(pointerMutex_);
    return current_;
  }
  // Replaces the whole content (a reload).
  void Set(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard<std::mutex> writer(writerMutex_);
    Publish(std::move(next));
  }
  // Applies a change to a copy of the current content and publishes the copy. Writers are
  // serialised, so two updates at once both count.
  template <class Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> writer(writerMutex_);
    auto next = std::make_shared<T>(*Get());
    std::forward<Change>(change)(*next);
    Publish(std::move(next));
  }

 private:
  void Publish(std::shared_ptr<const T> next) {
    std::lock_guard<std::mutex> lock(pointerMutex_);
    current_.swap(next);
    // The old snapshot is released here, outside no reader's way: readers hold their own copy.
  }

  mutable std::mutex pointerMutex_;  // guards current_ only for the pointer copy
  std::mutex writerMutex_;           // one writer at a time
  std::shared_ptr<const T> current_;
};

// A snapshot of a table whose rows can be marked as changed in the database: the next reader
// reads those rows again and publishes them. Many marks between two reads (a charge per job)
// then cost one copy of the map, not one each.
template <class Map>
class CRowRefreshSnapshot {
 public:
  using Key = typename Map::key_type;
  // Reads the rows of these keys (a missing row left out); false when the database could not
  // be read.
  using Loader = std::function<bool(const std::vector<Key>&, Map&)>;

  explicit CRowRefreshSnapshot(Loader loader) : loader_(std::move(loader)) {}
  CRowRefreshSnapshot(const CRowRefreshSnapshot&) = delete;
  CRowRefreshSnapshot& operator=(const CRowRefreshSnapshot&) = delete;

  std::shared_ptr<const Map> Get() const {
    Refresh();
    return snapshot_.Get();
  }
  // A whole reload. Marks stay: a row changed while the reload read may be newer than it.
  void Set(Map value) { snapshot_.Set(std::move(value)); }
  template <class Change>
  void Update(Change&& change) {
    Refresh();
    snapshot_.Update(std::forward<Change>(change));
  }
  // To be called after the change is committed.
  void MarkChanged(const std::vector<Key>& keys) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.insert(keys.begin(), keys.end());
    anyPending_.store(true, std::memory_order_release);
  }

 private:
  void Refresh() const {
    if (!anyPending_.load(std::memory_order_acquire)) return;
    // One refresh at a time: an older read must not be published over a newer one.
    std::lock_guard<std::mutex> refreshing(refreshMutex_);
    std::vector<Key> keys;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      keys.assign(pending_.begin(), pending_.end());
      pending_.clear();
      anyPending_.store(false, std::memory_order_release);
    }
    if (keys.empty()) return;
    Map rows;
    if (!loader_(keys, rows)) {
      // Left for the next reader; this one gets the snapshot as it is.
      std::lock_guard<std::mutex> lock(pendingMutex_);
      pending_.insert(keys.begin(), keys.end());
      anyPending_.store(true, std::memory_order_release);
      return;
    }
    snapshot_.Update([&](Map& map) {
      for (const Key& key : keys) map.erase(key);
      map.insert(rows.begin(), rows.end());
    });
  }

  Loader loader_;
  mutable CCacheSnapshot<Map> snapshot_;
  mutable std::mutex refreshMutex_;
  mutable std::mutex pendingMutex_;
  mutable std::set<Key> pending_;  // guarded by pendingMutex_
  mutable std::atomic<bool> anyPending_{false};
};
