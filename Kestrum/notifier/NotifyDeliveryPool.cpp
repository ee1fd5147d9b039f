#include "Kestrum/notifier/NotifyDeliveryPool.h"

#include "platform/crash/ThreadCrashGuard.h"

CNotifyDeliveryPool::CNotifyDeliveryPool(size_t threads, size_t queueLimit)
    : threadCount_(threads == 0 ? 1 : threads), queueLimit_(queueLimit) {}

CNotifyDeliveryPool::~CNotifyDeliveryPool() { Stop(); }

bool CNotifyDeliveryPool::Post(Delivery delivery) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || queue_.size() >= queueLimit_) return false;
  queue_.push_back(std::move(delivery));
  if (threads_.empty()) {
    cancel_ = false;
    for (size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Run(); });
  }
  wake_.notify_one();
  return true;
}

void CNotifyDeliveryPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void CNotifyDeliveryPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    cancel_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
  idle_.notify_all();
}

void CNotifyDeliveryPool::Run() {
  CThreadCrashGuard guard;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      delivery(cancel_);
    } catch (...) {
      // A failed delivery is that delivery's loss only.
    }
    delivery = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}
