// Threads that deliver notifications (mails, web pushes) off the caller's thread. Deliveries go
// in lanes (one per push service, one for all mail): a lane runs at most a few of its deliveries
// at once, first in first out, so a push service that never answers holds only its own lane
// while the other lanes go on. Threads start as deliveries need them, up to a limit; Stop
// cancels what runs (each delivery watches the flag it is given) and drops what waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CNotifyDeliveryPool {
 public:
  // A delivery; it should give up soon after cancel turns true.
  using Delivery = std::function<void(const std::atomic<bool>& cancel)>;

  // perLane deliveries of one lane run at once (1 keeps a lane's order), on at most maxThreads
  // threads in all; at most queueLimit deliveries wait.
  CNotifyDeliveryPool(size_t perLane, size_t maxThreads, size_t queueLimit);
  ~CNotifyDeliveryPool();
  CNotifyDeliveryPool(const CNotifyDeliveryPool&) = delete;
  CNotifyDeliveryPool& operator=(const CNotifyDeliveryPool&) = delete;

  // Queues the delivery in its lane; false when too many wait.
  bool Post(const std::string& lane, Delivery delivery);
  // Blocks until nothing waits and nothing runs.
  void WaitIdle();
  // Cancels the running deliveries, drops the waiting ones and joins the threads; a later Post
  // starts them again.
  void Stop();

 private:
  struct Lane {
    std::deque<Delivery> waiting;
    size_t running = 0;
  };
  using Lanes = std::map<std::string, Lane>;

  void Run();
  // The next lane that may start a delivery, taking turns after the lane served last; end()
  // when none may. Needs mutex_.
  Lanes::iterator NextReady();
  // Deliveries that could start now. Needs mutex_.
  size_t Startable() const;

  const size_t perLane_;
  const size_t maxThreads_;
  const size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a delivery may start, or stopping_ turned true
  std::condition_variable idle_;  // nothing waits and nothing runs
  Lanes lanes_;                   // lanes with work waiting or running, guarded by mutex_
  std::string lastLane_;          // the lane served last, guarded by mutex_
  size_t waitingCount_ = 0;       // deliveries waiting in all lanes, guarded by mutex_
  size_t runningCount_ = 0;       // deliveries under way, guarded by mutex_
  size_t idleThreads_ = 0;        // threads looking for work, guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::atomic<bool> cancel_{false};
  std::vector<std::thread> threads_;  // started under mutex_, joined by Stop
};
