#include "Kestrum/auth/PasswordCheckPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct Task {
  CPasswordCheckPool::Check check;
  bool done = false;  // under Shared::mutex
  CPasswordCheckPool::Result result = CPasswordCheckPool::Result::kRefused;
  int32_t isAdmin = 0;
};

}  // namespace

struct CPasswordCheckPool::Shared {
  std::mutex mutex;
  std::condition_variable queued;    // a task came, or the pool stops
  std::condition_variable answered;  // a task is done, or a thread ended
  std::deque<std::shared_ptr<Task>> queue;
  size_t queueLength = 0;
  bool stopping = false;
  int running = 0;  // threads not yet ended
};

CPasswordCheckPool::CPasswordCheckPool(int threads, size_t queueLength) : shared_(std::make_shared<Shared>()) {
  shared_->queueLength = queueLength;
  for (int i = 0; i < threads; ++i) {
    try {
      // Each thread holds the shared state itself: it may outlive the pool.
      threads_.emplace_back([shared = shared_] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        for (;;) {
          shared->queued.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
          if (shared->stopping) break;
          std::shared_ptr<Task> task = shared->queue.front();
          shared->queue.pop_front();
          lock.unlock();
          int32_t isAdmin = 0;
          bool accepted = false;
          try {
            accepted = task->check(isAdmin);
          } catch (...) {
            accepted = false;
          }
          task->check = nullptr;  // the name and password go as soon as possible
          lock.lock();
          task->result = accepted ? Result::kAccepted : Result::kRefused;
          task->isAdmin = isAdmin;
          task->done = true;
          shared->answered.notify_all();
        }
        --shared->running;
        shared->answered.notify_all();
      });
      std::lock_guard<std::mutex> lock(shared_->mutex);
      ++shared_->running;
    } catch (const std::system_error&) {
      // A thread that can't start leaves the pool smaller.
    }
  }
}

CPasswordCheckPool::~CPasswordCheckPool() { Stop(kStopBound); }

CPasswordCheckPool::Result CPasswordCheckPool::Run(Check check, std::chrono::milliseconds wait, int32_t& isAdmin) {
  auto task = std::make_shared<Task>();
  task->check = std::move(check);
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (shared_->stopping || shared_->running == 0 || shared_->queue.size() >= shared_->queueLength) return Result::kBusy;
  shared_->queue.push_back(task);
  shared_->queued.notify_one();
  const bool done = shared_->answered.wait_for(lock, wait, [&] { return task->done || shared_->stopping; });
  if (!done || !task->done) {
    // Still queued: taken out, so no thread makes a check nobody waits for.
    for (auto it = shared_->queue.begin(); it != shared_->queue.end(); ++it) {
      if (*it == task) {
        shared_->queue.erase(it);
        return shared_->stopping ? Result::kBusy : Result::kTimedOut;
      }
    }
    return shared_->stopping ? Result::kBusy : Result::kTimedOut;
  }
  if (task->result == Result::kAccepted) isAdmin = task->isAdmin;
  return task->result;
}

void CPasswordCheckPool::Stop(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->queued.notify_all();
  shared_->answered.notify_all();
  const bool ended = shared_->answered.wait_for(lock, bound, [&] { return shared_->running == 0; });
  lock.unlock();
  for (std::thread& thread : threads_) {
    if (!thread.joinable()) continue;
    if (ended)
      thread.join();
    else
      thread.detach();  // in a PAM call that can't be interrupted; it ends on its own
  }
  threads_.clear();
}
