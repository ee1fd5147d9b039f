#include "Quorreth/JobRunBudget.h"

#include "Quorreth/InterpreterRunner.h"

CJobRunBudget::CJobRunBudget(std::chrono::milliseconds second, int longest, int lowerAfter)
    : second_(std::chrono::duration<double>(second).count()),
      clockBound_(second * (longest + 1)),
      lowerAfter_(lowerAfter),
      start_(std::chrono::steady_clock::now()) {}

bool CJobRunBudget::Expired(const CRunCpuClock& clock, double allowedSeconds) {
  const double used = spent_ + clock.Seconds();
  if (!lowered_ && used > lowerAfter_ * second_) lowered_ = clock.Lower(kLongRunNiceness);
  if (used > allowedSeconds * second_) {
    met_ = "ended at its processor-time bound";
    return true;
  }
  if (std::chrono::steady_clock::now() - start_ > clockBound_) {
    met_ = "ended at its time bound";
    return true;
  }
  return false;
}

void CJobRunBudget::Ended(const CRunCpuClock& clock) {
  spent_ += clock.Seconds();
  lowered_ = false;
}
