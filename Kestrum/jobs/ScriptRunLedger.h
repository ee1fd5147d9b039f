// What the print-event script's runs came to, for the administrator: runs that failed, timed
// out, were left out (not run: a full queue, a PrintSubst taken as failing) or dropped (queued
// or running when the script was replaced or the server stopped) are counted per function and
// told in the event log, one line per function with its counts and the first error text.
//
// The first count is told at once; later ones at most once a pause (a minute), by a timer of
// the ledger's own, so that the counts of a burst's last minute are told even when the site
// goes quiet after it; Close tells what is left, whatever the time (the server's stop).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

enum class ScriptFunction { PrintSubst = 0, OnPrint = 1, OnNotifyUserExceededQuota = 2 };
enum class ScriptRunFate { Failed = 0, TimedOut = 1, LeftOut = 2, Dropped = 3 };

class ScriptRunLedger {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one event line; called without the ledger's lock, on the recording thread or the timer.
  using Tell = std::function<void(const std::u16string& line)>;

  // now: the clock the pause is measured on (tests give their own and call Tick).
  explicit ScriptRunLedger(Tell tell, std::function<Clock::time_point()> now = Clock::now,
                           Clock::duration pause = std::chrono::minutes(1));
  ~ScriptRunLedger();  // stops the timer; tells nothing (the owner calls Close first)
  ScriptRunLedger(const ScriptRunLedger&) = delete;
  ScriptRunLedger& operator=(const ScriptRunLedger&) = delete;

  // Counts runs of the function; error: the run's first error text (kept when it is the first
  // since the last telling).
  void Record(ScriptFunction function, ScriptRunFate fate, const std::u16string& error = {}, uint64_t count = 1);
  // Tells the counts gathered when a pause has passed since the last telling.
  void Tick();
  // Tells every count gathered, now, whatever the time (the owner's stop).
  void Close();
  // Runs counted so far, told or not.
  uint64_t Total(ScriptFunction function, ScriptRunFate fate);

 private:
  static constexpr size_t kFunctions = 3;
  static constexpr size_t kFates = 4;
  struct Pending {
    std::array<uint64_t, kFates> counts{};
    std::u16string firstError;
    bool Any() const;
  };

  // The lines to tell and the counts reset; under the lock.
  std::u16string TakeLinesLocked(Clock::time_point now);
  void TellLines(const std::u16string& lines);
  void TimerLoop();

  const Tell tell_;
  const std::function<Clock::time_point()> now_;
  const Clock::duration pause_;

  std::mutex mutex_;
  std::condition_variable wake_;     // the timer's sleep, ended by the destructor
  std::array<Pending, kFunctions> pending_;
  std::array<std::array<uint64_t, kFates>, kFunctions> totals_{};
  Clock::time_point toldAt_{};
  bool toldOnce_ = false;
  bool stopping_ = false;
  std::thread timer_;                // started with the first count that waits for its turn
};
