#include "Quorreth/JobRunBudget.h"

#include <algorithm>

#include "Quorreth/InterpreterRunner.h"

CJobRunBudget::CJobRunBudget(std::chrono::milliseconds second, int longest, int lowerAfter)
    : second_(std::chrono::duration<double>(second).count()),
      clockBound_(second_ * (longest + 1)),
      lowerAfter_(lowerAfter),
      start_(std::chrono::steady_clock::now()) {}

bool CJobRunBudget::Expired(const CRunCpuClock& clock, double allowedSeconds) {
  const double run = clock.Seconds();
  const double used = spent_ + run;
  // The interpreter's own start, and pages still on their way to the reader, are no page-less
  // work (it matters only where the runner's second is short).
  const double pageless = std::max(kPagelessSeconds * second_, 1.0);
  if (!lowered_ && (used > lowerAfter_ * second_ || run - lastPage_ > pageless))
    lowered_ = clock.Lower(kLongRunNiceness);
  if (used > allowedSeconds * second_) {
    met_ = "ended at its processor-time bound";
    return true;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (elapsed - queued_ - clock.QueuedSeconds() > clockBound_) {
    met_ = "ended at its time bound";
    return true;
  }
  return false;
}

void CJobRunBudget::Page(const CRunCpuClock& clock) { lastPage_ = clock.Seconds(); }

void CJobRunBudget::Ended(const CRunCpuClock& clock) {
  spent_ += clock.Seconds();
  queued_ += clock.QueuedSeconds();
  lastPage_ = 0;
  lowered_ = false;
}
