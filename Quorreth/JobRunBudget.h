// The processor time and the clock that all of a job's interpreter runs share.
#pragma once

#include <chrono>
#include <string>

class CRunCpuClock;

// The niceness a job's runs drop to once they have used the job's first wait of processor
// time: what a document takes beyond that comes after the print path's own work.
constexpr int kLongRunNiceness = 19;

// The processor time, in the runner's seconds (a second at least), after which a run that
// has made no page since it began or since its last page gives way too: a document that makes
// no page keeps the print path's priority no longer than this, however large its allowance.
constexpr int kPagelessSeconds = 1;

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
  // before it, above allowedSeconds, or the job's runs longer than the longest wait on the
  // clock, less the time they waited for a processor (a busy machine slows a run, it does not
  // make the document wait). A run gives way (kLongRunNiceness) past the job's first lowerAfter
  // seconds, or past kPagelessSeconds without a page, so a document that makes no page spends
  // no more than those at the print path's priority, whatever its allowance.
  bool Expired(const CRunCpuClock& clock, double allowedSeconds);
  // The run on `clock` has made a page.
  void Page(const CRunCpuClock& clock);
  // A run on `clock` has ended: its processor time counts for the runs after it.
  void Ended(const CRunCpuClock& clock);
  // The bound met, "" while none is.
  const std::string& Met() const { return met_; }

  // The runner's own wait on the clock for a run of a budget whose longest wait is `longest`:
  // far beyond it, since the budget ends the run once it has waited that long other than for a
  // processor. A run the machine keeps from a processor is ended by the converter's limit for
  // one job.
  static int RunnerWait(int longest) { return longest * 20; }

 private:
  double second_;       // the runner's second, in seconds
  double clockBound_;   // the longest wait on the clock, in seconds
  int lowerAfter_;
  std::chrono::steady_clock::time_point start_;
  double spent_ = 0;      // processor seconds of the job's ended runs
  double queued_ = 0;     // seconds the job's ended runs waited for a processor
  double lastPage_ = 0;   // the current run's processor seconds at its last page
  bool lowered_ = false;  // the current run gives way already
  std::string met_;
};
