// A few threads that deliver notifications (mails, web pushes) off the caller's thread, so that
// one slow mail server or push service holds up neither the caller nor the other deliveries.
// Threads start with the first delivery; Stop cancels what runs (each delivery watches the
// flag it is given) and drops what waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CNotifyDeliveryPool {
 public:
  // A delivery; it should give up soon after cancel turns true.
  using Delivery = std::function<void(const std::atomic<bool>& cancel)>;

  CNotifyDeliveryPool(size_t threads, size_t queueLimit);
  ~CNotifyDeliveryPool();
  CNotifyDeliveryPool(const CNotifyDeliveryPool&) = delete;
  CNotifyDeliveryPool& operator=(const CNotifyDeliveryPool&) = delete;

  // Queues the delivery; false when the queue is full.
  bool Post(Delivery delivery);
  // Blocks until nothing waits and nothing runs.
  void WaitIdle();
  // Cancels the running deliveries, drops the waiting ones and joins the threads; a later Post
  // starts them again.
  void Stop();

 private:
  void Run();

  const size_t threadCount_;
  const size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a delivery waits, or stopping_ turned true
  std::condition_variable idle_;  // the queue emptied and the last delivery ended
  std::deque<Delivery> queue_;    // guarded by mutex_
  size_t running_ = 0;            // deliveries under way, guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::atomic<bool> cancel_{false};
  std::vector<std::thread> threads_;  // started and joined under mutex_ / by Stop
};
