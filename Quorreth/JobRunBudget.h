// The processor time and the clock that all of a job's interpreter runs share.
#pragma once

#include <chrono>
#include <string>

class CRunCpuClock;

// The niceness a job's runs drop to once they have used the job's first wait of processor
// time: what a document takes beyond that comes after the print path's own work.
constexpr int kLongRunNiceness = 19;

// The processor time and the clock a job's runs share, section after section: a stream cut
// into many sections gets no more than one document would.
class CJobRunBudget {
 public:
  // second: the runner's second; longest: the wait on the clock, in those seconds;
  // lowerAfter: the processor time after which runs give way (the job's WaitSeconds).
  CJobRunBudget(std::chrono::milliseconds second, int longest, int lowerAfter);
  CJobRunBudget(const CJobRunBudget&) = delete;
  CJobRunBudget& operator=(const CJobRunBudget&) = delete;

  // Whether the run on `clock` is to end: the job's processor time, this run's with the runs'
  // before it, above allowedSeconds, or the job's runs longer on the clock than the longest
  // wait. A run of a job past its first lowerAfter seconds drops to kLongRunNiceness.
  bool Expired(const CRunCpuClock& clock, double allowedSeconds);
  // A run on `clock` has ended: its processor time counts for the runs after it.
  void Ended(const CRunCpuClock& clock);
  // The bound met, "" while none is.
  const std::string& Met() const { return met_; }

 private:
  double second_;
  std::chrono::steady_clock::duration clockBound_;
  int lowerAfter_;
  std::chrono::steady_clock::time_point start_;
  double spent_ = 0;     // processor seconds of the job's ended runs
  bool lowered_ = false;  // the current run gives way already
  std::string met_;
};
