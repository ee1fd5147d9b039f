#include "Kestrum/notifier/NotifyDeliveryPool.h"

#include <algorithm>
#include <system_error>

#include "platform/crash/ThreadCrashGuard.h"

CNotifyDeliveryPool::CNotifyDeliveryPool(size_t perLane, size_t maxThreads, size_t queueLimit)
    : perLane_(perLane == 0 ? 1 : perLane), maxThreads_(maxThreads == 0 ? 1 : maxThreads), queueLimit_(queueLimit) {}

CNotifyDeliveryPool::~CNotifyDeliveryPool() { Stop(); }

bool CNotifyDeliveryPool::Post(const std::string& lane, Delivery delivery) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || waitingCount_ >= queueLimit_) return false;
  if (threads_.empty()) cancel_ = false;
  lanes_[lane].waiting.push_back(std::move(delivery));
  ++waitingCount_;
  // A thread more when the idle ones cannot take all that could start.
  if (Startable() > idleThreads_ && threads_.size() < maxThreads_) {
    ++idleThreads_;  // counted from its start, so the next Post sees it
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      --idleThreads_;  // no thread now: the threads there are, or a later Post's, take it
    }
  }
  wake_.notify_one();
  return true;
}

void CNotifyDeliveryPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return waitingCount_ == 0 && runningCount_ == 0; });
}

void CNotifyDeliveryPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    cancel_ = true;
    for (auto& [name, lane] : lanes_) lane.waiting.clear();
    waitingCount_ = 0;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  lanes_.clear();
  idleThreads_ = 0;
  stopping_ = false;
  idle_.notify_all();
}

size_t CNotifyDeliveryPool::Startable() const {
  size_t n = 0;
  for (const auto& [name, lane] : lanes_)
    if (lane.running < perLane_) n += std::min(lane.waiting.size(), perLane_ - lane.running);
  return n;
}

CNotifyDeliveryPool::Lanes::iterator CNotifyDeliveryPool::NextReady() {
  auto ready = [this](const Lane& lane) { return !lane.waiting.empty() && lane.running < perLane_; };
  for (auto it = lanes_.upper_bound(lastLane_); it != lanes_.end(); ++it)
    if (ready(it->second)) return it;
  for (auto it = lanes_.begin(); it != lanes_.end() && it->first <= lastLane_; ++it)
    if (ready(it->second)) return it;
  return lanes_.end();
}

void CNotifyDeliveryPool::Run() {
  CThreadCrashGuard guard;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Lanes::iterator lane;
    wake_.wait(lock, [&] { return stopping_ || (lane = NextReady()) != lanes_.end(); });
    if (stopping_) return;
    --idleThreads_;
    const std::string name = lane->first;
    Delivery delivery = std::move(lane->second.waiting.front());
    lane->second.waiting.pop_front();
    ++lane->second.running;
    --waitingCount_;
    ++runningCount_;
    lastLane_ = name;
    lock.unlock();
    try {
      delivery(cancel_);
    } catch (...) {
      // A failed delivery is that delivery's loss only.
    }
    delivery = nullptr;
    lock.lock();
    ++idleThreads_;
    --runningCount_;
    // Stop may have cleared the lanes meanwhile.
    auto it = lanes_.find(name);
    if (it != lanes_.end()) {
      --it->second.running;
      if (it->second.waiting.empty() && it->second.running == 0) lanes_.erase(it);
      else wake_.notify_one();  // a lane place came free
    }
    if (waitingCount_ == 0 && runningCount_ == 0) idle_.notify_all();
  }
}
