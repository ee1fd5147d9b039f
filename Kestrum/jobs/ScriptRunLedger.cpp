#include "Kestrum/jobs/ScriptRunLedger.h"

#include "common/Format.h"

static constexpr const char16_t* kFunctionNames[] = {u"PrintSubst", u"OnPrint", u"OnNotifyUserExceededQuota"};
// The timer looks this often whether a pause has passed.
static constexpr auto kTimerSlice = std::chrono::seconds(1);

bool ScriptRunLedger::Pending::Any() const {
  for (uint64_t count : counts)
    if (count != 0) return true;
  return false;
}

ScriptRunLedger::ScriptRunLedger(Tell tell, std::function<Clock::time_point()> now, Clock::duration pause)
    : tell_(std::move(tell)), now_(std::move(now)), pause_(pause) {}

ScriptRunLedger::~ScriptRunLedger() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void ScriptRunLedger::Record(ScriptFunction function, ScriptRunFate fate, const std::u16string& error, uint64_t count) {
  if (count == 0) return;
  std::u16string lines;
  {
    std::lock_guard lock(mutex_);
    Pending& p = pending_[static_cast<size_t>(function)];
    p.counts[static_cast<size_t>(fate)] += count;
    totals_[static_cast<size_t>(function)][static_cast<size_t>(fate)] += count;
    if (p.firstError.empty()) p.firstError = error;
    const Clock::time_point now = now_();
    if (!toldOnce_ || now - toldAt_ >= pause_) {
      lines = TakeLinesLocked(now);
    } else if (!timer_.joinable() && !stopping_) {
      // Told later: the timer tells it once the pause has passed, quiet site or not.
      timer_ = std::thread([this] { TimerLoop(); });
    }
  }
  TellLines(lines);
}

void ScriptRunLedger::Tick() {
  std::u16string lines;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    if (toldOnce_ && now - toldAt_ < pause_) return;
    lines = TakeLinesLocked(now);
  }
  TellLines(lines);
}

void ScriptRunLedger::Close() {
  std::u16string lines;
  {
    std::lock_guard lock(mutex_);
    lines = TakeLinesLocked(now_());
  }
  TellLines(lines);
}

uint64_t ScriptRunLedger::Total(ScriptFunction function, ScriptRunFate fate) {
  std::lock_guard lock(mutex_);
  return totals_[static_cast<size_t>(function)][static_cast<size_t>(fate)];
}

std::u16string ScriptRunLedger::TakeLinesLocked(Clock::time_point now) {
  std::u16string lines;
  for (size_t f = 0; f < kFunctions; ++f) {
    Pending& p = pending_[f];
    if (!p.Any()) continue;
    std::u16string line = Format(u"Print-event script %s: %llu failed, %llu timed out, %llu left out, %llu dropped",
                                 kFunctionNames[f], static_cast<unsigned long long>(p.counts[0]),
                                 static_cast<unsigned long long>(p.counts[1]),
                                 static_cast<unsigned long long>(p.counts[2]),
                                 static_cast<unsigned long long>(p.counts[3]));
    if (!p.firstError.empty()) line += u"; first error: " + p.firstError;
    lines += line;
    lines += u'\n';
    p = Pending{};
  }
  if (!lines.empty()) {
    toldAt_ = now;
    toldOnce_ = true;
  }
  return lines;
}

void ScriptRunLedger::TellLines(const std::u16string& lines) {
  if (lines.empty() || !tell_) return;
  size_t start = 0;
  while (start < lines.size()) {
    const size_t end = lines.find(u'\n', start);
    tell_(lines.substr(start, end - start));
    start = end + 1;
  }
}

void ScriptRunLedger::TimerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kTimerSlice, [&] { return stopping_; });
    if (stopping_) return;
    lock.unlock();
    Tick();
    lock.lock();
  }
}
