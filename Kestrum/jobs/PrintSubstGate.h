// The way every PrintSubst run goes, so that a script that never ends cannot take the site down.
//
// PrintSubst is on the connector's answer: each run holds a request worker until its time cap.
// A script found running past its cap is taken as failing (the job is decided as without it,
// as for any failed run) without being run, until the script text changes or a retry (one run
// let through every retry pause) finishes in time; an event line says when that starts and
// when it ends. A changed script takes effect at once: runs of the text it replaced that are
// still running are ended (their jobs are decided as without a script) and counted as dropped.
// Every run's fate goes to the ledger.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrum/jobs/ScriptEngine.h"
#include "Kestrum/jobs/ScriptRunLedger.h"

class ScriptWorkerPool;

class PrintSubstGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Tell = std::function<void(const std::u16string& line)>;
  // One run of PrintSubst with these limits: its status (RunPrintSubstScript's) and outcome.
  using RunFunction = std::function<int32_t(const ScriptLimits& limits, ScriptRunResult& outcome)>;

  // tell: writes the event lines of the failing state; ledger: where the runs are counted (may be
  // null); now: the clock of the retry pause.
  PrintSubstGate(Tell tell, ScriptRunLedger* ledger, std::function<Clock::time_point()> now = Clock::now,
                 Clock::duration retryPause = std::chrono::seconds(30));
  PrintSubstGate(const PrintSubstGate&) = delete;
  PrintSubstGate& operator=(const PrintSubstGate&) = delete;

  // Runs PrintSubst of script through run, or not at all while the script is taken as failing
  // (then kScriptTimedOut at once). Returns run's status, or a failure status when the run was
  // ended because the script was replaced meanwhile.
  int32_t Run(const std::u16string& script, const RunFunction& run, ScriptLimits limits = {});

  // Whether the text is taken as failing now.
  bool Failing(const std::u16string& script);

 private:
  // One run in progress.
  struct InFlight {
    const std::u16string* script;
    ScriptWorkerPool* pool;
    std::atomic<pid_t> worker{-1};
    bool dropped = false;  // ended because the script was replaced
  };
  // A text found running past its cap.
  struct FailingScript {
    std::u16string text;
    Clock::time_point nextRetry;
    bool retrying = false;  // a retry run is in progress
  };

  FailingScript* FindFailing(const std::u16string& script);
  // A new text: ends the runs of the others and forgets their failing state; under the lock.
  void ChangeLocked(const std::u16string& script, std::vector<std::u16string>& lines);

  const Tell tell_;
  ScriptRunLedger* const ledger_;
  const std::function<Clock::time_point()> now_;
  const Clock::duration retryPause_;

  std::mutex mutex_;
  std::u16string current_;                 // the text runs have now
  bool seenAny_ = false;
  // Texts current_ replaced, newest first: a job that read the settings just before a change
  // still brings one, and must not be taken for a change back.
  std::vector<std::u16string> replaced_;
  std::list<InFlight> inFlight_;
  std::vector<FailingScript> failing_;     // a few texts at most: a site has one script
};
