// A cache shared by many threads without a reader lock held over its use: readers take the
// current immutable snapshot and keep it as long as they need it; writers publish a new one
// whole, so no reader ever sees a half-filled map.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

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
