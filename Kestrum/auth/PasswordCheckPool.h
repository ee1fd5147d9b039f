// Host-account password checks (PAM) run here, off the HTTP workers: a few threads of their own
// and a short queue. A worker hands its check over and waits for the answer within a time-out;
// a check that finds the queue full, or whose answer does not come in time, fails at once. So
// however many callers guess passwords at once, they hold at most the pool's threads and queue,
// never every worker of a port.
//
// A PAM call can't be interrupted: when the pool stops, a thread that is still in one is left
// to finish it on its own (detached). Everything such a thread touches (its check and the
// state it shares with the waiter) is owned jointly, so nothing it uses goes away under it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CPasswordCheckPool {
 public:
  enum class Result {
    kAccepted,
    kRefused,
    kBusy,      // the queue was full or the pool is stopping: the check was not made
    kTimedOut,  // no answer within the wait; the check may still run, its answer is dropped
  };
  // The check itself; it sets isAdmin when it accepts an administrator. It must own what it
  // uses (copies of the name and password), since it may outlive the caller.
  using Check = std::function<bool(int32_t& isAdmin)>;

  CPasswordCheckPool(int threads, size_t queueLength);
  ~CPasswordCheckPool();  // Stop(kStopBound)
  CPasswordCheckPool(const CPasswordCheckPool&) = delete;
  CPasswordCheckPool& operator=(const CPasswordCheckPool&) = delete;

  // Runs the check on a pool thread and waits at most `wait` for its answer. isAdmin is set
  // only when the result is kAccepted.
  Result Run(Check check, std::chrono::milliseconds wait, int32_t& isAdmin);
  // Refuses new checks, answers the queued ones kBusy, releases every waiter and joins the
  // threads within bound; a thread still in a check after that is detached.
  void Stop(std::chrono::milliseconds bound);

  static constexpr std::chrono::milliseconds kStopBound{200};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};
